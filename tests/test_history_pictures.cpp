// The history's pictures end to end: the built program on an import of the
// seeded week (tests/history/week/, one file per band): history hours on a
// real terminal (tmux) as a heatmap, in a pipe as the table; history map,
// map --square and call --plot in a pipe at 80 and 132 columns against
// golden files; history report's page and SVG files, well-formed, holding
// nothing that leaves the file; the bad command lines and files.
#include "support/runner.h"
#include "support/tmux.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kWeek[][2] = {
    {"80m", "3578"}, {"40m", "7078"}, {"20m", "14078"}, {"15m", "21078"}, {"10m", "28078"},
};

QString weekFile(const char *band)
{
    return QStringLiteral(DARV_TESTS_DIR "/history/week/") + QLatin1String(band)
         + QLatin1String(".jsonl");
}

QByteArray golden(const QString &name)
{
    return readFile(QStringLiteral(DARV_TESTS_DIR "/golden/pictures/") + name);
}

// xmllint's complaints about a file; empty when it is well-formed.
QByteArray xmlProblems(const QString &path)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return "xmllint is not installed (scripts/deps.sh test)";
    QProcess p;
    p.start(xmllint, {QStringLiteral("--noout"), path});
    if (!p.waitForFinished(60000))
        return "xmllint did not finish";
    const QByteArray err = p.readAllStandardError();
    return p.exitCode() == 0 && err.isEmpty() ? QByteArray() : "xmllint: " + err;
}

// What in a page or picture would reach outside the file.
QString outsideReference(const QByteArray &doc)
{
    static const QRegularExpression
        outside(QStringLiteral(
                    "(src|href)\\s*=|url\\s*\\(|@import|<link|<img|<iframe|<object|<embed|<script"),
                QRegularExpression::CaseInsensitiveOption);
    return outside.match(QString::fromUtf8(doc)).captured();
}

}   // namespace

