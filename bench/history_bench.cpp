// The station history's store on its own (src/history/sqlstore.cpp, built
// here from the project's sources as the module darv-tool loads has it):
// the rows of a synthetic history, deterministic, as CSV for the bulk-load
// anchors (the sqlite3 shell's .import, psql's \copy) or straight into the
// store in batches of 1,000 (what record writes per transaction); and the
// query plans of `history heard` and `history call`.
//
//   history_bench csv N START_MS > rows.csv
//   history_bench insert DB N START_MS     (DB: a file or postgresql://...)
//   history_bench plan DB SINCE_MS CALL
//
// The rows: two receivers, 20,000 calls of which 400 are on the air in any
// hour, the receiver on one band for three hours, a row every 259.2 ms
// from START_MS (10M rows: 30 days). `insert` prints its rate and its RSS every 1M rows.

#include "history/store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A row every 259.2 ms: 10M rows span 30 days.
constexpr double kStepMs = 30.0 * 24 * 3600 * 1000 / 10e6;
constexpr int kCalls = 20000;
constexpr int kActive = 400;
constexpr int kBatch = 1000;

uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

QString callName(int n)
{
    static const char *const prefixes[] = {"K", "W", "N", "DL", "G", "F", "JA", "VK", "PY", "EA"};
    return QString::asprintf("%s%d%c%c%c", prefixes[n % 10], (n / 10) % 10, 'A' + (n / 100) % 26,
                             'A' + (n / 2600) % 26, 'A' + n % 7);
}

QString gridOf(int n)
{
    const uint64_t h = mix(uint64_t(n) * 7919);
    return QString::asprintf("%c%c%d%d", 'A' + int(h % 18), 'A' + int((h >> 8) % 18),
                             int((h >> 16) % 10), int((h >> 24) % 10));
}

struct Dial {
    double khz;
    const char *band;
};
const Dial kDials[] = {{3578, "80m"},  {7078, "40m"},  {10130, "30m"}, {14078, "20m"},
                       {18104, "17m"}, {21078, "15m"}, {24922, "12m"}, {28078, "10m"}};

