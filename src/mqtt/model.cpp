/*
 * Turns decoded messages and station state into MQTT topics and JSON payloads, and reads spots and
 * commands back. A row gets its topic from Topics::spot and its text from spotPayload, which
 * rowFromSpot turns into a row again. StationState remembers the last value of each field and
 * returns just the changes, while discovery describes the same kStateFields table to Home
 * Assistant. For a command, commandMethod reads the topic, parseCommand the payload, classify and
 * refusal settle whether it may run, and replyPayload builds the answer. The JSON made here
 * carries DEL and C1 controls only as escapes.
 */
#include "mqtt/model.h"

#include "bandplan.h"
#include "jsonread.h"
#include "jsonstring.h"
#include "locator.h"
#include "version.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace mqtt {

namespace {

// C0 controls, DEL and the C1 controls, as code points; firstC1 looks for the last two in UTF-8
// bytes instead.
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The last level of every field's topic stays valid as a Home Assistant
// object id too.
const char *const kNone = "none";

// DEL and C1 controls as \u00XX: they only occur inside JSON strings (every
// other token is ASCII), so the text stays JSON.
// Where the first DEL or C1 control is in `json`, from `from`; n: none.
qsizetype firstC1(const QByteArray &json, qsizetype from)
{
    const char *p = json.constData();
    const qsizetype n = json.size();
    for (qsizetype i = from; i < n; ++i) {
        const uchar c = uchar(p[i]);
        if (c < 0x7f)
            continue;   // nearly everything
        // In UTF-8 a C1 control is 0xc2 followed by 0x80 to 0x9f. From 0xc2 0xa0 on the characters
        // are printable and stay. The bound on i + 1 comes first, so a 0xc2 at the very end reads
        // nothing past the text.
        if (c == 0x7f
            || (c == 0xc2 && i + 1 < n && uchar(p[i + 1]) >= 0x80 && uchar(p[i + 1]) <= 0x9f))
            return i;
    }
    return n;
}

QByteArray escapeC1(const QByteArray &json)
{
    qsizetype i = firstC1(json, 0);
    const qsizetype n = json.size();
    // The usual case: nothing to escape, and the text is returned without building a new one.
    if (i == n)
        return json;
    QByteArray out = json.left(i);
    // An escape is six bytes long, so DEL adds five and a C1 control four. The 16 spare bytes take
    // three of them; with more the array grows by itself.
    out.reserve(n + 16);
    for (; i < n; ++i) {
        const uchar c = uchar(json[i]);
        if (c == 0x7f) {
            out += "\\u007f";
        } else if (c == 0xc2 && i + 1 < n && uchar(json[i + 1]) >= 0x80
                   && uchar(json[i + 1]) <= 0x9f) {
            static const char hex[] = "0123456789abcdef";
            const uchar d = uchar(json[++i]);
            out += "\\u00";
            out += hex[d >> 4];
            out += hex[d & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// Most levels are plain ASCII, taken as they are: a level that is, up to
// the bound, is appended to `out` (true); else `out` is left as it was.
bool appendPlain(QByteArray &out, QStringView text)
{
    // Text that passes the loop has one byte per UTF-16 unit, so its size can be held against a
    // bound in bytes before any conversion.
    if (text.size() > kMaxSegmentBytes)
        return false;
    // The bytes are written straight into the enlarged array; at the first character that does not
    // fit, truncating to this mark restores what the caller had.
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char *p = out.data() + at;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7f || u == '+' || u == '#' || u == '/') {
            out.truncate(at);
            return false;
        }
        *p++ = char(u);
    }
    return true;
}

}   // namespace

// The result is never empty and holds no separator or wildcard, so it is exactly one level of a
// topic. The mapping cannot be undone: "A/P" and "A_P" both give "A_P".
QByteArray topicSegment(const QString &text)
{
    QByteArray plain;
    if (!text.isEmpty() && appendPlain(plain, text))
        return plain;
    QString s;
    s.reserve(text.size());
    // Going by code points keeps a character outside the basic plane whole, where its two UTF-16
    // halves would each be replaced as a surrogate.
    for (const char32_t c : text.toUcs4()) {
        if (c == '+' || c == '#' || c == '/' || isControl(c) || c == 0xfffe || c == 0xffff
            || (c >= 0xd800 && c <= 0xdfff))
            s += u'_';
        else
            s += QString::fromUcs4(&c, 1);
    }
    QByteArray utf8 = s.toUtf8();
    if (utf8.size() > kMaxSegmentBytes) {
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the byte that
        // begins it and the whole character goes. If a three-byte character begins one byte before
        // the bound, the cut moves back by one. Reading utf8[cut] is in range, as the text is
        // longer than the bound.
        qsizetype cut = kMaxSegmentBytes;
        while (cut > 0 && (uchar(utf8[cut]) & 0xc0) == 0x80)
            --cut;   // not inside a character
        utf8.truncate(cut);
    }
    // Only an empty text comes out empty here; it gets a placeholder, since an empty level would
    // change the shape of the topic.
    return utf8.isEmpty() ? QByteArray("_") : utf8;
}

// The first rule broken sets *why, worded to follow a text that names the prefix. On success *why
// is left as it was.
bool checkPrefix(const QString &prefix, QByteArray *why)
{
    if (prefix.isEmpty()) {
        *why = "it is empty";
        return false;
    }
    for (const char32_t c : prefix.toUcs4()) {
        if (c == '+' || c == '#') {
            *why = "it cannot hold a wildcard ('+' or '#')";
            return false;
        }
        if (isControl(c)) {
            *why = "it cannot hold a control character";
            return false;
        }
    }
    // Only the first character matters: "a/$b" is accepted.
    if (prefix.startsWith(u'$')) {
        *why = "a topic beginning with '$' is the broker's own";
        return false;
    }
    // A slash at either end makes an empty level just as a double one does. A single slash inside,
    // as in "home/radio", is fine.
    if (prefix.startsWith(u'/') || prefix.endsWith(u'/') || prefix.contains(QLatin1String("//"))) {
        *why = "it cannot have an empty level";
        return false;
    }
    // The bound counts UTF-8 bytes, not characters: 101 letters of two bytes each make 202 and are
    // refused.
    if (prefix.toUtf8().size() > 200) {
        *why = "it is longer than 200 bytes";
        return false;
    }
    return true;
}

QByteArray escapeControls(const QByteArray &json)
{
    return escapeC1(json);
}

// The message is spliced in as text and not parsed, so it has to be one complete JSON value
// already; anything else would spoil the whole event.
QByteArray decodedEventPayload(const QByteArray &messageJson)
{
    // The writer puts the members in key order: data, event, type.
    static const char head[] = "{\"data\":";
    static const char tail[] = ",\"event\":\"message.decoded\",\"type\":\"event\"}";
    const QByteArray message = escapeC1(messageJson);
    // sizeof of each literal counts its closing NUL, hence the two subtractions. The array starts
    // uninitialized, so the three copies below have to fill it exactly.
    QByteArray out(qsizetype(sizeof head - 1 + message.size() + sizeof tail - 1),
                   Qt::Uninitialized);
    char *p = out.data();
    std::memcpy(p, head, sizeof head - 1);
    p += sizeof head - 1;
    std::memcpy(p, message.constData(), size_t(message.size()));
    p += message.size();
    std::memcpy(p, tail, sizeof tail - 1);
    return out;
}

QByteArray jsonText(const QJsonObject &object)
{
    // Escaping comes after writing because the framework's writer leaves DEL and the C1 controls
    // as they are.
    return escapeC1(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray jsonText(const QJsonValue &value)
{
    if (value.isObject())
        return jsonText(value.toObject());
    // The writer writes documents: a scalar goes in an array, whose brackets
    // come off again.
    const QByteArray a = escapeC1(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    // "[true]" has six bytes; the four from index 1 are "true". A value that is itself an array
    // loses only the outer brackets.
    return a.mid(1, a.size() - 2);
}

// --- Topics ------------------------------------------------------------

Topics::Topics(const QString &prefix, const QString &station)
    : pre(prefix.toUtf8()), st(topicSegment(station)), base(pre + '/' + st + '/')
{
}

// With a base of "p/s/", the topic "p/s/cmd/tx.send" gives "tx.send". "p/s/cmd/" and "p/s/cmd/a/b"
// give nothing, so a method is always a single level that is not empty.
std::optional<QByteArray> Topics::commandMethod(const QByteArray &topic) const
{
    const QByteArray head = base + "cmd/";
    if (!topic.startsWith(head))
        return std::nullopt;
    const QByteArray method = topic.mid(head.size());
    if (method.isEmpty() || method.contains('/'))
        return std::nullopt;
    return method;
}

namespace {

// A level of a topic appended to `out`: "none" for an empty text, else
// its topicSegment, plain ASCII without a copy of its own.
void appendLevel(QByteArray &out, QStringView text)
{
    // An absent value reads "none" in a topic; topicSegment alone would make it "_".
    if (text.isEmpty()) {
        out.append(kNone, 4);
        return;
    }
    // A refusal by appendPlain leaves `out` untouched, so the slower form can be appended at the
    // same place.
    if (!appendPlain(out, text))
        out.append(topicSegment(text.toString()));
}

}   // namespace

// The topic hangs directly below the prefix, without the station's level that commands have. All
// five levels are there even when the row lacks a value, so a filter with '+' in some of them
// keeps matching by position.
QByteArray Topics::spot(const history::Row &row) const
{
    QByteArray out;
    // The 7 is "/spots/", the 4 the grid. The last 24 bytes are enough for four slashes and five
    // levels of "none" (4 + 20).
    out.reserve(pre.size() + 7 + row.band.size() + row.submode.size() + row.call.size()
                + row.receiver.size() + 4 + 24);
    out.append(pre);
    out.append("/spots/", 7);
    appendLevel(out, row.band);
    out.append('/');
    appendLevel(out, row.submode);
    out.append('/');
    appendLevel(out, row.call);
    out.append('/');
    appendLevel(out, row.receiver);
    out.append('/');
    // Only the first four characters are used: "JO62qm" is filed under "JO62".
    appendLevel(out, QStringView(row.grid).left(4));
    return out;
}

// --- payloads ----------------------------------------------------------

namespace {

// A compact JSON writer for the rows the bridge makes one of per decoded
// message: the framework's object model costs most of a spot's time (every
// member inserted, then written). Numbers and strings come out as the
// framework's writer makes them (an integral number without a fraction,
// others in their shortest form; '"', '\\' and the C0 controls escaped),
// and DEL and the C1 controls escaped too.
class JsonWriter {
public:
    // The hint is only a first size; room() enlarges the buffer when the text outgrows it.
    explicit JsonWriter(qsizetype hint) : out(hint, Qt::Uninitialized) {}

    // `name` with its quotes, colon and the comma before it: ",\"band\":".
    template <size_t N>
    void key(const char (&name)[N])
    {
        // N counts the literal's NUL, which is not written. The name goes out unescaped, and the
        // first key of an object also has to bring the opening brace that done() closes.
        put(name, N - 1);
    }
    void string(const QString &s)
    {
        // Plain ASCII as it is, straight into the text; anything else
        // through the shared writer.
        const qsizetype at = used;
        // One byte per character and two quotes is all the plain case needs, so the loop writes
        // without checks. The pointer is taken after this call, because growing may move the
        // buffer.
        room(s.size() + 2);
        char *p = out.data() + used;
        *p++ = '"';
        for (const QChar c : s) {
            const char16_t u = c.unicode();
            if (u < 0x20 || u >= 0x7f || u == '"' || u == '\\') {
                // `used` has not moved past `at` yet, so the opening quote and the characters
                // already written do not count, and the escaped form overwrites them.
                used = at;
                QByteArray escaped;
                appendJsonString(escaped, s, JsonControls::C0AndC1);
                put(escaped.constData(), escaped.size());
                return;
            }
            *p++ = char(u);
        }
        *p++ = '"';
        used = p - out.data();
    }
    void stringOrNull(const QString &s)
    {
        if (s.isEmpty())
            put("null", 4);
        else
            string(s);
    }
    void number(double v)
    {
        // JSON has no NaN and no infinity.
        if (!std::isfinite(v)) {
            // The limit is 2^53: below it a whole double converts to qint64 exactly. So 14074.0 is
            // written "14074", while 14074.5 takes the shortest form that reads back as the same
            // double.
            put("null", 4);
        } else if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
            integer(qint64(v));
        } else {
            const QByteArray t = QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
            put(t.constData(), t.size());
        }
    }
    void integer(qint64 v)
    {
        char buf[24];
        char *end = buf + sizeof buf;
        char *p = end;
        // The sign is removed in unsigned arithmetic, because negating the smallest qint64 as a
        // signed number would overflow.
        quint64 u = v < 0 ? quint64(0) - quint64(v) : quint64(v);
        // Digits are made from the last to the first, backwards from the end of buf; the body runs
        // at least once, so 0 gives "0". The longest result, the smallest qint64, has 20
        // characters with its sign.
        do {
            *--p = char('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            *--p = '-';
        put(p, end - p);
    }
    void numberOrNull(const std::optional<double> &v)
    {
        if (v)
            number(*v);
        else
            put("null", 4);
    }
    void raw(const char *text, qsizetype n) { put(text, n); }
    void raw(const QByteArray &json) { put(json.constData(), json.size()); }
    // The last call on a writer: it closes the object, cuts off the spare bytes and gives the
    // buffer away.
    QByteArray done()
    {
        put("}", 1);
        out.truncate(used);
        return std::move(out);
    }

private:
    void room(qsizetype n)
    {
        // Doubling keeps the number of reallocations low; the other bound serves a single piece
        // larger than that.
        if (used + n > out.size())
            out.resize(std::max(out.size() * 2, used + n));
    }
    void put(const char *s, qsizetype n)
    {
        room(n);
        std::memcpy(out.data() + used, s, size_t(n));
        used += n;
    }

    QByteArray out;
    // How much of `out` is text. The bytes from here to out.size() are room not yet written, with
    // no defined content.
    qsizetype used = 0;
};

// Two digits of a date or time.
char *twoDigits(char *p, int v)
{
    *p++ = char('0' + v / 10);
    *p++ = char('0' + v % 10);
    return p;
}

// "2024-05-01T12:34:56.000Z", as record --json writes a row's time
// (the proleptic Gregorian calendar, years 0 to 9999).
void appendIsoMillis(JsonWriter &w, qint64 ms)
{
    // Rounds down before 1970 too, where plain division would round towards zero. For ms = -1,
    // days is -1 and rest 86399999, which is 23:59:59.999 of 1969-12-31.
    qint64 days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    qint64 rest = ms - days * 86400000;
    // Days since 1970-01-01 into a civil date.
    const qint64 z = days + 719468;
    // An era is 400 years, or 146097 days, after which the calendar repeats. Years are counted
    // from 1 March here, so a leap day is the last day of its year. For 2024-05-01, days is 19844,
    // z 739312, era 5 and doe 8827.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. In the example this gives
    // year 24 of the era and day 61 of that year, both counted from 0.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months run from 0 for March to 11 for February, in groups of five that last 153 days. Day 61
    // gives mp 2, so the date is day 1 of month 5.
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the year that began the March before, so they need one more
    // to give the calendar year: 24 + 5 * 400 + 0 = 2024 for May.
    const qint64 year = yoe + era * 400 + (month <= 2);
    // The quick form below has room for four digits of year and no sign; other years take the
    // slower way.
    if (year < 0 || year > 9999) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        char buf[48];
        const int n = std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"",
                                    t.date().year(), t.date().month(), t.date().day(),
                                    t.time().hour(), t.time().minute(), t.time().second(),
                                    t.time().msec());
        // snprintf returns the length it wanted, or a negative number on failure, so the count is
        // held to what buf really contains.
        w.raw(buf, std::clamp(n, 0, int(sizeof buf) - 1));
        return;
    }
    char buf[32];
    char *p = buf;
    *p++ = '"';
    p = twoDigits(p, int(year / 100));
    p = twoDigits(p, int(year % 100));
    *p++ = '-';
    p = twoDigits(p, month);
    *p++ = '-';
    p = twoDigits(p, day);
    *p++ = 'T';
    p = twoDigits(p, int(rest / 3600000));
    // Each step leaves the remainder for the next smaller unit, so hours, minutes and seconds have
    // to be taken in this order.
    rest %= 3600000;
    *p++ = ':';
    p = twoDigits(p, int(rest / 60000));
    rest %= 60000;
    *p++ = ':';
    p = twoDigits(p, int(rest / 1000));
    *p++ = '.';
    // Three digits as one and two: 7 gives '0' and then "07".
    const int milli = int(rest % 1000);
    *p++ = char('0' + milli / 100);
    p = twoDigits(p, milli % 100);
    *p++ = 'Z';
    *p++ = '"';
    w.raw(buf, p - buf);
}

}   // namespace

// Every member is written for every row, with null for what is absent, so readers find the same
// keys each time. call, receiver and text stay strings even when empty.
QByteArray spotPayload(const history::Row &row)
{
    // The members in key order, as the framework's writer would put them.
    JsonWriter w(row.rawJson.size() + 2 * row.text.size() + 512);
    w.key("{\"band\":");
    w.stringOrNull(row.band);
    w.key(",\"bearing\":");
    w.numberOrNull(row.bearing);
    w.key(",\"call\":");
    w.string(row.call);
    w.key(",\"dial_khz\":");
    w.numberOrNull(row.dialKhz);
    w.key(",\"grid\":");
    w.stringOrNull(row.grid);
    w.key(",\"km\":");
    w.numberOrNull(row.km);
    w.key(",\"my_grid\":");
    w.stringOrNull(row.myGrid);
    w.key(",\"offset_hz\":");
    w.number(row.offsetHz);
    // The raw object goes in as the compact text the row holds, not parsed
    // and written again.
    w.key(",\"raw\":");
    // The stored text is spliced in as it is, so it has to be a valid object; a row without one
    // gets null.
    if (row.rawJson.startsWith('{'))
        w.raw(escapeC1(row.rawJson));
    else
        w.raw("null", 4);
    w.key(",\"receiver\":");
    w.string(row.receiver);
    w.key(",\"rf_hz\":");
    w.numberOrNull(row.rfHz);
    w.key(",\"snr\":");
    if (row.snr)
        w.integer(*row.snr);
    else
        w.raw("null", 4);
    w.key(",\"submode\":");
    w.stringOrNull(row.submode);
    w.key(",\"text\":");
    w.string(row.text);
    w.key(",\"time\":");
    // This writes the quotes around the time itself.
    appendIsoMillis(w, row.utcMs);
    w.key(",\"to\":");
    w.stringOrNull(row.to);
    return w.done();
}

namespace {

// Only a JSON number counts: a missing member, null or a string such as "12" gives no value.
std::optional<double> optionalNumber(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}

}   // namespace

// A payload needs a receiver, a call and a valid time to become a row; other members that are
// missing leave their field empty or at its default.
std::optional<history::Row> rowFromSpot(const QByteArray &payload)
{
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    history::Row row;
    row.receiver = readText(o, QLatin1String("receiver"));
    row.call = readText(o, QLatin1String("call"));
    const QDateTime t = QDateTime::fromString(readText(o, QLatin1String("time")),
                                              Qt::ISODateWithMs);
    const QJsonValue raw = o.value(QLatin1String("raw"));
    // A missing or null raw is accepted and leaves rawJson empty, but one of another type, such as
    // a string, rejects the whole payload.
    if (row.receiver.isEmpty() || row.call.isEmpty() || !t.isValid()
        || !(raw.isObject() || raw.isUndefined() || raw.isNull()))
        return std::nullopt;
    row.utcMs = t.toMSecsSinceEpoch();
    row.dialKhz = optionalNumber(o, "dial_khz");
    // The band follows the dial, as the bridge made it: a payload cannot
    // file a spot under a band its dial is not in.
    if (row.dialKhz) {
        // Without a dial, or with one in no known band, the band stays empty; the payload's own
        // "band" is never read.
        if (const char *band = bandplan::bandOfKhz(*row.dialKhz))
            row.band = QLatin1String(band);
    }
    row.offsetHz = readNumber(o, QLatin1String("offset_hz"), 0);
    if (!std::isfinite(row.offsetHz))
        row.offsetHz = 0;
    row.rfHz = optionalNumber(o, "rf_hz");
    const QJsonValue snr = o.value(QLatin1String("snr"));
    if (snr.isDouble())
        row.snr = readInt(snr, 0);
    row.to = readText(o, QLatin1String("to"));
    row.submode = readText(o, QLatin1String("submode"));
    const QString grid = readText(o, QLatin1String("grid"));
    // A grid that is no valid locator is dropped, but the spot is kept.
    if (locator::isValid(grid))
        row.grid = grid;
    const QString myGrid = readText(o, QLatin1String("my_grid"));
    if (locator::isValid(myGrid))
        row.myGrid = myGrid;
    row.km = optionalNumber(o, "km");
    row.bearing = optionalNumber(o, "bearing");
    row.text = readText(o, QLatin1String("text"));
    // The object is written anew in compact form, so the spacing of the payload is not kept.
    if (raw.isObject())
        row.rawJson = QJsonDocument(raw.toObject()).toJson(QJsonDocument::Compact);
    return row;
}

// --- the station's state -----------------------------------------------

const StateField kStateFields[] = {
    {"dial_khz", "Dial frequency", false, "kHz", "frequency", "mdi:radio-tower"},
    {"band", "Band", false, nullptr, nullptr, "mdi:sine-wave"},
    {"transmitting", "Transmitting", true, nullptr, nullptr, "mdi:access-point"},
    {"tx_enabled", "TX enabled", true, nullptr, nullptr, "mdi:toggle-switch"},
    {"tx_queue", "TX queue", false, "frames", nullptr, "mdi:tray-full"},
    {"radio_connected", "Radio connected", true, nullptr, "connectivity", "mdi:radio"},
    {"callsign", "Callsign", false, nullptr, nullptr, "mdi:card-account-details"},
    {"grid", "Grid", false, nullptr, nullptr, "mdi:map-marker"},
};
// Follows the table by itself. The order of the rows is also the order of all() and discovery(),
// and a field stored without a row would be reported as a change but be missing from both.
const int kStateFieldCount = int(std::size(kStateFields));

void StationState::set(const char *field, const QJsonValue &value, std::vector<Change> *changes)
{
    const QString key = QLatin1String(field);
    const auto it = values.constFind(key);
    // Only a real difference is reported. A field with no value yet always counts as changed, even
    // when its first value is null, because absent and null are told apart here.
    if (it != values.constEnd() && *it == value)
        return;
    values.insert(key, value);
    changes->push_back({field, jsonText(value)});
}

// Sets the dial and the band that follows from it, each reported only if it changed: tuning within
// one band gives a single change. A frequency that is missing, not finite or not above zero leaves
// both as they were.
void StationState::setDial(const QJsonValue &khz, std::vector<Change> *changes)
{
    if (!khz.isDouble() || !std::isfinite(khz.toDouble()) || khz.toDouble() <= 0)
        return;
    dial = khz.toDouble();
    set("dial_khz", khz, changes);
    // Outside the known bands the field becomes null, so that the band of the previous dial does
    // not linger.
    const char *band = bandplan::bandOfKhz(*dial);
    set("band", band ? QJsonValue(QLatin1String(band)) : QJsonValue(QJsonValue::Null), changes);
}

// Takes over what the status holds and returns what changed. A member that is missing or of the
// wrong type leaves the last known value in place, so a partial status erases nothing.
std::vector<StationState::Change> StationState::status(const QJsonObject &data)
{
    std::vector<Change> changes;
    setDial(data.value(QLatin1String("frequency_khz")), &changes);
    // The first name is the station's, the second the field's; they can differ, as "tx_queue_size"
    // and "tx_queue" do below.
    const auto flag = [&](const char *member, const char *field) {
        const QJsonValue v = data.value(QLatin1String(member));
        if (v.isBool())
            set(field, v, &changes);
    };
    const auto text = [&](const char *member, const char *field) {
        const QJsonValue v = data.value(QLatin1String(member));
        if (v.isString())
            set(field, v, &changes);
    };
    flag("transmitting", "transmitting");
    flag("tx_enabled", "tx_enabled");
    const QJsonValue queue = data.value(QLatin1String("tx_queue_size"));
    if (queue.isDouble())
        set("tx_queue", readInt(queue, 0), &changes);
    flag("radio_connected", "radio_connected");
    text("callsign", "callsign");
    text("grid", "grid");
    return changes;
}

// Applies one event to the state. An event that is not listed here returns no changes and leaves
// the state alone.
std::vector<StationState::Change> StationState::event(const QString &name, const QJsonObject &data)
{
    std::vector<Change> changes;
    if (name == QLatin1String("status")) {
        return status(data);
    } else if (name == QLatin1String("tx.started")) {
        set("transmitting", true, &changes);
    } else if (name == QLatin1String("tx.finished")) {
        set("transmitting", false, &changes);
    } else if (name == QLatin1String("tx.queued")) {
        set("tx_queue", readInt(data, QLatin1String("queue_size"), 0), &changes);
    } else if (name == QLatin1String("radio.connected")) {
        set("radio_connected", true, &changes);
        // This event calls the frequency "freq_khz", while a status and config.changed say
        // "frequency_khz".
        setDial(data.value(QLatin1String("freq_khz")), &changes);
    } else if (name == QLatin1String("radio.disconnected")) {
        set("radio_connected", false, &changes);
    } else if (name == QLatin1String("config.changed")) {
        setDial(data.value(QLatin1String("frequency_khz")), &changes);
        // The configuration spells this member "txEnabled", where a status has "tx_enabled"; both
        // end in the same field.
        const QJsonValue enabled = data.value(QLatin1String("txEnabled"));
        if (enabled.isBool())
            set("tx_enabled", enabled, &changes);
        for (const char *key : {"callsign", "grid"}) {
            const QJsonValue v = data.value(QLatin1String(key));
            if (v.isString())
                set(key, v, &changes);
        }
    }
    return changes;
}

// The present value of each field in table order, changed or not. Fields that never got a value
// are left out, and the state itself is not altered.
std::vector<StationState::Change> StationState::all() const
{
    std::vector<Change> changes;
    for (const StateField &f : kStateFields) {
        const auto it = values.constFind(QLatin1String(f.name));
        if (it != values.constEnd())
            changes.push_back({f.name, jsonText(*it)});
    }
    return changes;
}

QString StationState::ownGrid() const
{
    const QString grid = values.value(QLatin1String("grid")).toString();
    // The stored grid is whatever text the station sent; callers of this method get it only when
    // it is a valid locator, else an empty text.
    return locator::isValid(grid) ? grid : QString();
}

QByteArray lastHeardPayload(const history::Row &r)
{
    const QJsonObject full = history::rowFields(r);
    QJsonObject o;
    // A key that the full row lacks gives an undefined value, which insert() does not store, so
    // that member is absent and not null.
    for (const char *key : {"call", "time", "snr", "grid", "band", "km", "bearing", "text"})
        o.insert(QLatin1String(key), full.value(QLatin1String(key)));
    return jsonText(o);
}

// --- Home Assistant discovery ------------------------------------------

QByteArray haId(const QString &text)
{
    // Each UTF-16 unit that is not an ASCII letter, digit, '_' or '-' becomes one '_': "Hütte 1"
    // gives "H_tte_1". Names that differ only in such characters share an id. The result is ASCII,
    // so cutting it cannot split a character.
    QByteArray id;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                     || u == '_' || u == '-';
        id += ok ? char(u) : '_';
    }
    return id.left(kMaxSegmentBytes);
}

std::vector<Discovery> discovery(const QString &haPrefix, const Topics &topics,
                                 const QString &stationName)
{
    // The device and every unique_id are built from this, so a station under another name appears
    // in Home Assistant as a new device with new entities.
    const QByteArray node = "darv_" + haId(stationName);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{QString::fromUtf8(node)}},
        {QStringLiteral("name"), QStringLiteral("Vorlen ") + stationName},
        {QStringLiteral("manufacturer"), QStringLiteral("darv-tool")},
        {QStringLiteral("model"), QStringLiteral("Vorlen station")},
        {QStringLiteral("sw_version"), QStringLiteral(DARV_VERSION_TEXT)},
    };
    // The part that every entity shares. The two availability texts have to equal what is
    // published on topics.status(), or the entities would not follow the link's state.
    const auto config = [&](const char *field, const char *label) {
        return QJsonObject{
            {QStringLiteral("name"), QLatin1String(label)},
            {QStringLiteral("unique_id"), QString::fromUtf8(node + '_' + field)},
            {QStringLiteral("object_id"), QString::fromUtf8(node + '_' + field)},
            {QStringLiteral("state_topic"), QString::fromUtf8(topics.state(field))},
            {QStringLiteral("availability_topic"), QString::fromUtf8(topics.status())},
            {QStringLiteral("payload_available"), QStringLiteral("online")},
            {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
            {QStringLiteral("device"), device},
        };
    };
    std::vector<Discovery> out;
    const QByteArray head = haPrefix.toUtf8() + '/';
    for (const StateField &f : kStateFields) {
        QJsonObject c = config(f.name, f.label);
        if (f.binary) {
            // A flag's state is published as JSON, true or false, whereas Home Assistant expects
            // ON and OFF unless told otherwise.
            c.insert(QStringLiteral("payload_on"), QStringLiteral("true"));
            c.insert(QStringLiteral("payload_off"), QStringLiteral("false"));
        } else {
            // The state is a JSON value: a string comes without its quotes.
            c.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json }}"));
        }
        // A unit also marks the field as a measured number: only dial_khz and tx_queue have one.
        // Giving texts such as the callsign this state class would make Home Assistant expect
        // numbers.
        if (f.unit) {
            c.insert(QStringLiteral("unit_of_measurement"), QLatin1String(f.unit));
            c.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        }
        if (f.deviceClass)
            c.insert(QStringLiteral("device_class"), QLatin1String(f.deviceClass));
        if (f.icon)
            c.insert(QStringLiteral("icon"), QLatin1String(f.icon));
        // With the prefix "homeassistant" and a station "S1", the band goes to
        // homeassistant/sensor/darv_S1/band/config.
        out.push_back(
            {head + (f.binary ? "binary_sensor/" : "sensor/") + node + '/' + f.name + "/config",
             jsonText(c)});
    }
    // Not a row of kStateFields, so it is added by hand. One topic serves twice: the call in it is
    // the state shown, and the whole object becomes the entity's attributes.
    QJsonObject heard = config(kLastHeard, "Last heard");
    heard.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.call }}"));
    heard.insert(QStringLiteral("json_attributes_topic"),
                 QString::fromUtf8(topics.state(kLastHeard)));
    heard.insert(QStringLiteral("icon"), QStringLiteral("mdi:account-voice"));
    out.push_back({head + "sensor/" + node + '/' + kLastHeard + "/config", jsonText(heard)});
    return out;
}

