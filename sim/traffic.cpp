#include "traffic.h"

#include "frames.h"
#include "submodes.h"

namespace {

const char *const kPrefixes[] = {"K", "W", "N", "AA", "KB", "KD", "VE", "G", "M0", "DL",
                                 "F",  "EA", "I", "JA", "VK", "ZL", "PY", "OH", "SM", "ON"};
const char *const kNames[] = {"JIM", "ANNA", "KEN", "MARIA", "PETE", "SUE", "HANS", "YUKI"};
const char *const kPlaces[] = {"DENVER", "LEEDS", "OSAKA", "LYON", "PERTH", "AUSTIN", "OSLO"};

} // namespace

QString Traffic::callsign()
{
    QString call = QLatin1String(rng.pick(kPrefixes));
    call += QChar('0' + rng.range(0, 9));
    const int letters = rng.range(1, 3);
    for (int i = 0; i < letters; ++i)
        call += QChar('A' + rng.range(0, 25));
    return call;
}

QString Traffic::grid()
{
    return QString(QChar('A' + rng.range(0, 17))) + QChar('A' + rng.range(0, 17))
        + QChar('0' + rng.range(0, 9)) + QChar('0' + rng.range(0, 9));
}

QString Traffic::body(const QString &from, const QString &to, const QString &grid, int snr)
{
    if (to.isEmpty()) {
        switch (rng.range(0, 2)) {
        case 0: return QStringLiteral("CQ CQ CQ DE %1 %2").arg(from, grid);
        case 1: return QStringLiteral("@HB HEARTBEAT %1").arg(grid);
        default: return QStringLiteral("@ALLCALL QRV %1").arg(grid);
        }
    }
    switch (rng.range(0, 3)) {
    case 0: return QStringLiteral("SNR %1").arg(snr, 0, 10);
    case 1: return QStringLiteral("HELLO, NAME IS %1, QTH %2")
                       .arg(QLatin1String(rng.pick(kNames)), QLatin1String(rng.pick(kPlaces)));
    case 2: return QStringLiteral("GRID %1").arg(grid);
    default: return QStringLiteral("TNX FOR THE QSO 73");
    }
}

Heard Traffic::next(const QDateTime &now, const QString &ownCall)
{
    const QString from = callsign();
    const QString fromGrid = grid();
    const int snr = rng.range(-24, 12);
    const double freq = 500 + rng.range(0, 200) * 10;
    const int submode = rng.range(0, 9) < 6 ? 0 : rng.range(1, kSubmodeCount - 1);
    QString to;
    const int r = rng.range(0, 9);
    if (r == 0)
        to = ownCall;
    else if (r < 5)
        to = callsign();
    const QString text = body(from, to, fromGrid, snr);
    const QString raw = from + QStringLiteral(": ") + (to.isEmpty() ? QString() : to + ' ') + text;
    const QString time = now.toUTC().toString(QStringLiteral("HH:mm:ss"));

    Heard h;
    h.at = now;
    const QStringList parts = splitFrames(raw);
    QString assembled;
    for (int i = 0; i < parts.size(); ++i) {
        assembled += parts[i];
        h.frames.append(QJsonObject{{"time", time}, {"freq_hz", freq}, {"snr_db", snr},
                                    {"frame_type", frameType(i, int(parts.size()))},
                                    {"assembled_text", assembled}, {"submode", submode}});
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
