// The store on Qt's SQL module: QSQLITE for a file, QPSQL for a server,
// one schema for both. Built into the module darv-tool-history.so, which
// the tool loads when a command opens the history (loader.cpp), so that no
// other run maps Qt's SQL library; this file uses nothing of the tool but
// the headers' plain types. A batch's rows go in through each driver's own
// connection: SQLite's API on its handle, and libpq's binary parameters on
// PostgreSQL's; everything else goes through Qt's calls.
//
// The schema (version 1):
//   darv_meta    (name, value): "schema_version";
//   receptions   one row per reception, unique on its natural key
//                (receiver, t_ms, call, offset_hz, msg_text), indexed by
//                (call, t_ms) for `history call` and by t_ms for time ranges;
//   heard_hours  per UTC hour, call, band and receiver: the count, best SNR,
//                first and last time and the latest locator, kept up to date
//                in the transaction that inserts the receptions. `history
//                heard`, `hours` and `stats` read it, and the raw rows only
//                for the parts of an hour at the ends of a time range.
// Times are UTC ms since the epoch; a band outside the plan is NULL in
// receptions and '' in heard_hours (part of its key).

#include "history/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <map>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace history {

namespace {

constexpr qint64 kHourMs = 3600 * 1000;

const char *const kSchema[] = {
    "CREATE TABLE darv_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE receptions ("
    " receiver TEXT NOT NULL,"
    " t_ms BIGINT NOT NULL,"
    " dial_khz DOUBLE PRECISION,"
    " band TEXT,"
    " offset_hz DOUBLE PRECISION NOT NULL,"
    " rf_hz DOUBLE PRECISION,"
    " snr INTEGER,"
    " call TEXT NOT NULL,"
    " to_call TEXT,"
    " submode TEXT,"
    " grid TEXT,"
    " my_grid TEXT,"
    " km DOUBLE PRECISION,"
    " bearing DOUBLE PRECISION,"
    " msg_text TEXT NOT NULL,"
    " raw_json TEXT NOT NULL,"
    " UNIQUE (receiver, t_ms, call, offset_hz, msg_text))",
    "CREATE INDEX receptions_call ON receptions (call, t_ms)",
    "CREATE INDEX receptions_time ON receptions (t_ms)",
    "CREATE TABLE heard_hours ("
    " hour BIGINT NOT NULL,"
    " call TEXT NOT NULL,"
    " band TEXT NOT NULL,"
    " receiver TEXT NOT NULL,"
    " n BIGINT NOT NULL,"
    " best_snr INTEGER,"
    " first_ms BIGINT NOT NULL,"
    " last_ms BIGINT NOT NULL,"
    " grid TEXT,"
    " grid_ms BIGINT,"
    " km DOUBLE PRECISION,"
    " bearing DOUBLE PRECISION,"
    " PRIMARY KEY (hour, call, band, receiver))",
    "CREATE INDEX heard_hours_call ON heard_hours (call, hour)",
};

// Steps from version N to N + 1, at index N - 1; run in the transaction
// that checks the version. Empty: version 1 is the first.
const std::vector<std::vector<const char *>> kMigrations = {};

const char kReceptionColumns[] =
    "receiver, t_ms, dial_khz, band, offset_hz, rf_hz, snr, call, to_call, submode, grid, my_grid,"
    " km, bearing, msg_text, raw_json";
constexpr int kReceptionParams = 16;
const char kSummaryColumns[] =
    "hour, call, band, receiver, n, best_snr, first_ms, last_ms, grid, grid_ms, km, bearing";
constexpr int kSummaryParams = 12;

// libpq, the library Qt's PostgreSQL driver talks through: its functions
// are looked up in the copy the driver has loaded, once a connection is
// open, rather than linked, so that a store on SQLite maps no libpq (nor
// the libraries it links) and the package needs no more than the driver
// it recommends. Null when the driver does not use it (Debian's does).
#define DARV_PQ_SYMBOLS(X)                                                                         \
    X(PQprepare)                                                                                   \
    X(PQexecPrepared)                                                                              \
    X(PQresultStatus)                                                                              \
    X(PQresultErrorField)                                                                          \
    X(PQresultErrorMessage)                                                                        \
    X(PQerrorMessage)                                                                              \
    X(PQstatus)                                                                                    \
    X(PQclear)                                                                                     \
    X(PQntuples)                                                                                   \
    X(PQgetvalue)                                                                                  \
    X(PQgetlength)

struct Libpq {
#define DARV_PQ_MEMBER(name) decltype(&::name) name = nullptr;
    DARV_PQ_SYMBOLS(DARV_PQ_MEMBER)
#undef DARV_PQ_MEMBER
};

const Libpq *libpq()
{
    static const Libpq lib = [] {
        Libpq l;
        void *handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!handle)
            return l;
        bool all = true;
#define DARV_PQ_RESOLVE(name)                                                                      \
    l.name = reinterpret_cast<decltype(l.name)>(dlsym(handle, #name));                             \
    all = all && l.name;
        DARV_PQ_SYMBOLS(DARV_PQ_RESOLVE)
#undef DARV_PQ_RESOLVE
        if (!all)
            l = Libpq();
        return l;   // the driver keeps the library loaded, and so does this
    }();
    return lib.PQexecPrepared ? &lib : nullptr;
}

// A one-dimensional PostgreSQL array in its binary form (what the server's
// array_recv reads): a header, then each element as its length (-1: NULL)
// and its bytes, numbers big-endian and text in UTF-8. Nothing in it is
// quoted or escaped: the server reads no value as text.
class PgBinaryArray {
public:
    // Empty, of elements of that type.
    void start(quint32 elementType)
    {
        bytes.resize(kHeader);
        count = 0;
        nulls = false;
        type = elementType;
    }
    // The array as the server reads it.
    const QByteArray &done()
    {
        char *h = bytes.data();
        qToBigEndian(quint32(1), h);   // dimensions
        qToBigEndian(quint32(nulls), h + 4);
        qToBigEndian(type, h + 8);
        qToBigEndian(quint32(count), h + 12);
        qToBigEndian(quint32(1), h + 16);   // lower bound
        return bytes;
    }
    void null()
    {
        ++count;
        nulls = true;
        put32(quint32(-1));
    }
    void int4(qint32 v)
    {
        ++count;
        put32(4);
        put32(quint32(v));
    }
    void int8(qint64 v)
    {
        ++count;
        put32(8);
        put64(quint64(v));
    }
    void float8(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        ++count;
        put32(8);
        put64(bits);
    }
    void int4(const std::optional<int> &v) { v ? int4(*v) : null(); }
    void int8(const std::optional<qint64> &v) { v ? int8(*v) : null(); }
    void float8(const std::optional<double> &v) { v ? float8(*v) : null(); }
    // The UTF-8 that QString::toUtf8 makes (a lone surrogate as '?'), but
    // NUL as U+FFFD, which PostgreSQL's text cannot hold (storable()).
    void text(QStringView v)
    {
        ++count;
        const qsizetype at = bytes.size();
        bytes.resize(at + 4 + 3 * v.size());
        char *const begin = bytes.data() + at + 4;
        char *o = begin;
        const char16_t *u = v.utf16();
        const char16_t *const stop = u + v.size();
        while (u < stop) {
            const char16_t c = *u++;
            if (c < 0x80 && c != 0) {
                *o++ = char(c);
            } else if (c < 0x800 && c != 0) {
                *o++ = char(0xc0 | (c >> 6));
                *o++ = char(0x80 | (c & 0x3f));
            } else if (QChar::isHighSurrogate(c) && u < stop && QChar::isLowSurrogate(*u)) {
                const char32_t cp = QChar::surrogateToUcs4(c, *u++);
                *o++ = char(0xf0 | (cp >> 18));
                *o++ = char(0x80 | ((cp >> 12) & 0x3f));
                *o++ = char(0x80 | ((cp >> 6) & 0x3f));
                *o++ = char(0x80 | (cp & 0x3f));
            } else if (QChar::isSurrogate(c)) {
                *o++ = '?';
            } else {
                const char16_t w = c == 0 ? char16_t(0xfffd) : c;
                *o++ = char(0xe0 | (w >> 12));
                *o++ = char(0x80 | ((w >> 6) & 0x3f));
                *o++ = char(0x80 | (w & 0x3f));
            }
        }
        const qsizetype n = o - begin;
        qToBigEndian(quint32(n), bytes.data() + at);
        bytes.resize(at + 4 + n);
    }
    void nullableText(QStringView v) { v.isEmpty() ? null() : text(v); }
    // UTF-8 taken as it is when it is valid and holds no NUL; otherwise as
    // QString::fromUtf8 reads it (with U+FFFD for what is not UTF-8).
    void utf8(const QByteArray &v)
    {
        if (!validUtf8(v)) {
            text(QString::fromUtf8(v));
            return;
        }
        ++count;
        put32(quint32(v.size()));
        bytes.append(v);
    }

private:
    // RFC 3629 UTF-8: no overlong form, no surrogate, nothing past
    // U+10FFFF; and no NUL.
    static bool validUtf8(const QByteArray &v)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(v.constData());
        const unsigned char *const stop = p + v.size();
        while (p < stop) {
            const unsigned char c = *p;
            if (c >= 0x01 && c < 0x80) {
                ++p;
                continue;
            }
            int n;
            unsigned char lo = 0x80, hi = 0xbf;
            if (c >= 0xc2 && c <= 0xdf)
                n = 1;
            else if (c >= 0xe0 && c <= 0xef)
                n = 2, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
            else if (c >= 0xf0 && c <= 0xf4)
                n = 3, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
            else
                return false;   // NUL, a continuation byte, C0, C1, F5-FF
            if (stop - p <= n || p[1] < lo || p[1] > hi)
                return false;
            for (int k = 2; k <= n; ++k) {
                if (p[k] < 0x80 || p[k] > 0xbf)
                    return false;
            }
            p += n + 1;
        }
        return true;
    }
    void put32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        bytes.append(b, 4);
    }
    void put64(quint64 v)
    {
        char b[8];
        qToBigEndian(v, b);
        bytes.append(b, 8);
    }

