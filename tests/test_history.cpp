// darv-tool history end to end: the built program against files of its
// own import, in SQLite and in a PostgreSQL server of the test's own.
#include "support/pgserver.h"
#include "support/runner.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A stream --json file and a monitor --json file of one evening on 20 m,
// with lines that are no decoded message among them (tests/history/).
QString fixture(const char *name)
{
    return QStringLiteral(DARV_TESTS_DIR "/history/") + QLatin1String(name);
}

QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line).object();
    }
    return objects;
}

// The fields of each ADIF record, by name.
QList<QMap<QString, QString>> adifRecords(const QByteArray &adif)
{
    QList<QMap<QString, QString>> records;
    const qsizetype eoh = adif.indexOf("<EOH>");
    qsizetype at = eoh < 0 ? 0 : eoh + 5;
    QMap<QString, QString> rec;
    while ((at = adif.indexOf('<', at)) >= 0) {
        const qsizetype close = adif.indexOf('>', at);
        const QByteArray head = adif.mid(at + 1, close - at - 1);
        if (head.toUpper() == "EOR") {
            records << rec;
            rec.clear();
            at = close + 1;
            continue;
        }
        const QList<QByteArray> parts = head.split(':');
        const int len = parts.value(1).toInt();
        rec.insert(QString::fromLatin1(parts[0]), QString::fromLatin1(adif.mid(close + 1, len)));
        at = close + 1 + len;
    }
    return records;
}

}   // namespace

