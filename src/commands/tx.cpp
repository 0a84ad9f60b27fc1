// send and tx: transmit free text, heartbeats and directed queries, switch
// the master transmit enable, and list or empty the TX queue.

#include "commands/families.h"
#include "commands/globals.h"
#include "jsonread.h"

#include <cstddef>

namespace {

// Queue entries show at most this many UTF-16 code units of their payload.
constexpr int kPayloadPreview = 40;

// The tx forms that take nothing after the subcommand, and the directed
// queries that take a CALLSIGN. The method is "tx." followed by the word.
const char *const kPlainForms[] = {"hb", "queue", "clear", "enable", "disable"};
const char *const kQueries[] = {"snr", "info", "grid", "status", "hearing"};

template <std::size_t N>
bool isOneOf(const QByteArray &w, const char *const (&words)[N])
{
    for (const char *candidate : words) {
        if (w == candidate)
            return true;
    }
    return false;
}

bool parseSend(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size()) {
        *err += "send requires a message text argument\n";
        return false;
    }
    // The first word is the text even when it looks like an option; after
    // a "--", the word behind it is ("send -- --help" sends "--help": the
    // command line gives "--help" before a "--" to the help).
    if (argv[pos] == "--" && pos + 1 < argv.size())
        ++pos;
    args.text = word(argv[pos]);
    return parseOptions(argv, pos + 1, "send", end, err, [&](int &i) {
        if (takeFlag(argv, i, "--wait-sent")) {
            args.waitSent = true;
            return OptionRead::Taken;
        }
        QByteArray value;
        if (!takeOption(argv, i, "--submode", &value))
            return OptionRead::NotOne;
        args.submode = word(value);
        return OptionRead::Taken;
    });
}

Request buildSend(const Args &args)
{
    QJsonObject data{{QStringLiteral("text"), args.text}};
    if (!args.submode.isEmpty())
        data.insert(QStringLiteral("submode"), args.submode);
    return {QStringLiteral("tx.send"), data, {}};
}

void renderSend(const Args &, const Reply &reply, Out &o)
{
    o.out("Queued, %d frame(s) now in queue\n", readInt(reply.data, QLatin1String("queue_size")));
}

bool parseTx(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size()) {
        *err += "tx requires a subcommand: hb, snr, info, grid, status, hearing, enable, "
                "disable, queue, clear\n";
        return false;
    }
    const QByteArray &sub = argv[pos];
    args.subcommand = word(sub);
    *end = pos + 1;
    if (isOneOf(sub, kPlainForms))
        return true;
    if (!isOneOf(sub, kQueries)) {
        if (stopsAtGlobalOption(argv, pos, end))
            return true;   // a global option in its place: misplaced
        *err += "tx: unknown subcommand '" + sub + "'\n";
        return false;
    }
    if (pos + 1 >= argv.size()) {
        *err += "tx " + sub + " requires CALLSIGN\n";
        return false;
    }
    if (stopsAtGlobalOption(argv, pos + 1, end))
        return true;
    // QString::toUpper follows Unicode, not the user's locale.
    args.callsign = word(argv[pos + 1]).toUpper();
    *end = pos + 2;
    return true;
}

Request buildTx(const Args &args)
{
    const QString &sub = args.subcommand;
    // Switching transmission on or off is a configuration change.
    if (sub == QLatin1String("enable") || sub == QLatin1String("disable"))
        return {QStringLiteral("config.set"),
                QJsonObject{{QStringLiteral("txEnabled"), sub == QLatin1String("enable")}},
                {}};
    if (sub == QLatin1String("queue"))
        return {QStringLiteral("tx.queue.get"), {}, {}};
    if (sub == QLatin1String("clear"))
        return {QStringLiteral("tx.queue.clear"), {}, {}};
    if (sub == QLatin1String("hb"))
        return {QStringLiteral("tx.hb"), {}, {}};
    // A directed query: the station composes it for the addressee.
    return {QStringLiteral("tx.") + sub, QJsonObject{{QStringLiteral("to"), args.callsign}}, {}};
}

// The first kPayloadPreview code units, without leaving half of a
// surrogate pair at the end (it could only be written as a '?').
QString payloadPreview(const QString &payload)
{
    if (payload.size() <= kPayloadPreview)
        return payload;
    const bool splitsPair = payload.at(kPayloadPreview - 1).isHighSurrogate();
    return payload.left(splitsPair ? kPayloadPreview - 1 : kPayloadPreview);
}

void printQueue(const QJsonArray &queue, Out &o)
{
    o.out("%d frame(s) in TX queue\n", int(queue.size()));
    for (int i = 0; i < queue.size(); ++i) {
        const QJsonObject entry = readObject(queue.at(i));
        o.out("  [%d] submode=%d frame_type=%d payload=", i,
              readInt(entry, QLatin1String("submode")),
              readInt(entry, QLatin1String("frame_type")));
        // Appended, not passed through "%s": a payload may hold a NUL.
        o.stdoutText += o.forStdout(payloadPreview(readText(entry, QLatin1String("payload"))));
        o.out("\n");
    }
}

void renderTx(const Args &args, const Reply &reply, Out &o)
{
    if (args.subcommand != QLatin1String("queue")) {
        renderOk(args, reply, o);
        return;
    }
    printQueue(readArray(reply.data, QLatin1String("queue")), o);
}

}   // namespace

const Family kSend = requestFamily("send", parseSend, buildSend, renderSend);
const Family kTx = requestFamily("tx", parseTx, buildTx, renderTx);
