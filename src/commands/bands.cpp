// bands (list, add or update one entry, restore the factory list) and
// solar (the station's current solar data).

#include "commands/families.h"
#include "commands/globals.h"
#include "jsonread.h"
#include "numbers.h"

namespace {

bool parseBands(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size())
        return true;
    args.subcommand = word(argv[pos]);
    if (argv[pos] == "reset") {
        *end = pos + 1;
        return true;
    }
    if (argv[pos] != "set") {
        if (stopsAtGlobalOption(argv, pos, end))
            return true;   // a global option in its place: misplaced
        *err += "bands: unknown subcommand '" + argv[pos] + "'\n";
        return false;
    }
    if (argv.size() - pos - 1 < 2) {
        *err += "bands set requires NAME FREQ_KHZ\n";
        return false;
    }
    for (int k = pos + 1; k <= pos + 2; ++k) {
        if (stopsAtGlobalOption(argv, k, end))
            return true;
    }
    args.argText1 = word(argv[pos + 1]);
    *end = pos + 3;
    if (!takeWholeDouble(argv[pos + 2], "bands set", "a frequency in kHz", &args.freqKhz, err)
        || !khzInBands(args.freqKhz, "bands set", err))
        return false;
    // The optional TX_HZ is not taken from a global option word: unread,
    // that word is refused, instead of sending 0 Hz to the wrong station.
    if (pos + 3 < argv.size() && !stopsAtGlobalOption(argv, pos + 3, end)) {
        *end = pos + 4;
        // An empty TX_HZ is the default offset, as a missing one is.
        if (!argv[pos + 3].isEmpty()) {
            double txHz = 0;
            if (!takeWholeDouble(argv[pos + 3], "bands set", "an offset in Hz", &txHz, err))
                return false;
            args.txHz = txHz;
        }
    }
    return true;
}

// The transmit audio offset of an entry set without TX_HZ.
constexpr double kDefaultTxHz = 1500;

QJsonObject bandEntry(const Args &args)
{
    return {{QStringLiteral("name"), args.argText1},
            {QStringLiteral("freqKhz"), args.freqKhz},
            {QStringLiteral("txFreqHz"), args.txHz.value_or(kDefaultTxHz)}};
}

// One method serves both changes: an empty list restores the factory
// bands, a list of one entry adds or updates that entry.
Request buildBands(const Args &args)
{
    if (args.subcommand.isEmpty())
        return {QStringLiteral("bands.get"), {}, {}};
    QJsonArray bands;
    if (args.subcommand == QLatin1String("set"))
        bands.append(bandEntry(args));
    return {QStringLiteral("bands.set"), {{QStringLiteral("bands"), bands}}, {}};
}

void renderBands(const Args &args, const Reply &reply, Out &o)
{
    if (!args.subcommand.isEmpty()) {
        renderOk(args, reply, o);
        return;
    }
    const QJsonArray bands = readArray(reply.data, QLatin1String("bands"));
    o.out("%d band(s):\n", int(bands.size()));
    for (const QJsonValue &v : bands) {
        const QJsonObject b = readObject(v);
        o.out("  %-12s  %10.3f kHz  TX +%.0f Hz\n",
              o.forStdout(readText(b, QLatin1String("name"))).constData(),
              readNumber(b, QLatin1String("freqKhz")),
              readNumber(b, QLatin1String("txFreqHz")));
    }
}

Request buildSolar(const Args &) { return {QStringLiteral("solar.get"), {}, {}}; }

void renderSolar(const Args &, const Reply &reply, Out &o)
{
    const QJsonObject &d = reply.data;
    o.out("SFI  : %d\n", readInt(d, QLatin1String("sfi")));
    o.out("A    : %d\n", readInt(d, QLatin1String("a_index")));
    o.out("K    : %d\n", readInt(d, QLatin1String("k_index")));
    o.out("R    : R%d\n", readInt(d, QLatin1String("r_scale")));
    o.out("Band : %s\n", o.forStdout(readText(d, QLatin1String("band_conditions"))).constData());
    o.out("UTC  : %s\n", o.forStdout(readText(d, QLatin1String("updated_utc"))).constData());
}

} // namespace

const Family kBands = requestFamily("bands", parseBands, buildBands, renderBands);
const Family kSolar = requestFamily("solar", parseNothing, buildSolar, renderSolar);
