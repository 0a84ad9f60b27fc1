// messages (one page of the decoded-message log, or clearing it) and
// spectrum (one snapshot of the receiver's spectrum).

#include "commands/families.h"
#include "commands/page.h"
#include "events/format.h"
#include "jsonread.h"

namespace {

bool isClear(const Args &args)
{
    return args.subcommand == QLatin1String("clear");
}

// "clear" may stand anywhere among the page options; with it the page
// options are still checked but not sent.
bool parseMessages(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    return parseOptions(argv, pos, "messages", end, err, [&](int &i) {
        const OptionRead page = takePageOption(argv, i, "messages", args, err);
        if (page != OptionRead::NotOne || argv[i] != "clear")
            return page;
        args.subcommand = QStringLiteral("clear");
        ++i;
        return OptionRead::Taken;
    });
}

Request buildMessages(const Args &args)
{
    if (isClear(args))
        return {QStringLiteral("messages.clear"), {}, {}};
    return {QStringLiteral("messages.get"), pageData(args), {}};
}

void renderMessages(const Args &args, const Reply &reply, Out &o)
{
    if (isClear(args)) {
        renderOk(args, reply, o);
        return;
    }
    const QJsonArray page = readArray(reply.data, QLatin1String("messages"));
    const int shown = int(page.size());
    o.out("Showing %d of %d messages:\n", shown,
          readInt(reply.data, QLatin1String("count"), shown));
    // Each entry as monitor shows a decoded message, indented.
    for (const QJsonValue &m : page) {
        o.stdoutText += "  ";
        o.stdoutText += decodedLine(readObject(m), o);
    }
}

Request buildSpectrum(const Args &)
{
    return {QStringLiteral("spectrum.get"), {}, {}};
}

// The strongest bin; of equal levels the lowest index wins.
int peakBin(const QJsonArray &bins)
{
    int best = 0;
    for (int i = 1; i < bins.size(); ++i) {
        if (readNumber(bins[i]) > readNumber(bins[best]))
            best = i;
    }
    return best;
}

void renderSpectrum(const Args &, const Reply &reply, Out &o)
{
    const QJsonArray bins = readArray(reply.data, QLatin1String("bins"));
    const double hzPerBin = readNumber(reply.data, QLatin1String("hz_per_bin"));
    o.out("%d bins, %.3f Hz/bin\n", int(bins.size()), hzPerBin);
    if (bins.isEmpty())
        return;
    const int best = peakBin(bins);
    o.out("Peak: %.1f dB at %.1f Hz (bin %d)\n", readNumber(bins[best]), best * hzPerBin, best);
}

}   // namespace

const Family kMessages = requestFamily("messages", parseMessages, buildMessages, renderMessages);
const Family kSpectrum = requestFamily("spectrum", parseNothing, buildSpectrum, renderSpectrum);
