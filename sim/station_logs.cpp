// The decoded-message log, the spectrum, the band list and solar data.
#include "station.h"

#include "params.h"
#include "submodes.h"
#include "traffic.h"

#include <algorithm>
#include <cmath>

QList<Band> factoryBands()
{
    return {{"160m", 1842.0, 1500}, {"80m", 3578.0, 1500},  {"40m", 7078.0, 1500},
            {"30m", 10130.0, 1500}, {"20m", 14078.0, 1500}, {"17m", 18104.0, 1500},
            {"15m", 21078.0, 1500}, {"12m", 24922.0, 1500}, {"10m", 28078.0, 1500},
            {"6m", 50318.0, 1500}};
}

bool pageBounds(const QJsonObject &in, int size, int *first, int *count, QString *error)
{
    int offset = 0;
    int limit = 50;
    if (!getInt(in, "offset", Need::Optional, &offset, error)
        || !getInt(in, "limit", Need::Optional, &limit, error))
        return false;
    if (offset < 0 || limit < 0) {
        *error = QStringLiteral("offset and limit must be 0 or more");
        return false;
    }
    *first = qMin(offset, size);
    *count = qMin(limit, size - *first);
    return true;
}

namespace {

// The spectrum: 1024 bins of 2.9296875 Hz, 0-3000 Hz of audio.
constexpr int kBins = 1024;
constexpr double kHzPerBin = 2.9296875;
// The noise floor: each bin somewhere between these two levels.
constexpr double kFloorDb = -110;
constexpr double kFloorSpreadDb = 6;
// A trace's flanks fall off over this many Hz beyond its bandwidth.
constexpr double kSkirtHz = 6;
// The station's own signal while it transmits, above the floor.
constexpr double kOwnTxAboveDb = 45;

// The width a signal takes on the band, by submode (normal fast turbo
// slow ultra): the faster, the wider.
double bandwidthHz(int submode)
{
    static const double widths[kSubmodeCount] = {50, 80, 160, 25, 16};
    return submode >= 0 && submode < kSubmodeCount ? widths[submode] : widths[0];
}

// How far above the floor a heard station's trace stands: a weak one
// (SNR -24) a little, a strong one (+12) far.
double aboveFloorDb(int snrDb)
{
    return 8 + (qBound(-30, snrDb, 30) + 24) * 0.75;
}

}   // namespace

void Station::hear(const Heard &heard)
{
    messageLog.append(heard.message);
    if (messageLog.size() > kMaxLog)
        messageLog.removeFirst();
    // The simulator reports a message as it is heard; its signal then stays
    // on the air for as long as its frames take in its submode.
    const int submode = heard.message.value(QLatin1String("submode")).toInt();
    const qint64 airMs = qint64(double(qMax<qsizetype>(1, heard.frames.size()))
                                * frameMillis(submode) / speed);
    const qint64 leftMs = heard.at.isValid()
                            ? airMs - heard.at.msecsTo(QDateTime::currentDateTimeUtc())
                            : 0;
    if (leftMs > 0) {
        carriers.append(Carrier{heard.message.value(QLatin1String("freq_hz")).toDouble(),
                                heard.message.value(QLatin1String("snr_db")).toInt(), submode,
                                QDeadlineTimer(leftMs)});
        if (carriers.size() > kMaxCarriers)
            carriers.removeFirst();
    }
    const QString to = heard.message.value(QLatin1String("to")).toString();
    if (!to.isEmpty() && to == callsign()) {
        if (inbox.size() >= kMaxInbox)
            inbox.removeFirst();
        inbox.append(InboxEntry{nextInboxId++, QDateTime::currentDateTimeUtc(),
                                heard.message.value(QLatin1String("from")).toString(), to,
                                heard.message.value(QLatin1String("body")).toString(), false});
    }
}

bool Station::messagesGet(const QJsonObject &in, QJsonObject *out, QString *error)
{
    int first = 0;
    int count = 0;
    if (!pageBounds(in, int(messageLog.size()), &first, &count, error))
        return false;
    // Newest first: offset 0 is the latest message.
    QJsonArray page;
    for (int i = 0; i < count; ++i)
        page.append(messageLog[messageLog.size() - 1 - first - i]);
    *out = QJsonObject{{"messages", page}, {"count", int(messageLog.size())}};
    return true;
}

bool Station::messagesClear(const QJsonObject &, QJsonObject *out, QString *)
{
    messageLog.clear();
    *out = QJsonObject{{"count", 0}};
    return true;
}