// --- commands ------------------------------------------------------------

CommandClass classify(const QString &method, const QJsonObject &data)
{
    // Names are compared whole and with their case. Both tables have to be searched before the
    // test for "tx." further down, or tx.queue.get and tx.queue.clear would count as transmitting.
    static const char *const reads[] = {
        "status.get",      "version.get",      "audio.devices", "config.get",   "radio.get",
        "radio.power.get", "radio.volume.get", "messages.get",  "spectrum.get", "tx.queue.get",
        "bands.get",       "solar.get",        "qso.log.get",   "qso.log.adif", "inbox.get",
    };
    static const char *const settings[] = {
        "radio.frequency.set", "radio.power.set", "radio.volume.set", "radio.mute",
        "radio.unmute",        "radio.connect",   "radio.disconnect", "bands.set",
        "audio.restart",       "tx.queue.clear",
    };
    for (const char *m : reads) {
        if (method == QLatin1String(m))
            return CommandClass::Read;
    }
    for (const char *m : settings) {
        if (method == QLatin1String(m))
            return CommandClass::Setting;
    }
    if (method == QLatin1String("config.set")) {
        // Turning transmitting on, or what transmits by itself.
        for (const char *key : {"txEnabled", "tx_enabled", "auto_reply", "heartbeat_enabled"}) {
            // The presence of the key decides, not its value: {"txEnabled": false} is classed as
            // Transmit too.
            if (data.contains(QLatin1String(key)))
                return CommandClass::Transmit;
        }
        return CommandClass::Setting;
    }
    // send, heartbeats, directed queries, PTT, tuning (a carrier), the inbox's send.
    if (method.startsWith(QLatin1String("tx.")) || method == QLatin1String("radio.ptt.set")
        || method == QLatin1String("radio.tune") || method == QLatin1String("inbox.send"))
        return CommandClass::Transmit;
    // What no rule names is refused, so a new method of the station has to be added above before
    // it can run, unless its name begins with "tx.".
    return CommandClass::Refused;
}

