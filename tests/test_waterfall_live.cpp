// darv-tool waterfall end to end: its command line (refused before the
// station is contacted), the picture in a real terminal (tmux) against the
// scripted station and against darv-sim, resizing, and the terminal given
// back as it was on every ending of the run.

#include "support/live.h"
#include "support/runner.h"
#include "support/sim.h"
#include "support/station.h"
#include "support/tmux.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <algorithm>
#include <csignal>

namespace {

const QByteArray kNotTerminal =
    "waterfall: standard output is not a terminal (monitor and stream write lines for pipes and files)\n";

// 0-3000 Hz in 300 bins of 10 Hz: a noise floor around -110 dB with one
// station at `signalHz` 50 dB above it.
QString spectrumEvent(int signalHz = 1500)
{
    QJsonArray bins;
    for (int i = 0; i < 300; ++i) {
        const bool signal = std::abs(i * 10 - signalHz) <= 20;
        bins.append(signal ? -60.0 : -110.0 + (i * 7 % 5));
    }
    const QJsonObject frame{{"type", "event"},
                            {"event", "spectrum"},
                            {"data", QJsonObject{{"bins", bins}, {"hz_per_bin", 10}}}};
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

const QByteArray kDecodedLine = "[12:30:15] +1520Hz  SNR-7  W4ABC \u2192 W5XYZ  HELLO";

bool isBright(QChar c)
{
    return c == QChar(0x2588) || c == QChar(0x2593);   // the top shades: █ ▓
}

// The picture's rows on the screen: the lines between the axis (the first)
// and the legend (which tells the range in dB).
QList<QString> pictureLines(const QByteArray &screen)
{
    QList<QString> lines;
    const QList<QByteArray> all = screen.split('\n');
    for (qsizetype i = 1; i < all.size() && !all[i].contains(" dB"); ++i)
        lines << QString::fromUtf8(all[i]);
    return lines;
}

// The rows that show a strong signal.
QList<QString> brightLines(const QByteArray &screen)
{
    QList<QString> lines;
    for (const QString &line : pictureLines(screen)) {
        if (std::any_of(line.begin(), line.end(), isBright))
            lines << line;
    }
    return lines;
}

// The terminal is as a shell left it: the normal screen, the cursor shown,
// line wrapping on, no scroll region, no attribute on anything shown, and
// the terminal's settings (echo) as before the run.
void verifyTerminalGivenBack(const Tmux &tmux, const QByteArray &screen, int rows)
{
    QCOMPARE(tmux.display("#{alternate_on} #{cursor_flag} #{wrap_flag}"), QByteArray("0 1 1"));
    QCOMPARE(tmux.display("#{scroll_region_upper} #{scroll_region_lower}"),
             "0 " + QByteArray::number(rows - 1));
    QVERIFY2(screen.contains("STTY=same"), screen.constData());
    QVERIFY2(!screen.contains("Hz \u252c"), screen.constData());   // no axis left over
    const QByteArray withAttributes = tmux.capture(true);
    QVERIFY2(!withAttributes.contains('\x1b'), withAttributes.toHex(' ').constData());
}

// Pushes a spectrum every 100 ms until cond holds for the pane's text.
bool pushUntil(ScriptedStation &st, Tmux &tmux, const std::function<bool(const QByteArray &)> &cond,
               QByteArray *text, int signalHz = 1500)
{
    return waitUntil(
        [&] {
        st.pushAll(spectrumEvent(signalHz));
        QTest::qWait(100);
        *text = tmux.capture();
        return cond(*text);
        },
        15000);
}

}   // namespace

class WaterfallLiveTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!Tmux::available())
            QFAIL("tmux is missing (scripts/deps.sh installs it)");
    }

    // Wrong words and values are refused with one line, and so is a run
    // whose standard output is not a terminal (the last check: the options
    // were all good then); either way the station is never contacted.
    void refusedBeforeContact_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("not a terminal") << QStringList{} << kNotTerminal;
        QTest::newRow("good options, both forms")
            << QStringList{"--min", "-110", "--max=-60.5", "--span=500-2500"} << kNotTerminal;
        QTest::newRow("the other forms")
            << QStringList{"--min=-1e2", "--max", "+20", "--span", "0-3000.5"} << kNotTerminal;
        QTest::newRow("min text") << QStringList{"--min", "abc"}
                                  << QByteArray("waterfall: --min: not a number: 'abc'\n");
        // Levels are read as every other number: from their leading decimal.
        QTest::newRow("min with a unit") << QStringList{"--min=-80dB"} << kNotTerminal;
        QTest::newRow("min blank before") << QStringList{"--min", " -80"} << kNotTerminal;
        QTest::newRow("min empty")
            << QStringList{"--min="} << QByteArray("waterfall: --min: not a number: ''\n");
        QTest::newRow("min inf") << QStringList{"--min", "-inf"}
                                 << QByteArray("waterfall: --min: not a number: '-inf'\n");
        QTest::newRow("max nan") << QStringList{"--max", "nan"}
                                 << QByteArray("waterfall: --max: not a number: 'nan'\n");
        QTest::newRow("max huge") << QStringList{"--max", "1e999"}
                                  << QByteArray("waterfall: --max: number out of range: '1e999'\n");
        QTest::newRow("bad max after good min")
            << QStringList{"--min", "-90", "--max", "x"}
            << QByteArray("waterfall: --max: not a number: 'x'\n");
        QTest::newRow("min above max")
            << QStringList{"--min", "-40", "--max", "-90"}
            << QByteArray("waterfall: --min -40 is not below --max -90\n");
        QTest::newRow("min equal to max")
            << QStringList{"--max=-60", "--min=-60.0"}
            << QByteArray("waterfall: --min -60.0 is not below --max -60\n");
        const QByteArray span = "waterfall: --span: not LO-HI in Hz with LO below HI: ";
        QTest::newRow("span reversed")
            << QStringList{"--span", "2500-500"} << span + "'2500-500'\n";
        QTest::newRow("span equal ends")
            << QStringList{"--span", "1000-1000"} << span + "'1000-1000'\n";
        QTest::newRow("span one number") << QStringList{"--span", "1500"} << span + "'1500'\n";
        QTest::newRow("span open end") << QStringList{"--span=500-"} << span + "'500-'\n";
        QTest::newRow("span negative")
            << QStringList{"--span", "-100-500"} << span + "'-100-500'\n";
        QTest::newRow("span exponent") << QStringList{"--span", "1e3-2e3"} << span + "'1e3-2e3'\n";
        QTest::newRow("span blanks")
            << QStringList{"--span", "500 - 2500"} << span + "'500 - 2500'\n";
        QTest::newRow("span empty") << QStringList{"--span="} << span + "''\n";
        QTest::newRow("span beyond every double")
            << QStringList{"--span", "0-1" + QString(400, '0')}
            << span + "'0-1" + QByteArray(400, '0') + "'\n";
        const QByteArray undrawable = "waterfall: --span: too narrow or too high to draw: ";
        QTest::newRow("span too narrow")
            << QStringList{"--span", "1500-1500.0001"} << undrawable + "'1500-1500.0001'\n";
        QTest::newRow("span narrow for its height") << QStringList{"--span=100000000-100000000.05"}
                                                    << undrawable + "'100000000-100000000.05'\n";
        QTest::newRow("span too high")
            << QStringList{"--span", "0-2000000000000"} << undrawable + "'0-2000000000000'\n";
        QTest::newRow("reconnecting")
            << QStringList{"--reconnect", "--idle-timeout=20"} << kNotTerminal;
        QTest::newRow("idle time-out 0") << QStringList{"--idle-timeout", "0"}
                                         << QByteArray("waterfall: --idle-timeout: must be above 0 "
                                                       "and at most 86400 seconds: '0'\n");
        QTest::newRow("idle time-out text")
            << QStringList{"--reconnect", "--idle-timeout", "soon"}
            << QByteArray("waterfall: --idle-timeout: not a duration: 'soon'\n");
        QTest::newRow("a picture as JSON")
            << QStringList{"--json"}
            << QByteArray(
                   "waterfall: --json: a picture has no JSON form (monitor --json writes the events)\n");
        QTest::newRow("option without its value")
            << QStringList{"--min"} << QByteArray("waterfall: unknown option: --min\n");
        QTest::newRow("another mode's option")
            << QStringList{"--filter", "spectrum"}
            << QByteArray("waterfall: unknown option: --filter\n");
        QTest::newRow("a stray word")
            << QStringList{"now"} << QByteArray("waterfall: unknown option: now\n");
    }
    void refusedBeforeContact()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        ScriptedStation st;
        const RunResult r = runTool(QStringList{"waterfall"} + args, &st);
        QCOMPARE(r.err, err);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.status, 1);
        QCOMPARE(st.connections, 0);
    }

    // The global --json asks for machine output, which a picture is not.
    void globalJsonRefused()
    {
        ScriptedStation st;
        const RunResult r = runTool({"--json", "waterfall"}, &st);
        QCOMPARE(r.err, QByteArray("waterfall: --json: a picture has no JSON form (monitor --json "
                                   "writes the events)\n"));
        QCOMPARE(r.status, 1);
        QCOMPARE(st.connections, 0);
    }

    // A picture has no place among the lines of a batch.
    void notOnABatchLine()
    {
        ScriptedStation st;
        QTemporaryDir dir;
        QFile lines(dir.filePath("lines"));
        QVERIFY(lines.open(QIODevice::WriteOnly));
        lines.write("waterfall --span 500-2500\n");
        lines.close();
        const RunResult r = runTool({"batch", lines.fileName()}, &st);
        QCOMPARE(r.err, QByteArray("darv-tool: line 1: waterfall cannot run in a batch\n"));
        QCOMPARE(r.status, 1);
        QCOMPARE(r.frames, QStringList());
    }

    // Neither a file nor /dev/null is a terminal.
    void refusedForFiles()
    {
        QTemporaryDir dir;
        for (const QString &target : {dir.filePath("out.txt"), QStringLiteral("/dev/null")}) {
            ScriptedStation st;
            ToolProcess tool;
            tool.proc.setStandardOutputFile(target);
            tool.start({"waterfall"}, &st);
            const RunResult r = tool.finish();
            QCOMPARE(r.err, kNotTerminal);
            QCOMPARE(r.status, 1);
            QCOMPARE(st.connections, 0);
        }
        QFile written(dir.filePath("out.txt"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray());
    }

    // Spectra and a decoded message pushed by the station: the axis, rows
    // of cells with the signal in one column, the mark and the decoded
    // line; cells in the colour form the environment asks for. Ctrl-C then
    // ends the run with 0 and the terminal is as it was.
    void drawsThePicture_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QByteArray>("cellColour");   // what a cell's colour looks like, or empty
        QTest::newRow("256 colours")
            << QStringList{"COLORTERM=", "NO_COLOR="} << QByteArray("\x1b[48;5;");
        QTest::newRow("truecolor")
            << QStringList{"COLORTERM=truecolor", "NO_COLOR="} << QByteArray("\x1b[48;2;");
        QTest::newRow("no colour")
            << QStringList{"COLORTERM=truecolor", "NO_COLOR=1"} << QByteArray();
    }
    void drawsThePicture()
    {
        QFETCH(QStringList, env);
        QFETCH(QByteArray, cellColour);
        ScriptedStation st;
        Tmux tmux;
        tmux.run({"--port", QString::number(st.port()), "waterfall"}, env, 120, 30);
        QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 10000));
        QByteArray text;
        st.pushAll(
            j("{'type':'event','event':'message.decoded','data':" + QByteArray(kDecoded) + "}"));
        for (int i = 0; i < 6; ++i) {
            st.pushAll(spectrumEvent());
            QTest::qWait(100);
        }
        // Six rows, newest at the top: the time is at the left of the
        // first and of the sixth (every fifth row), the rows between have none.
        const auto timed = [](const QString &row) { return !row.isEmpty() && row[0].isDigit(); };
        QVERIFY2(tmux.waitFor(
                     [&](const QByteArray &t) {
            return t.contains(kDecodedLine) && timed(pictureLines(t).value(5));
                     },
                     &text),
                 text.constData());
        const QList<QString> picture = pictureLines(text);
        QVERIFY2(timed(picture[0]) && !timed(picture[1]) && !timed(picture[4])
                     && !timed(picture.value(6)),
                 text.constData());
        if (cellColour.isEmpty()) {
            QCOMPARE(brightLines(text).size(), 6);
            const QList<QString> rows = brightLines(text);
            // The station is one column, the same in every row, at 1500 Hz
            // of 0-3000 Hz: about half way across the picture.
            const qsizetype column = rows.first().indexOf(QChar(0x2588));
            QVERIFY2(column > 50 && column < 70, text.constData());
            for (const QString &row : rows)
                QVERIFY2(isBright(row.at(column)) || row.at(column) == QChar(0x25c6),
                         text.constData());
            const QByteArray withAttributes = tmux.capture(true);
            QVERIFY2(!withAttributes.contains("\x1b[48;") && !withAttributes.contains("\x1b[38;"),
                     withAttributes.constData());
        } else {
            // Coloured cells are blanks: the rows show in the attributes.
            QVERIFY2(text.contains(kDecodedLine), text.constData());
            const QByteArray withAttributes = tmux.capture(true);
            QVERIFY2(withAttributes.count(cellColour) > 100, withAttributes.constData());
        }
        QVERIFY2(text.contains("\u25c6"), text.constData());   // the decoded message's mark
        QVERIFY2(text.contains("auto range"), text.constData());
        QCOMPARE(st.received, QStringList());   // nothing sent

        tmux.keys({"C-c"});
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.contains("EXIT=0"), screen.constData());
        verifyTerminalGivenBack(tmux, screen, 30);
    }

    // Spectra no terminal can draw (a span so narrow that the scale is
    // infinite, or so wide that it does not fit a double) are no data: the
    // run goes on and draws the next good one.
    void undrawableSpectraAreNoData()
    {
        ScriptedStation st;
        Tmux tmux;
        tmux.run({"--port", QString::number(st.port()), "waterfall"}, {"NO_COLOR=1"}, 100, 30);
        QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 10000));
        for (const char *hz : {"1e-307", "5e-324", "1.7976931348623157e308", "6e11"}) {
            st.pushAll(QString("{\"type\":\"event\",\"event\":\"spectrum\",\"data\":"
                               "{\"bins\":[-100,-60],\"hz_per_bin\":%1}}")
                           .arg(hz));
        }
        QTest::qWait(300);
        QByteArray text = tmux.capture();
        QVERIFY2(!text.contains("┬"), text.constData());   // no axis: nothing drawn yet
        QVERIFY2(pushUntil(
                     st, tmux, [](const QByteArray &t) { return brightLines(t).size() >= 1; },
                     &text),
                 text.constData());
        QVERIFY2(text.contains("Hz ┬0"), text.constData());
        tmux.keys({"C-c"});
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.startsWith("EXIT=0\nSTTY=same"), screen.constData());
        verifyTerminalGivenBack(tmux, screen, 30);
    }

    // A terminal that calls itself dumb gets no colour and ASCII only.
    void dumbTerminal()
    {
        ScriptedStation st;
        Tmux tmux;
        tmux.run({"--port", QString::number(st.port()), "waterfall"}, {"TERM=dumb"}, 100, 30);
        QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 10000));
        QByteArray text;
        const auto drawn = [](const QByteArray &t) {
            const QList<QString> rows = pictureLines(t);
            return rows.size() > 3 && rows[0].contains('@') && rows[2].contains('@');
        };
        QVERIFY2(pushUntil(st, tmux, drawn, &text), text.constData());
        const QByteArray picture = text.left(text.indexOf(" dB"));
        for (const char c : picture)
            QVERIFY2(quint8(c) < 0x80, text.constData());
        QVERIFY2(picture.startsWith("      Hz |0--"), text.constData());
        const QByteArray withAttributes = tmux.capture(true);
        QVERIFY2(!withAttributes.contains("\x1b[48;") && !withAttributes.contains("\x1b[38;"),
                 withAttributes.constData());
        tmux.keys({"C-c"});
        QVERIFY(tmux.screen().contains("EXIT=0"));
    }

    // --min/--max fix the range and --span zooms in: the legend says so and
    // the axis is labelled from LO to HI.
    void optionsReachThePicture()
    {
        ScriptedStation st;
        Tmux tmux;
        tmux.run({"--port", QString::number(st.port()), "waterfall", "--min=-120", "--max", "-50",
                  "--span", "1000-2000"},
                 {"NO_COLOR=1"}, 120, 30);
        QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 10000));
        QByteArray text;
        QVERIFY2(pushUntil(
                     st, tmux,
                     [](const QByteArray &t) {
            return t.contains("1000-2000 Hz") && brightLines(t).size() >= 2;
                     },
                     &text),
                 text.constData());
        QVERIFY2(text.contains("-120 dB") && text.contains("-50 dB"), text.constData());
        QVERIFY2(!text.contains("auto range"), text.constData());
        const QByteArray axis = text.split('\n').first();
        QVERIFY2(axis.contains("\u252c1000") && axis.contains("1500")
                     && !axis.contains("\u252c500\u2500"),
                 axis.constData());
        // 1500 Hz is half way across 1000-2000 Hz too, and the signal is
        // now several columns wide (40 Hz of a 1000 Hz span).
        const QString row = brightLines(text).first();
        QVERIFY2(row.count(QChar(0x2588)) >= 3, text.constData());
        tmux.keys({"C-c"});
        QVERIFY(tmux.screen().contains("EXIT=0"));
    }

    // A wider terminal gets an axis (and rows) across all of it, a narrower
    // one an axis laid out anew for its width.
    void resizeRedraws()
    {
        ScriptedStation st;
        Tmux tmux;
        tmux.run({"--port", QString::number(st.port()), "waterfall"}, {"NO_COLOR=1"}, 100, 30);
        QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 10000));
        QByteArray text;
        QVERIFY2(pushUntil(
                     st, tmux, [](const QByteArray &t) { return brightLines(t).size() >= 2; },
                     &text),
                 text.constData());
        const auto axisOf = [](const QByteArray &t) {
            return QString::fromUtf8(t.split('\n').first());
        };
        QVERIFY2(axisOf(text).size() >= 95 && axisOf(text).size() <= 100, text.constData());

        tmux.resize(170, 30);
        QVERIFY2(tmux.waitFor([&](const QByteArray &t) { return axisOf(t).size() >= 165; }, &text),
                 text.constData());
        const QString wide = axisOf(text);
        // The rows are drawn anew across the new width too: the signal
        // moved to half way across 170 columns.
        QVERIFY2(pushUntil(
                     st, tmux,
                     [](const QByteArray &t) {
            const QList<QString> rows = brightLines(t);
            return !rows.isEmpty() && rows.first().indexOf(QChar(0x2588)) > 80;
                     },
                     &text),
                 text.constData());

        tmux.resize(60, 30);
        QVERIFY2(tmux.waitFor(
                     [&](const QByteArray &t) {
            const QString axis = axisOf(t);
            return axis.size() > 50 && axis.size() <= 60 && axis != wide.left(axis.size());
                     },
                     &text),
                 text.constData());
        QVERIFY2(axisOf(text).contains("Hz \u252c0"), text.constData());
        tmux.keys({"C-c"});
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.contains("EXIT=0"), screen.constData());
        verifyTerminalGivenBack(tmux, screen, 30);
    }

    // Every ending gives the terminal back before anything is printed: the
    // line of a lost connection is on the normal screen, above the status.
    void endingsGiveTheTerminalBack_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QByteArray>("shown");   // what the pane shows after the run
        QTest::newRow("Ctrl-C") << "C-c" << QByteArray("EXIT=0");
        QTest::newRow("q, as in less") << "q" << QByteArray("EXIT=0");
        QTest::newRow("Q") << "Q" << QByteArray("EXIT=0");
        // Other keys are read and dropped: the picture stays.
        QTest::newRow("q after other keys") << "x Enter Space 1 q" << QByteArray("EXIT=0");
        QTest::newRow("SIGTERM") << "SIGTERM" << QByteArray("EXIT=0");
        QTest::newRow("SIGINT") << "SIGINT" << QByteArray("EXIT=0");
        // A crash signal: the terminal is given back, then the tool dies of it.
        QTest::newRow("SIGSEGV") << "SIGSEGV" << QByteArray("Segmentation fault\nEXIT=139");
        QTest::newRow("SIGABRT") << "SIGABRT" << QByteArray("Aborted\nEXIT=134");
        QTest::newRow("connection closed")
            << "close" << QByteArray("Connection closed unexpectedly.\nEXIT=1");
        QTest::newRow("connection dropped")
            << "abort"
            << QByteArray(
                   "Connection to Vorlen lost: The remote host closed the connection\nEXIT=1");
    }
    void endingsGiveTheTerminalBack()
    {
        QFETCH(QString, ending);
        QFETCH(QByteArray, shown);
        ScriptedStation st;
        Tmux tmux;
        // A sanitizer's own handler would end a crash with a report and a
        // status instead of the signal.
        const QStringList env{"ASAN_OPTIONS=" + qEnvironmentVariable("ASAN_OPTIONS")
                              + ":handle_segv=0:handle_abort=0"};
        tmux.run({"--port", QString::number(st.port()), "waterfall"}, env, 100, 30);
        QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 10000));
        QByteArray text;
        QVERIFY2(pushUntil(
                     st, tmux, [](const QByteArray &t) { return t.contains("auto range"); }, &text),
                 text.constData());
        if (ending == "C-c") {
            tmux.keys({"C-c"});
        } else if (ending.endsWith("q") || ending == "Q") {
            QStringList keys = ending.split(QLatin1Char(' '));
            const QString last = keys.takeLast();
            for (const QString &k : keys)
                tmux.keys({k});
            if (!keys.isEmpty()) {
                QTest::qWait(300);
                QCOMPARE(tmux.display("#{alternate_on}"), QByteArray("1"));
            }
            tmux.keys({last});
        } else if (ending.startsWith("SIG")) {
            const qint64 pid = tmux.childPid();
            QVERIFY(pid > 0);
            const QMap<QString, int> signos{{"SIGTERM", SIGTERM},
                                            {"SIGINT", SIGINT},
                                            {"SIGSEGV", SIGSEGV},
                                            {"SIGABRT", SIGABRT}};
            ::kill(pid_t(pid), signos.value(ending));
        } else {
            const QList<QWebSocket *> clients = st.clients;
            for (QWebSocket *c : clients) {
                if (ending == "close")
                    c->close();
                else
                    c->abort();
            }
        }
        const QByteArray screen = tmux.screen();
        shown.replace("PORT", QByteArray::number(st.port()));
        QVERIFY2(screen.startsWith(shown + "\nSTTY=same"), screen.constData());
        verifyTerminalGivenBack(tmux, screen, 30);
    }

    // A link found dead (the station stopped, its pongs gone): the screen is
    // given back before the line that says so.
    void deadLinkGivesTheTerminalBack()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0"}));
        Tmux tmux;
        tmux.run({"--port", QString::number(sim.port), "waterfall", "--idle-timeout", "1"}, {}, 100,
                 30);
        QByteArray text;
        QVERIFY2(tmux.waitFor("auto range", &text), text.constData());   // a spectrum drawn
        ::kill(pid_t(sim.proc.processId()), SIGSTOP);
        const QByteArray screen = tmux.screen();
        ::kill(pid_t(sim.proc.processId()), SIGCONT);
        QVERIFY2(screen.startsWith("No data from Vorlen for 1 s.\nEXIT=1\nSTTY=same"),
                 screen.constData());
        verifyTerminalGivenBack(tmux, screen, 30);
    }

    // With --reconnect the picture stays through a lost connection: the
    // lines about it are listed on the screen (not written over it), and
    // the rows go on on the new connection.
    void reconnectKeepsThePicture()
    {
        ScriptedStation st;
        Tmux tmux;
        tmux.run({"--port", QString::number(st.port()), "waterfall", "--reconnect"},
                 {"NO_COLOR=1", "DARV_TOOL_TEST_BACKOFF_SCALE=0.05"}, 100, 30);
        QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 10000));
        QByteArray text;
        QVERIFY2(pushUntil(
                     st, tmux, [](const QByteArray &t) { return brightLines(t).size() >= 2; },
                     &text),
                 text.constData());
        st.closeAll();
        QVERIFY(waitUntil([&] { return st.connections == 2 && !st.clients.isEmpty(); }, 10000));
        const QByteArray reconnected = "Reconnected to ws://localhost:"
                                     + QByteArray::number(st.port()) + ".";
        // Listed in order with the decoded messages (a line written over
        // the screen would be drawn over by the listing).
        st.pushAll(
            j("{'type':'event','event':'message.decoded','data':" + QByteArray(kDecoded) + "}"));
        const QByteArray listed =
            "Connection lost: Connection closed unexpectedly. Reconnecting in 1 s.\n" + reconnected
            + "\n" + kDecodedLine;
        QVERIFY2(pushUntil(
                     st, tmux,
                     [&](const QByteArray &t) {
            return t.contains(listed) && brightLines(t).size() >= 4;
                     },
                     &text),
                 text.constData());
        QVERIFY2(text.startsWith("      Hz \u252c0"), text.constData());   // the axis still on top
        QCOMPARE(tmux.display("#{alternate_on}"), QByteArray("1"));
        tmux.keys({"C-c"});
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.startsWith("EXIT=0\nSTTY=same"), screen.constData());
        verifyTerminalGivenBack(tmux, screen, 30);
    }

    // Ctrl-Z from an interactive shell: the shell gets its screen back at
    // once; "fg" brings the picture back, redrawn; Ctrl-C ends as usual.
    void suspendAndResume()
    {
        if (QStandardPaths::findExecutable("bash").isEmpty())
            QSKIP("no bash here");
        ScriptedStation st;
        Tmux tmux;
        tmux.start({"bash", "--norc", "--noprofile", "-i"}, {"PS1=$ ", "NO_COLOR=1"}, 100, 30);
        QByteArray text;
        QVERIFY2(tmux.waitFor("$", &text), text.constData());
        tmux.keys(
            {"-l", "'" + toolPath() + "' --port " + QString::number(st.port()) + " waterfall"});
        tmux.keys({"Enter"});
        QVERIFY(waitUntil([&] { return !st.clients.isEmpty(); }, 10000));
        QVERIFY2(pushUntil(
                     st, tmux, [](const QByteArray &t) { return brightLines(t).size() >= 2; },
                     &text),
                 text.constData());
        QCOMPARE(tmux.display("#{alternate_on} #{cursor_flag}"), QByteArray("1 0"));

        tmux.keys({"C-z"});
        QVERIFY2(tmux.waitFor("Stopped", &text), text.constData());
        QCOMPARE(tmux.display("#{alternate_on} #{cursor_flag} #{wrap_flag}"), QByteArray("0 1 1"));
        QVERIFY2(!text.contains("Hz \u252c"), text.constData());
        // Stopped, it draws nothing; the station's events wait in the socket.
        st.pushAll(spectrumEvent(700));
        QTest::qWait(300);
        QCOMPARE(tmux.display("#{alternate_on}"), QByteArray("0"));

        tmux.keys({"-l", "fg"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor(
                     [](const QByteArray &t) {
            return t.contains("Hz \u252c0") && brightLines(t).size() >= 2;
                     },
                     &text),
                 text.constData());
        QCOMPARE(tmux.display("#{alternate_on} #{cursor_flag}"), QByteArray("1 0"));

        tmux.keys({"C-c"});
        QVERIFY2(tmux.waitFor([](const QByteArray &t) { return t.trimmed().endsWith("$"); }, &text),
                 text.constData());
        tmux.keys({"-l", "echo EXIT=$?"});
        tmux.keys({"Enter"});
        QVERIFY2(tmux.waitFor("EXIT=0", &text), text.constData());
        QCOMPARE(tmux.display("#{alternate_on} #{cursor_flag} #{wrap_flag}"), QByteArray("0 1 1"));
        const QByteArray withAttributes = tmux.capture(true);
        QVERIFY2(!withAttributes.contains('\x1b'), withAttributes.toHex(' ').constData());
    }

    // A terminal that hangs up (its window closed) ends the run: the
    // reason on standard error, status 1.
    void terminalHungUp()
    {
        LiveRun run;
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        pty.attach(run.tool.proc);
        run.start({"waterfall"});
        QVERIFY(run.greeted());
        QVERIFY(pty.waitFor("\x1b[?1049h"));
        pty.hangUp();
        for (int i = 0; i < 50 && run.tool.proc.state() == QProcess::Running; ++i) {
            run.push({spectrumEvent()});
            QTest::qWait(100);
        }
        const RunResult r = run.tool.finish(10000);
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.err, QByteArray("darv-tool: cannot write output: Input/output error\n"));
        QCOMPARE(r.status, 1);
    }

    // A terminal that stopped taking output (scrolled back, paused) does
    // not keep Ctrl-C from ending the run.
    void stalledTerminalStillEndsOnSignal()
    {
        LiveRun run;
        PseudoTerminal pty;   // never read after the start
        QVERIFY(pty.isOpen());
        pty.attach(run.tool.proc);
        run.start({"waterfall"});
        QVERIFY(run.greeted());
        QVERIFY(pty.waitFor("\x1b[?1049h"));
        for (int i = 0; i < 100; ++i) {
            run.push({spectrumEvent(100 + i * 25)});
            QTest::qWait(10);
        }
        const RunResult r = run.stop(SIGINT);
        QVERIFY(!r.crashed && !r.timedOut);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
    }

    // darv-sim's band: traces where its stations transmit, marks and lines
    // for what it decodes, on a dark noise floor.
    void againstTheSimulator()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "60", "--speed", "4", "--seed", "7"}));
        Tmux tmux;
        tmux.run({"--port", QString::number(sim.port), "waterfall"}, {"NO_COLOR=1"}, 120, 40);
        QByteArray text;
        const bool seen = tmux.waitFor(
            [](const QByteArray &t) {
            return brightLines(t).size() >= 4 && t.contains("\u25c6") && t.contains("] +");
            },
            &text, 40000);
        QVERIFY2(seen, text.constData());
        // A trace: a bright cell with a bright cell right above it.
        const QList<QString> rows = pictureLines(text);
        int traced = 0;
        int bright = 0;
        int cells = 0;
        for (int r = 0; r < rows.size(); ++r) {
            for (int c = 9; c < rows[r].size(); ++c) {
                const bool on = isBright(rows[r][c]);
                ++cells;
                bright += on;
                if (on && r > 0 && c < rows[r - 1].size() && isBright(rows[r - 1][c]))
                    ++traced;
            }
        }
        QVERIFY2(traced >= 2, text.constData());
        QVERIFY2(bright * 4 < cells, text.constData());   // most of the band is noise
        tmux.keys({"C-c"});
        const QByteArray screen = tmux.screen();
        QVERIFY2(screen.contains("EXIT=0"), screen.constData());
        verifyTerminalGivenBack(tmux, screen, 40);
    }
};

QTEST_GUILESS_MAIN(WaterfallLiveTest)
#include "test_waterfall_live.moc"