    static constexpr qsizetype kHeader = 20;
    QByteArray bytes;
    int count = 0;
    bool nulls = false;
    quint32 type = 0;
};

// The element types' numbers (pg_type.oid), fixed in every server.
constexpr quint32 kOidInt8 = 20, kOidInt4 = 23, kOidText = 25, kOidFloat8 = 701;

// PostgreSQL's text holds no NUL; neither engine stores one, so that both
// give the same rows back. The raw JSON keeps it, escaped. A lone surrogate
// (a JSON "\ud800" with no pair) is stored as '?', as the PostgreSQL path's
// UTF-8 writes it: SQLite's own UTF-16 reading would take the unit after a
// lone high surrogate as its pair and lose that character. A message with no
// text is stored with an empty one: a null QString binds as NULL, which the
// NOT NULL text column would refuse, and the whole batch with it.
QString storable(const QString &text)
{
    if (text.isNull())
        return QLatin1String("");
    const char16_t *const begin = QStringView(text).utf16();
    const char16_t *const end = begin + text.size();
    const char16_t *p = begin;
    for (; p < end; ++p) {
        if (*p == 0 || QChar::isSurrogate(*p)) {
            if (QChar::isHighSurrogate(*p) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
                ++p;
                continue;
            }
            break;
        }
    }
    if (p == end)
        return text;
    QString out = text;
    QChar *o = out.data();
    for (qsizetype i = p - begin; i < out.size(); ++i) {
        const char16_t c = o[i].unicode();
        if (c == 0) {
            o[i] = QChar(0xfffd);
        } else if (QChar::isHighSurrogate(c) && i + 1 < out.size()
                   && QChar::isLowSurrogate(o[i + 1].unicode())) {
            ++i;
        } else if (QChar::isSurrogate(c)) {
            o[i] = QLatin1Char('?');
        }
    }
    return out;
}

// SQLite: the values of one statement bound through SQLite's own calls (Qt's
// binding by value formats and looks up a name for each). Text binds as the
// QString's UTF-16, which must outlive the step.
void bindText(sqlite3_stmt *st, int i, const QString &v)
{
    static const char16_t none[] = u"";
    const void *data = v.constData() ? static_cast<const void *>(v.constData()) : none;
    sqlite3_bind_text16(st, i, data, int(v.size() * 2), SQLITE_STATIC);
}

void bindNullableText(sqlite3_stmt *st, int i, const QString &v)
{
    if (v.isEmpty())
        sqlite3_bind_null(st, i);
    else
        bindText(st, i, v);
}

void bindDouble(sqlite3_stmt *st, int i, const std::optional<double> &v)
{
    if (v)
        sqlite3_bind_double(st, i, *v);
    else
        sqlite3_bind_null(st, i);
}

void bindInt(sqlite3_stmt *st, int i, const std::optional<int> &v)
{
    if (v)
        sqlite3_bind_int(st, i, *v);
    else
        sqlite3_bind_null(st, i);
}

