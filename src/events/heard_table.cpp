/*
 * Keeps one row per callsign from decoded messages and turns the rows into JSON, a tab-separated
 * table or terminal lines. A live message enters by the public add, a log entry by addLogged once
 * beginLogReading has opened the reading; both get a time and a key and end in the private add,
 * which updates the row and the ring of recent keys. That ring, with the newest time taken from
 * the log, keeps the log from counting again what a live event or an earlier reading brought. The
 * rows stand in order of their last update, with byCall as index; sorted lends pointers into them,
 * good until a row is dropped.
 */
#include "events/heard_table.h"

#include "events/format.h"
#include "events/waterfall_render.h"
#include "jsonread.h"
#include "jsonstring.h"
#include "output.h"

#include <QCryptographicHash>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace heard {

namespace {

constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(int y, int m, int d)
{
    // The year is taken to begin in March, so that a leap day is its last day: January and
    // February belong to the year before. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division rounded down, since C++ rounds towards zero: January of year 0 has become year -1
    // and must fall in era -1, or yoe would be negative.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    // (153 * month + 2) / 5 is the number of days before a month counted from March as 0: 31 for
    // April, 61 for May.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, by the same March-based years in eras of 400 years, or 146097
// days.
void civilFromDays(qint64 z, int *y, int *m, int *d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = int(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era, doe 146096, gives
    // (146096 - 100 + 4 - 1) / 365 = 399; undivided by these corrections it would come out as year
    // 400, which belongs to the next era.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int(yoe + era * 400 + (*m <= 2));
}

// The month must be 1 to 12, as it indexes the array; isoMs tests it first.
int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads `n` digits at text[*at], moving past them; -1 when they are not.
int digits(QStringView text, qsizetype *at, int n)
{
    // A failed read leaves *at where it was; only a full run of n digits moves it.
    if (*at + n > text.size())
        return -1;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t u = text[*at + i].unicode();
        if (u < u'0' || u > u'9')
            return -1;
        v = v * 10 + (u - u'0');
    }
    *at += n;
    return v;
}

// Moves past the character only when it is there, so that callers can try one alternative after
// another at the same place.
bool take(QStringView text, qsizetype *at, char16_t c)
{
    if (*at >= text.size() || text[*at].unicode() != c)
        return false;
    ++*at;
    return true;
}

// "HH:MM" or "HH:MM:SS" (with a fraction after the seconds) from text[*at]
// on, as ms of the day.
std::optional<qint64> timeOfDayMs(QStringView text, qsizetype *at)
{
    const int h = digits(text, at, 2);
    if (h < 0 || h > 23 || !take(text, at, u':'))
        return std::nullopt;
    const int mi = digits(text, at, 2);
    if (mi < 0 || mi > 59)
        return std::nullopt;
    int s = 0;
    int ms = 0;
    if (take(text, at, u':')) {
        s = digits(text, at, 2);
        // A leap second is not folded back: 23:59:60 comes out as 86400000 ms, the first instant
        // of the next day.
        if (s < 0 || s > 60)   // 60: a leap second
            return std::nullopt;
        if (take(text, at, u'.') || take(text, at, u',')) {
            // Each digit weighs a tenth of the one before, and from the fourth on the scale is 0:
            // ".5" gives 500 ms, ".1239" gives 123. Any number of digits is read without overflow.
            int scale = 100;
            const qsizetype from = *at;
            // isDigit also accepts the digits of other scripts, for which subtracting '0' would
            // give nonsense; the bound keeps it to ASCII.
            while (*at < text.size() && text[*at].isDigit() && text[*at].unicode() < 0x80) {
                ms += (text[*at].unicode() - u'0') * scale;
                scale /= 10;
                ++*at;
            }
            if (*at == from)
                return std::nullopt;
        }
    }
    return ((h * 60 + mi) * 60 + s) * qint64(1000) + ms;
}

// "YYYY-MM-DDTHH:MM[:SS[.fff]][Z|+HH:MM|-HH:MM|+HHMM|-HHMM]", a blank
// allowed for the T; no zone is UTC.
std::optional<qint64> isoMs(QStringView text)
{
    qsizetype at = 0;
    const int y = digits(text, &at, 4);
    if (y < 0 || !take(text, &at, u'-'))
        return std::nullopt;
    const int m = digits(text, &at, 2);
    if (m < 1 || m > 12 || !take(text, &at, u'-'))
        return std::nullopt;
    const int d = digits(text, &at, 2);
    // The day is checked against its month before the date is converted, because daysFromCivil
    // would quietly turn 30 February into a day in March.
    if (d < 1 || d > daysInMonth(y, m) || !(take(text, &at, u'T') || take(text, &at, u' ')))
        return std::nullopt;
    const std::optional<qint64> time = timeOfDayMs(text, &at);
    if (!time)
        return std::nullopt;
    qint64 ms = daysFromCivil(y, m, d) * kDayMs + *time;
    // Nothing may follow the Z, and a text that ends without a zone is taken as it stands.
    if (take(text, &at, u'Z') || at == text.size())
        return at == text.size() ? std::optional<qint64>(ms) : std::nullopt;
    const bool east = take(text, &at, u'+');
    if (!east && !take(text, &at, u'-'))
        return std::nullopt;
    const int zh = digits(text, &at, 2);
    // The colon is optional, so its result is not looked at; a missing digit shows up as -1 in zh
    // or zm below.
    take(text, &at, u':');
    const int zm = digits(text, &at, 2);
    if (zh < 0 || zh > 23 || zm < 0 || zm > 59 || at != text.size())
        return std::nullopt;
    const qint64 offset = (zh * 60 + zm) * qint64(60000);
    // Local time east of Greenwich is ahead of UTC, so its offset is subtracted: 01:30+02:00 is
    // 23:30 UTC of the day before.
    return east ? ms - offset : ms + offset;
}

// Received text, its control characters (C0 with tab and line breaks,
// DEL, C1, the bidirectional ones) escaped: one field, one line, whatever
// it holds, on a terminal too.
QByteArray escaped(const QString &text)
{
    return escapeText(text, kEscapeC0 | kEscapeTab | kEscapeC1 | kEscapeBidi);
}

double tenth(double v)
{
    return std::round(v * 10) / 10;
}

// A bearing to a tenth of a degree, 359.96 coming out as 0.
double bearingTenth(double v)
{
    const double t = tenth(v);
    return t >= 360 ? 0 : t;
}

// A number as the framework's JSON writer writes it: a whole one that an
// integer holds as that integer (3000000000, not 3e+09), any other the
// shortest text that reads back as it.
QByteArray numberText(double v)
{
    // The bound lies just under 2^63 (about 9.22e18), beyond which the conversion to qint64 would
    // be undefined.
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.2e18)
        return QByteArray::number(qint64(v));
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

// "HH:MM:SS" of a UTC time.
QByteArray clockText(qint64 ms)
{
    // The remainder of a negative number is negative in C++, hence the added day and the second
    // remainder: -1000 ms gives 86399 s, that is 23:59:59.
    const qint64 ofDay = ((ms % kDayMs) + kDayMs) % kDayMs / 1000;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(ofDay / 3600), int(ofDay / 60 % 60),
                  int(ofDay % 60));
    return buf;
}

// Equal times are settled by seq, which add raises at each update, so two different rows never
// compare as equal.
bool laterFirst(const Row *a, const Row *b)
{
    if (a->lastMs != b->lastMs)
        return a->lastMs > b->lastMs;
    return a->seq > b->seq;
}

}   // namespace

