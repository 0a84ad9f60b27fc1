// history report's page in a real browser: headless Chromium, with no
// network (its proxy is a trap of the test's own on 127.0.0.1 that answers
// nothing and notes every request). The page loads with no request of its
// own and no console message; screenshots at a desktop's and a phone's
// width show its pictures; and in the azimuthal plot, the pixel where each
// call's bearing and distance put it has the colour of its band. Skipped
// when Chromium is not installed (scripts/deps.sh test installs it).
//
// Chromium is large and slow to start: the test runs it six times.
#include "history/draw.h"
#include "support/greatcircle.h"
#include "support/runner.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <map>

namespace {

const char *const kWeek[][2] = {
    {"80m", "3578"}, {"40m", "7078"}, {"20m", "14078"}, {"15m", "21078"}, {"10m", "28078"},
};

// The domains Chromium asks by itself (time, updates, sign-in, its search
// engine's preconnect), whatever the page holds: the trap notes them too, but
// they are not the page's. A host is one of them when it is the domain or
// ends in "." and the domain; which hosts a build asks varies with its
// profile and version (a fresh machine's asked www.google.com). Web fonts
// (fonts.googleapis.com, fonts.gstatic.com) are what a page would ask: those
// count as the page's.
const char *const kBrowserOwn[] = {"google.com", "googleapis.com", "gvt1.com", "gstatic.com"};

// A proxy that forwards nothing (every answer a 502): the first line of every request made
// through it ("GET http://host/path HTTP/1.1", "CONNECT host:443 ...").
class Trap : public QTcpServer {
public:
    Trap()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    buffered[s] += s->readAll();
                    const qsizetype eol = buffered[s].indexOf("\r\n");
                    if (eol >= 0) {
                        requests << QString::fromLatin1(buffered[s].left(eol));
                        buffered.remove(s);
                        // An answer, not a reset: a proxy that resets is
                        // given up for a direct connection.
                        s->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                                 "Connection: close\r\n\r\n");
                        s->disconnectFromHost();
                        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                    }
                });
            }
        });
    }
    // The requests not Chromium's own.
    QStringList pageRequests() const
    {
        QStringList out;
        for (const QString &r : requests) {
            static const QRegularExpression host(QStringLiteral("^\\S+ (?:https?://)?([^/:\\s]+)"));
            const QString h = host.match(r).captured(1);
            if (h.startsWith(QLatin1String("fonts."))
                || std::none_of(std::begin(kBrowserOwn), std::end(kBrowserOwn),
                                [&](const char *own) {
                const QLatin1String d(own);
                return h == d || h.endsWith(QLatin1Char('.') + d);
                   }))
                out << r;
        }
        return out;
    }
    QStringList requests;
    QHash<QTcpSocket *, QByteArray> buffered;
};

}   // namespace