history::Row rowAt(qint64 i, qint64 startMs)
{
    history::Row r;
    const uint64_t h = mix(uint64_t(i));
    const int receiver = int(i & 1);
    r.receiver = receiver ? QStringLiteral("shack") : QStringLiteral("home");
    r.utcMs = startMs + qint64(double(i) * kStepMs);
    const qint64 hour = r.utcMs / 3600000;
    const Dial &d = kDials[(hour / 3 + receiver * 3) % 8];
    r.dialKhz = d.khz;
    r.band = QLatin1String(d.band);
    r.offsetHz = double(300 + int(h % 2400));
    r.rfHz = d.khz * 1000 + r.offsetHz;
    r.snr = int((h >> 12) % 45) - 24;
    const int call = int((uint64_t(hour) * 211 + (h >> 20) % kActive) % kCalls);
    r.call = callName(call);
    r.submode = QStringLiteral("normal");
    r.grid = gridOf(call);
    r.myGrid = receiver ? QStringLiteral("JO62") : QStringLiteral("FN42");
    r.km = double(500 + int(mix(uint64_t(call)) % 15000));
    r.bearing = double(mix(uint64_t(call) + 1) % 360);
    r.text = "CQ " + r.call + ' ' + r.grid;
    r.rawJson =
        "{\"body\":\"CQ " + r.call.toUtf8() + ' ' + r.grid.toUtf8()
        + "\",\"freq_hz\":" + QByteArray::number(r.offsetHz) + ",\"from\":\"" + r.call.toUtf8()
        + "\",\"grid\":\"" + r.grid.toUtf8() + "\",\"snr_db\":" + QByteArray::number(*r.snr)
        + ",\"submode\":0,\"utc_iso\":\""
        + QDateTime::fromMSecsSinceEpoch(r.utcMs, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8()
        + "\"}";
    return r;
}

// A CSV field: quoted when it holds a quote or a comma; an empty field
// stands for NULL (psql's \copy reads it so).
void field(QByteArray &line, const QByteArray &v, bool last = false)
{
    if (v.contains('"') || v.contains(',')) {
        QByteArray q = v;
        q.replace("\"", "\"\"");
        line += '"' + q + '"';
    } else {
        line += v;
    }
    line += last ? '\n' : ',';
}

QByteArray num(const std::optional<double> &v)
{
    return v ? QByteArray::number(*v, 'g', 17) : QByteArray();
}

int csv(qint64 n, qint64 startMs)
{
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    QByteArray buf;
    for (qint64 i = 0; i < n; ++i) {
        const history::Row r = rowAt(i, startMs);
        field(buf, r.receiver.toUtf8());
        field(buf, QByteArray::number(r.utcMs));
        field(buf, num(r.dialKhz));
        field(buf, r.band.toUtf8());
        field(buf, QByteArray::number(r.offsetHz, 'g', 17));
        field(buf, num(r.rfHz));
        field(buf, QByteArray::number(*r.snr));
        field(buf, r.call.toUtf8());
        field(buf, QByteArray());
        field(buf, r.submode.toUtf8());
        field(buf, r.grid.toUtf8());
        field(buf, r.myGrid.toUtf8());
        field(buf, num(r.km));
        field(buf, num(r.bearing));
        field(buf, r.text.toUtf8());
        field(buf, r.rawJson, true);
        if (buf.size() > (1 << 20)) {
            out.write(buf);
            buf.clear();
        }
    }
    out.write(buf);
    return 0;
}

long rssKiB(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

bool openDb(const char *value, history::Access access, std::unique_ptr<history::Store> *store)
{
    history::DbSpec target;
    QByteArray why;
    if (!history::parseDbSpec(QString::fromLocal8Bit(value), &target, &why)) {
        std::fprintf(stderr, "history_bench: %s\n", why.constData());
        return false;
    }
    history::Error err;
    *store = history::openSqlStore(target, access, &err);
    if (!*store) {
        std::fprintf(stderr, "history_bench: %s\n", err.message.constData());
        return false;
    }
    return true;
}

int insert(const char *db, qint64 n, qint64 startMs)
{
    std::unique_ptr<history::Store> store;
    if (!openDb(db, history::Access::Write, &store))
        return 1;
    QElapsedTimer total, lap;
    total.start();
    lap.start();
    qint64 genNs = 0;
    std::vector<history::Row> batch;
    batch.reserve(kBatch);
    for (qint64 at = 0; at < n; at += kBatch) {
        QElapsedTimer g;
        g.start();
        batch.clear();
        for (qint64 i = at; i < std::min(n, at + kBatch); ++i)
            batch.push_back(rowAt(i, startMs));
        genNs += g.nsecsElapsed();
        history::Error err;
        if (store->insert(batch, &err) < 0) {
            std::fprintf(stderr, "history_bench: %s\n", err.message.constData());
            return 1;
        }
        const qint64 done = std::min(n, at + kBatch);
        if (done % 1000000 == 0 || done == n) {
            std::printf("rows=%lld rate=%.0f rss_kib=%ld\n", (long long)done,
                        1e9 * double(std::min<qint64>(1000000, done)) / double(lap.nsecsElapsed()),
                        rssKiB("VmRSS:"));
            std::fflush(stdout);
            lap.restart();
        }
    }
    const double s = double(total.nsecsElapsed() - genNs) / 1e9;
    std::printf("total rows=%lld seconds=%.2f store_rate=%.0f gen_seconds=%.2f"
                " hwm_kib=%ld\n",
                (long long)n, s, double(n) / s, double(genNs) / 1e9, rssKiB("VmHWM:"));
    return 0;
}

int plan(const char *db, qint64 sinceMs, const char *call)
{
    std::unique_ptr<history::Store> store;
    if (!openDb(db, history::Access::Read, &store))
        return 1;
    history::Error err;
    history::Filter heard;
    heard.fromMs = sinceMs;
    std::printf("history heard --since 7d:\n");
    for (const QString &l : store->plan(QStringLiteral("heard"), heard, &err))
        std::printf("  %s\n", qPrintable(l));
    history::Filter one;
    one.callPattern = QString::fromLocal8Bit(call);
    std::printf("history call %s:\n", call);
    for (const QString &l : store->plan(QStringLiteral("call"), one, &err))
        std::printf("  %s\n", qPrintable(l));
    if (err)
        std::fprintf(stderr, "history_bench: %s\n", err.message.constData());
    return err ? 1 : 0;
}

}   // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QByteArray what = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (what == "csv" && argc == 4)
        return csv(std::atoll(argv[2]), std::atoll(argv[3]));
    if (what == "insert" && argc == 5)
        return insert(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
    if (what == "plan" && argc == 5)
        return plan(argv[2], std::atoll(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: history_bench csv N START_MS | insert DB N START_MS"
                         " | plan DB SINCE_MS CALL\n");
    return 2;
}