// Only lower-case letters are keys, the ones that screenLines lists in its status line; for others
// the caller leaves the order as it is.
std::optional<SortKey> sortKeyFor(char key)
{
    switch (key) {
    case 'l':
        return SortKey::LastHeard;
    case 's':
        return SortKey::Snr;
    case 'd':
        return SortKey::Distance;
    case 'c':
        return SortKey::Callsign;
    case 'n':
        return SortKey::Count;
    default:
        return std::nullopt;
    }
}

const char *sortKeyName(SortKey key)
{
    switch (key) {
    case SortKey::LastHeard:
        return "last heard";
    case SortKey::Snr:
        return "SNR";
    case SortKey::Distance:
        return "distance";
    case SortKey::Callsign:
        return "callsign";
    case SortKey::Count:
        return "count";
    }
    return "";
}

// A message with no readable time counts as heard at the moment it is handled.
qint64 heardAtMs(const QJsonObject &msg, qint64 nowMs)
{
    return messageTimeMs(msg, nowMs).value_or(nowMs);
}

// An unreadable "utc_iso" is not final: "time" is tried next, first as a clock time alone, which
// needs nowMs to find its day.
std::optional<qint64> messageTimeMs(const QJsonObject &msg, qint64 nowMs)
{
    const QJsonValue iso = msg.value(QLatin1String("utc_iso"));
    if (iso.isString()) {
        if (const std::optional<qint64> ms = isoMs(iso.toString()))
            return *ms;
    }
    const QJsonValue time = msg.value(QLatin1String("time"));
    if (time.isString()) {
        const QString text = time.toString();
        qsizetype at = 0;
        const std::optional<qint64> ofDay = timeOfDayMs(text, &at);
        if (ofDay && at == text.size()) {
            // Midnight UTC of the current day, rounded down for times before 1970 too.
            const qint64 day = nowMs - (((nowMs % kDayMs) + kDayMs) % kDayMs);
            const qint64 ms = day + *ofDay;
            // A clock time more than a minute ahead belongs to yesterday: at 00:05, "23:58" is
            // last night's. The minute leaves room for a station clock that runs slightly fast,
            // whose message would otherwise be dated a day back.
            return ms > nowMs + 60 * 1000 ? ms - kDayMs : ms;
        }
    }
    return std::nullopt;
}

