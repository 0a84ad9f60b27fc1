/*
 * Makes up received messages from a seeded random generator. The constructor fills a roster of
 * callsigns; next then picks a sender, an addressee and signal values, has body word the text, and
 * packs it all into one message record and its frames. Random choices draw from the one rng, so
 * adding, removing or moving a draw changes what follows for a given seed. Locators draw nothing:
 * they are computed from the callsign.
 */
#include "traffic.h"

#include "frames.h"
#include "submodes.h"

namespace {

const char *const kPrefixes[] = {"K", "W",  "N", "AA", "KB", "KD", "VE", "G",  "M0", "DL",
                                 "F", "EA", "I", "JA", "VK", "ZL", "PY", "OH", "SM", "ON"};

// Where a prefix's stations are: Maidenhead fields (two letters each) of
// its country, the longest prefix that begins a call first.
struct Home {
    const char *prefix;
    const char *fields;
};
const Home kHomes[] = {
    {"AA", "DMEMFNCNENDN"}, {"KB", "DMEMFNCNENDN"},
    {"KD", "DMEMFNCNENDN"}, {"VE", "FNENDOCO"},
    {"M0", "IO"},           {"DL", "JOJN"},
    {"EA", "IMIN"},         {"JA", "PMQM"},
    {"VK", "QFPFQG"},       {"ZL", "RFRE"},
    {"PY", "GGGH"},         {"OH", "KPKQ"},
    {"SM", "JOJPKP"},       {"ON", "JO"},
    {"K", "DMEMFNCNENDN"},  {"W", "DMEMFNCNENDN"},
    {"N", "DMEMFNCNENDN"},  {"G", "IO"},
    {"F", "JNIN"},          {"I", "JN"},
};

// FNV-1a: a hash of the call that is the same everywhere and in every run.
std::uint32_t callHash(const QString &call)
{
    // The multiplication is meant to wrap modulo 2^32, which unsigned arithmetic guarantees;
    // changing either constant would move stations to other locators.
    std::uint32_t h = 2166136261u;
    for (const QChar c : call) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return h;
}
const char *const kNames[] = {"JIM", "ANNA", "KEN", "MARIA", "PETE", "SUE", "HANS", "YUKI"};
const char *const kPlaces[] = {"DENVER", "LEEDS", "OSAKA", "LYON", "PERTH", "AUSTIN", "OSLO"};

}   // namespace

QString Traffic::callsign()
{
    QString call = QLatin1String(rng.pick(kPrefixes));
    call += QChar('0' + rng.range(0, 9));
    const int letters = rng.range(1, 3);
    for (int i = 0; i < letters; ++i)
        call += QChar('A' + rng.range(0, 25));
    return call;
}

Traffic::Traffic(std::uint64_t seed) : rng(seed)
{
    // These calls take the first draws of the seed's sequence. sender indexes up to kRosterSize -
    // 1, so the roster must be full before it is used.
    for (int i = 0; i < kRosterSize; ++i)
        roster.append(callsign());
}

QString Traffic::sender()
{
    // Draws of 0 to 7 take a roster station; 8 and 9 make a fresh call, which is not added to the
    // roster.
    return rng.range(0, 9) < 8 ? roster[rng.range(0, kRosterSize - 1)] : callsign();
}

