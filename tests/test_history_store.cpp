// The history's pieces in-process: the band plan, a decoded message as a
// row, the --db value, and the store on SQLite and on a PostgreSQL server
// of the test's own (support/pgserver.h), the two engines through the
// same cases.
#include "bandplan.h"
#include "events/heard_table.h"
#include "history/dbspec.h"
#include "history/row.h"
#include "history/store.h"
#include "jsonstring.h"
#include "locator.h"
#include "support/pgserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>

using history::Access;
using history::DbSpec;
using history::Error;
using history::Filter;
using history::Row;

namespace {

constexpr qint64 kHour = 3600 * 1000;
// 2026-12-21T00:00:00Z
constexpr qint64 kDay0 = 1797811200000;

Row makeRow(const QString &receiver, qint64 t, const QString &call, const QString &band, int snr,
            const QString &grid = QString(), const QString &text = QStringLiteral("CQ"))
{
    Row r;
    r.receiver = receiver;
    r.utcMs = t;
    r.call = call;
    r.band = band;
    r.snr = snr;
    r.offsetHz = 1500;
    r.grid = grid;
    if (!grid.isEmpty()) {
        r.km = 100;
        r.bearing = 45;
    }
    if (!band.isEmpty()) {
        r.dialKhz = bandplan::bandNamed(band)->lowKhz + 78;
        r.rfHz = *r.dialKhz * 1000 + r.offsetHz;
    }
    r.text = text;
    r.rawJson =
        QJsonDocument(QJsonObject{{"from", call}, {"body", text}}).toJson(QJsonDocument::Compact);
    return r;
}

bool wildMatch(QStringView pattern, QStringView call)
{
    if (pattern.isEmpty())
        return call.isEmpty();
    if (pattern[0] == u'*')
        return wildMatch(pattern.mid(1), call)
            || (!call.isEmpty() && wildMatch(pattern, call.mid(1)));
    if (call.isEmpty())
        return false;
    if (pattern[0] != u'?' && pattern[0].toUpper() != call[0].toUpper())
        return false;
    return wildMatch(pattern.mid(1), call.mid(1));
}

bool selected(const Row &r, const Filter &f)
{
    return (!f.fromMs || r.utcMs >= *f.fromMs) && (!f.toMs || r.utcMs < *f.toMs)
        && (f.band.isEmpty() || r.band == f.band)
        && (f.receiver.isEmpty() || r.receiver == f.receiver)
        && (f.callPattern.isEmpty() || wildMatch(f.callPattern, r.call));
}

// The receptions `f` selects (one per call and band with `best`), in *out.
bool collect(history::Store &store, const Filter &f, bool best, std::vector<Row> *out, Error *err)
{
    out->clear();
    return store.receptions(
        f, best,
        [out](const Row &r) {
        out->push_back(r);
        return true;
        },
        err);
}

}   // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    PgServer pg;
    bool pgUp = false;
    QString pgWhy;
    int dbs = 0;

    // A new, empty database of the row's engine.
    bool freshSpec(DbSpec *target)
    {
        const QByteArray engine = QTest::currentDataTag();
        QByteArray why;
        ++dbs;
        if (engine == "postgresql") {
            if (!pgUp)
                return false;
            const QString name = QStringLiteral("t%1").arg(dbs);
            QString e;
            if (!pg.createDatabase(name, &e))
                qFatal("%s", qPrintable(e));
            return history::parseDbSpec(pg.url(name), target, &why);
        }
        return history::parseDbSpec(dir.filePath(QStringLiteral("h%1.db").arg(dbs)), target, &why);
    }

    void engines()
    {
        QTest::addColumn<int>("unused");
        QTest::newRow("sqlite") << 0;
        QTest::newRow("postgresql") << 0;
    }