// One spelling for each locator, so that add can compare them as text: "fn42AB12" becomes
// "FN42ab12". A shorter text just ends earlier.
QString normalizedGrid(const QString &grid)
{
    QString g = grid.left(4).toUpper();
    g += grid.mid(4, 2).toLower();
    g += grid.mid(6);
    return g;
}

std::optional<QString> messageGrid(const QJsonObject &msg)
{
    // A valid "grid" member wins; otherwise the last word of the text is tried, with trailing
    // blanks ignored.
    const QJsonValue member = msg.value(QLatin1String("grid"));
    if (member.isString() && locator::isValid(member.toString()))
        return normalizedGrid(member.toString());
    const QString text = decodedText(msg);
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    qsizetype begin = end;
    while (begin > 0 && !text[begin - 1].isSpace())
        --begin;
    const QStringView last = QStringView(text).mid(begin, end - begin);
    // RR73 has the form of a locator but is the usual sign-off of a contact, so as a last word it
    // is not taken for a place.
    if (!locator::isValid(last) || last.compare(QLatin1String("RR73"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return normalizedGrid(last.toString());
}

// The length is in UTF-16 code units. Both add and addLogged ask this before storing anything,
// which bounds the memory that a row's texts can take.
bool namesTooLong(const QJsonObject &msg)
{
    for (const QLatin1String member :
         {QLatin1String("from"), QLatin1String("to"), QLatin1String("grid")}) {
        if (readText(msg, member).size() > kMaxNameChars)
            return true;
    }
    return false;
}

// At least one row, because the private add drops the front row when the table is full, and with a
// limit of 0 it would do so on an empty list.
Table::Table(int maxCalls) : maxCalls(std::max(1, maxCalls)) {}

// A text that is no locator clears the own one, and with it the distance and bearing of all rows;
// the result then is false. Rows already kept are worked out anew either way.
bool Table::setOwnGrid(const QString &grid)
{
    ownAt = locator::centre(grid);
    own = ownAt ? normalizedGrid(grid) : QString();
    for (Row &row : rows)
        locate(row);
    return ownAt.has_value();
}

// Distance and bearing are set or cleared together, so a row never keeps one of them from an
// earlier locator.
void Table::locate(Row &row) const
{
    const std::optional<locator::LatLon> at = row.grid.isEmpty() ? std::nullopt
                                                                 : locator::centre(row.grid);
    if (!ownAt || !at) {
        row.km.reset();
        row.bearing.reset();
        return;
    }
    row.km = locator::distanceKm(*ownAt, *at);
    row.bearing = locator::bearingDeg(*ownAt, *at);
}

namespace {

// What tells two messages apart, as far as the log and the live events can.
QString messageKey(const QJsonObject &msg, const QString &call)
{
    // The separators keep neighbouring fields apart: without them "AB" followed by "C" would give
    // the same key as "A" followed by "BC".
    QString key = call;
    for (const QLatin1String member :
         {QLatin1String("utc_iso"), QLatin1String("time"), QLatin1String("to")}) {
        key += QChar(0x1f);
        key += readText(msg, member);
    }
    // The numbers as their bits, four code units each: only ever compared.
    const double freq = readNumber(msg, QLatin1String("freq_hz"));
    const double snr = msg.value(QLatin1String("snr_db")).toDouble();
    for (const double v : {freq, snr}) {
        quint64 bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        key += QChar(0x1f);
        for (int i = 0; i < 4; ++i)
            key += QChar(char16_t(bits >> (16 * i)));
    }
    key += QChar(0x1f);
    key += decodedText(msg);
    if (key.size() <= Table::kMaxKeyChars)
        return key;
    // A long text (or time) is kept as its digest, of the code units as
    // they are: the ring of recent keys stays small whatever the messages
    // hold. No key kept whole looks like one: those hold their separators.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char *>(key.utf16()),
                                                key.size() * 2),
                                 QCryptographicHash::Sha256);
    return QChar(0x1e) + QString::fromLatin1(digest.toHex());
}

QString sender(const QJsonObject &msg)
{
    return readText(msg, QLatin1String("from"));
}

}   // namespace

// Null means that no row changed: no sender, or a name too long, of which only the latter is
// counted as skipped. A live message is not looked up among the recent keys, so the same one sent
// twice counts twice.
const Row *Table::add(const QJsonObject &msg, qint64 nowMs)
{
    const QString call = sender(msg);
    if (call.isEmpty())
        return nullptr;
    if (namesTooLong(msg)) {
        ++skipped;
        return nullptr;
    }
    // Reading 0 marks the key as live, so that addLogged drops the same message when the log
    // brings it later.
    return add(msg, heardAtMs(msg, nowMs), messageKey(msg, call), 0);
}

void Table::beginLogReading()
{
    ++reading;
    // The mark is frozen for the whole reading while loggedUpTo goes on rising. Compared with the
    // rising one, an entry older than its neighbour in the same reading would be lost. So this is
    // called once per reading, before its first page, not for each page.
    loggedBefore = loggedUpTo;
}

const Row *Table::addLogged(const QJsonObject &msg, qint64 nowMs)
{
    const QString call = sender(msg);
    if (call.isEmpty())
        return nullptr;
    const qint64 at = heardAtMs(msg, nowMs);
    // Only strictly older entries are dropped here: one with the very time of the mark may be new,
    // and is left to the key test below.
    if (loggedBefore && at < *loggedBefore)
        return nullptr;   // read before (and skipped then, if it was)
    if (namesTooLong(msg)) {
        ++skipped;
        return nullptr;
    }
    const QString key = messageKey(msg, call);
    // A key last seen live or in an earlier reading is already counted. One from this same reading
    // is let through, since the log may hold two equal messages.
    if (const auto it = recent.constFind(key); it != recent.constEnd() && it->reading != reading)
        return nullptr;
    // Moved only by entries that are taken; value_or covers the first one, when there is no mark
    // yet.
    loggedUpTo = std::max(loggedUpTo.value_or(at), at);
    return add(msg, at, key, reading);
}

const Row *Table::add(const QJsonObject &msg, qint64 at, const QString &key, int from)
{
    // The ring of recent keys, each counted (a message may come twice).
    if (recentOrder.size() < std::size_t(kRecent)) {
        recentOrder.push_back(key);
    } else {
        // The ring is full: recentNext points at its oldest key, which gives way. Its hash entry
        // goes only when its count reaches 0, because the same key may still stand elsewhere in
        // the ring.
        QString &old = recentOrder[recentNext];
        if (auto it = recent.find(old); it != recent.end() && --it->count == 0)
            recent.erase(it);
        old = key;
        recentNext = (recentNext + 1) % recentOrder.size();
    }
    Recent &r = recent[key];
    ++r.count;
    // The latest source wins: a logged message that then comes live is marked as live.
    r.reading = from;

    const QString call = sender(msg);
    Row *row;
    auto found = byCall.find(call);
    if (found != byCall.end()) {
        // Moves the row to the end without copying it. List iterators survive a splice, so the one
        // in byCall stays right, and the front remains the row that has gone longest without an
        // update.
        rows.splice(rows.end(), rows, found.value());
        row = &rows.back();
    } else {
        if (int(rows.size()) >= maxCalls) {
            // The index entry goes first, while the front row still holds its callsign. A station
            // dropped here starts afresh, with count 1, when it is heard again.
            byCall.remove(rows.front().call);
            rows.pop_front();
            ++dropped;
        }
        rows.emplace_back();
        row = &rows.back();
        row->call = call;
        row->firstMs = at;
        row->lastMs = at;
        byCall.insert(call, std::prev(rows.end()));
    }
    const int snr = readInt(msg, QLatin1String("snr_db"));
    // The first value is taken as it is: a maximum with an initial 0 would show a station heard
    // only at -12 as 0.
    row->bestSnr = row->count == 0 ? snr : std::max(row->bestSnr, snr);
    // Decided before count and lastMs change below, as it compares with the state before this
    // message. At equal times the later arrival wins.
    const bool latestYet = row->count == 0 || at >= row->lastMs;
    ++row->count;
    row->firstMs = std::min(row->firstMs, at);
    row->lastMs = std::max(row->lastMs, at);
    row->seq = ++updates;
    latest = std::max(latest, at);
    // An older message still counts, and may move the best SNR and the first time. It goes further
    // only to fill in a locator that the row lacks.
    if (!latestYet && !row->grid.isEmpty())
        return row;   // an older message: its values are not the latest
    if (latestYet) {
        row->snr = snr;
        row->offsetHz = readNumber(msg, QLatin1String("freq_hz"));
    }
    // A message without a locator leaves the known one, and an unchanged one saves working out the
    // distance again.
    if (const std::optional<QString> grid = messageGrid(msg); grid && *grid != row->grid) {
        row->grid = *grid;
        locate(*row);
    }
    return row;
}

// An estimate from below: text at two bytes a code unit and the rows themselves, without the list
// links, the hash nodes and the string objects of the ring.
qsizetype Table::keptBytes() const
{
    // The index's keys and the recent keys' hash share their text with the
    // rows and the ring (QString is shared on copy).
    qsizetype bytes = 0;
    for (const Row &row : rows)
        bytes += qsizetype(sizeof row) + 2 * (row.call.size() + row.grid.size());
    for (const QString &key : recentOrder)
        bytes += 2 * key.size();
    return bytes;
}

// A negative limit means all rows. The pointers lead into the table and must not be kept past the
// removal of a row.
std::vector<const Row *> Table::sorted(SortKey key, int limit) const
{
    std::vector<const Row *> out;
    out.reserve(rows.size());
    for (const Row &row : rows)
        out.push_back(&row);
    auto before = [key](const Row *a, const Row *b) {
        switch (key) {
        case SortKey::LastHeard:
            break;
        case SortKey::Snr:
            if (a->snr != b->snr)
                return a->snr > b->snr;
            break;
        case SortKey::Distance:
            // Rows without a distance come last, the others nearest first. Past this test both
            // have one or neither has, so testing a alone is enough below.
            if (a->km.has_value() != b->km.has_value())
                return a->km.has_value();
            if (a->km && *a->km != *b->km)
                return *a->km < *b->km;
            break;
        case SortKey::Callsign:
            // Case is ignored first and then decides between calls that differ in nothing else.
            if (const int c = a->call.compare(b->call, Qt::CaseInsensitive))
                return c < 0;
            if (const int c = a->call.compare(b->call))
                return c < 0;
            break;
        case SortKey::Count:
            if (a->count != b->count)
                return a->count > b->count;
            break;
        }
        // Every tie ends here. partial_sort does not keep the order of equal elements, so without
        // it tied rows could swap places from one redraw to the next.
        return laterFirst(a, b);
    };
    const std::size_t n = limit < 0 ? out.size() : std::min(out.size(), std::size_t(limit));
    // Only the first n are put in order, which spares a screen of few lines the sorting of a large
    // table.
    std::partial_sort(out.begin(), out.begin() + std::ptrdiff_t(n), out.end(), before);
    out.resize(n);
    return out;
}

QByteArray isoUtc(qint64 ms)
{
    qint64 days = ms / kDayMs;
    // Rounds down before 1970: -1 ms is day -1, 1969-12-31, matching the 23:59:59 that clockText
    // gives. Milliseconds are cut off.
    if (ms % kDayMs < 0)
        --days;
    int y = 0;
    int m = 0;
    int d = 0;
    civilFromDays(days, &y, &m, &d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT", y, m, d);
    return QByteArray(buf) + clockText(ms) + 'Z';
}

namespace {

void appendNumberOrNull(QByteArray &out, const std::optional<double> &v)
{
    out += v ? numberText(*v) : QByteArray("null");
}

}   // namespace

// Written by hand with the members in alphabetical order, the order in which QJsonObject keeps its
// keys; a new member belongs in its place. The times need no escaping, as isoUtc makes them.
QByteArray rowJson(const Row &row)
{
    QByteArray out;
    out.reserve(224);
    out += "{\"bearing\":";
    appendNumberOrNull(out, row.bearing ? std::optional<double>(bearingTenth(*row.bearing))
                                        : std::nullopt);
    out += ",\"best_snr\":";
    out += QByteArray::number(row.bestSnr);
    out += ",\"call\":";
    appendJsonString(out, row.call);
    out += ",\"count\":";
    out += QByteArray::number(row.count);
    out += ",\"first\":\"";
    out += isoUtc(row.firstMs);
    out += "\",\"grid\":";
    if (row.grid.isEmpty())
        out += "null";
    else
        appendJsonString(out, row.grid);
    out += ",\"km\":";
    appendNumberOrNull(out, row.km ? std::optional<double>(tenth(*row.km)) : std::nullopt);
    out += ",\"last\":\"";
    out += isoUtc(row.lastMs);
    out += "\",\"offset_hz\":";
    out += numberText(row.offsetHz);
    out += ",\"snr\":";
    out += QByteArray::number(row.snr);
    out += '}';
    return out;
}

// The heading comes even for an empty table, and the text ends with a line break, which heard's
// lastWords cuts off. A date adds its column to the heading and to every row alike.
QByteArray tsvTable(const Table &table, SortKey key, const QByteArray &date)
{
    const QByteArray head = date.isEmpty() ? QByteArray() : date + '\t';
    QByteArray out = (date.isEmpty() ? QByteArray() : QByteArray("date\t"))
                   + "call\tgrid\tkm\tbearing\tcount\tsnr\tbest_snr\toffset_hz\tfirst\tlast\n";
    for (const Row *row : table.sorted(key)) {
        out += head;
        out += escaped(row->call);
        out += '\t';
        out += row->grid.toLatin1();
        out += '\t';
        // An unknown distance or bearing leaves its field empty; the tabs stay, so the columns
        // keep their numbers.
        if (row->km)
            out += numberText(tenth(*row->km));
        out += '\t';
        if (row->bearing)
            out += numberText(bearingTenth(*row->bearing));
        appendf(out, "\t%d\t%d\t%d\t", row->count, row->snr, row->bestSnr);
        out += numberText(row->offsetHz);
        out += '\t';
        out += isoUtc(row->firstMs);
        out += '\t';
        out += isoUtc(row->lastMs);
        out += '\n';
    }
    return out;
}

// Gives exactly `lines` lines when both sizes are positive. The order matters to
// HeardScreen::compose, which highlights index 1 as the column headings.
std::vector<QByteArray> screenLines(const Table &table, const ScreenInfo &info, int columns,
                                    int lines)
{
    std::vector<QByteArray> out;
    if (lines <= 0 || columns <= 0)
        return out;
    // The status line: what the table holds and how it is sorted; the
    // keys, or the latest line about the connection in their place.
    QByteArray status;
    // The count is of the whole table, which may be more than the rows that fit.
    appendf(status, "%d station%s heard, by %s", table.size(), table.size() == 1 ? "" : "s",
            sortKeyName(info.key));
    status += table.ownGrid().isEmpty() ? QByteArray(" - no own locator: no distances")
                                        : " - from " + table.ownGrid().toLatin1();
    status += " - times UTC  |  ";
    status += info.notice.isEmpty() ? QByteArray("sort: l s d c n   quit: q")
                                    : escaped(info.notice);
    out.push_back(waterfall::clipColumns(status, columns));
    if (lines == 1)
        return out;

    // Two lines go to the status and the headings. The limit must not become negative, which
    // sorted would take as no limit.
    const std::vector<const Row *> shown = table.sorted(info.key, std::max(0, lines - 2));
    int callColumns = 4;
    // Measured on the escaped text, which is what gets shown and can be longer than the callsign.
    // The width starts at that of the heading CALL and is capped at 12, so one odd name cannot
    // push the other columns away.
    for (const Row *row : shown)
        callColumns = std::max(callColumns, int(escaped(row->call).size()));
    callColumns = std::min(callColumns, 12);
    auto line = [&](const QByteArray &call, const char *grid, const QByteArray &km,
                    const QByteArray &bearing, const QByteArray &count, const QByteArray &snr,
                    const QByteArray &best, const QByteArray &offset, const QByteArray &first,
                    const QByteArray &last) {
        QByteArray l = waterfall::fitColumns(call, callColumns);
        appendf(l, " %-8s %6s %4s %5s %4s %4s %6s %-8s %-8s", grid, km.constData(),
                bearing.constData(), count.constData(), snr.constData(), best.constData(),
                offset.constData(), first.constData(), last.constData());
        out.push_back(waterfall::clipColumns(l, columns));
    };
    line("CALL", "GRID", "KM", "BRG", "N", "SNR", "BEST", "OFFSET", "FIRST", "LAST");
    // A negative number brings its own sign; 0 shows as +0.
    auto signedText = [](int v) { return QByteArray(v >= 0 ? "+" : "") + QByteArray::number(v); };
    for (const Row *row : shown) {
        const QByteArray grid = row->grid.isEmpty() ? QByteArray("-") : row->grid.toLatin1();
        QByteArray bearing = "-";
        if (row->bearing) {
            // Whole degrees here, rounded before the test: 359.7 becomes 360 and is shown as 0.
            const double b = std::round(*row->bearing);
            bearing = QByteArray::number(b >= 360 ? 0 : b, 'f', 0);
        }
        line(escaped(row->call), grid.constData(),
             row->km ? QByteArray::number(*row->km, 'f', 0) : QByteArray("-"), bearing,
             QByteArray::number(row->count), signedText(row->snr), signedText(row->bestSnr),
             QByteArray::number(row->offsetHz, 'f', 0), clockText(row->firstMs),
             clockText(row->lastMs));
    }
    // Empty lines fill the rest of the screen, so that compose, which compares line by line, also
    // clears rows that are no longer shown.
    while (int(out.size()) < lines)
        out.push_back(QByteArray());
    return out;
}

}   // namespace heard
