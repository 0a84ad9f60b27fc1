// inbox: list the station's inbox, hand it a message to send now or to
// store for later retrieval, delete a message, mark one as read.

#include "commands/families.h"
#include "commands/globals.h"
#include "jsonread.h"
#include "numbers.h"

namespace {

bool is(const Args &args, const char *sub)
{
    return args.subcommand == QLatin1String(sub);
}

bool parseInbox(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    // A bare "inbox" leaves the subcommand empty, which buildInbox and renderInbox take as the
    // listing.
    if (pos >= argv.size())
        return true;
    const QByteArray &sub = argv[pos];
    // The number of words behind the subcommand: for "inbox send TO BODY" with pos 1 it is 4 - 1 -
    // 1 = 2, just enough, and *end becomes 4.
    const qsizetype after = argv.size() - pos - 1;
    args.subcommand = word(sub);
    if (sub == "send" || sub == "store") {
        if (after < 2) {
            *err += sub + " requires TO and BODY\n";
            return false;
        }
        // TO names a station; BODY is free text.
        if (stopsAtGlobalOption(argv, pos + 1, end))
            return true;
        // Only TO is upper-cased. BODY is a single word of argv, so a text with blanks has to
        // arrive quoted.
        args.argText1 = word(argv[pos + 1]).toUpper();
        args.argText2 = word(argv[pos + 2]);
        *end = pos + 3;
        return true;
    }
    if (sub == "delete" || sub == "markread") {
        if (after < 1) {
            *err += sub + " requires ID\n";
            return false;
        }
        if (stopsAtGlobalOption(argv, pos + 1, end))
            return true;
        // Kept as text here; buildInbox makes the number.
        args.argText3 = word(argv[pos + 1]);
        *end = pos + 2;
        return true;
    }
    // Tested after the known subcommands. args.subcommand already holds the option word here, and
    // buildInbox would turn it into a listing, so the run relies on parseFamilyWords refusing the
    // unread word.
    if (stopsAtGlobalOption(argv, pos, end))
        return true;   // a global option in its place: misplaced
    *err += "inbox: unknown subcommand '" + sub + "'\n";
    return false;
}

Request buildInbox(const Args &args)
{
    if (is(args, "send") || is(args, "store"))
        return {is(args, "send") ? QStringLiteral("inbox.send") : QStringLiteral("inbox.store"),
                {{QStringLiteral("to"), args.argText1}, {QStringLiteral("body"), args.argText2}},
                {}};
    // An id that does not convert, or does not fit, is sent as 0.
    const QJsonObject id{{QStringLiteral("id"), lenientInt(args.argText3)}};
    if (is(args, "delete"))
        return {QStringLiteral("inbox.delete"), id, {}};
    if (is(args, "markread"))
        return {QStringLiteral("inbox.mark_read"), id, {}};
    return {QStringLiteral("inbox.get"), {}, {}};
}

void printInboxLine(const QJsonObject &m, Out &o)
{
    // The forStdout results have to last until this statement ends, because the line is formatted
    // from their constData pointers; do not store those pointers for later use. Widths such as
    // %-8s pad short texts but do not cut long ones.
    o.out("  [%s] %-8s  FROM %-10s  %s%s\n",
          o.forStdout(readText(m, QLatin1String("id"))).constData(),
          o.forStdout(readText(m, QLatin1String("utc_iso"))).constData(),
          o.forStdout(readText(m, QLatin1String("from"))).constData(),
          o.forStdout(readText(m, QLatin1String("body"))).constData(),
          readFlag(m, QLatin1String("read")) ? "" : "  (unread)");
}

void renderList(const Reply &reply, Out &o)
{
    const QJsonArray messages = readArray(reply.data, QLatin1String("messages"));
    o.out("%d message(s):\n", int(messages.size()));
    for (const QJsonValue &m : messages)
        printInboxLine(readObject(m), o);
}

void renderInbox(const Args &args, const Reply &reply, Out &o)
{
    const bool list = args.subcommand.isEmpty();
    // send, delete and markread have nothing to show but OK; store goes on to print the id from
    // the reply.
    if (!list && !is(args, "store")) {
        renderOk(args, reply, o);
        return;
    }
    if (list)
        renderList(reply, o);
    else
        o.out("Stored message ID: %s\n",
              o.forStdout(readText(reply.data, QLatin1String("id"))).constData());
}

}   // namespace

const Family kInbox = requestFamily("inbox", parseInbox, buildInbox, renderInbox);