#define FRESH_STORE(target, store)                                                                 \
    DbSpec target;                                                                                 \
    if (!freshSpec(&target))                                                                       \
        QSKIP(qPrintable("no PostgreSQL server: " + pgWhy));                                       \
    Error store##Err;                                                                              \
    std::unique_ptr<history::Store> store = history::openSqlStore(target, Access::Write,           \
                                                                  &store##Err);                    \
    QVERIFY2(store, store##Err.message.constData())

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        pgUp = pg.start(&pgWhy);
        if (!pgUp && !PgServer::binDir().isEmpty())
            QFAIL(qPrintable("PostgreSQL is installed but did not start: " + pgWhy));
    }

    void bandPlan_data()
    {
        QTest::addColumn<double>("khz");
        QTest::addColumn<QString>("band");
        QTest::newRow("below 160m") << 1799.9 << "";
        QTest::newRow("160m low edge") << 1800.0 << "160m";
        QTest::newRow("160m high edge") << 2000.0 << "160m";
        QTest::newRow("80m") << 3578.0 << "80m";
        QTest::newRow("60m") << 5357.0 << "60m";
        QTest::newRow("between 60m and 40m") << 6000.0 << "";
        QTest::newRow("40m") << 7078.0 << "40m";
        QTest::newRow("30m") << 10130.0 << "30m";
        QTest::newRow("20m") << 14078.0 << "20m";
        QTest::newRow("just above 20m") << 14350.001 << "";
        QTest::newRow("17m") << 18104.0 << "17m";
        QTest::newRow("15m") << 21078.0 << "15m";
        QTest::newRow("12m") << 24922.0 << "12m";
        QTest::newRow("10m") << 28078.0 << "10m";
        QTest::newRow("6m") << 50318.0 << "6m";
        QTest::newRow("4m") << 70100.0 << "4m";
        QTest::newRow("2m") << 144174.0 << "2m";
        QTest::newRow("1.25m") << 223000.0 << "1.25m";
        QTest::newRow("70cm") << 432100.0 << "70cm";
        QTest::newRow("above 70cm") << 450000.5 << "";
        QTest::newRow("zero") << 0.0 << "";
        QTest::newRow("negative") << -14078.0 << "";
        QTest::newRow("NaN") << std::nan("") << "";
    }

    void bandPlan()
    {
        QFETCH(double, khz);
        QFETCH(QString, band);
        const char *got = bandplan::bandOfKhz(khz);
        QCOMPARE(got ? QString::fromLatin1(got) : QString(), band);
        if (!band.isEmpty()) {
            QCOMPARE(QString::fromLatin1(bandplan::bandNamed(band.toUpper())->name), band);
        }
    }

    void bandNames()
    {
        QVERIFY(!bandplan::bandNamed(u"21m"));
        QVERIFY(!bandplan::bandNamed(u""));
        QVERIFY(bandplan::bandIndex(u"160m") < bandplan::bandIndex(u"70cm"));
    }

    void rowFromMessage_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("dial");   // NaN: no dial
        QTest::addColumn<QString>("ownGrid");
        QTest::addColumn<bool>("isRow");
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("band");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<bool>("hasKm");
        QTest::addColumn<QString>("submode");
        QTest::addColumn<QString>("text");
        const double none = std::nan("");
        QTest::newRow("full") << QByteArray(
            R"({"from":"W4ABC","to":"K1XYZ","utc_iso":"2026-12-21T03:57:54Z",)"
            R"("time":"03:57:54","freq_hz":1520,"snr_db":-7,"grid":"fn42ab",)"
            R"("body":"HELLO","submode":1})")
                              << 14078.0 << "DM79" << true << "2026-12-21T03:57:54Z"
                              << "20m"
                              << "FN42ab" << true << "fast"
                              << "HELLO";
        QTest::newRow("grid from the last word, no dial")
            << QByteArray(R"({"from":"W4ABC","utc_iso":"2026-12-21T03:57:54+01:00",)"
                          R"("raw":"CQ CQ DE W4ABC EM73","submode_name":"turbo"})")
            << none << "DM79" << true << "2026-12-21T02:57:54Z"
            << ""
            << "EM73" << true << "turbo"
            << "CQ CQ DE W4ABC EM73";
        QTest::newRow("RR73 is no locator, no own grid")
            << QByteArray(
                   R"({"from":"W4ABC","utc_iso":"2026-12-21T03:57:54Z","body":"K1XYZ RR73"})")
            << 7074.0 << "" << true << "2026-12-21T03:57:54Z"
            << "40m"
            << "" << false << ""
            << "K1XYZ RR73";
        QTest::newRow("a grid but no own locator")
            << QByteArray(R"({"from":"W4ABC","utc_iso":"2026-12-21T03:57:54Z","grid":"EM73"})")
            << 5000.0 << "XX99" << true << "2026-12-21T03:57:54Z"
            << ""
            << "EM73" << false << ""
            << "";
        QTest::newRow("no sender")
            << QByteArray(R"({"to":"W4ABC","body":"HI"})") << 14078.0 << "" << false << ""
            << ""
            << "" << false << ""
            << "";
        QTest::newRow("sender not a string")
            << QByteArray(R"({"from":7,"body":"HI"})") << 14078.0 << "" << false << ""
            << ""
            << "" << false << ""
            << "";
    }

    void rowFromMessage()
    {
        QFETCH(QByteArray, json);
        QFETCH(double, dial);
        QFETCH(QString, ownGrid);
        QFETCH(bool, isRow);
        history::Context ctx;
        ctx.receiver = QStringLiteral("home");
        if (!std::isnan(dial))
            ctx.dialKhz = dial;
        ctx.ownGrid = ownGrid;
        ctx.nowMs = kDay0 + 5 * kHour;
        const QJsonObject msg = QJsonDocument::fromJson(json).object();
        const std::optional<Row> row = history::rowFromMessage(msg, ctx);
        QCOMPARE(row.has_value(), isRow);
        if (!row)
            return;
        QFETCH(QString, utc);
        QFETCH(QString, band);
        QFETCH(QString, grid);
        QFETCH(bool, hasKm);
        QFETCH(QString, submode);
        QFETCH(QString, text);
        QCOMPARE(row->receiver, QStringLiteral("home"));
        QCOMPARE(QString::fromLatin1(heard::isoUtc(row->utcMs)), utc);
        QCOMPARE(row->band, band);
        QCOMPARE(row->dialKhz.has_value(), !std::isnan(dial));
        QCOMPARE(row->rfHz.has_value(), !std::isnan(dial));
        if (row->rfHz)
            QCOMPARE(*row->rfHz, std::round(dial * 1000 + msg.value("freq_hz").toDouble()));
        QCOMPARE(row->grid, grid);
        QCOMPARE(row->km.has_value(), hasKm);
        QCOMPARE(row->bearing.has_value(), hasKm);
        if (hasKm) {
            const double km = locator::distanceKm(*locator::centre(ownGrid),
                                                  *locator::centre(grid));
            QCOMPARE(*row->km, std::round(km * 10) / 10);
        }
        QCOMPARE(row->submode, submode);
        QCOMPARE(row->text, text);
        QCOMPARE(row->rawJson, QJsonDocument(msg).toJson(QJsonDocument::Compact));
    }

    // The row's compact text of the message is written by the tool's own
    // writer: byte for byte what the framework's makes, for values of
    // every kind (numbers held as integers and as doubles, at the edges of
    // both; texts with controls, quotes, non-ASCII and lone surrogates;
    // nesting), over tables and seeded random objects.
    void compactJsonAsTheFrameworkWrites()
    {
        const auto same = [](const QJsonObject &o) {
            QByteArray mine;
            appendCompactJson(mine, o);
            return mine == QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        const QList<QByteArray> texts = {
            "{}",
            "{\"a\":[],\"b\":{},\"c\":[[],{}],\"d\":null,\"e\":true,\"f\":false}",
            "{\"n\":[0,-0,1,-1,0.1,-0.5,1e21,1e-7,123456789012,9007199254740993,1.5e300,2.5e-300]}",
            "{\"big\":[9223372036854775807,-9223372036854775808,18446744073709551616,1e15,1e16]}",
            "{\"s\":\"q\\\"b\\\\s\\n\\r\\t\\b\\f\\u0001\\u001f\\u007f\\u0080\\u009f\\u00e9\\u20ac\\ud83d\\ude00\"}",
            "{\"lone\":[\"\\ud800\",\"\\udfff\",\"a\\ud800b\"],\"k\\u0001\\\"\":1}",
            "{\"deep\":{\"a\":{\"b\":[1,[2,[3,{\"c\":\"d\"}]]]}}}",
        };
        for (const QByteArray &t : texts) {
            QJsonParseError e;
            const QJsonObject o = QJsonDocument::fromJson(t, &e).object();
            QVERIFY2(e.error == QJsonParseError::NoError, t.constData());
            QVERIFY2(same(o), t.constData());
        }
        // Doubles made in code, not parsed: whole ones among them.
        QVERIFY(same(QJsonObject{{"a", 7074.0},
                                 {"b", 1e15},
                                 {"c", -0.0},
                                 {"d", 14079234.5},
                                 {"e", qint64(1) << 60},
                                 {"f", std::nan("")},
                                 {"g", 1e300 * 1e10},
                                 {"h", 1.0 / 3}}));
        std::mt19937 rng(20270103);
        const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        std::function<QJsonValue(int)> value = [&](int depth) -> QJsonValue {
            switch (pick(depth > 2 ? 5 : 7)) {
            case 0:
                return QJsonValue::Null;
            case 1:
                return pick(2) == 0;
            case 2:
                return double(qint64(rng()) - qint64(rng())) / (pick(3) == 0 ? 1 : 1 << pick(30));
            case 3:
                return qint64(rng()) << pick(32);
            case 4: {
                QString s;
                for (int i = pick(12); i > 0; --i)
                    s += QChar(char16_t(pick(4) == 0 ? rng() % 0x10000 : rng() % 0x100));
                return s;
            }
            case 5: {
                QJsonArray a;
                for (int i = pick(4); i > 0; --i)
                    a.append(value(depth + 1));
                return a;
            }
            default: {
                QJsonObject o;
                for (int i = pick(5); i > 0; --i)
                    o.insert(QString::number(rng() % 1000, 36), value(depth + 1));
                return o;
            }
            }
        };
        for (int i = 0; i < 3000; ++i) {
            QJsonObject o;
            for (int k = pick(8); k > 0; --k)
                o.insert(QString::number(rng() % 5000, 36), value(0));
            QVERIFY2(same(o), QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        }
    }

    void rowTimeWithoutUtcIso()
    {
        history::Context ctx;
        ctx.nowMs = kDay0 + 5 * kHour;
        // "time" on the day of arrival, or on the day before when it would lie ahead.
        auto at = [&](const char *time) {
            return history::rowFromMessage(QJsonObject{{"from", "W4ABC"}, {"time", time}}, ctx)
                ->utcMs;
        };
        QCOMPARE(at("04:30:00"), kDay0 + 4 * kHour + 30 * 60000);
        QCOMPARE(at("23:00:00"), kDay0 - kHour);
        QCOMPARE(history::rowFromMessage(QJsonObject{{"from", "W4ABC"}}, ctx)->utcMs, ctx.nowMs);
    }

    void messageOfLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("from");   // empty: no message
        QTest::newRow("stream --json") << QByteArray(R"({"from":"W4ABC","body":"HI"})") << "W4ABC";
        QTest::newRow("monitor --json")
            << QByteArray(R"({"type":"event","event":"message.decoded","data":{"from":"K1X"}})")
            << "K1X";
        QTest::newRow("monitor --json, another event")
            << QByteArray(R"({"type":"event","event":"status","data":{"from":"K1X"}})") << "";
        QTest::newRow("a frame") << QByteArray(R"({"frame_type":1,"assembled_text":"HEL"})") << "";
        QTest::newRow("not JSON") << QByteArray("[12:00:00] +1500Hz  SNR+3  RX  W4ABC  HI") << "";
        QTest::newRow("an array") << QByteArray("[1,2]") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }

    void messageOfLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, from);
        const std::optional<QJsonObject> msg = history::messageOfLine(line);
        if (from.isEmpty()) {
            QVERIFY(!msg || msg->value("from").toString().isEmpty());
        } else {
            QVERIFY(msg);
            QCOMPARE(msg->value("from").toString(), from);
        }
    }

    void dbSpec_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");   // empty: refused
        QTest::addColumn<QString>("why");     // a part of the refusal
        QTest::newRow("file") << "/tmp/x.db"
                              << "/tmp/x.db"
                              << "";
        QTest::newRow("server") << "postgresql://op@127.0.0.1:5433/club"
                                << "postgresql://op@127.0.0.1:5433/club"
                                << "";
        QTest::newRow("short scheme, no user, no port") << "postgres://localhost/club"
                                                        << "postgresql://localhost/club"
                                                        << "";
        QTest::newRow("IPv6") << "postgresql://[::1]:5432/club"
                              << "postgresql://[::1]:5432/club"
                              << "";
        QTest::newRow("socket folder") << "postgresql://%2Frun%2Fpg/club"
                                       << "postgresql://%2Frun%2Fpg/club"
                                       << "";
        QTest::newRow("password") << "postgresql://op:secret@127.0.0.1/club"
                                  << ""
                                  << "never goes on the command line";
        QTest::newRow("no database") << "postgresql://127.0.0.1"
                                     << ""
                                     << "names its database";
        QTest::newRow("empty database") << "postgresql://127.0.0.1/"
                                        << ""
                                        << "names its database";
        QTest::newRow("parameters") << "postgresql://127.0.0.1/club?sslmode=disable"
                                    << ""
                                    << "nothing after the database name";
        QTest::newRow("bad port") << "postgresql://127.0.0.1:99999/club"
                                  << ""
                                  << "port";
        QTest::newRow("another scheme") << "mysql://127.0.0.1/club"
                                        << ""
                                        << "a database is a file";
    }

    void dbSpec()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QFETCH(QString, why);
        DbSpec target;
        QByteArray error;
        const bool ok = history::parseDbSpec(value, &target, &error);
        QCOMPARE(ok, !shown.isEmpty());
        if (ok)
            QCOMPARE(QString::fromUtf8(target.shown()), shown);
        else
            QVERIFY2(error.contains(why.toUtf8()), error.constData());
        QVERIFY(!error.contains("secret"));
    }

    void defaultPath()
    {
        const QByteArray before = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        QCOMPARE(history::defaultHistoryPath(), dir.filePath("data/darv-tool/history.db"));
        for (const char *unusable : {"", "relative/data"}) {
            qputenv("XDG_DATA_HOME", unusable);
            QCOMPARE(history::defaultHistoryPath(),
                     QDir::homePath() + "/.local/share/darv-tool/history.db");
        }
        // Made on first use: the folder 0700, the file 0600, in WAL.
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        DbSpec target;
        QByteArray why;
        QVERIFY(history::parseDbSpec(QString(), &target, &why));
        QVERIFY(target.defaultPath);
        Error err;
        QVERIFY2(history::openSqlStore(target, Access::Write, &err), err.message.constData());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(dir.filePath("data/darv-tool")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(target.path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
        QFile f(target.path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The header's read and write versions are 2 in WAL mode.
        const QByteArray head = f.read(20);
        QCOMPARE(int(head[18]), 2);
        qputenv("XDG_DATA_HOME", before);
    }

    void insertIsIdempotent_data()
    {
        engines();
    }
    void insertIsIdempotent()
    {
        FRESH_STORE(target, store);
        std::vector<Row> rows;
        for (int i = 0; i < 150; ++i)   // more than one statement's worth
            rows.push_back(makeRow("home", kDay0 + i * 1000, QStringLiteral("K%1AA").arg(i % 7),
                                   "20m", i % 30 - 20));
        rows.push_back(rows[3]);   // the same message twice in one batch
        Error err;
        QCOMPARE(store->insert(rows, &err), qint64(150));
        QVERIFY(!err);
        QCOMPARE(store->insert(rows, &err), qint64(0));
        // The same key under another receiver is another row.
        std::vector<Row> other = {rows[0]};
        other[0].receiver = "shack";
        QCOMPARE(store->insert(other, &err), qint64(1));
        std::vector<history::ReceiverStats> stats;
        QVERIFY(store->stats(&stats, &err));
        QCOMPARE(int(stats.size()), 2);
        QCOMPARE(stats[0].receiver, QStringLiteral("home"));
        QCOMPARE(stats[0].rows, qint64(150));
        QCOMPARE(stats[0].calls, qint64(7));
        QCOMPARE(stats[0].firstMs, kDay0);
        QCOMPARE(stats[0].lastMs, kDay0 + 149000);
        QCOMPARE(stats[1].rows, qint64(1));
        // A batch of old and new rows, each in turn: only the new ones go
        // in, are said to be new, and are counted by the summary.
        std::vector<Row> mixed;
        for (int i = 0; i < 100; ++i) {
            mixed.push_back(rows[std::size_t(i)]);
            mixed.push_back(makeRow("home", kDay0 + 3600000 + i * 1000, "N0NEW", "40m", i % 9));
        }
        std::vector<char> isNew;
        QCOMPARE(store->insert(mixed, &err, &isNew), qint64(100));
        QCOMPARE(int(isNew.size()), 200);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(int(isNew[std::size_t(i)]), i % 2);
        std::vector<history::HeardRow> heard;
        QVERIFY(store->heard(Filter(), &heard, &err));
        qint64 total = 0;
        for (const history::HeardRow &h : heard) {
            total += h.count;
            if (h.call == QLatin1String("N0NEW")) {
                QCOMPARE(h.count, qint64(100));
                QCOMPARE(h.bestSnr, std::optional<int>(8));
                QCOMPARE(h.bands, QStringList({"40m"}));
            }
        }
        QCOMPARE(total, qint64(251));
        store->insert(std::vector<Row>(mixed.begin(), mixed.begin() + 2), &err, &isNew);
        QCOMPARE(isNew, std::vector<char>({0, 0}));
        QVERIFY(store->stats(&stats, &err));
        QCOMPARE(stats[0].rows, qint64(250));
        // A second store on the same database sees it all.
        Error err2;
        auto reader = history::openSqlStore(target, Access::Read, &err2);
        QVERIFY2(reader, err2.message.constData());
        qint64 n = 0;
        QVERIFY(reader->receptions(
            Filter(), false, [&](const Row &) { return ++n, true; }, &err2));
        QCOMPARE(n, qint64(251));
    }

    // heard, hours and the best receptions against a plain reading of the
    // same rows, over ranges that start and end inside an hour and on one.
    void queriesAgreeWithTheRows_data()
    {
        engines();
    }
    void queriesAgreeWithTheRows()
    {
        FRESH_STORE(target, store);
        QRandomGenerator rng(29);
        const QStringList calls = {"W4ABC", "K1XYZ", "DL1AB", "JA1QQ", "VK2ZZ", "G4FOO"};
        const QStringList bands = {"40m", "20m", "", "10m"};
        const QStringList grids = {"", "FN42", "JO62qm", "PM95"};
        std::vector<Row> rows;
        qint64 t = kDay0 - 3 * kHour;
        for (int i = 0; i < 900; ++i) {
            t += 1 + rng.bounded(40 * 60 * 1000 / 10);   // distinct, a few to an hour
            rows.push_back(makeRow(i % 5 ? "home" : "shack", t, calls[rng.bounded(calls.size())],
                                   bands[rng.bounded(bands.size())], int(rng.bounded(40)) - 30,
                                   grids[rng.bounded(grids.size())]));
        }
        Error err;
        // In batches, as a recorder writes them.
        for (std::size_t at = 0; at < rows.size(); at += 100) {
            const std::vector<Row> batch(rows.begin() + std::ptrdiff_t(at),
                                         rows.begin()
                                             + std::ptrdiff_t(std::min(rows.size(), at + 100)));
            QVERIFY2(store->insert(batch, &err) == qint64(batch.size()), err.message.constData());
        }
        std::vector<Filter> filters(1);
        Filter f;
        f.fromMs = kDay0 + 17 * 60000;   // inside an hour
        filters.push_back(f);
        f.toMs = kDay0 + 5 * kHour + 1;
        filters.push_back(f);
        f.fromMs = kDay0;   // on the hour
        f.toMs = kDay0 + 3 * kHour;
        filters.push_back(f);
        f.fromMs = kDay0 + 10 * 60000;   // inside one hour
        f.toMs = kDay0 + 50 * 60000;
        filters.push_back(f);
        Filter g;
        g.band = "20m";
        g.receiver = "home";
        g.callPattern = "*1??";
        filters.push_back(g);
        g.callPattern = "w4abc";
        g.fromMs = kDay0 + 90 * 60000;
        filters.push_back(g);
        Filter n;
        n.callPattern = "NOBODY";
        filters.push_back(n);

        for (const Filter &filter : filters) {
            struct Expect {
                qint64 count = 0, first = 0, last = 0;
                std::optional<int> best;
                std::set<QString> bands;
                QString grid;
            };
            std::map<QString, Expect> want;
            std::set<std::tuple<int, QString, QString>> wantCells;
            for (const Row &r : rows) {
                if (!selected(r, filter))
                    continue;
                Expect &e = want[r.call];
                if (e.count == 0)
                    e.first = r.utcMs;
                ++e.count;
                e.last = r.utcMs;
                if (r.snr && (!e.best || *r.snr > *e.best))
                    e.best = r.snr;
                e.bands.insert(r.band);
                if (!r.grid.isEmpty())
                    e.grid = r.grid;
                wantCells.insert({int(r.utcMs / kHour % 24), r.band, r.call});
            }
            std::vector<history::HeardRow> got;
            QVERIFY2(store->heard(filter, &got, &err), err.message.constData());
            QCOMPARE(got.size(), want.size());
            for (const history::HeardRow &h : got) {
                const Expect &e = want.at(h.call);
                QCOMPARE(h.count, e.count);
                QCOMPARE(h.firstMs, e.first);
                QCOMPARE(h.lastMs, e.last);
                QCOMPARE(h.bestSnr, e.best);
                QCOMPARE(h.grid, e.grid);
                QCOMPARE(h.km.has_value(), !e.grid.isEmpty());
                QCOMPARE(std::set<QString>(h.bands.begin(), h.bands.end()), e.bands);
            }
            std::vector<history::HourCell> cells, all;
            QVERIFY2(store->hours(filter, &cells, &all, &err), err.message.constData());
            std::map<std::pair<int, QString>, qint64> wantCount;
            std::map<int, std::set<QString>> wantAll;
            for (const auto &[hour, band, call] : wantCells) {
                ++wantCount[{hour, band}];
                wantAll[hour].insert(call);
            }
            QCOMPARE(cells.size(), wantCount.size());
            for (const history::HourCell &c : cells)
                QCOMPARE(c.stations, wantCount.at({c.hour, c.band}));
            QCOMPARE(all.size(), wantAll.size());
            for (const history::HourCell &c : all)
                QCOMPARE(c.stations, qint64(wantAll.at(c.hour).size()));

            // --best: per call and band the best SNR, the earliest of equal ones.
            std::map<std::pair<QString, QString>, const Row *> best;
            for (const Row &r : rows) {
                if (!selected(r, filter))
                    continue;
                const Row *&b = best[{r.call, r.band}];
                if (!b || r.snr > b->snr)
                    b = &r;
            }
            std::vector<Row> bestGot;
            QVERIFY(collect(*store, filter, true, &bestGot, &err));
            QCOMPARE(bestGot.size(), best.size());
            for (const Row &r : bestGot) {
                const Row *b = best.at({r.call, r.band});
                QCOMPARE(r.utcMs, b->utcMs);
                QCOMPARE(r.snr, b->snr);
            }
        }
    }

    // Station text of every kind goes in and comes out as it was; the
    // schema is untouched.
    void hostileText_data()
    {
        engines();
    }
    void hostileText()
    {
        FRESH_STORE(target, store);
        const QString drop = QStringLiteral("'); DROP TABLE receptions; --");
        const QString nul = QStringLiteral("A") + QChar(0) + QStringLiteral("B");
        Row r = makeRow(drop, kDay0, "K1'X\"Y;", "20m", -3, "FN42", drop);
        r.to = QStringLiteral("W4;ABC\\'");
        r.submode = QStringLiteral("fast'--");
        Row n = makeRow("home", kDay0 + 1000, "K1NUL", "20m", 1, QString(), nul);
        n.rawJson = QJsonDocument(QJsonObject{{"from", "K1NUL"}, {"body", nul}})
                        .toJson(QJsonDocument::Compact);
        Row u = makeRow("home", kDay0 + 2000, "DL1ÄÖ", "", 2, QString(),
                        QStringLiteral("73 ünïcödé ✓ %_*?"));
        // A message with no text at all (a heartbeat's frame, say).
        Row e = makeRow("home", kDay0 + 3000, "K2NONE", "20m", 0, QString(), QString());
        // Every column's text with what a statement, an array literal or a
        // delimited file would read otherwise, and characters of every
        // length in UTF-8 and UTF-16; raw JSON that is not UTF-8.
        const QStringList texts = {
            QStringLiteral("tab\there, line\nbreak, cr\r\n"),
            QStringLiteral("back\\slash \\N \\. \\\\ \\t \\x41 \\101"),
            QStringLiteral("{\"a\",NULL,\"b\\\\\"} ,{} \"quoted\" $1 ::text"),
            QStringLiteral("NULL"),
            QStringLiteral(
                "\u00e9\u00fc \u2713\u20ac \U0001d11e\U0001f600 \u0001\u007f\u0080\u07ff\u0800\ufffc"),
            QString(70000, u'x') + QStringLiteral("\u00fc"),
        };
        std::vector<Row> batch = {r, n, u, e};
        for (int i = 0; i < texts.size(); ++i) {
            const QString &t = texts[i];
            Row h = makeRow(t.left(100), kDay0 + 10000 + i, t.left(20) + QString::number(i), "20m",
                            i, QString(), t);
            h.to = t.left(30);
            h.submode = t.size() > 100 ? t.right(8) : t;
            h.rawJson = QJsonDocument(QJsonObject{{"from", h.call}, {"body", t}})
                            .toJson(QJsonDocument::Compact);
            if (i == 0)
                h.rawJson += "\xff\xc3(\xed\xa0\x80";   // not UTF-8: read as U+FFFD
            batch.push_back(h);
        }
        Error err;
        QCOMPARE(store->insert(batch, &err), qint64(batch.size()));
        std::vector<Row> back;
        QVERIFY(collect(*store, Filter(), false, &back, &err));
        QCOMPARE(back.size(), batch.size());
        for (std::size_t i = 4; i < batch.size(); ++i) {
            const Row &w = batch[i];
            const Row &b = back[i];
            QCOMPARE(b.receiver, w.receiver);
            QCOMPARE(b.call, w.call);
            QCOMPARE(b.to, w.to);
            QCOMPARE(b.submode, w.submode);
            QCOMPARE(b.text, w.text);
            QCOMPARE(b.rawJson, QString::fromUtf8(w.rawJson).toUtf8());
            QCOMPARE(b.snr, w.snr);
            QCOMPARE(b.rfHz, w.rfHz);
        }
        // The same rows again with one new one: only that one is new, and
        // the summary counts it alone.
        batch.push_back(makeRow("home", kDay0 + 20000, "K3NEW", "20m", 5, QString(), drop));
        std::vector<char> isNew;
        QCOMPARE(store->insert(batch, &err, &isNew), qint64(1));
        std::vector<char> onlyLast(batch.size(), 0);
        onlyLast.back() = 1;
        QCOMPARE(isNew, onlyLast);
        std::vector<history::HeardRow> all;
        QVERIFY(store->heard(Filter(), &all, &err));
        QCOMPARE(all.size(), batch.size());
        qint64 counted = 0;
        for (const history::HeardRow &x : all)
            counted += x.count;
        QCOMPARE(counted, qint64(batch.size()));
        QVERIFY(collect(*store, Filter(), false, &back, &err));
        QCOMPARE(back.size(), batch.size());
        QCOMPARE(back[3].text, QString(""));
        QCOMPARE(back[0].receiver, drop);
        QCOMPARE(back[0].call, r.call);
        QCOMPARE(back[0].to, r.to);
        QCOMPARE(back[0].submode, r.submode);
        QCOMPARE(back[0].text, drop);
        QCOMPARE(back[1].text, QStringLiteral("A\uFFFDB"));   // NUL is stored as U+FFFD
        QCOMPARE(back[1].rawJson, n.rawJson);                 // the raw JSON keeps it, escaped
        QCOMPARE(back[2].call, u.call);
        QCOMPARE(back[2].text, u.text);
        // Lone surrogates (a JSON "\ud800" with no pair) are stored as '?'
        // by both engines; the characters after them stay.
        Row s = makeRow("home", kDay0 + 30000, QString(QChar(0xd83d)) + QStringLiteral("K4S"),
                        "20m", 1, QString(),
                        QString(QChar(0xd800)) + QStringLiteral("AB") + QChar(0xdc00)
                            + QStringLiteral("C\U0001f600") + QChar(0xd800));
        QCOMPARE(store->insert({s}, &err), qint64(1));
        QCOMPARE(store->insert({s}, &err), qint64(0));
        std::vector<Row> lone;
        Filter byCall;
        byCall.callPattern = QStringLiteral("?K4S");
        QVERIFY(collect(*store, byCall, false, &lone, &err));
        QCOMPARE(lone.size(), std::size_t(1));
        QCOMPARE(lone[0].call, QStringLiteral("?K4S"));
        QCOMPARE(lone[0].text, QStringLiteral("?AB?C\U0001f600?"));
        // Patterns and filters with the same text select, and inject nothing.
        Filter f;
        f.receiver = drop;
        f.callPattern = "K1'X\"Y;";
        std::vector<history::HeardRow> h;
        QVERIFY(store->heard(f, &h, &err));
        QCOMPARE(int(h.size()), 1);
        f = Filter();
        f.callPattern = "%";   // a LIKE wildcard is a plain character here
        QVERIFY(store->heard(f, &h, &err));
        QCOMPARE(int(h.size()), 0);
        std::vector<history::ReceiverStats> stats;
        QVERIFY(store->stats(&stats, &err));
        QCOMPARE(stats.size(), std::size_t(2 + texts.size()));
        // PostgreSQL's text is UTF-8, which has no lone surrogate (the
        // server refuses one, and with it the whole batch): each is
        // written as '?', as Qt writes UTF-8.
        if (target.engine == DbSpec::Engine::PostgreSQL) {
            const QString lone = QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b")
                               + QChar(0xdc00) + QChar(0xdbff);
            Row s = makeRow("home", kDay0 + 30000, "K4LONE", "20m", 1, QString(), lone);
            s.to = lone;
            QCOMPARE(store->insert({s}, &err), qint64(1));
            f = Filter();
            f.callPattern = "K4LONE";
            QVERIFY(collect(*store, f, false, &back, &err));
            QCOMPARE(int(back.size()), 1);
            QCOMPARE(back[0].text, QStringLiteral("a?b??"));
            QCOMPARE(back[0].to, QStringLiteral("a?b??"));
        }
    }

    void badFiles()
    {
        Error err;
        DbSpec target;
        QByteArray why;
        auto open = [&](const QString &path, Access access) {
            history::parseDbSpec(path, &target, &why);
            return history::openSqlStore(target, access, &err);
        };
        auto refused = [&](const char *part) {
            return err.kind == Error::Kind::Refused && err.message.contains(part)
                && !err.message.contains('\n');
        };
        const QString junk = dir.filePath("junk.db");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        QVERIFY(!open(junk, Access::Write));
        QVERIFY2(refused("not an SQLite database"), err.message.constData());
        QVERIFY(!open(junk, Access::Read));
        QVERIFY2(refused("not an SQLite database"), err.message.constData());

        QVERIFY(!open(dir.path(), Access::Write));
        QVERIFY2(refused("is a folder"), err.message.constData());

        QVERIFY(!open(dir.filePath("missing.db"), Access::Read));
        QVERIFY2(refused("no history there"), err.message.constData());
        QVERIFY(!QFile::exists(dir.filePath("missing.db")));
        QVERIFY(!open(dir.filePath("no/such/folder.db"), Access::Write));
        QVERIFY2(refused("cannot be made"), err.message.constData());

        // Read-only: refused for writing (root too), fine for reading.
        const QString ro = dir.filePath("ro.db");
        QVERIFY(open(ro, Access::Write));
        QFile::setPermissions(ro, QFile::ReadOwner);
        QVERIFY(!open(ro, Access::Write));
        QVERIFY2(refused("read-only"), err.message.constData());
        QVERIFY2(open(ro, Access::Read), err.message.constData());

        // Another program's SQLite file is left alone.
        const QString other = dir.filePath("other.db");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other");
            db.setDatabaseName(other);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("CREATE TABLE contacts (name TEXT)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("other");
        QVERIFY(!open(other, Access::Write));
        QVERIFY2(refused("not a darv-tool history"), err.message.constData());
    }

    void newerSchemaIsRefused_data()
    {
        engines();
    }
    void newerSchemaIsRefused()
    {
        FRESH_STORE(target, store);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(target.engine == DbSpec::Engine::SQLite
                                                            ? "QSQLITE"
                                                            : "QPSQL",
                                                        "bump");
            db.setDatabaseName(target.engine == DbSpec::Engine::SQLite ? target.path
                                                                       : target.dbname);
            db.setHostName(target.host);
            db.setPort(target.port);
            db.setUserName(target.user);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(
                "UPDATE darv_meta SET value = '7' WHERE name = 'schema_version'"));
            db.close();
        }
        QSqlDatabase::removeDatabase("bump");
        for (const Access access : {Access::Read, Access::Write}) {
            Error err;
            QVERIFY(!history::openSqlStore(target, access, &err));
            QCOMPARE(err.kind, Error::Kind::Refused);
            QVERIFY2(err.message.endsWith("the history's schema is version 7, newer than this"
                                          " darv-tool knows (1): use a newer darv-tool"),
                     err.message.constData());
        }
    }

    // The server going away is "try again", and the store carries on once
    // it is back.
    void serverGoneIsRetry()
    {
        if (!pgUp)
            QSKIP(qPrintable("no PostgreSQL server: " + pgWhy));
        QString e;
        QVERIFY2(pg.createDatabase("gone", &e), qPrintable(e));
        DbSpec target;
        QByteArray why;
        QVERIFY(history::parseDbSpec(pg.url("gone"), &target, &why));
        Error err;
        auto store = history::openSqlStore(target, Access::Write, &err);
        QVERIFY2(store, err.message.constData());
        QCOMPARE(store->insert({makeRow("home", kDay0, "W4ABC", "20m", 1)}, &err), qint64(1));
        QVERIFY(pg.stop("fast"));
        const std::vector<Row> batch = {makeRow("home", kDay0 + 1000, "W4ABC", "20m", 2)};
        QCOMPARE(store->insert(batch, &err), qint64(-1));
        QCOMPARE(err.kind, Error::Kind::Retry);
        QVERIFY(!history::openSqlStore(target, Access::Write, &err));
        QCOMPARE(err.kind, Error::Kind::Retry);
        QVERIFY2(pg.start(&e), qPrintable(e));
        QCOMPARE(store->insert(batch, &err), qint64(1));
        QCOMPARE(store->insert(batch, &err), qint64(0));
    }

    // The connection ended by the server in the middle of a batch, while
    // the insert or the summary's upsert waits for a lock that another
    // session holds: "try again", none of the batch written, and all of
    // it, summary and all, once it is tried again.
    void serverGoneMidBatch_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("in the insert") << "receptions";
        QTest::newRow("in the summary") << "heard_hours";
    }
    void serverGoneMidBatch()
    {
        if (!pgUp)
            QSKIP(qPrintable("no PostgreSQL server: " + pgWhy));
        QFETCH(QString, table);
        const QString name = "mid_" + table;
        QString e;
        QVERIFY2(pg.createDatabase(name, &e), qPrintable(e));
        DbSpec target;
        QByteArray why;
        QVERIFY(history::parseDbSpec(pg.url(name), &target, &why));
        Error err;
        auto store = history::openSqlStore(target, Access::Write, &err);
        QVERIFY2(store, err.message.constData());
        const Row first = makeRow("home", kDay0, "W4ABC", "20m", 1);
        QCOMPARE(store->insert({first}, &err), qint64(1));
        std::vector<Row> batch = {first};
        for (int i = 1; i <= 40; ++i)
            batch.push_back(makeRow("home", kDay0 + i * 1000, i % 2 ? "W4ABC" : "K1XYZ", "20m", i));

        const QString lockOf =
            QStringLiteral("FROM pg_locks WHERE relation = '%1'::regclass AND database ="
                           " (SELECT oid FROM pg_database WHERE datname = current_database())")
                .arg(table);
        QProcess locker;
        const QStringList command =
            pg.psqlCommand(name,
                           QStringLiteral(
                               "DO $$ DECLARE p int; BEGIN LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE;"
                               " FOR i IN 1..6000 LOOP SELECT pid INTO p %2 AND NOT granted;"
                               " EXIT WHEN p IS NOT NULL; PERFORM pg_sleep(0.01); END LOOP;"
                               " PERFORM pg_terminate_backend(p); END $$")
                               .arg(table, lockOf));
        locker.setProcessChannelMode(QProcess::MergedChannels);
        locker.start(command[0], command.mid(1));
        QVERIFY(locker.waitForStarted());
        QByteArray held;
        for (int i = 0; i < 3000 && held.trimmed() != "1"; ++i) {
            QVERIFY2(pg.psql(name, "SELECT count(*) " + lockOf + " AND granted", &held, &e),
                     qPrintable(e));
            if (held.trimmed() != "1")
                QTest::qWait(10);
        }
        QCOMPARE(held.trimmed(), QByteArray("1"));
        QCOMPARE(store->insert(batch, &err), qint64(-1));
        QCOMPARE(err.kind, Error::Kind::Retry);
        QVERIFY2(!err.message.contains('\n'), err.message.constData());
        QVERIFY(locker.waitForFinished(60000));
        QVERIFY2(locker.exitCode() == 0, locker.readAll().constData());

        std::vector<char> isNew;
        QCOMPARE(store->insert(batch, &err, &isNew), qint64(40));
        QCOMPARE(int(isNew[0]), 0);
        QCOMPARE(std::count(isNew.begin(), isNew.end(), 1), std::ptrdiff_t(40));
        std::vector<history::HeardRow> heard;
        QVERIFY(store->heard(Filter(), &heard, &err));
        std::map<QString, qint64> counts;
        for (const history::HeardRow &h : heard)
            counts[h.call] = h.count;
        QCOMPARE(counts, (std::map<QString, qint64>{{"W4ABC", 21}, {"K1XYZ", 20}}));
    }

    void cleanupTestCase()
    {
        pg.stop();
    }
};

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "test_history_store.moc"
