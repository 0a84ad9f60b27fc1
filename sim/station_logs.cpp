// The decoded-message log, the spectrum, the band list and solar data.
#include "station.h"

#include "params.h"
#include "traffic.h"

#include <algorithm>
#include <cmath>

QList<Band> factoryBands()
{
    return {{"160m", 1842.0, 1500}, {"80m", 3578.0, 1500}, {"40m", 7078.0, 1500},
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

void Station::hear(const Heard &heard)
{
    messageLog.append(heard.message);
    if (messageLog.size() > kMaxLog)
        messageLog.removeFirst();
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
    // A noise floor with a bump wherever recent traffic was heard.
    constexpr int kBins = 1024;
    constexpr double kHzPerBin = 2.9296875;
    QList<double> peaks;
    for (qsizetype i = qMax<qsizetype>(0, messageLog.size() - 5); i < messageLog.size(); ++i)
        peaks.append(messageLog[i].value(QLatin1String("freq_hz")).toDouble());
    QJsonArray bins;
    for (int b = 0; b < kBins; ++b) {
        double level = -110 + noise.unit() * 6;
        for (double f : peaks) {
            const double d = (b * kHzPerBin - f) / 25;
            level += 30 * std::exp(-d * d);
        }
        bins.append(std::round(level * 10) / 10);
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
        list.append(QJsonObject{{"name", b.name}, {"freqKhz", b.freqKhz}, {"txFreqHz", b.txFreqHz}});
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
        if (!getText(e, "name", Need::Required, &b.name, error)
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
        auto it = std::find_if(next.begin(), next.end(), [&](const Band &x) { return x.name == b.name; });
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
