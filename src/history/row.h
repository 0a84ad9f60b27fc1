// A row of the station history: one decoded message as one receiver heard
// it, and how a decoded-message object (the "data" of a "message.decoded"
// event, as the station pushes it, as `stream --json` writes it, and
// inside the envelope that `monitor --json` writes) becomes one.
//
// The natural key of a row is (receiver, time, call, offset, text): a
// message that is stored again under the same key is skipped, so reading
// the message log again, importing a file twice or two writers storing the
// same message add nothing.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace history {

struct Row {
    QString receiver;                // the profile name, else HOST:PORT
    qint64 utcMs = 0;                // when it was heard, UTC ms since the epoch
    std::optional<double> dialKhz;   // the dial frequency; none: unknown
    QString band;                    // "20m"; empty: outside the band plan or no dial
    double offsetHz = 0;             // the audio offset ("freq_hz")
    std::optional<double> rfHz;      // dial + offset, when the dial is known
    std::optional<int> snr;          // dB
    QString call;                    // the sender ("from"); never empty
    QString to;                      // empty: not directed
    QString submode;                 // "normal" ...; empty: unknown
    QString grid;                    // the sender's locator, normalized; empty: unknown
    QString myGrid;                  // the receiver's own locator, normalized; empty: unknown
    std::optional<double> km;        // from the receiver's own locator
    std::optional<double> bearing;   // degrees from the receiver's own locator
    QString text;                    // the message text
    QByteArray rawJson;              // the decoded-message object, compact JSON
};

// What a row is made in: who hears, on which dial frequency, from where.
struct Context {
    QString receiver;
    std::optional<double> dialKhz;
    QString ownGrid;    // the receiver's locator; empty or no locator: no km
    qint64 nowMs = 0;   // the arrival time, for a message without "utc_iso"
};

// The row of a decoded-message object; nothing when it names no sender
// ("from" missing, not a string or empty). The time is its "utc_iso", else
// its "time" on the day of ctx.nowMs, else ctx.nowMs (as heard reads it);
// the locator is its "grid" when that is one, else the last word of its
// text when that is one (as heard reads it); the submode its
// "submode_name", else "submode" as a name or as the number of one.
std::optional<Row> rowFromMessage(const QJsonObject &msg, const Context &ctx);

// What the context gives a row besides its receiver and time: the dial
// frequency (band, RF) and the receiver's own locator (distance, bearing),
// those that are known. A row made before they were known (a context
// without them) is placed once they are.
void placeRow(Row &row, std::optional<double> dialKhz, const QString &ownGrid);

// What one row takes in memory while it waits, roughly: the row, each
// text's characters (two bytes each) with the header of its buffer, the
// raw JSON's bytes with its own.
qint64 rowBytes(const Row &row);

// The rows of the messages decoded before the station's status has
// answered, in order: they wait for its dial frequency and locator (a row
// filed under no band would stay so for good, since the natural key does
// not hold the dial) and are placed (placeRow) when it answers. Bounded by
// what the rows hold, roughly: a flood that fills the sockets between the
// station and us before the reply gets through (some 14,000 messages) fits.
class HeldRows {
public:
    static constexpr qsizetype kMaxBytes = qsizetype(16) << 20;

    // The row held; the oldest ones that no longer fit are handed back, in
    // order (none, as a rule).
    std::vector<Row> push(Row row);
    // All of them, in order; none held after.
    std::deque<Row> take();

private:
    std::deque<Row> rows;
    qsizetype bytes = 0;
};

// A line of a `stream --json` or `monitor --json` file: the decoded
// message it holds (a bare message object, or the "data" of a
// "message.decoded" event envelope); nothing for any other line (a frame,
// another event, a line that is not a JSON object).
std::optional<QJsonObject> messageOfLine(const QByteArray &line);

// The row's fields as record --json prints them and the MQTT bridge
// publishes them: receiver, time (ISO 8601 UTC, milliseconds), dial_khz,
// band, offset_hz, rf_hz, snr, call, to, submode, grid, km, bearing, text;
// null for what the row has not.
QJsonObject rowFields(const Row &row);

// The submode names, by number (0 "normal" ... 4 "ultra").
QString submodeName(int number);

}   // namespace history