Command parseCommand(const QByteArray &payload)
{
    Command c;
    // A payload that is empty or only white space is a valid command without id or data, not an
    // error.
    if (payload.trimmed().isEmpty())
        return c;
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        c.error = "the payload is not a JSON object";
        return c;
    }
    const QJsonObject o = doc.object();
    // Taken before "data" is checked, so the reply to a command with bad data can still carry its
    // id.
    c.id = o.value(QLatin1String("id"));
    const QJsonValue data = o.value(QLatin1String("data"));
    if (!data.isUndefined() && !data.isObject()) {
        c.error = "\"data\" is not an object";
        return c;
    }
    // A missing "data" turns into an empty object here.
    c.data = data.toObject();
    return c;
}

// A reply holds either data or error, as `ok` says, never both. The id may be any JSON value and
// goes back unchanged: null is repeated, and only an absent one is left out.
QByteArray replyPayload(const QJsonValue &id, bool ok, const QJsonObject &data,
                        const QString &error)
{
    QJsonObject o{{QStringLiteral("ok"), ok}};
    if (!id.isUndefined())
        o.insert(QStringLiteral("id"), id);
    if (ok)
        o.insert(QStringLiteral("data"), data);
    else
        o.insert(QStringLiteral("error"), error);
    return jsonText(o);
}

// An empty text means the command may run; otherwise the text is the reason to give. allowTransmit
// matters to the Transmit class only and never lets a Refused method through.
QString refusal(CommandClass cls, const QString &method, bool allowTransmit)
{
    switch (cls) {
    case CommandClass::Read:
    case CommandClass::Setting:
        return QString();
    case CommandClass::Transmit:
        return allowTransmit ? QString()
                             : method
                                   + QLatin1String(" transmits: the bridge runs it only with "
                                                   "--allow-transmit");
    case CommandClass::Refused:
        break;
    }
    return method + QLatin1String(" is not one the bridge runs");
}

}   // namespace mqtt