class TestHistory : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString stream, monitor;

    QString path(const QString &name) const { return dir.filePath(name); }

    RunResult history(const QStringList &args) { return runTool(QStringList{"history"} + args); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The default history of these runs is the test's own.
        qputenv("XDG_DATA_HOME", path("data").toUtf8());
        // Copies: an import reads the time of day of a file's last change.
        stream = path("rx.jsonl");
        monitor = path("monitor.jsonl");
        QVERIFY(QFile::copy(fixture("rx.jsonl"), stream));
        QVERIFY(QFile::copy(fixture("monitor.jsonl"), monitor));
    }

    void refusedBeforeOpening_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("no subcommand")
            << QStringList{}
            << QByteArray(
                   "history: expected one of heard, call, hours, export, import, stats, map, report\n");
        QTest::newRow("unknown subcommand")
            << QStringList{"who"}
            << QByteArray(
                   "history: unknown subcommand: who (heard, call, hours, export, import, stats, map or report)\n");
        QTest::newRow("bad duration")
            << QStringList{"heard", "--since", "7x"}
            << QByteArray("history heard: --since: not a duration (such as 90m, 24h, 7d): '7x'\n");
        QTest::newRow("zero duration")
            << QStringList{"hours", "--since=0h"}
            << QByteArray("history hours: --since: not a duration (such as 90m, 24h, 7d): '0h'\n");
        QTest::newRow("bad band")
            << QStringList{"heard", "--band", "21m"}
            << QByteArray(
                   "history heard: --band: not a band (160m 80m 60m 40m 30m 20m 17m 15m 12m 10m 6m 4m 2m 1.25m 70cm): '21m'\n");
        QTest::newRow("bad time")
            << QStringList{"export", "--csv", "--from", "2026-13-01"}
            << QByteArray(
                   "history export: --from: not an ISO 8601 time (such as 2026-12-21T18:00Z): '2026-13-01'\n");
        QTest::newRow("to before from")
            << QStringList{"heard", "--from", "2026-12-21", "--to", "2026-12-20"}
            << QByteArray("history heard: --to must come after --from\n");
        QTest::newRow("since and from")
            << QStringList{"heard", "--since", "1d", "--from", "2026-12-21"}
            << QByteArray("history heard: --since and --from do not go together\n");
        QTest::newRow("bad grid prefix")
            << QStringList{"heard", "--grid", "ZZ"}
            << QByteArray(
                   "history heard: --grid: not the start of a locator (such as FN, FN4, FN42ab): 'ZZ'\n");
        QTest::newRow("empty receiver")
            << QStringList{"heard", "--receiver="}
            << QByteArray("history heard: --receiver: an empty name: ''\n");
        QTest::newRow("bad sort")
            << QStringList{"heard", "--sort", "snr"}
            << QByteArray("history heard: --sort: not one of last, count, best, far: 'snr'\n");
        QTest::newRow("option of another subcommand")
            << QStringList{"stats", "--band", "20m"}
            << QByteArray("history stats: unknown option: --band\n");
        QTest::newRow("no call") << QStringList{"call"}
                                 << QByteArray("history call: which call? history call CALL\n");
        QTest::newRow("no format")
            << QStringList{"export"}
            << QByteArray("history export: which format? --adif, --csv or --json\n");
        QTest::newRow("no files") << QStringList{
            "import"} << QByteArray("history import: which files? history import FILE...\n");
        QTest::newRow("import: bad locator")
            << QStringList{"import", "--grid", "XX99", "f"}
            << QByteArray(
                   "history import: --grid: not a locator (4, 6 or 8 characters, as FN42, FN42ab or FN42ab12): 'XX99'\n");
        QTest::newRow("password in the URL")
            << QStringList{"stats", "--db", "postgresql://op:secret@127.0.0.1/club"}
            << QByteArray(
                   "history stats: --db: a password never goes on the command line: put it in ~/.pgpass (0600), PGPASSFILE, or a station profile's db_password_file\n");
        QTest::newRow("an empty --db")
            << QStringList{"stats", "--db="}
            << QByteArray(
                   "history stats: --db needs a database: a file, or postgresql://[USER@]HOST[:PORT]/DBNAME\n");
        QTest::newRow("import: a file not there")
            << QStringList{"import", "no-such-file"}
            << QByteArray("history import: cannot read no-such-file: No such file or directory\n");
    }

    void refusedBeforeOpening()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, line);
        const QString db = path("never.db");
        // The --db of the row, when it has one, comes later and wins.
        QStringList words = args;
        if (!words.isEmpty())
            words = QStringList{words.first(), "--db", db} + words.mid(1);
        const RunResult r = history(words);
        QCOMPARE(r.err, line);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.status, 1);
        QVERIFY(!QFile::exists(db));
    }

    // Import, import again, and every query of the result.
    void importAndQuery()
    {
        const QString db = path("evening.db");
        RunResult r = history({"import", "--db", db, "--grid", "FN42", "--dial", "14078",
                               "--receiver", "home", stream, monitor});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, (stream + ": 3 messages, 3 new, 2 other lines\n" + monitor
                         + ": 3 messages, 3 new, 1 other line\n")
                            .toUtf8());
        r = history({"import", "--db", db, "--grid", "FN42", "--dial", "14078", "--receiver",
                     "home", "--json", stream, monitor});
        QCOMPARE(r.status, 0);
        const QList<QJsonObject> again = jsonLines(r.out);
        QCOMPARE(again.size(), 2);
        for (const QJsonObject &o : again) {
            QCOMPARE(o.value("messages").toInt(), 3);
            QCOMPARE(o.value("new").toInt(), 0);
        }

        r = history({"stats", "--db", db});
        QCOMPARE(r.out,
                 QByteArray("RECEIVER  ROWS  CALLS  FIRST                 LAST\n"
                            "home      6     4      2026-12-21T03:57:54Z  2026-12-22T03:10:00Z\n"));

        r = history({"heard", "--db", db, "--sort", "far"});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(
            r.out,
            QByteArray(
                "CALL     GRID  KM     BRG  COUNT  BEST  BANDS  FIRST                 LAST\n"
                "JA1QQ    PM95  10822  336  1      -15   20m    2026-12-21T05:00:00Z  2026-12-21T05:00:00Z\n"
                "DL1AB    JO62  6043   48   2      +9    20m    2026-12-21T04:10:00Z  2026-12-22T03:10:00Z\n"
                "W4ABC    EM73  1580   235  2      +2    20m    2026-12-21T03:57:54Z  2026-12-21T04:59:59Z\n"
                "K1'X\"Y;  -     -      -    1      -1    20m    2026-12-21T05:30:00Z  2026-12-21T05:30:00Z\n"));

        // Filters together: since a time, on a band, by a pattern.
        r = history({"heard", "--db", db, "--json", "--from", "2026-12-21T04:00Z", "--call", "*1*",
                     "--band", "20M"});
        QList<QJsonObject> rows = jsonLines(r.out);
        QCOMPARE(rows.size(), 3);   // DL1AB, K1'X"Y; and JA1QQ, the latest first
        QCOMPARE(rows[0].value("call").toString(), QStringLiteral("DL1AB"));
        QCOMPARE(rows[0].value("count").toInt(), 2);
        QCOMPARE(rows[2].value("call").toString(), QStringLiteral("JA1QQ"));
        QCOMPARE(rows[0].value("bands").toArray(), QJsonArray{"20m"});

        r = history({"heard", "--db", db, "--band", "40m"});
        QCOMPARE(r.status, 0);   // nothing there: no error
        QCOMPARE(r.out, QByteArray());

        r = history({"call", "--db", db, "w4abc"});
        QCOMPARE(
            r.out,
            QByteArray(
                "TIME                  BAND  SNR  OFFSET  RECEIVER  TEXT\n"
                "2026-12-21T03:57:54Z  20m   -7   1520    home      HELLO\n"
                "2026-12-21T04:59:59Z  20m   +2   1500    home      '); DROP TABLE receptions; --\n"));

        // The golden "when does the band open" table.
        r = history({"hours", "--db", db});
        QByteArray hours = "UTC  20m  ALL\n";
        for (int h = 0; h < 24; ++h) {
            const char *n = h == 3 ? "2" : h == 4 ? "2" : h == 5 ? "2" : ".";
            hours += QString::asprintf("%02d  %3s  %3s\n", h, n, n).toLatin1();
        }
        QCOMPARE(r.out, hours);

        r = history({"stats", "--db", db, "--json"});
        QCOMPARE(jsonLines(r.out).value(0).value("rows").toInt(), 6);

        // A full disk on standard output: one line, status 1.
        if (QFile::exists(QStringLiteral("/dev/full"))) {
            ToolProcess p;
            p.proc.setStandardOutputFile(QStringLiteral("/dev/full"));
            p.start({"history", "heard", "--db", db});
            r = p.finish();
            QCOMPARE(r.status, 1);
            QCOMPARE(r.err,
                     QByteArray("darv-tool: cannot write output: No space left on device\n"));
        }
    }

    // Every field of the ADIF export is the field of the JSON export.
    void adifReimportsFieldForField()
    {
        const QString db = path("adif.db");
        QCOMPARE(history({"import", "--db", db, "--grid", "FN42ab", "--dial", "7074.5",
                          "--receiver", "shack", stream, monitor})
                     .status,
                 0);
        const RunResult adif = history({"export", "--db", db, "--adif"});
        const RunResult json = history({"export", "--db", db, "--json"});
        QCOMPARE(adif.status, 0);
        const QList<QMap<QString, QString>> records = adifRecords(adif.out);
        const QList<QJsonObject> rows = jsonLines(json.out);
        QCOMPARE(records.size(), 6);
        QCOMPARE(rows.size(), 6);
        for (int i = 0; i < rows.size(); ++i) {
            const QMap<QString, QString> &a = records[i];
            const QJsonObject &j = rows[i];
            QCOMPARE(a.value("SWL"), QStringLiteral("Y"));
            QCOMPARE(a.value("MODE"), QStringLiteral("MFSK"));
            QCOMPARE(a.value("CALL"), j.value("call").toString());
            const QString t = j.value("time").toString();   // 2026-12-21T03:57:54Z
            QCOMPARE(a.value("QSO_DATE"), t.left(10).remove('-'));
            QCOMPARE(a.value("TIME_ON"), t.mid(11, 8).remove(':'));
            QCOMPARE(a.value("BAND"), j.value("band").toString());
            QCOMPARE(a.value("FREQ").toDouble() * 1e6, j.value("rf_hz").toDouble());
            QCOMPARE(a.value("RST_RCVD").toInt(), j.value("snr").toInt());
            QCOMPARE(a.value("GRIDSQUARE"), j.value("grid").toString());
            QCOMPARE(a.value("MY_GRIDSQUARE"), QStringLiteral("FN42ab"));
            QCOMPARE(a.value("DISTANCE").toDouble(), j.value("km").toDouble());
            QCOMPARE(a.value("APP_DARV_RECEIVER"), QStringLiteral("shack"));
            QCOMPARE(a.value("APP_DARV_TO"), j.value("to").toString());
            QCOMPARE(a.value("APP_DARV_SUBMODE"), j.value("submode").toString());
            QCOMPARE(a.value("APP_DARV_OFFSET_HZ").toDouble(), j.value("offset_hz").toDouble());
            QCOMPARE(a.value("APP_DARV_DIAL_KHZ").toDouble(), 7074.5);
            QCOMPARE(a.value("APP_DARV_BEARING").toDouble(), j.value("bearing").toDouble());
            QCOMPARE(a.value("APP_DARV_TEXT"), j.value("text").toString());
        }
        // --best: one per call and band, the best SNR.
        const QList<QMap<QString, QString>> best = adifRecords(
            history({"export", "--db", db, "--adif", "--best"}).out);
        QCOMPARE(best.size(), 4);
        QCOMPARE(best[0].value("CALL"), QStringLiteral("DL1AB"));
        QCOMPARE(best[0].value("RST_RCVD"), QStringLiteral("+09"));
    }

    void databaseFaults()
    {
        const QString junk = path("junk.db");
        QVERIFY(writeFile(junk, QByteArray(2048, 'x'), kOwnerOnly));
        RunResult r = history({"heard", "--db", junk});
        QCOMPARE(r.err, "history heard: " + junk.toUtf8() + ": not an SQLite database\n");
        QCOMPARE(r.status, 1);
        r = history({"import", "--db", junk, stream});
        QCOMPARE(r.err, "history import: " + junk.toUtf8() + ": not an SQLite database\n");
        r = history({"stats", "--db", dir.path()});
        QCOMPARE(r.err,
                 "history stats: " + dir.path().toUtf8() + ": is a folder, not a database file\n");
        r = history({"stats", "--db", path("typo.db")});
        QCOMPARE(r.status, 1);
        QVERIFY(!QFile::exists(path("typo.db")));
        // The default history before anything was recorded: an empty answer.
        r = history({"heard"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out + r.err, QByteArray());
        const QString ro = path("ro.db");
        QCOMPARE(history({"import", "--db", ro, stream}).status, 0);
        QVERIFY(QFile::setPermissions(ro, QFile::ReadOwner));
        r = history({"import", "--db", ro, monitor});
        QCOMPARE(r.err, "history import: " + ro.toUtf8()
                            + ": is read-only: the history cannot be written\n");
        QCOMPARE(r.status, 1);
        QCOMPARE(history({"stats", "--db", ro}).status, 0);
    }

    // A club: two receivers, one PostgreSQL database.
    void twoReceiversOnePostgres()
    {
        PgServer pg;
        QString why;
        if (PgServer::binDir().isEmpty())
            QSKIP("PostgreSQL is not installed");
        QVERIFY2(pg.start(&why), qPrintable(why));
        QVERIFY2(pg.createDatabase("club", &why), qPrintable(why));
        const QString url = pg.url("club");
        RunResult r = history(
            {"import", "--db", url, "--receiver", "north", "--dial", "14078", stream});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        r = history(
            {"import", "--db", url, "--receiver", "south", "--dial", "7078", monitor, stream});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.endsWith(": 3 messages, 3 new, 2 other lines\n"), r.out.constData());
        r = history({"stats", "--db", url, "--json"});
        const QList<QJsonObject> stats = jsonLines(r.out);
        QCOMPARE(stats.size(), 2);
        QCOMPARE(stats[0].value("receiver").toString(), QStringLiteral("north"));
        QCOMPARE(stats[0].value("rows").toInt(), 3);
        QCOMPARE(stats[1].value("rows").toInt(), 6);
        r = history({"heard", "--db", url, "--receiver", "south", "--band", "40m", "--json"});
        QCOMPARE(jsonLines(r.out).size(), 4);
        r = history({"call", "--db", url, "K1'X\"Y;"});
        QVERIFY2(r.out.contains("south     a;b 'c' \"d\""), r.out.constData());
        pg.stop();
        r = history({"stats", "--db", url});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("history stats: " + url.toUtf8() + ": "), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
    }

    // A club's database behind a password: a station profile's db and
    // db_password_file reach it; --db on the command line sets the
    // profile's password aside; a password file others can read, or a
    // wrong password, is refused with one line that never holds it.
    void profileDbWithPassword()
    {
        PgServer pg;
        QString why;
        if (PgServer::binDir().isEmpty())
            QSKIP("PostgreSQL is not installed");
        QVERIFY2(pg.start(&why), qPrintable(why));
        QVERIFY2(pg.createDatabase("club", &why), qPrintable(why));
        QByteArray out;
        QVERIFY2(pg.psql("club", "CREATE ROLE op LOGIN PASSWORD 'rosebud'", &out, &why),
                 qPrintable(why));
        QVERIFY2(pg.psql("club", "ALTER DATABASE club OWNER TO op", &out, &why), qPrintable(why));
        QVERIFY2(pg.psql("club", "SHOW hba_file", &out, &why), qPrintable(why));
        const QString hba = QString::fromUtf8(out.trimmed().split('\n').last().trimmed());
        QVERIFY2(writeFile(hba, "local all postgres trust\nlocal all op scram-sha-256\n",
                           kOwnerOnly | QFile::ReadGroup),
                 qPrintable(hba));
        QVERIFY2(pg.psql("club", "SELECT pg_reload_conf()", &out, &why), qPrintable(why));
        const QString url = pg.url("club").replace("postgres@", "op@");
        const QString pass = path("club.pass");
        const QString config = path("cfg/darv-tool/config");
        QVERIFY(QDir().mkpath(path("cfg/darv-tool")));
        QVERIFY(writeFile(config,
                          "default = club\n[station club]\nport = 1\ndb = " + url.toUtf8()
                              + "\ndb_password_file = " + pass.toUtf8() + "\n",
                          kOwnerOnly));
        auto run = [&](const QStringList &args) {
            ToolProcess t;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_CONFIG_HOME", path("cfg"));
            env.insert("PGPASSFILE", path("no-pgpass"));
            t.proc.setProcessEnvironment(env);
            t.start(QStringList{"history"} + args);
            return t.finish();
        };
        QVERIFY(writeFile(pass, "rosebud\n", kOwnerOnly));
        RunResult r = run({"import", "--receiver", "north", "--dial", "14078", stream});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, (stream + ": 3 messages, 3 new, 2 other lines\n").toUtf8());
        r = run({"stats", "--json"});
        QCOMPARE(r.status, 0);
        QCOMPARE(jsonLines(r.out).value(0).value("rows").toInt(), 3);
        // The command line's database gets no password from the profile.
        r = run({"stats", "--db", url});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("history stats: " + url.toUtf8() + ": "), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(writeFile(pass, "wrong-one\n", kOwnerOnly));
        r = run({"stats"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("password authentication failed"), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(!r.err.contains("wrong-one"));
        QVERIFY(QFile::setPermissions(pass, kOwnerOnly | QFile::ReadOther));
        r = run({"stats"});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, "darv-tool: " + pass.toUtf8()
                            + ": it holds a password, but the file's mode 0604 lets others read it;"
                              " it must be 0600 or stricter (chmod 600 "
                            + pass.toUtf8() + ")\n");
        pg.stop();
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
