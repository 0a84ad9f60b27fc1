/*
 * Turns decoded-message JSON into history rows, and rows back into JSON fields for output. A line
 * of a file is first reduced to its message object, which rowFromMessage then reads. What depends
 * on the station's dial and locator is filled in by placeRow, separately, so that it can run again
 * once they are known. Rows that wait for this sit in HeldRows, whose byte total relies on
 * rowBytes giving the same figure when a row enters and when it leaves.
 */
#include "history/row.h"

#include "bandplan.h"
#include "events/format.h"
#include "events/heard_table.h"
#include "jsonread.h"
#include "jsonstring.h"
#include "locator.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <utility>

namespace history {

// The bound 5 is the length of the array and must change with it. Any other number gives an empty
// name.
QString submodeName(int number)
{
    static const char *const names[] = {"normal", "fast", "turbo", "slow", "ultra"};
    return number >= 0 && number < 5 ? QLatin1String(names[number]) : QString();
}

namespace {

// A textual "submode" is kept as it stands, without a check against the known names.
QString submodeOf(const QJsonObject &msg)
{
    const QString name = readText(msg, QLatin1String("submode_name"));
    if (!name.isEmpty())
        return name;
    const QJsonValue v = msg.value(QLatin1String("submode"));
    if (v.isString())
        return v.toString();
    // The fallback -1 lies outside the names, so a missing or unusable value ends as an empty
    // submode.
    return submodeName(readInt(v, -1));
}

QJsonValue optional(const std::optional<double> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// For fields where empty means unknown. The receiver, call and message text bypass it, so an empty
// message text stays "".
QJsonValue text(const QString &s)
{
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

}   // namespace

QJsonObject rowFields(const Row &r)
{
    return QJsonObject{
        {QStringLiteral("receiver"), r.receiver},
        {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(r.utcMs, Qt::UTC)
                                     .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))},
        {QStringLiteral("dial_khz"), optional(r.dialKhz)},
        {QStringLiteral("band"), text(r.band)},
        {QStringLiteral("offset_hz"), r.offsetHz},
        {QStringLiteral("rf_hz"), optional(r.rfHz)},
        {QStringLiteral("snr"), r.snr ? QJsonValue(*r.snr) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("call"), r.call},
        {QStringLiteral("to"), text(r.to)},
        {QStringLiteral("submode"), text(r.submode)},
        {QStringLiteral("grid"), text(r.grid)},
        {QStringLiteral("km"), optional(r.km)},
        {QStringLiteral("bearing"), optional(r.bearing)},
        {QStringLiteral("text"), r.text},
    };
}

// The offset and the grid must be set before placeRow runs, which computes the RF and the distance
// from them.
std::optional<Row> rowFromMessage(const QJsonObject &msg, const Context &ctx)
{
    Row row;
    row.call = readText(msg, QLatin1String("from"));
    if (row.call.isEmpty())
        return std::nullopt;
    row.receiver = ctx.receiver;
    row.utcMs = heard::heardAtMs(msg, ctx.nowMs);
    row.offsetHz = readNumber(msg, QLatin1String("freq_hz"));
    if (!std::isfinite(row.offsetHz))
        row.offsetHz = 0;
    const QJsonValue snr = msg.value(QLatin1String("snr_db"));
    // INT_MIN serves as the mark for a number readInt cannot give as an int; snr then stays unset
    // instead of becoming a false 0 dB.
    if (snr.isDouble() && readInt(snr, INT_MIN) != INT_MIN)
        row.snr = readInt(snr);
    row.to = readText(msg, QLatin1String("to"));
    row.submode = submodeOf(msg);
    if (const std::optional<QString> grid = heard::messageGrid(msg))
        row.grid = *grid;
    placeRow(row, ctx.dialKhz, ctx.ownGrid);
    row.text = decodedText(msg);
    appendCompactJson(row.rawJson, msg);   // what the framework's writer makes, faster
    return row;
}

// An unknown dial or locator leaves its fields untouched, so a later call that knows only one of
// them does not erase the other's.
void placeRow(Row &row, std::optional<double> dialKhz, const QString &ownGrid)
{
    if (dialKhz && std::isfinite(*dialKhz)) {
        row.dialKhz = dialKhz;
        if (const char *band = bandplan::bandOfKhz(*dialKhz))
            row.band = QLatin1String(band);
        // In whole Hz: a dial of 14078 kHz with an offset of 1500.4 gives 14079500.
        row.rfHz = std::round(*dialKhz * 1000 + row.offsetHz);
    }
    const std::optional<locator::LatLon> own = ownGrid.isEmpty() ? std::nullopt
                                                                 : locator::centre(ownGrid);
    const std::optional<locator::LatLon> at = row.grid.isEmpty() ? std::nullopt
                                                                 : locator::centre(row.grid);
    // Set even when the sender's grid is unknown; only distance and bearing need both ends.
    if (own)
        row.myGrid = heard::normalizedGrid(ownGrid);
    if (own && at) {
        row.km = std::round(locator::distanceKm(*own, *at) * 10) / 10;
        const double b = std::round(locator::bearingDeg(*own, *at) * 10) / 10;
        // Rounding to tenths can reach a full circle: 359.97 becomes 360, stored as 0, which keeps
        // the bearing below 360.
        row.bearing = b >= 360 ? 0 : b;
    }
}

qint64 rowBytes(const Row &r)
{
    constexpr qint64 kBuffer = 32;
    qint64 n = qint64(sizeof(Row)) + r.rawJson.size() + kBuffer;
    for (const QString *s : {&r.receiver, &r.band, &r.call, &r.to, &r.submode, &r.grid, &r.text})
        n += 2 * qint64(s->size()) + kBuffer;
    return n;
}

// The caller has to deal with the rows handed back, as they are no longer held. A row larger than
// the limit by itself empties the queue and is still held, since the loop stops when nothing is
// left to drop.
std::vector<Row> HeldRows::push(Row row)
{
    std::vector<Row> out;
    // Measured before the move below, which may leave the row's texts empty.
    const qsizetype size = rowBytes(row);
    while (!rows.empty() && bytes + size > kMaxBytes) {
        bytes -= rowBytes(rows.front());
        out.push_back(std::move(rows.front()));
        rows.pop_front();
    }
    rows.push_back(std::move(row));
    bytes += size;
    return out;
}

std::deque<Row> HeldRows::take()
{
    // Reset together with the rows, so the queue can be filled again.
    bytes = 0;
    return std::exchange(rows, {});
}

std::optional<QJsonObject> messageOfLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject obj = doc.object();
    if (obj.value(QLatin1String("type")) == QLatin1String("event")) {
        if (obj.value(QLatin1String("event")) != QLatin1String("message.decoded"))
            return std::nullopt;
        return readObject(obj, QLatin1String("data"));
    }
    // A frame of `stream --json --frames` has no sender, and is no message.
    if (obj.contains(QLatin1String("frame_type")) && !obj.contains(QLatin1String("from")))
        return std::nullopt;
    // Not checked for a sender here; rowFromMessage gives no row for an object without one.
    return obj;
}

}   // namespace history