std::optional<double> optDouble(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

std::optional<int> optInt(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<int>(v.toInt());
}

// A call pattern (* and ?, any case) as an upper-cased LIKE pattern.
QString likePattern(const QString &pattern)
{
    QString out;
    for (const QChar c : pattern.toUpper()) {
        if (c == u'*')
            out += u'%';
        else if (c == u'?')
            out += u'_';
        else if (c == u'%' || c == u'_' || c == u'\\')
            out += u'\\' + QString(c);
        else
            out += c;
    }
    return out;
}

bool hasWildcards(const QString &pattern)
{
    return pattern.contains(u'*') || pattern.contains(u'?');
}

// A locator prefix written as locators are ("fn42AB" gives "FN42ab").
QString gridPrefix(const QString &prefix)
{
    return prefix.left(4).toUpper() + prefix.mid(4, 2).toLower() + prefix.mid(6);
}

// SQL conditions with their bound values, ANDed.
struct Where {
    QStringList terms;
    QVariantList values;

    void add(const QString &term, const QVariantList &v)
    {
        terms << term;
        values << v;
    }
    QString sql() const { return terms.isEmpty() ? QString() : " WHERE " + terms.join(" AND "); }
};

// The filters other than time, for table columns call, band, receiver,
// grid. `bandNull`: the table writes no band as NULL (else as '').
void addFilters(Where &w, const Filter &f, bool withGrid)
{
    if (!f.band.isEmpty())
        w.add("band = ?", {f.band});
    if (!f.receiver.isEmpty())
        w.add("receiver = ?", {f.receiver});
    if (!f.callPattern.isEmpty()) {
        if (hasWildcards(f.callPattern))
            w.add("UPPER(call) LIKE ? ESCAPE '\\'", {likePattern(f.callPattern)});
        else
            w.add("call IN (?, ?)", {f.callPattern, f.callPattern.toUpper()});
    }
    if (withGrid && !f.gridPrefix.isEmpty()) {
        const QString p = gridPrefix(f.gridPrefix);
        w.add("substr(grid, 1, ?) = ?", {int(p.size()), p});
    }
}

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A time range cut in whole hours (read from heard_hours) and the parts of
// an hour at its ends (read from the receptions).
struct TimeSplit {
    bool whole = false;                       // some whole hours
    std::optional<qint64> fromHour, toHour;   // [fromHour, toHour)
    std::vector<std::pair<std::optional<qint64>, std::optional<qint64>>> raw;   // [a, b)
};

TimeSplit splitTime(const Filter &f)
{
    TimeSplit s;
    std::optional<qint64> h1, h2;
    if (f.fromMs)
        h1 = floorDiv(*f.fromMs + kHourMs - 1, kHourMs);
    if (f.toMs)
        h2 = floorDiv(*f.toMs, kHourMs);
    if (h1 && h2 && *h1 >= *h2) {
        s.raw.push_back({f.fromMs, f.toMs});
        return s;
    }
    s.whole = true;
    s.fromHour = h1;
    s.toHour = h2;
    if (h1 && *h1 * kHourMs > *f.fromMs)
        s.raw.push_back({f.fromMs, *h1 * kHourMs});
    if (h2 && *h2 * kHourMs < *f.toMs)
        s.raw.push_back({*h2 * kHourMs, f.toMs});
    return s;
}

std::atomic<int> connections{0};

// What heard() gathers per call.
struct HeardAcc {
    HeardRow row;
    std::optional<qint64> gridMs;
    std::set<int> bandOrder;
};

class SqlStore : public Store {
public:
    SqlStore(const DbSpec &target, Access access)
        : dbSpec(target),
          access(access),
          name(QStringLiteral("darv-history-%1").arg(connections.fetch_add(1)))
    {
    }

    ~SqlStore() override
    {
        dropStatements();
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    const DbSpec &target() const override { return dbSpec; }

    bool open(Error *err)
    {
        if (sqlite()) {
            if (!prepareFile(err))
                return false;
        }
        const QString driver = sqlite() ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
        // A run that talks to a ws:// station has no plugin path (main.cpp
        // leaves it empty, so that no TLS backend is loaded): the driver is
        // looked for where Qt keeps its plugins, and the path given back
        // once it is loaded.
        const QStringList paths = QCoreApplication::libraryPaths();
        const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
        const bool borrowPath = !paths.contains(plugins);
        if (borrowPath)
            QCoreApplication::addLibraryPath(plugins);
        struct GiveBack {
            bool borrowed;
            QStringList paths;
            ~GiveBack()
            {
                if (borrowed)
                    QCoreApplication::setLibraryPaths(paths);
            }
        } giveBack{borrowPath, paths};
        if (!QSqlDatabase::isDriverAvailable(driver)) {
            return fail(err, Error::Kind::Refused,
                        sqlite() ? "Qt's SQLite driver is not installed (libqt6sql6-sqlite)"
                                 : "Qt's PostgreSQL driver is not installed (libqt6sql6-psql)");
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
            if (sqlite()) {
                db.setDatabaseName(dbSpec.path);
                QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
                if (access == Access::Read)
                    options += QLatin1String(";QSQLITE_OPEN_READONLY");
                db.setConnectOptions(options);
            } else {
                if (!dbSpec.host.isEmpty())
                    db.setHostName(dbSpec.host);
                if (dbSpec.port >= 0)
                    db.setPort(dbSpec.port);
                if (!dbSpec.user.isEmpty())
                    db.setUserName(dbSpec.user);
                db.setDatabaseName(dbSpec.dbname);
                if (!dbSpec.password.isEmpty())
                    db.setPassword(QString::fromUtf8(dbSpec.password));
                // Only errors come to the client: libpq prints a server's
                // notices and warnings on standard error itself ("WARNING:
                // terminating connection due to immediate shutdown
                // command"), and the store says what matters in its own
                // lines.
                db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=darv-tool;"
                                                    "options='-c client_min_messages=error'"));
            }
        }
        return connect(err) && checkSchema(err);
    }

    qint64 insert(const std::vector<Row> &rows, Error *err,
                  std::vector<char> *isNew = nullptr) override
    {
        if (isNew)
            isNew->assign(rows.size(), 0);
        if (rows.empty())
            return 0;
        if (broken && !reconnect(err))
            return -1;
        if (!begin(err))
            return -1;
        qint64 added = 0;
        std::map<SummaryKey, Summary> sums;
        if (sqlite()) {
            if (!insertSqlite(rows, isNew, &sums, &added, err))
                return -1;
        } else if (!insertPg(rows, isNew, &sums, &added, err)) {
            return -1;
        }
        if (!upsertSummaries(sums, err))
            return -1;
        if (!commit(err))
            return -1;
        return added;
    }

    bool heard(const Filter &filter, std::vector<HeardRow> *out, Error *err) override
    {
        QHash<QString, HeardAcc> byCall;
        auto take = [&](QSqlQuery &q) {
            while (q.next()) {
                const QString call = q.value(0).toString();
                HeardAcc &a = byCall[call];
                HeardRow &r = a.row;
                const qint64 n = q.value(3).toLongLong();
                const std::optional<int> best = optInt(q.value(4));
                const qint64 first = q.value(5).toLongLong();
                const qint64 last = q.value(6).toLongLong();
                if (r.count == 0) {
                    r.call = call;
                    r.firstMs = first;
                    r.lastMs = last;
                }
                r.count += n;
                r.firstMs = std::min(r.firstMs, first);
                r.lastMs = std::max(r.lastMs, last);
                if (best && (!r.bestSnr || *best > *r.bestSnr))
                    r.bestSnr = best;
                a.bandOrder.insert(bandRank(q.value(1).toString()));
                if (!q.value(7).isNull()) {
                    const qint64 gridMs = q.value(8).toLongLong();
                    if (!a.gridMs || gridMs >= *a.gridMs) {
                        a.gridMs = gridMs;
                        r.grid = q.value(7).toString();
                        r.km = optDouble(q.value(9));
                        r.bearing = optDouble(q.value(10));
                    }
                }
            }
        };
        if (!eachPart(filter, false,
                      "SELECT call, band, receiver, n, best_snr, first_ms, last_ms, grid, grid_ms,"
                      " km, bearing FROM heard_hours",
                      "SELECT call, COALESCE(band, ''), receiver, 1, snr, t_ms, t_ms, grid, t_ms,"
                      " km, bearing FROM receptions",
                      take, err))
            return false;
        const QString prefix = gridPrefix(filter.gridPrefix);
        out->clear();
        for (HeardAcc &a : byCall) {
            if (!prefix.isEmpty() && !a.row.grid.startsWith(prefix))
                continue;
            for (const int b : a.bandOrder)
                a.row.bands << bandName(b);
            out->push_back(std::move(a.row));
        }
        return true;
    }

    bool hours(const Filter &filter, std::vector<HourCell> *cells, std::vector<HourCell> *allBands,
               Error *err) override
    {
        std::set<std::tuple<int, int, QString>> seen;   // hour, band rank, call
        auto take = [&](QSqlQuery &q) {
            while (q.next())
                seen.insert({int(q.value(0).toLongLong()), bandRank(q.value(1).toString()),
                             q.value(2).toString()});
        };
        if (!eachPart(filter, true, "SELECT DISTINCT hour % 24, band, call FROM heard_hours",
                      "SELECT DISTINCT (t_ms / 3600000) % 24, COALESCE(band, ''), call"
                      " FROM receptions",
                      take, err))
            return false;
        std::map<std::pair<int, int>, qint64> perBand;
        std::map<int, std::set<QString>> perHour;
        for (const auto &[hour, band, call] : seen) {
            ++perBand[{hour, band}];
            perHour[hour].insert(call);
        }
        cells->clear();
        allBands->clear();
        for (const auto &[key, count] : perBand)
            cells->push_back({key.first, bandName(key.second), count});
        for (const auto &[hour, calls] : perHour)
            allBands->push_back({hour, QString(), qint64(calls.size())});
        return true;
    }

    bool receptions(const Filter &filter, bool best, const std::function<bool(const Row &)> &each,
                    Error *err) override
    {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        Where w;
        timeTerms(w, "t_ms", filter.fromMs, filter.toMs);
        addFilters(w, filter, true);
        const QString cols = QString::fromLatin1(kReceptionColumns);
        QString sql;
        if (best) {
            sql = "SELECT " + cols + " FROM (SELECT " + cols
                + ", ROW_NUMBER() OVER (PARTITION BY call, band ORDER BY"
                  " CASE WHEN snr IS NULL THEN 1 ELSE 0 END, snr DESC, t_ms) AS darv_rank"
                  " FROM receptions"
                + w.sql()
                + ") AS ranked WHERE darv_rank = 1"
                  " ORDER BY call, COALESCE(band, ''), t_ms";
        } else {
            sql = "SELECT " + cols + " FROM receptions" + w.sql() + " ORDER BY t_ms, call";
        }
        if (!run(q, sql, w.values, err))
            return false;
        while (q.next()) {
            Row r;
            r.receiver = q.value(0).toString();
            r.utcMs = q.value(1).toLongLong();
            r.dialKhz = optDouble(q.value(2));
            r.band = q.value(3).toString();
            r.offsetHz = q.value(4).toDouble();
            r.rfHz = optDouble(q.value(5));
            r.snr = optInt(q.value(6));
            r.call = q.value(7).toString();
            r.to = q.value(8).toString();
            r.submode = q.value(9).toString();
            r.grid = q.value(10).toString();
            r.myGrid = q.value(11).toString();
            r.km = optDouble(q.value(12));
            r.bearing = optDouble(q.value(13));
            r.text = q.value(14).toString();
            r.rawJson = q.value(15).toString().toUtf8();
            if (!each(r))
                break;
        }
        if (q.lastError().isValid())
            return fail(err, classify(q.lastError()), text(q.lastError()));
        return true;
    }

    bool stats(std::vector<ReceiverStats> *out, Error *err) override
    {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        if (!run(q,
                 "SELECT receiver, SUM(n), COUNT(DISTINCT call), MIN(first_ms), MAX(last_ms)"
                 " FROM heard_hours GROUP BY receiver ORDER BY receiver",
                 {}, err))
            return false;
        out->clear();
        while (q.next()) {
            out->push_back({q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toLongLong(),
                            q.value(3).toLongLong(), q.value(4).toLongLong()});
        }
        return true;
    }

    QStringList plan(const QString &what, const Filter &filter, Error *err) override
    {
        QStringList lines;
        auto explain = [&](const QString &sql, const QVariantList &values) {
            QSqlQuery q(db());
            q.setForwardOnly(true);
            if (!run(q, (sqlite() ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + sql, values, err))
                return false;
            while (q.next())
                lines << q.value(sqlite() ? 3 : 0).toString();
            return true;
        };
        if (what == QLatin1String("call")) {
            Where w;
            timeTerms(w, "t_ms", filter.fromMs, filter.toMs);
            addFilters(w, filter, true);
            explain("SELECT " + QString::fromLatin1(kReceptionColumns) + " FROM receptions"
                        + w.sql() + " ORDER BY t_ms, call",
                    w.values);
            return lines;
        }
        const TimeSplit split = splitTime(filter);
        if (split.whole) {
            Where w;
            hourTerms(w, split);
            addFilters(w, filter, false);
            lines << QStringLiteral("-- whole hours");
            explain("SELECT call, band, receiver, n FROM heard_hours" + w.sql(), w.values);
        }
        for (const auto &[a, b] : split.raw) {
            Where w;
            timeTerms(w, "t_ms", a, b);
            addFilters(w, filter, false);
            lines << QStringLiteral("-- parts of an hour");
            explain("SELECT call, band, receiver, snr FROM receptions" + w.sql(), w.values);
        }
        return lines;
    }

private:
    struct Summary {
        qint64 n = 0;
        std::optional<int> best;
        qint64 first = 0;
        qint64 last = 0;
        QString grid;
        qint64 gridMs = 0;
        std::optional<double> km;
        std::optional<double> bearing;

        void add(qint64 t, std::optional<int> snr, const QString &g, std::optional<double> k,
                 std::optional<double> b)
        {
            if (n == 0) {
                first = last = t;
            }
            ++n;
            first = std::min(first, t);
            last = std::max(last, t);
            if (snr && (!best || *snr > *best))
                best = snr;
            if (!g.isEmpty() && (grid.isEmpty() || t >= gridMs)) {
                grid = g;
                gridMs = t;
                km = k;
                bearing = b;
            }
        }
    };
    // hour, call, band ("" for none), receiver
    using SummaryKey = std::tuple<qint64, QString, QString, QString>;

    bool sqlite() const { return dbSpec.engine == DbSpec::Engine::SQLite; }

    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }

    bool fail(Error *err, Error::Kind kind, const QByteArray &why) const
    {
        err->kind = kind;
        err->message = dbSpec.shown() + ": " + why;
        return false;
    }

    static QByteArray text(const QSqlError &e)
    {
        QString t = e.databaseText().trimmed();
        if (t.isEmpty())
            t = e.driverText().trimmed();
        // libpq's messages run over several lines; one is enough here.
        t = t.section(u'\n', 0, 0).trimmed();
        if (t.startsWith(QLatin1String("ERROR:")))
            t = t.mid(6).trimmed();
        return t.toUtf8();
    }

    Error::Kind classify(const QSqlError &e) const
    {
        const QString code = e.nativeErrorCode();
        if (sqlite()) {
            // SQLITE_BUSY, SQLITE_LOCKED, SQLITE_IOERR, SQLITE_FULL, SQLITE_PROTOCOL
            static const QStringList retry = {"5", "6", "10", "13", "15"};
            return retry.contains(code) ? Error::Kind::Retry : Error::Kind::Refused;
        }
        return classifyPg(code, e.databaseText() + e.driverText());
    }

    // PostgreSQL: by the SQLSTATE, else (libpq's own errors) by the text.
    static Error::Kind classifyPg(const QString &code, const QString &t)
    {
        if (code.startsWith(QLatin1String("08")) || code.startsWith(QLatin1String("57P"))
            || code.startsWith(QLatin1String("53")) || code == QLatin1String("40001")
            || code == QLatin1String("40P01"))
            return Error::Kind::Retry;
        if (!code.isEmpty())
            return Error::Kind::Refused;
        static const char *const refused[] = {"password authentication failed",
                                              "no password supplied", "does not exist",
                                              "permission denied", "no pg_hba.conf entry"};
        for (const char *r : refused) {
            if (t.contains(QLatin1String(r), Qt::CaseInsensitive))
                return Error::Kind::Refused;
        }
        return Error::Kind::Retry;   // a server that is not there (yet), a lost connection
    }

    // The file before SQLite opens it: made 0600 when missing (Write), and
    // refused when it is a folder or (Write) cannot be written.
    bool prepareFile(Error *err)
    {
        const QByteArray path = QFile::encodeName(dbSpec.path);
        struct stat st {};
        if (::stat(path.constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return fail(err, Error::Kind::Refused, "is a folder, not a database file");
            if (!S_ISREG(st.st_mode))
                return fail(err, Error::Kind::Refused, "is not a regular file");
            // A file without its owner's write bit is read-only here,
            // for root too.
            if (access == Access::Write
                && (!(st.st_mode & S_IWUSR) || ::access(path.constData(), W_OK) != 0))
                return fail(err, Error::Kind::Refused,
                            "is read-only: the history cannot be written");
            if (::access(path.constData(), R_OK) != 0)
                return fail(err, Error::Kind::Refused,
                            "cannot be read: " + QByteArray(std::strerror(errno)));
            return true;
        }
        if (errno != ENOENT)
            return fail(err, Error::Kind::Refused, QByteArray(std::strerror(errno)));
        if (access == Access::Read)
            return fail(err, Error::Kind::Refused, "no history there (nothing recorded yet)");
        const QFileInfo info(dbSpec.path);
        const QString folder = info.absolutePath();
        if (dbSpec.defaultPath && !QFileInfo::exists(folder)) {
            if (!QDir().mkpath(folder))
                return fail(err, Error::Kind::Refused, "cannot make its folder");
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        }
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return fail(err, Error::Kind::Refused,
                        "cannot be made: " + QByteArray(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return true;
    }

    bool connect(Error *err)
    {
        QSqlDatabase d = db();
        if (!d.open()) {
            const QSqlError e = d.lastError();
            return fail(err, classify(e), text(e));
        }
        if (sqlite()) {
            QSqlQuery q(d);
            // The first read shows a file that is no database.
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
                const QSqlError e = q.lastError();
                if (e.nativeErrorCode() == QLatin1String("26"))
                    return fail(err, Error::Kind::Refused, "not an SQLite database");
                return fail(err, classify(e), text(e));
            }
            q.finish();
            if (access == Access::Write) {
                // WAL stays set in the file; NORMAL: a commit survives a
                // killed process (not a power cut) without a sync each time.
                if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
                    return fail(err, classify(q.lastError()), text(q.lastError()));
                q.finish();
                if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
                    return fail(err, classify(q.lastError()), text(q.lastError()));
                q.finish();
                // The WAL copied back into the file every 10,000 pages
                // (40 MiB) rather than 1,000: a batch rewrites the same
                // index pages, which are then copied back once, not
                // each time (a fifth of the time of an insert).
                if (!q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=10000")))
                    return fail(err, classify(q.lastError()), text(q.lastError()));
            }
        }
        broken = false;
        return true;
    }

    bool reconnect(Error *err)
    {
        // The prepared statements of a broken connection went with it on
        // the server, and cannot be freed there: Qt's driver warns of each
        // ("Unable to free statement: no connection to the server"), which
        // is no news to the user.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &) {});
        dropStatements();
        db().close();
        qInstallMessageHandler(previous);
        return connect(err);
    }

    void dropStatements()
    {
        pgInsertReady = pgSummaryReady = false;   // they went with the session
        sqlite3_finalize(nativeInsert);
        sqlite3_finalize(nativeSummary);
        nativeInsert = nativeSummary = nullptr;
    }

    bool tableExists(const char *table, bool *exists, Error *err)
    {
        QSqlQuery q(db());
        const QString sql = sqlite()
                              ? QStringLiteral(
                                  "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?")
                              : QStringLiteral(
                                  "SELECT 1 FROM information_schema.tables"
                                  " WHERE table_schema = current_schema() AND table_name = ?");
        if (!run(q, sql, {QString::fromLatin1(table)}, err))
            return false;
        *exists = q.next();
        return true;
    }

    bool checkSchema(Error *err)
    {
        if (access == Access::Write && !begin(err))
            return false;
        if (access == Access::Write && !sqlite()) {
            // Two writers that start at once: one makes the schema.
            QSqlQuery q(db());
            if (!run(q, QStringLiteral("SELECT pg_advisory_xact_lock(727250)"), {}, err))
                return abandon(err);
        }
        bool exists = false;
        if (!tableExists("darv_meta", &exists, err))
            return abandon(err);
        if (!exists) {
            if (access == Access::Read)
                return fail(err, Error::Kind::Refused, "not a darv-tool history (no schema in it)");
            if (sqlite()) {
                QSqlQuery q(db());
                if (!run(q, QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, err))
                    return abandon(err);
                if (q.next() && q.value(0).toInt() > 0) {
                    rollbackQuietly();
                    return fail(err, Error::Kind::Refused,
                                "an SQLite database of something else, not a darv-tool history");
                }
            }
            for (const char *statement : kSchema) {
                QSqlQuery q(db());
                if (!run(q, QString::fromLatin1(statement), {}, err))
                    return abandon(err);
            }
            QSqlQuery q(db());
            if (!run(q, QStringLiteral("INSERT INTO darv_meta (name, value) VALUES (?, ?)"),
                     {QStringLiteral("schema_version"), QString::number(kSchemaVersion)}, err))
                return abandon(err);
            return commit(err);
        }
        QSqlQuery q(db());
        if (!run(q, QStringLiteral("SELECT value FROM darv_meta WHERE name = ?"),
                 {QStringLiteral("schema_version")}, err))
            return abandon(err);
        bool ok = false;
        const int version = q.next() ? q.value(0).toString().toInt(&ok) : 0;
        q.finish();
        if (!ok || version < 1) {
            rollbackQuietly();
            return fail(err, Error::Kind::Refused, "not a darv-tool history (no schema version)");
        }
        if (version > kSchemaVersion) {
            rollbackQuietly();
            return fail(err, Error::Kind::Refused,
                        "the history's schema is version " + QByteArray::number(version)
                            + ", newer than this darv-tool knows ("
                            + QByteArray::number(kSchemaVersion) + "): use a newer darv-tool");
        }
        if (version < kSchemaVersion) {
            if (access == Access::Read)
                return fail(err, Error::Kind::Refused,
                            "the history's schema is version " + QByteArray::number(version)
                                + ": a command that writes (history import) brings it up to date");
            for (int v = version; v < kSchemaVersion; ++v) {
                for (const char *statement : kMigrations[std::size_t(v - 1)]) {
                    QSqlQuery m(db());
                    if (!run(m, QString::fromLatin1(statement), {}, err))
                        return abandon(err);
                }
            }
            QSqlQuery u(db());
            if (!run(u, QStringLiteral("UPDATE darv_meta SET value = ? WHERE name = ?"),
                     {QString::number(kSchemaVersion), QStringLiteral("schema_version")}, err))
                return abandon(err);
        }
        return access == Access::Write ? commit(err) : true;
    }

    bool run(QSqlQuery &q, const QString &sql, const QVariantList &values, Error *err)
    {
        q.setForwardOnly(true);
        // PostgreSQL prepares no CREATE: a statement without values runs as it is.
        if (values.isEmpty()) {
            if (!q.exec(sql))
                return failQuery(q.lastError(), err);
            return true;
        }
        if (!q.prepare(sql))
            return failQuery(q.lastError(), err);
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        if (!q.exec())
            return failQuery(q.lastError(), err);
        return true;
    }

    bool failQuery(const QSqlError &e, Error *err)
    {
        const Error::Kind kind = classify(e);
        if (kind == Error::Kind::Retry)
            broken = true;
        return fail(err, kind, text(e));
    }

    bool abandon(Error *)
    {
        rollbackQuietly();
        return false;
    }

    void rollbackQuietly()
    {
        if (!inTransaction)
            return;
        inTransaction = false;
        // A connection that is gone has rolled back on the server (and Qt
        // would warn of a statement on it).
        if (!db().isOpen())
            return;
        QSqlQuery q(db());
        q.exec(QStringLiteral("ROLLBACK"));
    }

    bool begin(Error *err)
    {
        QSqlQuery q(db());
        // IMMEDIATE: the write lock at once, so that two writers wait for
        // each other at the start, not fail on upgrading a read lock.
        if (!q.exec(sqlite() ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
            return failQuery(q.lastError(), err);
        inTransaction = true;
        return true;
    }

    bool commit(Error *err)
    {
        QSqlQuery q(db());
        if (!q.exec(QStringLiteral("COMMIT"))) {
            const QSqlError e = q.lastError();
            rollbackQuietly();
            return failQuery(e, err);
        }
        inTransaction = false;
        return true;
    }

    // SQLite: the connection's own handle.
    sqlite3 *handle() const
    {
        const QVariant h = db().driver()->handle();
        if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
            return nullptr;
        return *static_cast<sqlite3 *const *>(h.constData());
    }

    // SQLite: a statement of the connection, prepared once and kept until
    // the connection goes (dropStatements).
    bool nativeStatement(sqlite3_stmt **st, const QByteArray &sql, Error *err)
    {
        if (*st)
            return true;
        sqlite3 *h = handle();
        if (!h) {
            rollbackQuietly();
            return fail(err, Error::Kind::Refused, "no SQLite handle in Qt's driver");
        }
        const int rc = sqlite3_prepare_v3(h, sql.constData(), int(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, st, nullptr);
        if (rc != SQLITE_OK) {
            *st = nullptr;
            return failNative(h, rc, err);
        }
        return true;
    }

    // A failed step: its message taken before the rollback replaces it.
    bool failNative(sqlite3 *h, int rc, Error *err)
    {
        const QByteArray why = QByteArray(sqlite3_errmsg(h)).trimmed();
        rollbackQuietly();
        // SQLITE_BUSY, SQLITE_LOCKED, SQLITE_IOERR, SQLITE_FULL, SQLITE_PROTOCOL
        const int code = rc & 0xff;
        const bool retry = code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_IOERR
                        || code == SQLITE_FULL || code == SQLITE_PROTOCOL;
        if (retry)
            broken = true;
        return fail(err, retry ? Error::Kind::Retry : Error::Kind::Refused, why);
    }

    // SQLite: the rows one step each through one prepared statement, which
    // tells of each whether it went in; the summaries made from the rows.
    bool insertSqlite(const std::vector<Row> &rows, std::vector<char> *isNew,
                      std::map<SummaryKey, Summary> *sums, qint64 *added, Error *err)
    {
        if (!nativeStatement(&nativeInsert,
                             "INSERT INTO receptions (" + QByteArray(kReceptionColumns)
                                 + ") VALUES (" + QByteArray("?, ").repeated(kReceptionParams - 1)
                                 + "?) ON CONFLICT DO NOTHING",
                             err))
            return false;
        sqlite3 *h = sqlite3_db_handle(nativeInsert);
        sqlite3_stmt *st = nativeInsert;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row &r = rows[i];
            const QString receiver = storable(r.receiver);
            const QString call = storable(r.call);
            const QString to = storable(r.to);
            const QString submode = storable(r.submode);
            const QString text = storable(r.text);
            const QString raw = QString::fromUtf8(r.rawJson);
            bindText(st, 1, receiver);
            sqlite3_bind_int64(st, 2, r.utcMs);
            bindDouble(st, 3, r.dialKhz);
            bindNullableText(st, 4, r.band);
            sqlite3_bind_double(st, 5, r.offsetHz);
            bindDouble(st, 6, r.rfHz);
            bindInt(st, 7, r.snr);
            bindText(st, 8, call);
            bindNullableText(st, 9, to);
            bindNullableText(st, 10, submode);
            bindNullableText(st, 11, r.grid);
            bindNullableText(st, 12, r.myGrid);
            bindDouble(st, 13, r.km);
            bindDouble(st, 14, r.bearing);
            bindText(st, 15, text);
            bindText(st, 16, raw);
            const int rc = sqlite3_step(st);
            sqlite3_reset(st);
            if (rc != SQLITE_DONE) {
                sqlite3_clear_bindings(st);
                return failNative(h, rc, err);
            }
            if (sqlite3_changes(h) == 0)
                continue;
            ++*added;
            if (isNew)
                (*isNew)[i] = 1;
            (*sums)[std::make_tuple(floorDiv(r.utcMs, kHourMs), call, r.band, receiver)]
                .add(r.utcMs, r.snr, r.grid, r.km, r.bearing);
        }
        sqlite3_clear_bindings(st);
        return true;
    }

    // SQLite: the summaries, one step each.
    bool upsertSummariesSqlite(const std::map<SummaryKey, Summary> &sums, Error *err)
    {
        if (sums.empty())
            return true;
        if (!nativeStatement(&nativeSummary,
                             "INSERT INTO heard_hours (hour, call, band, receiver, n, best_snr,"
                             " first_ms, last_ms, grid, grid_ms, km, bearing) VALUES (?, ?, ?, ?,"
                             " ?, ?, ?, ?, ?, ?, ?, ?)"
                                 + summaryConflict().toUtf8(),
                             err))
            return false;
        sqlite3 *h = sqlite3_db_handle(nativeSummary);
        sqlite3_stmt *st = nativeSummary;
        for (const auto &[key, s] : sums) {
            const auto &[hour, call, band, receiver] = key;
            sqlite3_bind_int64(st, 1, hour);
            bindText(st, 2, call);
            bindText(st, 3, band);   // '' for none, in this table's key
            bindText(st, 4, receiver);
            sqlite3_bind_int64(st, 5, s.n);
            bindInt(st, 6, s.best);
            sqlite3_bind_int64(st, 7, s.first);
            sqlite3_bind_int64(st, 8, s.last);
            bindNullableText(st, 9, s.grid);
            if (s.grid.isEmpty())
                sqlite3_bind_null(st, 10);
            else
                sqlite3_bind_int64(st, 10, s.gridMs);
            bindDouble(st, 11, s.km);
            bindDouble(st, 12, s.bearing);
            const int rc = sqlite3_step(st);
            sqlite3_reset(st);
            if (rc != SQLITE_DONE) {
                sqlite3_clear_bindings(st);
                return failNative(h, rc, err);
            }
        }
        sqlite3_clear_bindings(st);
        return true;
    }

    // PostgreSQL: the connection's own handle, and libpq to use it.
    PGconn *pgConn() const
    {
        const QVariant h = db().driver()->handle();
        if (!h.isValid()
            || (qstrcmp(h.typeName(), "pg_conn*") != 0 && qstrcmp(h.typeName(), "PGconn*") != 0))
            return nullptr;
        return *static_cast<PGconn *const *>(h.constData());
    }

    // A PostgreSQL failure of the connection's own calls, with what the
    // server (or libpq) said, as one line; the connection is left idle
    // and the transaction rolled back.
    bool pgFailed(PGconn *conn, PGresult *res, Error *err)
    {
        const Libpq &pq = *libpq();
        const char *state = res ? pq.PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        const QString code = QString::fromLatin1(state ? state : "");
        QString t = QString::fromUtf8(res ? pq.PQresultErrorMessage(res) : "").trimmed();
        if (t.isEmpty())
            t = QString::fromUtf8(pq.PQerrorMessage(conn)).trimmed();
        pq.PQclear(res);
        Error::Kind kind = classifyPg(code, t);
        if (pq.PQstatus(conn) == CONNECTION_BAD)
            kind = Error::Kind::Retry;
        t = t.section(u'\n', 0, 0).trimmed();
        if (t.startsWith(QLatin1String("ERROR:")))
            t = t.mid(6).trimmed();
        if (t.isEmpty())
            t = QStringLiteral("the connection to the server failed");
        rollbackQuietly();
        if (kind == Error::Kind::Retry)
            broken = true;
        return fail(err, kind, t.toUtf8());
    }

    // PostgreSQL: the statement `name` (prepared on the connection the
    // first time it runs, from `sql`) run on the arrays pgCols[0, n), each
    // one parameter in its binary form; its result, or null with *err set
    // (and the transaction rolled back).
    PGresult *pgRun(const char *name, bool *ready, const QByteArray &sql, int n,
                    ExecStatusType want, Error *err)
    {
        const Libpq *pq = libpq();
        PGconn *conn = pgConn();
        if (!pq || !conn) {
            rollbackQuietly();
            fail(err, Error::Kind::Refused, "Qt's PostgreSQL driver gives no libpq connection");
            return nullptr;
        }
        if (!*ready) {
            PGresult *res = pq->PQprepare(conn, name, sql.constData(), n, nullptr);
            if (pq->PQresultStatus(res) != PGRES_COMMAND_OK) {
                pgFailed(conn, res, err);
                return nullptr;
            }
            pq->PQclear(res);
            *ready = true;
        }
        const char *values[kReceptionParams];
        int lengths[kReceptionParams];
        int formats[kReceptionParams];
        for (int c = 0; c < n; ++c) {
            const QByteArray &a = pgCols[std::size_t(c)].done();
            values[c] = a.constData();
            lengths[c] = int(a.size());
            formats[c] = 1;
        }
        PGresult *res = pq->PQexecPrepared(conn, name, n, values, lengths, formats, 1);
        if (pq->PQresultStatus(res) != want) {
            pgFailed(conn, res, err);
            return nullptr;
        }
        return res;
    }

    // PostgreSQL: the batch in one statement, each column one array (far
    // less for the server to read than as many values, and nothing of it
    // read as text); it gives the places in the batch of the rows that
    // went in (one of each key given twice), whose summaries are made here.
    bool insertPg(const std::vector<Row> &rows, std::vector<char> *isNew,
                  std::map<SummaryKey, Summary> *sums, qint64 *added, Error *err)
    {
        static const quint32 types[kReceptionParams] = {kOidText,   kOidInt8,   kOidFloat8,
                                                        kOidText,   kOidFloat8, kOidFloat8,
                                                        kOidInt4,   kOidText,   kOidText,
                                                        kOidText,   kOidText,   kOidText,
                                                        kOidFloat8, kOidFloat8, kOidText,
                                                        kOidText};
        pgCols.resize(kReceptionParams);
        for (int c = 0; c < kReceptionParams; ++c)
            pgCols[std::size_t(c)].start(types[c]);
        PgBinaryArray *a = pgCols.data();
        for (const Row &r : rows) {
            a[0].text(r.receiver);
            a[1].int8(r.utcMs);
            a[2].float8(r.dialKhz);
            a[3].nullableText(r.band);
            a[4].float8(r.offsetHz);
            a[5].float8(r.rfHz);
            a[6].int4(r.snr);
            a[7].text(r.call);
            a[8].nullableText(r.to);
            a[9].nullableText(r.submode);
            a[10].nullableText(r.grid);
            a[11].nullableText(r.myGrid);
            a[12].float8(r.km);
            a[13].float8(r.bearing);
            a[14].text(r.text);
            a[15].utf8(r.rawJson);
        }
        static const QByteArray sql = [] {
            const QByteArray cols(kReceptionColumns);
            return "WITH v AS (SELECT * FROM unnest($1::text[], $2::bigint[], $3::float8[],"
                   " $4::text[], $5::float8[], $6::float8[], $7::int[], $8::text[], $9::text[],"
                   " $10::text[], $11::text[], $12::text[], $13::float8[], $14::float8[],"
                   " $15::text[], $16::text[]) WITH ORDINALITY AS v("
                 + cols + ", pos)), ins AS (INSERT INTO receptions (" + cols + ") SELECT " + cols
                 + " FROM v ORDER BY pos ON CONFLICT DO NOTHING"
                   " RETURNING receiver, t_ms, call, offset_hz, msg_text)"
                   " SELECT min(v.pos)::int FROM ins JOIN v"
                   " USING (receiver, t_ms, call, offset_hz, msg_text)"
                   " GROUP BY receiver, t_ms, call, offset_hz, msg_text";
        }();
        PGresult *res = pgRun("darv_insert", &pgInsertReady, sql, kReceptionParams, PGRES_TUPLES_OK,
                              err);
        if (!res)
            return false;
        const Libpq &pq = *libpq();
        const int n = pq.PQntuples(res);
        for (int k = 0; k < n; ++k) {
            if (pq.PQgetlength(res, k, 0) != 4)
                continue;
            const std::size_t i = qFromBigEndian<quint32>(pq.PQgetvalue(res, k, 0)) - 1;
            if (i >= rows.size())
                continue;
            ++*added;
            if (isNew)
                (*isNew)[i] = 1;
            const Row &r = rows[i];
            (*sums)[std::make_tuple(floorDiv(r.utcMs, kHourMs), storable(r.call), r.band,
                                    storable(r.receiver))]
                .add(r.utcMs, r.snr, r.grid, r.km, r.bearing);
        }
        pq.PQclear(res);
        return true;
    }

    // PostgreSQL: every summary of the batch in one statement, the same way.
    bool upsertSummariesPg(const std::map<SummaryKey, Summary> &sums, Error *err)
    {
        if (sums.empty())
            return true;
        static const quint32 types[kSummaryParams] = {kOidInt8, kOidText, kOidText,   kOidText,
                                                      kOidInt8, kOidInt4, kOidInt8,   kOidInt8,
                                                      kOidText, kOidInt8, kOidFloat8, kOidFloat8};
        pgCols.resize(kReceptionParams);
        for (int c = 0; c < kSummaryParams; ++c)
            pgCols[std::size_t(c)].start(types[c]);
        PgBinaryArray *a = pgCols.data();
        for (const auto &[key, s] : sums) {
            const auto &[hour, call, band, receiver] = key;
            a[0].int8(hour);
            a[1].text(call);
            a[2].text(band);   // '' for none, in this table's key
            a[3].text(receiver);
            a[4].int8(s.n);
            a[5].int4(s.best);
            a[6].int8(s.first);
            a[7].int8(s.last);
            a[8].nullableText(s.grid);
            a[9].int8(s.grid.isEmpty() ? std::nullopt : std::optional<qint64>(s.gridMs));
            a[10].float8(s.km);
            a[11].float8(s.bearing);
        }
        static const QByteArray sql =
            "INSERT INTO heard_hours (" + QByteArray(kSummaryColumns)
            + ") SELECT * FROM unnest($1::bigint[], $2::text[], $3::text[], $4::text[],"
              " $5::bigint[], $6::int[], $7::bigint[], $8::bigint[], $9::text[], $10::bigint[],"
              " $11::float8[], $12::float8[])"
            + summaryConflict().toUtf8();
        PGresult *res = pgRun("darv_summary", &pgSummaryReady, sql, kSummaryParams,
                              PGRES_COMMAND_OK, err);
        if (!res)
            return false;
        libpq()->PQclear(res);
        return true;
    }

    // How a summary row meets the one already there.
    static QString summaryConflict()
    {
        QString sql = " ON CONFLICT (hour, call, band, receiver) DO UPDATE SET"
                      " n = heard_hours.n + excluded.n,"
                      " best_snr = CASE WHEN heard_hours.best_snr IS NULL"
                      " OR excluded.best_snr > heard_hours.best_snr"
                      " THEN excluded.best_snr ELSE heard_hours.best_snr END,"
                      " first_ms = CASE WHEN excluded.first_ms < heard_hours.first_ms"
                      " THEN excluded.first_ms ELSE heard_hours.first_ms END,"
                      " last_ms = CASE WHEN excluded.last_ms > heard_hours.last_ms"
                      " THEN excluded.last_ms ELSE heard_hours.last_ms END,";
        // The latest locator, with its distance: all four from one side.
        const char *newer = " CASE WHEN excluded.grid IS NOT NULL AND (heard_hours.grid IS NULL"
                            " OR excluded.grid_ms >= heard_hours.grid_ms)";
        for (const char *col : {"grid", "grid_ms", "km", "bearing"}) {
            sql += QStringLiteral(" %1 =%2 THEN excluded.%1 ELSE heard_hours.%1 END")
                       .arg(QLatin1String(col), QLatin1String(newer));
            if (std::strcmp(col, "bearing") != 0)
                sql += ',';
        }
        return sql;
    }

    bool upsertSummaries(const std::map<SummaryKey, Summary> &sums, Error *err)
    {
        if (!sqlite())
            return upsertSummariesPg(sums, err);
        return upsertSummariesSqlite(sums, err);
    }

    void timeTerms(Where &w, const char *col, std::optional<qint64> from, std::optional<qint64> to)
    {
        if (from)
            w.add(QString::fromLatin1(col) + " >= ?", {*from});
        if (to)
            w.add(QString::fromLatin1(col) + " < ?", {*to});
    }

    void hourTerms(Where &w, const TimeSplit &s)
    {
        if (s.fromHour)
            w.add("hour >= ?", {*s.fromHour});
        if (s.toHour)
            w.add("hour < ?", {*s.toHour});
    }

    // The summary's whole hours and the receptions of the parts of an hour
    // at the ends of the range, each query handed to `take`.
    bool eachPart(const Filter &filter, bool withGrid, const QString &summarySql,
                  const QString &rawSql, const std::function<void(QSqlQuery &)> &take, Error *err)
    {
        const TimeSplit split = splitTime(filter);
        if (split.whole) {
            Where w;
            hourTerms(w, split);
            addFilters(w, filter, withGrid);
            QSqlQuery q(db());
            if (!run(q, summarySql + w.sql(), w.values, err))
                return false;
            take(q);
        }
        for (const auto &[a, b] : split.raw) {
            Where w;
            timeTerms(w, "t_ms", a, b);
            addFilters(w, filter, withGrid);
            QSqlQuery q(db());
            if (!run(q, rawSql + w.sql(), w.values, err))
                return false;
            take(q);
        }
        return true;
    }

    // Bands in the order of the plan, unknown ones ('') last.
    int bandRank(const QString &band)
    {
        static const char *const order[] = {"160m", "80m", "60m", "40m",   "30m",
                                            "20m",  "17m", "15m", "12m",   "10m",
                                            "6m",   "4m",  "2m",  "1.25m", "70cm"};
        for (int i = 0; i < 15; ++i) {
            if (band == QLatin1String(order[i]))
                return i;
        }
        if (band.isEmpty())
            return 1000;
        int &rank = otherBands[band];
        if (rank == 0)
            rank = 100 + int(otherBands.size());
        return rank;
    }

    QString bandName(int rank)
    {
        static const char *const order[] = {"160m", "80m", "60m", "40m",   "30m",
                                            "20m",  "17m", "15m", "12m",   "10m",
                                            "6m",   "4m",  "2m",  "1.25m", "70cm"};
        if (rank < 15)
            return QLatin1String(order[rank]);
        for (auto it = otherBands.cbegin(); it != otherBands.cend(); ++it) {
            if (it.value() == rank)
                return it.key();
        }
        return QString();
    }

    const DbSpec dbSpec;
    const Access access;
    const QString name;
    bool broken = false;
    bool inTransaction = false;
    // PostgreSQL: whether the connection has its statements.
    bool pgInsertReady = false;
    bool pgSummaryReady = false;
    std::vector<PgBinaryArray> pgCols;   // their room kept from batch to batch
    sqlite3_stmt *nativeInsert = nullptr;
    sqlite3_stmt *nativeSummary = nullptr;
    QHash<QString, int> otherBands;
};

}   // namespace

std::unique_ptr<Store> openSqlStore(const DbSpec &target, Access access, Error *err)
{
    *err = Error();
    auto store = std::make_unique<SqlStore>(target, access);
    if (!store->open(err))
        return nullptr;
    return store;
}

}   // namespace history

extern "C" __attribute__((visibility("default"))) history::Store *
darvHistoryOpenStore(int apiVersion, const history::DbSpec *target, int access, history::Error *err)
{
    if (apiVersion != kDarvHistoryApiVersion) {
        err->kind = history::Error::Kind::Refused;
        err->message = "the history module is of another darv-tool build";
        return nullptr;
    }
    return history::openSqlStore(*target, history::Access(access), err).release();
}
