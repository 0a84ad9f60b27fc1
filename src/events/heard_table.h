// Who is on the air: the table of the stations heard, one row per
// callsign, fed with decoded messages (the entries of the station's
// message log, then the data of "message.decoded" events), and its three
// renderings: a compact JSON object per row, the tab-separated table, and
// the lines of a terminal screen. Pure: no socket, no terminal, no clock
// (the caller says what time it is).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "locator.h"

#include <list>
#include <optional>
#include <vector>

namespace heard {

// The sort keys, as typed on the terminal. Every key sorts the most
// interesting first: the latest heard, the strongest last SNR, the nearest,
// callsigns A to Z, the most often heard. Rows that tie (and rows without
// a distance, under d: they come last) are in order of last heard.
enum class SortKey { LastHeard, Snr, Distance, Callsign, Count };
std::optional<SortKey> sortKeyFor(char key);   // 'l' 's' 'd' 'c' 'n'
const char *sortKeyName(SortKey key);          // "last heard", "SNR", ...

struct Row {
    QString call;
    QString grid;                    // the station's locator, normalized; empty: unknown
    std::optional<double> km;        // from the own locator, when both are known
    std::optional<double> bearing;   // degrees from the own locator
    int count = 0;                   // messages heard
    int snr = 0;                     // of the latest message
    int bestSnr = 0;
    double offsetHz = 0;   // of the latest message ("freq_hz")
    qint64 firstMs = 0;    // UTC, ms since the epoch
    qint64 lastMs = 0;
    quint64 seq = 0;   // when it was last brought up to date: ties go by it
};

// When a decoded message was heard, in UTC ms since the epoch: its
// "utc_iso" member (ISO 8601 date and time, with Z or an offset, or
// without either for UTC); else its "time" (HH:MM or HH:MM:SS, UTC) on the
// day of `nowMs`, or on the day before when that would lie more than a
// minute ahead of `nowMs`; else `nowMs`.
qint64 heardAtMs(const QJsonObject &msg, qint64 nowMs);
// The same, without the last resort: nothing when the message tells no time.
std::optional<qint64> messageTimeMs(const QJsonObject &msg, qint64 nowMs);

// The locator a message gives its sender, normalized: its "grid" member
// when that is a locator, else the last word of its text ("body", else
// "raw") when that is one; else nothing. A last word "RR73" is the
// sign-off of a contact, not a square near the north pole.
std::optional<QString> messageGrid(const QJsonObject &msg);

// The longest callsign ("from", "to") or locator ("grid") a message may
// give. Real ones are far shorter: a callsign with a prefix and a suffix
// has some 15 characters, a locator 10 at most. A message that gives a
// longer one gives no callsign at all, and heard and watch skip it, so
// that a station cannot make them keep thousands of 50 KB "callsigns".
constexpr int kMaxNameChars = 32;
bool namesTooLong(const QJsonObject &msg);

// A locator as usually written, field and square letters in upper case and
// the subsquare's in lower case ("fn42AB" gives "FN42ab"). For valid ones.
QString normalizedGrid(const QString &grid);

class Table {
public:
    // The rows beyond this many calls go, the least recently heard first:
    // the table's memory stays bounded however many stations come and go.
    static constexpr int kMaxCalls = 10000;

    explicit Table(int maxCalls = kMaxCalls);

    // The station's own locator; distances and bearings follow it. False
    // (and no distances from then on) when `grid` is no locator.
    bool setOwnGrid(const QString &grid);
    const QString &ownGrid() const { return own; }   // normalized; empty: none