QString Traffic::gridOf(const QString &call)
{
    // The hash is used up like a number in mixed bases: each remainder chooses one part and the
    // division removes it before the next choice. For a VE call (4 fields) with hash 1234567,
    // 1234567 % 4 = 3 gives CO and leaves 308641; the digits 1 and 4 leave 3086, which is even, so
    // the locator is CO14 without the two small letters.
    std::uint32_t h = callHash(call);
    const char *fields = nullptr;
    for (const Home &home : kHomes)
        if (call.startsWith(QLatin1String(home.prefix))) {
            fields = home.fields;
            break;
        }
    QString g;
    if (fields) {
        const std::uint32_t n = std::uint32_t(qstrlen(fields) / 2);
        const std::uint32_t f = h % n;
        h /= n;
        g += QLatin1Char(fields[2 * f]);
        g += QLatin1Char(fields[2 * f + 1]);
    } else {
        // Every prefix in kPrefixes has a row in kHomes, so only calls made elsewhere land here;
        // they get one of the 18 x 18 fields AA to RR.
        g += QChar('A' + int(h % 18));
        h /= 18;
        g += QChar('A' + int(h % 18));
        h /= 18;
    }
    g += QChar('0' + int(h % 10));
    h /= 10;
    g += QChar('0' + int(h % 10));
    h /= 10;
    if (h % 2) {
        h /= 2;
        g += QChar('a' + int(h % 24));
        h /= 24;
        g += QChar('a' + int(h % 24));
    }
    return g;
}

QString Traffic::body(const QString &from, const QString &to, const QString &grid, int snr)
{
    if (to.isEmpty()) {
        switch (rng.range(0, 2)) {
        case 0:
            return QStringLiteral("CQ CQ CQ DE %1 %2").arg(from, grid);
        case 1:
            return QStringLiteral("@HB HEARTBEAT %1").arg(grid);
        default:
            return QStringLiteral("@ALLCALL QRV %1").arg(grid);
        }
    }
    switch (rng.range(0, 3)) {
    case 0:
        return QStringLiteral("SNR %1").arg(snr, 0, 10);
    case 1:
        return QStringLiteral("HELLO, NAME IS %1, QTH %2")
            .arg(QLatin1String(rng.pick(kNames)), QLatin1String(rng.pick(kPlaces)));
    case 2:
        return QStringLiteral("GRID %1").arg(grid);
    default:
        return QStringLiteral("TNX FOR THE QSO 73");
    }
}

Heard Traffic::next(const QDateTime &now, const QString &ownCall)
{
    const QString from = sender();
    const QString fromGrid = gridOf(from);
    const int snr = rng.range(-24, 12);
    const double freq = 500 + rng.range(0, 200) * 10;
    const int submode = rng.range(0, 9) < 6 ? 0 : rng.range(1, kSubmodeCount - 1);
    QString to;
    // 0 addresses ownCall, 1 to 4 another station, and the rest leave the addressee empty, which
    // body takes as a broadcast. An empty ownCall ends up as a broadcast too.
    const int r = rng.range(0, 9);
    if (r == 0)
        to = ownCall;
    else if (r < 5)
        to = sender();
    // Two roster picks can be the same station, which would then address itself, so another call
    // is drawn.
    if (to == from)
        to = callsign();
    const QString text = body(from, to, fromGrid, snr);
    const QString raw = from + QStringLiteral(": ") + (to.isEmpty() ? QString() : to + ' ') + text;
    const QString time = now.toUTC().toString(QStringLiteral("HH:mm:ss"));

    Heard h;
    h.at = now;
    const QStringList parts = splitFrames(raw);
    QString assembled;
    for (int i = 0; i < parts.size(); ++i) {
        // Each frame carries the text so far, not just its own part: parts "AB" and "CD" give
        // "AB", then "ABCD".
        assembled += parts[i];
        h.frames.append(QJsonObject{{"time", time},
                                    {"freq_hz", freq},
                                    {"snr_db", snr},
                                    {"frame_type", frameType(i, int(parts.size()))},
                                    {"assembled_text", assembled},
                                    {"submode", submode}});
    }
    h.message = QJsonObject{{"time", time},
                            {"utc_iso", now.toUTC().toString(Qt::ISODate)},
                            {"freq_hz", freq},
                            {"snr_db", snr},
                            {"from", from},
                            {"to", to},
                            {"grid", fromGrid},
                            {"body", text},
                            {"raw", raw},
                            {"submode", submode},
                            {"submode_name", submodeName(submode)},
                            {"frames", int(parts.size())}};
    return h;
}