QJsonObject Station::spectrumData()
{
    // The band as the receiver sees it: the noise floor, a trace for each
    // heard station while its message is on the air, and the station's own
    // signal at its TX offset while it transmits. Levels add as powers.
    carriers.erase(std::remove_if(carriers.begin(), carriers.end(),
                                  [](const Carrier &c) { return c.offAir.hasExpired(); }),
                   carriers.end());
    struct Trace {
        double lo;
        double hi;
        double levelDb;
    };
    QList<Trace> traces;
    for (const Carrier &c : std::as_const(carriers)) {
        const double half = bandwidthHz(c.submode) / 2;
        const double fading = noise.unit() * 3 - 1.5;
        traces.append(Trace{c.freqHz - half, c.freqHz + half,
                            kFloorDb + kFloorSpreadDb / 2 + aboveFloorDb(c.snrDb) + fading});
    }
    if (onAir && !queue.isEmpty()) {
        const double at = config.value(QLatin1String("tx_freq_hz")).toDouble();
        const double half = bandwidthHz(queue.front().submode) / 2;
        traces.append(Trace{at - half, at + half, kFloorDb + kFloorSpreadDb / 2 + kOwnTxAboveDb});
    }
    QJsonArray bins;
    for (int b = 0; b < kBins; ++b) {
        const double f = b * kHzPerBin;
        double power = std::pow(10.0, (kFloorDb + noise.unit() * kFloorSpreadDb) / 10);
        for (const Trace &t : std::as_const(traces)) {
            const double outside = f < t.lo ? t.lo - f : f > t.hi ? f - t.hi : 0;
            if (outside > 5 * kSkirtHz)
                continue;
            const double x = outside / kSkirtHz;
            power += std::pow(10.0, t.levelDb / 10) * std::exp(-x * x);
        }
        bins.append(std::round(10 * std::log10(power) * 10) / 10);
    }
    return QJsonObject{{"bins", bins}, {"hz_per_bin", kHzPerBin}};
}

bool Station::spectrumGet(const QJsonObject &, QJsonObject *out, QString *)
{
    *out = spectrumData();
    return true;
}

bool Station::bandsGet(const QJsonObject &, QJsonObject *out, QString *)
{
    QJsonArray list;
    for (const Band &b : bands)
        list.append(
            QJsonObject{{"name", b.name}, {"freqKhz", b.freqKhz}, {"txFreqHz", b.txFreqHz}});
    *out = QJsonObject{{"bands", list}};
    return true;
}

bool Station::bandsSet(const QJsonObject &in, QJsonObject *out, QString *error)
{
    QJsonArray list;
    if (!getArray(in, "bands", Need::Required, &list, error))
        return false;
    if (list.isEmpty()) {
        bands = factoryBands();
        return bandsGet(in, out, error);
    }
    // Every entry is checked before any is applied.
    QList<Band> entries;
    for (const QJsonValue &v : list) {
        if (!v.isObject()) {
            *error = QStringLiteral("each band entry must be an object");
            return false;
        }
        const QJsonObject e = v.toObject();
        Band b;
        b.txFreqHz = 1500;
        if (!getTextUpTo(e, "name", Need::Required, kMaxText, &b.name, error)
            || !getNumber(e, "freqKhz", Need::Required, &b.freqKhz, error)
            || !getNumber(e, "txFreqHz", Need::Optional, &b.txFreqHz, error))
            return false;
        if (b.name.trimmed().isEmpty() || b.freqKhz <= 0 || b.freqKhz > 500000 || b.txFreqHz < 0
            || b.txFreqHz > 5000) {
            *error = QStringLiteral("bad band entry '%1': needs a name, freqKhz above 0 and at "
                                    "most 500000, txFreqHz 0-5000")
                         .arg(b.name);
            return false;
        }
        entries.append(b);
    }
    QList<Band> next = bands;
    for (const Band &b : entries) {
        auto it = std::find_if(next.begin(), next.end(),
                               [&](const Band &x) { return x.name == b.name; });
        if (it != next.end())
            *it = b;
        else
            next.append(b);
    }
    if (next.size() > kMaxBands) {
        *error = QStringLiteral("band list full (at most %1 entries)").arg(kMaxBands);
        return false;
    }
    bands = next;
    return bandsGet(in, out, error);
}

bool Station::solarGet(const QJsonObject &, QJsonObject *out, QString *)
{
    const QDateTime hour = QDateTime::currentDateTimeUtc();
    *out = QJsonObject{
        {"sfi", 142},
        {"a_index", 8},
        {"k_index", 2},
        {"r_scale", 1},
        {"band_conditions", "80m-40m fair, 30m-20m good, 17m-15m good, 12m-10m poor"},
        {"updated_utc", hour.toString(QStringLiteral("yyyy-MM-ddTHH:00:00Z"))},
    };
    return true;
}