    // One decoded message heard at heardAtMs(msg, nowMs). Its sender's row
    // is made or brought up to date, and returned; null (nothing changes)
    // when the message names no sender ("from" missing, not a string or
    // empty), or names a callsign or locator longer than kMaxNameChars
    // (namesTooLong: skipped, and counted). First and last heard widen to
    // take its time in; the last SNR and offset are the message's unless
    // the row has heard a later one (the log may come in after live
    // messages), and so is the locator it gives.
    const Row *add(const QJsonObject &msg, qint64 nowMs);
    // A reading of the station's message log begins (the log is read
    // again on every connection).
    void beginLogReading();
    // An entry of the log being read: add(), unless it was added before.
    // That is so when it is older than the latest entry of the readings
    // before, or when it is one of the last kRecent messages added that
    // came live or with an earlier reading: the same sender, times,
    // frequency, SNR and text. (Two such entries of one reading are two
    // messages.)
    const Row *addLogged(const QJsonObject &msg, qint64 nowMs);
    static constexpr int kRecent = 512;

    int size() const { return int(rows.size()); }
    qint64 droppedCalls() const { return dropped; }      // rows that went over the bound
    qint64 skippedMessages() const { return skipped; }   // namesTooLong, live and logged
    qint64 latestMs() const { return latest; }           // the latest time added; 0: none

    // The rows in the order of `key`, at most `limit` of them (-1: all).
    std::vector<const Row *> sorted(SortKey key, int limit = -1) const;

    // What the table holds, in bytes, roughly: its rows and the keys of the
    // recent messages. Bounded whatever comes (kMaxCalls rows of names no
    // longer than kMaxNameChars, kRecent keys of at most kMaxKeyChars), far
    // below 16 MiB.
    qsizetype keptBytes() const;
    // A recent message's key longer than this is kept as a digest of it.
    static constexpr int kMaxKeyChars = 256;

private:
    void locate(Row &row) const;
    const Row *add(const QJsonObject &msg, qint64 at, const QString &key, int from);

    using Rows = std::list<Row>;   // least recently heard first
    Rows rows;
    QHash<QString, Rows::iterator> byCall;
    int maxCalls;
    QString own;
    std::optional<locator::LatLon> ownAt;
    qint64 dropped = 0;
    qint64 skipped = 0;
    qint64 latest = 0;
    quint64 updates = 0;
    struct Recent {
        int count = 0;     // how many of the last kRecent messages have the key
        int reading = 0;   // the log reading that added the latest of them; 0: live
    };
    int reading = 0;                      // log readings begun
    std::optional<qint64> loggedUpTo;     // the latest log entry's time
    std::optional<qint64> loggedBefore;   // the same, of the readings before this one
    QHash<QString, Recent> recent;        // the keys of the last kRecent messages
    std::vector<QString> recentOrder;     // a ring of those keys
    std::size_t recentNext = 0;
};

// ISO 8601 UTC to the second: "2026-12-21T03:57:54Z".
QByteArray isoUtc(qint64 ms);

// A row as one compact JSON object: call, grid, km, bearing, count, snr,
// best_snr, offset_hz, first, last (grid, km and bearing null when
// unknown; km and bearing to a tenth). Written as the framework's JSON
// writer writes it (members in key order, its number and string forms),
// without building the object: heard writes one per message.
QByteArray rowJson(const Row &row);

// The tab-separated table: a header line, then a line per row in the
// order of `key`; unknown values are empty fields. Control characters of
// the received texts (the callsign) are escaped, so that a tab or line
// break in one cannot add a field or a row. A `date` that is not empty
// (heard --date: when the table was written) is a first field, "date".
QByteArray tsvTable(const Table &table, SortKey key, const QByteArray &date = QByteArray());

// The terminal screen, `top`-like: exactly `lines` lines of at most
// `columns` terminal columns each (no line breaks, no escapes; received
// texts escaped). The first is the status line (the number of stations,
// the sort key, the own locator or that there is none, the keys, and the
// latest notice when there is one), the second the column headings, then
// the rows in the order of `key`, as many as fit.
struct ScreenInfo {
    SortKey key = SortKey::LastHeard;
    QString notice;   // the latest line about the connection; empty: none
};
std::vector<QByteArray> screenLines(const Table &table, const ScreenInfo &info, int columns,
                                    int lines);

}   // namespace heard
