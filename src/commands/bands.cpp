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
    if (argv[pos] == "use") {
        if (pos + 1 >= argv.size() || argv[pos + 1].isEmpty()) {
            *err += "bands use requires NAME\n";
            return false;
        }
        if (stopsAtGlobalOption(argv, pos + 1, end))
            return true;
        args.argText1 = word(argv[pos + 1]);
        *end = pos + 2;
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

// bands use NAME: the entry as the list has it. The name as typed, else
// the one entry whose name differs from it in case alone.
const QJsonObject *findEntry(const QList<QJsonObject> &entries, const QString &name)
{
    const QJsonObject *folded = nullptr;
    int foldedCount = 0;
    for (const QJsonObject &e : entries) {
        const QString n = readText(e, QLatin1String("name"));
        if (n == name)
            return &e;
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            folded = &e;
            ++foldedCount;
        }
    }
    return foldedCount == 1 ? folded : nullptr;
}

// What bands use set, for its line and --json.
struct BandUse {
    QString name;
    double khz = 0;
    double txHz = 0;
};

QByteArray khzText(double khz)
{
    return QByteArray::number(khz, 'f', 3);
}

// The last step: the offset set. Its line says what was set, or, when the
// station refused the offset, that the rig was retuned all the same.
void renderBandUse(bool json, const BandUse &use, const Reply &reply, Out &o)
{
    const QByteArray name = o.forStdout(use.name);
    if (!reply.ok) {
        o.err("bands use: tuned to %s (%s kHz), but the TX offset was not set: %s\n",
              o.forStderr(use.name).constData(), khzText(use.khz).constData(),
              o.forStderr(readText(reply.obj, QLatin1String("error"))).constData());
        o.exitCode = 1;
        return;
    }
    if (json) {
        o.stdoutText += o.jsonLineForStdout(QJsonObject{{QStringLiteral("name"), use.name},
                                                        {QStringLiteral("freqKhz"), use.khz},
                                                        {QStringLiteral("txFreqHz"), use.txHz}});
        return;
    }
    o.out("Tuned to %s: %s kHz, TX offset %.0f Hz\n", name.constData(),
          khzText(use.khz).constData(), use.txHz);
}

// bands use: the list read, the rig retuned, the offset set; each step
// only once the one before it succeeded.
Request buildBandUse(const Args &args)
{
    const QString name = args.argText1;
    const bool json = args.json;
    Request list{QStringLiteral("bands.get"), {}, {}};
    list.next = [name, json](const QJsonObject &data) -> Request {
        QList<QJsonObject> entries;
        QStringList names;
        for (const QJsonValue &v : readArray(data, QLatin1String("bands"))) {
            entries.append(readObject(v));
            names.append(readText(entries.last(), QLatin1String("name")));
        }
        const QJsonObject *entry = findEntry(entries, name);
        Request refused;
        if (!entry) {
            refused.error = "bands use: no band entry '" + stderrField(name) + "'; "
                          + (names.isEmpty() ? QByteArray("the station has none")
                                             : "the entries are "
                                                   + stderrField(names.join(QLatin1String(", "))))
                          + '\n';
            return refused;
        }
        BandUse use;
        use.name = readText(*entry, QLatin1String("name"));
        const QJsonValue khz = entry->value(QLatin1String("freqKhz"));
        const QJsonValue hz = entry->value(QLatin1String("txFreqHz"));
        // A frequency or offset that is not one would retune the rig to 0.
        if (!khz.isDouble() || !(khz.toDouble() > 0) || !hz.isDouble() || hz.toDouble() < 0) {
            refused.error = "bands use: the entry '" + stderrField(use.name)
                          + "' has no usable frequency and TX offset\n";
            return refused;
        }
        use.khz = khz.toDouble();
        use.txHz = hz.toDouble();
        Request tune{QStringLiteral("radio.frequency.set"),
                     {{QStringLiteral("freq_khz"), use.khz}},
                     {}};
        tune.next = [use, json](const QJsonObject &) -> Request {
            Request offset{QStringLiteral("config.set"),
                           {{QStringLiteral("tx_freq_hz"), use.txHz}},
                           {}};
            offset.render = [use, json](const Reply &reply, Out &o) {
                renderBandUse(json, use, reply, o);
            };
            return offset;
        };
        return tune;
    };
    return list;
}

// One method serves both changes: an empty list restores the factory
// bands, a list of one entry adds or updates that entry.
Request buildBands(const Args &args)
{
    if (args.subcommand.isEmpty())
        return {QStringLiteral("bands.get"), {}, {}};
    if (args.subcommand == QLatin1String("use"))
        return buildBandUse(args);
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
              readNumber(b, QLatin1String("freqKhz")), readNumber(b, QLatin1String("txFreqHz")));
    }
}

Request buildSolar(const Args &)
{
    return {QStringLiteral("solar.get"), {}, {}};
}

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

}   // namespace

const Family kBands = requestFamily("bands", parseBands, buildBands, renderBands);
const Family kSolar = requestFamily("solar", parseNothing, buildSolar, renderSolar);