class TestHistoryPictures : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString db;

    QString path(const QString &name) const { return dir.filePath(name); }

    RunResult history(const QStringList &args, const QByteArray &columns = QByteArray())
    {
        if (columns.isEmpty())
            qunsetenv("COLUMNS");
        else
            qputenv("COLUMNS", columns);
        const RunResult r = runTool(QStringList{"history"} + args);
        qunsetenv("COLUMNS");
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        db = path("week.db");
        for (const auto &band : kWeek) {
            const RunResult r = history({"import", "--db", db, "--receiver", "home", "--grid",
                                         "JO62", "--dial", band[1], weekFile(band[0])});
            QVERIFY2(r.status == 0, r.err.constData());
        }
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plot as JSON")
            << QStringList{"call", "K1ABC", "--plot", "--json"}
            << QByteArray(
                   "history call: --plot: a picture has no JSON form (--json prints the receptions)\n");
        QTest::newRow("plot elsewhere") << QStringList{"hours", "--plot"}
                                        << QByteArray("history hours: unknown option: --plot\n");
        QTest::newRow("not a field")
            << QStringList{"map", "--square", "ZZ"}
            << QByteArray(
                   "history map: --square: not a field (two letters A-R, such as JO): 'ZZ'\n");
        QTest::newRow("a square, not a field")
            << QStringList{"map", "--square=JO62"}
            << QByteArray(
                   "history map: --square: not a field (two letters A-R, such as JO): 'JO62'\n");
        QTest::newRow("not a locator")
            << QStringList{"report", "--html", "r.html", "--locator", "JO6"}
            << QByteArray(
                   "history report: --locator: not a locator (4, 6 or 8 characters, as FN42, FN42ab or FN42ab12): 'JO6'\n");
        QTest::newRow("report nowhere")
            << QStringList{"report", "--since", "7d"}
            << QByteArray("history report: where to? --html FILE (or --svg DIR)\n");
        QTest::newRow("report as JSON")
            << QStringList{"report", "--html", "r.html", "--json"}
            << QByteArray(
                   "history report: --json: the report is a page (--html) and pictures (--svg)\n");
        QTest::newRow("empty file name")
            << QStringList{"report", "--html="}
            << QByteArray("history report: --html: an empty file name: ''\n");
        QTest::newRow("square of the report")
            << QStringList{"report", "--html", "r.html", "--square", "JO"}
            << QByteArray("history report: unknown option: --square\n");
        QTest::newRow("bad band")
            << QStringList{"map", "--band", "11m"}
            << QByteArray(
                   "history map: --band: not a band (160m 80m 60m 40m 30m 20m 17m 15m 12m 10m 6m 4m 2m 1.25m 70cm): '11m'\n");
    }
    // Refused with one line before the history is opened (it is not made).
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, line);
        const QString never = path("never.db");
        const RunResult r = history(QStringList{args.first(), "--db", never} + args.mid(1));
        QCOMPARE(r.err, line);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.status, 1);
        QVERIFY(!QFile::exists(never));
    }

    // The plain forms in a pipe, as wide as COLUMNS says.
    void pipeGolden_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("columns");
        QTest::addColumn<QString>("golden");
        QTest::newRow("map 80") << QStringList{"map"} << QByteArray("80") << "week-map-80.txt";
        QTest::newRow("map 132, 20m")
            << QStringList{"map", "--band", "20m"} << QByteArray("132") << "week-map-20m-132.txt";
        QTest::newRow("square, other locator")
            << QStringList{"map", "--square", "jo", "--locator", "JO31"} << QByteArray("80")
            << "week-square-jo31-80.txt";
        QTest::newRow("call --plot 80") << QStringList{"call", "K1ABC", "--plot"}
                                        << QByteArray("80") << "week-call-plot-80.txt";
        QTest::newRow("call --plot 132") << QStringList{"call", "K1ABC", "--plot", "--limit", "5"}
                                         << QByteArray("132") << "week-call-plot-132.txt";
        QTest::newRow("no COLUMNS: 80")
            << QStringList{"call", "K1ABC", "--plot"} << QByteArray() << "week-call-plot-80.txt";
        QTest::newRow("hours: the table")
            << QStringList{"hours"} << QByteArray("132") << "week-hours-table.txt";
    }
    void pipeGolden()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, columns);
        QFETCH(QString, golden);
        const RunResult r = history(QStringList{args.first(), "--db", db} + args.mid(1), columns);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QVERIFY(!r.out.contains('\x1b'));
        if (qEnvironmentVariableIntValue("DARV_UPDATE_GOLDEN")) {
            QFile f(QStringLiteral(DARV_TESTS_DIR "/golden/pictures/") + golden);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(r.out);
        }
        QCOMPARE(r.out, ::golden(golden));
    }

    // map --json: a line per field with a station, the own one marked.
    void mapJson()
    {
        const RunResult r = history({"map", "--db", db, "--json", "--square", "JO"});
        QCOMPARE(r.status, 0);
        QStringList squares;
        for (const QByteArray &line : r.out.trimmed().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            squares << o.value("square").toString() + (o.value("own").toBool() ? "*" : "") + "="
                           + QString::number(o.value("stations").toInt());
        }
        QCOMPARE(squares.join(' '), QStringLiteral("JO20=1 JO22=1 JO31=1 JO55=1 JO59=1 JO62*=1 "
                                                   "JO64=1 JO70=1 JO89=1"));
    }

    // On a terminal: the heatmap, in colour, or plain with NO_COLOR and on
    // a dumb terminal; fitting the terminal's width.
    void hoursOnATerminal_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<int>("cols");
        QTest::addColumn<bool>("colour");
        QTest::addColumn<QByteArray>("legend");
        QTest::newRow("colour, 80")
            << QStringList{} << 80 << true << QByteArray("Colours of distinct stations:");
        QTest::newRow("NO_COLOR, 132") << QStringList{"NO_COLOR=1"} << 132 << false
                                       << QByteArray("Numbers: distinct stations; . none");
        // Two blocks of 12 hours, too narrow for the counts: shades.
        QTest::newRow("dumb, 40") << QStringList{"TERM=dumb"} << 40 << false
                                  << QByteArray("Shades of distinct stations:");
    }
    void hoursOnATerminal()
    {
        if (!Tmux::available())
            QSKIP("tmux is not installed (scripts/deps.sh test)");
        QFETCH(QStringList, env);
        QFETCH(int, cols);
        QFETCH(bool, colour);
        QFETCH(QByteArray, legend);
        Tmux t;
        t.run({"history", "hours", "--db", db}, env, cols, 40);
        const QByteArray screen = t.screen();
        QVERIFY2(screen.contains("EXIT=0"), screen.constData());
        QVERIFY2(screen.contains("Distinct stations heard per UTC hour"), screen.constData());
        for (const QByteArray &line : screen.split('\n'))
            QVERIFY(QString::fromUtf8(line).size() <= cols);
        const QByteArray escapes = t.capture(true);
        // The 20 m row's cells on the ramp's colours, or none at all.
        QCOMPARE(escapes.contains("\x1b[48;5;"), colour);
        QVERIFY2(screen.contains(legend), screen.constData());
    }

    // The page and the pictures: written whole, well-formed, holding
    // nothing from outside; the page's table has a row per call heard.
    void report()
    {
        const QString html = path("out/report.html");
        QDir().mkpath(path("out"));
        const RunResult r = history(
            {"report", "--db", db, "--html", html, "--svg", path("out/svg"), "--since", "3650d"});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray());
        const QByteArray page = readFile(html);
        QVERIFY(page.startsWith("<!DOCTYPE html>"));
        QCOMPARE(outsideReference(page), QString());
        QByteArray problems = xmlProblems(html);
        QVERIFY2(problems.isEmpty(), problems.constData());
        const RunResult heard = history({"heard", "--db", db, "--json"});
        QCOMPARE(page.count("<tr><td class=\"t\">"), heard.out.count('\n'));
        QVERIFY(page.contains("<dt>Receivers</dt><dd>home</dd>"));
        QVERIFY(page.contains("<dt>Locator</dt><dd>JO62</dd>"));
        QVERIFY(page.contains("2027-01-01 00:20 to 2027-01-07 23:16 UTC (from "));
        const QStringList svgs =
            QDir(path("out/svg")).entryList({"*.svg"}, QDir::Files, QDir::Name);
        QCOMPARE(svgs.join(' '), QStringLiteral("azimuthal.svg fields.svg hours.svg snr.svg"));
        for (const QString &name : svgs) {
            problems = xmlProblems(path("out/svg/") + name);
            QVERIFY2(problems.isEmpty(), (name.toUtf8() + ": " + problems).constData());
            QCOMPARE(outsideReference(readFile(path("out/svg/") + name)), QString());
        }
        // The page to standard output, the same but for when it was made.
        const RunResult out = history({"report", "--db", db, "--html", "-", "--since", "3650d"});
        QCOMPARE(out.status, 0);
        static const QRegularExpression made(QStringLiteral("<dt>Made</dt><dd>[^<]*</dd>"));
        QCOMPARE(QString::fromUtf8(out.out).remove(made), QString::fromUtf8(page).remove(made));
    }

    // Where the page or the pictures cannot go: one line, status 1, and
    // what was there before is still there whole.
    void reportCannotWrite()
    {
        QVERIFY(writeFile(path("a-file"), "x", kOwnerOnly));
        RunResult r = history({"report", "--db", db, "--svg", path("a-file")});
        QCOMPARE(r.err,
                 "history report: --svg: cannot make the folder " + path("a-file").toUtf8() + "\n");
        QCOMPARE(r.status, 1);
        r = history({"report", "--db", db, "--html", path("no-such-folder/r.html")});
        QVERIFY2(r.err.startsWith("history report: cannot write "
                                  + path("no-such-folder/r.html").toUtf8() + ": "),
                 r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
        QCOMPARE(r.status, 1);
        r = history({"report", "--db", db, "--html", path("")});
        QVERIFY2(r.err.startsWith("history report: cannot write "), r.err.constData());
        QCOMPARE(r.status, 1);
        r = history({"report", "--db", path("not-there.db"), "--html", path("r.html")});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(!QFile::exists(path("r.html")));
    }

    // A FIFO (or a device) is written into, never replaced by a file of
    // the same name. The test holds a writer's end open itself, so that the
    // reader never waits for ever, whatever the run does.
    void reportIntoAFifo()
    {
        const QByteArray fifo = QFile::encodeName(path("page.fifo"));
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        const int keepOpen = ::open(fifo.constData(), O_RDWR);
        QVERIFY(keepOpen >= 0);
        QByteArray got;
        std::thread reader([&] {
            const int fd = ::open(fifo.constData(), O_RDONLY);
            char buf[65536];
            ssize_t n = 0;
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                got.append(buf, n);
            ::close(fd);
        });
        const RunResult r = history({"report", "--db", db, "--html", QFile::decodeName(fifo)});
        ::close(keepOpen);
        reader.join();
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QVERIFY(got.startsWith("<!DOCTYPE html>"));
        QVERIFY(got.endsWith("</html>\n"));
        QVERIFY(!QFileInfo(QFile::decodeName(fifo)).isFile());
    }

    // An empty selection is no error: the page says nothing was heard.
    void emptyReport()
    {
        const RunResult r = history({"report", "--db", db, "--html", "-", "--band", "160m"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains("<dd>nothing heard (band 160m)</dd>"));
        QVERIFY(r.out.contains("<p>No stations heard.</p>"));
        const RunResult map = history({"map", "--db", db, "--band", "160m"});
        QCOMPARE(map.status, 0);
        QCOMPARE(map.out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestHistoryPictures)
#include "test_history_pictures.moc"