class TestReportBrowser : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString chromium;
    QString db;
    Trap trap;

    QString path(const QString &name) const { return dir.filePath(name); }

    RunResult history(const QStringList &args) { return runTool(QStringList{"history"} + args); }

    // One Chromium run on `file`: its standard error; the event loop runs
    // meanwhile, so that the trap sees what it asks.
    QByteArray browse(const QString &file, const QStringList &what)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Its profile, caches and settings in the test's folder, nowhere
        // that other tests read (the suite's XDG_CONFIG_HOME is theirs).
        env.insert("HOME", path("home"));
        for (const char *xdg : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            env.insert(QLatin1String(xdg), path("home/") + QLatin1String(xdg));
        p.setProcessEnvironment(env);
        const QStringList args =
            QStringList{"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        "--no-default-browser-check", "--disable-extensions",
                        "--disable-background-networking", "--disable-component-update",
                        "--disable-sync", "--disable-domain-reliability", "--no-pings",
                        "--hide-scrollbars", "--force-device-scale-factor=1",
                        "--user-data-dir=" + path("profile"),
                        QStringLiteral("--proxy-server=127.0.0.1:%1").arg(trap.serverPort()),
                        "--proxy-bypass-list=<-loopback>", "--enable-logging=stderr", "--v=0",
                        // Every load, a failed one too, is over before the page is taken.
                        "--virtual-time-budget=5000"}
            + what + QStringList{QUrl::fromLocalFile(file).toString()};
        p.start(chromium, args);
        if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, 120000)) {
            p.kill();
            p.waitForFinished();
            return "chromium did not finish";
        }
        // Let the trap read what came in last.
        waitUntil([] { return false; }, 200);
        stdoutOfLast = p.readAllStandardOutput();
        return p.readAllStandardError();
    }
    QByteArray stdoutOfLast;

    // Chromium's lines about the page's console.
    static QByteArray consoleLines(const QByteArray &stderrText)
    {
        QByteArray out;
        for (const QByteArray &line : stderrText.split('\n')) {
            if (line.contains(":CONSOLE"))
                out += line + '\n';
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed (scripts/deps.sh test installs it)");
        QVERIFY(dir.isValid());
        QVERIFY(trap.listen(QHostAddress::LocalHost, 0));
        QDir().mkpath(path("home"));
        db = path("week.db");
        for (const auto &band : kWeek) {
            const RunResult r = history({"import", "--db", db, "--receiver", "home", "--grid",
                                         "JO62", "--dial", band[1],
                                         QStringLiteral(DARV_TESTS_DIR "/history/week/")
                                             + QLatin1String(band[0]) + ".jsonl"});
            QVERIFY2(r.status == 0, r.err.constData());
        }
        // Calls that are markup, heard far from everything else.
        QByteArray hostile;
        const char *const calls[][2] = {
            {"<img src=\"http://127.0.0.1:9/x.png\" onerror=\"alert(1)\">", "AA00"},
            {"\"><script>console.error('x')</script>", "RR99"},
            {"</svg><iframe src=\"http://127.0.0.1:9/\"></iframe>", "AR09"},
        };
        int n = 0;
        for (const auto &c : calls) {
            hostile += QJsonDocument(
                           QJsonObject{{"from", c[0]},
                                       {"grid", c[1]},
                                       {"snr_db", -5},
                                       {"freq_hz", 1000 + n},
                                       {"utc_iso", QStringLiteral("2027-01-03T12:0%1:00Z").arg(n)},
                                       {"body", QStringLiteral("CQ %1").arg(c[1])}})
                           .toJson(QJsonDocument::Compact)
                     + '\n';
            ++n;
        }
        QVERIFY(writeFile(path("hostile.jsonl"), hostile, kOwnerOnly));
        const RunResult r = history({"import", "--db", db, "--receiver", "home", "--grid", "JO62",
                                     "--dial", "14078", path("hostile.jsonl")});
        QVERIFY2(r.status == 0, r.err.constData());
        qputenv("SOURCE_DATE_EPOCH", "1799388000");
        const RunResult rep = history(
            {"report", "--db", db, "--html", path("report.html"), "--svg", path("svg")});
        qunsetenv("SOURCE_DATE_EPOCH");
        QVERIFY2(rep.status == 0, rep.err.constData());
    }

    // What the trap and the console lines show for a page that does reach
    // out and write to its console: the checks below mean something.
    void aPageThatReachesOut()
    {
        const QByteArray page = "<!DOCTYPE html><html><body><p>x</p>"
                                "<img src=\"http://127.0.0.1:"
                              + QByteArray::number(closedPort())
                              + "/x.png\"><script>console.error('boom')</script>"
                                "</body></html>";
        QVERIFY(writeFile(path("control.html"), page, kOwnerOnly));
        trap.requests.clear();
        const QByteArray err = browse(path("control.html"),
                                      {"--window-size=400,300",
                                       "--screenshot=" + path("control.png")});
        QVERIFY2(trap.pageRequests().join(QLatin1Char('\n')).contains("/x.png"),
                 qPrintable(trap.requests.join(QLatin1Char('\n')).left(3000) + consoleLines(err)
                            + (QFile::exists(path("control.png")) ? "png" : "no png")));
        QVERIFY2(consoleLines(err).contains("boom"), err.constData());
    }

    // The page: no request of its own, no console line, every station
    // text still text in the document the browser made of it.
    void pageLoadsAlone()
    {
        trap.requests.clear();
        const QByteArray err = browse(path("report.html"), {"--dump-dom"});
        const QByteArray dom = stdoutOfLast;
        QVERIFY2(dom.contains("<h1>Station history</h1>"), err.constData());
        QVERIFY2(trap.pageRequests().isEmpty(), qPrintable(trap.pageRequests().join('\n')));
        QVERIFY2(consoleLines(err).isEmpty(), consoleLines(err).constData());
        for (const char *element : {"<img", "<script", "<iframe", "<link"})
            QVERIFY2(!dom.contains(element), element);
        QVERIFY(dom.contains("&lt;img src=\"http://127.0.0.1:9/x.png\" onerror=\"alert(1)\"&gt;"));
        // Everything the page shows is in the page: 4 kinds of picture.
        QCOMPARE(dom.count("<svg"), 3 + 10);
    }

    // At a desktop's and at a phone's width: the pictures are drawn (the
    // ramp's and the band colours are on the screen).
    void screenshots_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("desktop") << 1280;
        QTest::newRow("phone") << 390;
    }
    void screenshots()
    {
        QFETCH(int, width);
        const QString png = path(QStringLiteral("page-%1.png").arg(width));
        trap.requests.clear();
        const QByteArray err = browse(path("report.html"),
                                      {QStringLiteral("--window-size=%1,2600").arg(width),
                                       "--screenshot=" + png});
        QVERIFY2(trap.pageRequests().isEmpty(), qPrintable(trap.pageRequests().join('\n')));
        QVERIFY2(consoleLines(err).isEmpty(), consoleLines(err).constData());
        const QImage shot(png);
        QVERIFY2(!shot.isNull(), err.constData());
        QCOMPARE(shot.width(), width);
        // Pixels of the ramp's top (the busiest hours), of 20 m's colour.
        int top = 0;
        int band20 = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                top += qRed(p) == 253 && qGreen(p) == 231 && qBlue(p) == 37;
                band20 += qRed(p) == 213 && qGreen(p) == 94 && qBlue(p) == 0;
            }
        }
        QVERIFY2(top > 50, qPrintable(QString::number(top)));
        QVERIFY2(band20 > 50, qPrintable(QString::number(band20)));
        if (qEnvironmentVariableIsSet("DARV_KEEP_SCREENSHOTS"))
            QFile::copy(png, qEnvironmentVariable("DARV_KEEP_SCREENSHOTS") + "/"
                                 + QFileInfo(png).fileName());
    }

    // The azimuthal plot drawn by the browser: where the great circle from
    // JO62 puts each call (computed here, apart from the tool's own
    // code), the dot has its band's colour.
    void dotsWhereTheirBearingsSay()
    {
        const QString svgPath = path("svg/azimuthal.svg");
        const QString svg = QString::fromUtf8(readFile(svgPath));
        // The frame from the picture: the outer ring, and its km.
        static const QRegularExpression ring(QStringLiteral(
            "<circle cx=\"([\\d.]+)\" cy=\"([\\d.]+)\" r=\"([\\d.]+)\" fill=\"none\" stroke=\"#888888\""));
        const auto m = ring.match(svg);
        QVERIFY(m.hasMatch());
        const double cx = m.captured(1).toDouble();
        const double cy = m.captured(2).toDouble();
        const double radius = m.captured(3).toDouble();
        double ringKm = 0;
        static const QRegularExpression label(QStringLiteral(">(\\d+) km<"));
        for (auto it = label.globalMatch(svg); it.hasNext();)
            ringKm = std::max(ringKm, it.next().captured(1).toDouble());
        QVERIFY(ringKm >= 2000);
        static const QRegularExpression size(QStringLiteral("width=\"(\\d+)\" height=\"(\\d+)\""));
        const auto sm = size.match(svg);
        QVERIFY(sm.hasMatch());
        const QString png = path("azimuthal.png");
        const QByteArray err =
            browse(svgPath,
                   {QStringLiteral("--window-size=%1,%2").arg(sm.captured(1), sm.captured(2)),
                    "--screenshot=" + png});
        const QImage shot(png);
        QVERIFY2(!shot.isNull(), err.constData());
        // Each call's band: that of its best reception (the earliest of equal ones).
        const RunResult best = history({"export", "--db", db, "--json", "--best"});
        QCOMPARE(best.status, 0);
        struct Dot {
            QString band;
            int snr = -1000;
            QString time;
            QString grid;
        };
        std::map<QString, Dot> dots;
        for (const QByteArray &line : best.out.trimmed().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            Dot &d = dots[o.value("call").toString()];
            const int snr = o.value("snr").toInt();
            const QString time = o.value("time").toString();
            if (snr > d.snr || (snr == d.snr && time < d.time))
                d = Dot{o.value("band").toString(), snr, time, o.value("grid").toString()};
        }
        // Where each goes; the ones another dot lies near are not looked at.
        std::map<QString, QPointF> at;
        for (const auto &[call, d] : dots) {
            double km = 0;
            double bearing = 0;
            sphere(centreOf(QStringLiteral("JO62")), centreOf(d.grid), &km, &bearing);
            const double r = std::min(km, ringKm) / ringKm * radius;
            at[call] = QPointF(cx + r * std::sin(bearing * M_PI / 180),
                               cy - r * std::cos(bearing * M_PI / 180));
        }
        int looked = 0;
        for (const auto &entry : at) {
            const QString &call = entry.first;
            const QPointF p = entry.second;
            const bool alone = std::all_of(at.begin(), at.end(), [&](const auto &other) {
                return other.first == call || QLineF(p, other.second).length() > 14;
            });
            if (!alone)
                continue;
            const draw::Rgb want = draw::bandRgb(dots[call].band);
            const QRgb got = shot.pixel(int(std::lround(p.x() - 0.5)),
                                        int(std::lround(p.y() - 0.5)));
            QVERIFY2(std::abs(qRed(got) - want.r) <= 12 && std::abs(qGreen(got) - want.g) <= 12
                         && std::abs(qBlue(got) - want.b) <= 12,
                     qPrintable(
                         QStringLiteral("%1 (%2) at %3,%4: %5, not %6")
                             .arg(call, dots[call].band)
                             .arg(p.x())
                             .arg(p.y())
                             .arg(QColor(got).name(), QString::fromLatin1(draw::hexOf(want)))));
            ++looked;
        }
        QVERIFY2(looked >= 15, qPrintable(QString::number(looked)));
    }
};

QTEST_GUILESS_MAIN(TestReportBrowser)
#include "test_report_browser.moc"
