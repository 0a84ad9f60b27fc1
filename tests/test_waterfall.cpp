// WaterfallScreen, the terminal side of the waterfall: what it writes into
// a pipe (enter and restore sequences, coalesced frames, a stalled reader,
// a reader gone) and, run as a child process on a pseudo-terminal that is
// its controlling terminal, what it does to a real terminal: echo, size
// changes, Ctrl-Z and SIGTERM.

#include "events/waterfall.h"
#include "support/runner.h"
#include "support/vt.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QByteArray kEnter(WaterfallScreen::kEnterSequence);
const QByteArray kLeave(WaterfallScreen::kLeaveSequence);
const QByteArray kFrameStart("\x1b[?2026h");

// A spectrum event as the server pushes it: 1024 bins of noise (a fixed
// pseudo-random sequence) with a station at `stationHz`.
QJsonObject spectrumEvent(int n, double stationHz = 1500)
{
    QJsonArray bins;
    std::uint32_t x = 12345u + std::uint32_t(n) * 7919u;
    const double hz = 2.9296875;
    for (int b = 0; b < 1024; ++b) {
        x = x * 1664525u + 1013904223u;
        const double f = b * hz;
        bins.append(-110 + double(x >> 24) / 256 * 6 + (std::abs(f - stationHz) < 25 ? 30 : 0));
    }
    return QJsonObject{{"type", "event"},
                       {"event", "spectrum"},
                       {"data", QJsonObject{{"bins", bins}, {"hz_per_bin", hz}}}};
}

QJsonObject decodedEvent(double hz)
{
    return QJsonObject{{"type", "event"},
                       {"event", "message.decoded"},
                       {"data", QJsonObject{{"time", "12:30:15"},
                                            {"freq_hz", hz},
                                            {"snr_db", -7},
                                            {"from", "W4ABC"},
                                            {"body", "HELLO"}}}};
}

// The terminal left as found: main screen, cursor shown, default
// attributes, line wrapping on, no scroll region.
void verifyRestored(const QByteArray &written)
{
    VirtualTerminal vt(80, 24);
    vt.feed(written);
    QVERIFY(!vt.altScreen);
    QVERIFY(vt.cursorVisible);
    QVERIFY(vt.autowrap);
    QCOMPARE(vt.sgr, QByteArray());
    QCOMPARE(vt.top, 0);
    QCOMPARE(vt.bottom, 23);
    QVERIFY2(written.endsWith(kLeave), written.right(200).toPercentEncoding().constData());
}

// A pipe standing in for the terminal; the test reads its other end.
class Pipe {
public:
    Pipe()
    {
        if (::pipe2(fds, O_CLOEXEC) == 0)
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe()
    {
        closeReader();
        ::close(fds[1]);
    }
    int writer() const { return fds[1]; }
    // Everything written so far.
    QByteArray drain()
    {
        char buf[65536];
        ssize_t n;
        while (fds[0] >= 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0)
            data.append(buf, n);
        return data;
    }
    void closeReader()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    int reader() const { return fds[0]; }

    QByteArray data;

private:
    int fds[2] = {-1, -1};
};

// ---- The child: a WaterfallScreen on its standard output --------------------

// A real fault of each kind, as a bug would cause it (not caught before as
// undefined behaviour in a sanitizer build: the fault itself is wanted).
__attribute__((no_sanitize("undefined", "address"))) void crash(const QByteArray &kind)
{
    if (kind == "SIGSEGV") {
        *static_cast<volatile int *>(nullptr) = 1;
    } else if (kind == "SIGFPE") {
        volatile int zero = 0;
        volatile int one = 1;
        one = one / zero;
    } else if (kind == "SIGILL") {
        __builtin_trap();
    } else if (kind == "SIGABRT") {
        std::abort();
    } else if (kind == "SIGBUS") {
        // A page of a file cut short under its mapping.
        char path[] = "/tmp/darv-bus-XXXXXX";
        const int f = ::mkstemp(path);
        ::unlink(path);
        (void)!::ftruncate(f, 4096);
        auto *page = static_cast<volatile char *>(
            ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, f, 0));
        (void)!::ftruncate(f, 0);
        (void)page[0];
    }
}

void childTerm(int)
{
    WaterfallScreen::restoreFromSignal();
    _exit(0);
}

// Commands on standard input, one per line: "enter", "leave", "event JSON",
// "burst N" (N spectrum events at once), "frames" (answers "frames N" on
// standard error), "crash SIGNAL" (a fault that raises it), "quit".
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    WaterfallScreen screen(STDOUT_FILENO, waterfall::Settings());
    screen.setFrameInterval(10);
    if (!screen.watchSignals())
        return 3;
    std::signal(SIGTERM, childTerm);
    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    int sent = 0;
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buf[65536];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        input.append(buf, n);
        qsizetype nl;
        while ((nl = input.indexOf('\n')) >= 0) {
            const QByteArray line = input.left(nl);
            input.remove(0, nl + 1);
            if (line == "enter") {
                screen.enter();
            } else if (line == "leave") {
                screen.leave();
            } else if (line.startsWith("event ")) {
                screen.handleEvent(QJsonDocument::fromJson(line.mid(6)).object());
            } else if (line.startsWith("burst ")) {
                for (int i = line.mid(6).toInt(); i > 0; --i)
                    screen.handleEvent(spectrumEvent(sent++));
            } else if (line == "frames") {
                const QByteArray answer = "frames " + QByteArray::number(screen.frameCount())
                                        + "\n";
                (void)!::write(STDERR_FILENO, answer.constData(), size_t(answer.size()));
            } else if (line.startsWith("crash ")) {
                crash(line.mid(6));
            } else if (line == "quit") {
                app.quit();
            }
        }
    });
    return app.exec();
}

// A pseudo-terminal whose slave becomes the child's controlling terminal
// and standard output. Not raw: echo is on, as on a user's terminal.
class ChildOnTerminal {
public:
    ChildOnTerminal()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        name = QByteArray(::ptsname(master));
        slave = ::open(name.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);   // keeps the pair open
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        resize(80, 24);
    }
    ~ChildOnTerminal()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(3000);
        }
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }

    bool start()
    {
        if (slave < 0)
            return false;
        const QByteArray path = name;
        proc.setChildProcessModifier([path] {
            const rlimit noCore = {0, 0};   // a crash leaves no core file behind
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setsid();
            const int tty = ::open(path.constData(),
                                   O_RDWR);   // the session's controlling terminal
            ::dup2(tty, STDOUT_FILENO);
            ::close(tty);
        });
        proc.start(QCoreApplication::applicationFilePath(), {"--screen-child"});
        return proc.waitForStarted(5000);
    }

    void send(const QByteArray &line) { proc.write(line + '\n'); }
    void event(const QJsonObject &o)
    {
        send("event " + QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

    void resize(int cols, int rows)
    {
        winsize ws = {};
        ws.ws_col = (unsigned short)cols;
        ws.ws_row = (unsigned short)rows;
        ::ioctl(master, TIOCSWINSZ, &ws);   // the terminal's foreground group gets SIGWINCH
    }

    QByteArray read()
    {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            out.append(buf, n);
        return out;
    }
    // Waits until the output after `from` holds `needle`; its position or -1.
    qsizetype waitFor(const QByteArray &needle, qsizetype from = 0, int timeoutMs = 10000)
    {
        qsizetype at = -1;
        waitUntil(
            [&] {
            at = read().indexOf(needle, from);
            return at >= 0;
            },
            timeoutMs);
        return at;
    }

    bool echoOn() const
    {
        termios t;
        return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO);
    }

    int frames()
    {
        const qsizetype before = err.size();
        send("frames");
        waitUntil(
            [&] {
            err += proc.readAllStandardError();
            return err.indexOf('\n', before) >= 0;
            },
            5000);
        const QByteArray line = err.mid(before, err.indexOf('\n', before) - before);
        return line.startsWith("frames ") ? line.mid(7).toInt() : -1;
    }

    QProcess proc;
    QByteArray out;
    QByteArray err;

private:
    int master = -1;
    int slave = -1;
    QByteArray name;
};

// The last whole frame (from its start to the end of the synchronized
// update) in `out` after `from`, as a terminal of that size shows it.
VirtualTerminal lastFrame(const QByteArray &out, qsizetype from, int cols, int rows)
{
    VirtualTerminal vt(cols, rows);
    const qsizetype clear = out.lastIndexOf("\x1b[2J");
    if (clear >= from)
        vt.feed(out.mid(out.lastIndexOf(kFrameStart, clear)));
    return vt;
}

}   // namespace

class WaterfallScreenTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);   // a reader gone shows as EPIPE
    }

    // enter() takes the screen, the first frame follows; leave() gives it
    // back, once: more leave() calls, the destructor and a signal-time
    // restore write nothing more.
    void enterThenLeave()
    {
        Pipe pipe;
        {
            WaterfallScreen screen(pipe.writer(), waterfall::Settings());
            screen.setFrameInterval(5);
            QCOMPARE(pipe.drain(), QByteArray());   // nothing before enter()
            screen.handleEvent(spectrumEvent(0));
            screen.enter();
            QVERIFY(screen.isEntered());
            QVERIFY(waitUntil(
                [&] {
                pipe.drain();
                return screen.frameCount() == 1 && !screen.writePending();
                },
                5000));
            QVERIFY(pipe.data.startsWith(kEnter));
            VirtualTerminal vt(80, 24);
            vt.feed(pipe.data);
            QVERIFY(vt.altScreen);
            QVERIFY(!vt.cursorVisible);
            QVERIFY(!vt.autowrap);
            QVERIFY(vt.line(0).contains("Hz"));
            QVERIFY(vt.line(1).trimmed().size() > 0);   // the row that came before enter()
            screen.leave();
            QVERIFY(!screen.isEntered());
            verifyRestored(pipe.drain());
            const qsizetype size = pipe.data.size();
            screen.leave();
            WaterfallScreen::restoreFromSignal();
            screen.handleEvent(spectrumEvent(1));   // not entered: kept, not drawn
            QTest::qWait(50);
            QCOMPARE(pipe.drain().size(), size);
        }
        QCOMPARE(pipe.drain().count(kLeave), 1);
    }

    // The destructor gives the terminal back too.
    void destructorRestores()
    {
        Pipe pipe;
        auto *screen = new WaterfallScreen(pipe.writer(), waterfall::Settings());
        screen->enter();
        QVERIFY(waitUntil([&] { return pipe.drain().contains(kFrameStart); }, 5000));
        delete screen;
        verifyRestored(pipe.drain());
    }

    // A burst of events costs one frame, which shows the last of them.
    void burstIsOneFrame()
    {
        Pipe pipe;
        WaterfallScreen screen(pipe.writer(), waterfall::Settings());
        screen.setSize(120, 40);
        screen.enter();
        QVERIFY(waitUntil(
            [&] {
            pipe.drain();
            return screen.frameCount() == 1 && !screen.writePending();
            },
            5000));
        const qsizetype before = pipe.data.size();
        for (int i = 0; i < 100; ++i) {
            screen.handleEvent(spectrumEvent(i, 500 + 20 * i));
            if (i % 10 == 0)
                screen.handleEvent(decodedEvent(500 + 20 * i));
        }
        QVERIFY(waitUntil(
            [&] {
            pipe.drain();
            return screen.frameCount() == 2 && !screen.writePending();
            },
            5000));
        QTest::qWait(200);   // and no more after it
        pipe.drain();
        QCOMPARE(screen.frameCount(), 2);
        const QByteArray frame = pipe.data.mid(before);
        QCOMPARE(frame.count(kFrameStart), 1);
        QCOMPARE(screen.state().rows.front().seq, std::uint64_t(100));
        VirtualTerminal vt(120, 40);
        vt.feed(pipe.data);
        QVERIFY(vt.line(39).contains("HELLO"));   // the newest decoded line, at the bottom
    }

    // While the terminal has not taken a frame, no other is composed;
    // once it has, one frame brings everything that came in meanwhile.
    void stalledTerminalIsNotFlooded()
    {
        Pipe pipe;
        QVERIFY(::fcntl(pipe.writer(), F_SETPIPE_SZ, 4096) >= 4096);
        WaterfallScreen screen(pipe.writer(), waterfall::Settings());
        screen.setFrameInterval(5);
        screen.setSize(200, 60);
        for (int i = 0; i < 30; ++i)
            screen.handleEvent(spectrumEvent(i));
        screen.enter();
        QVERIFY(waitUntil([&] { return screen.frameCount() == 1; }, 5000));
        QVERIFY(screen.writePending());   // far more than the pipe holds
        for (int i = 30; i < 80; ++i) {
            screen.handleEvent(spectrumEvent(i));
            QTest::qWait(2);
        }
        QTest::qWait(100);
        QCOMPARE(screen.frameCount(), 1);
        QVERIFY(waitUntil(
            [&] {
            pipe.drain();
            return screen.frameCount() == 2 && !screen.writePending();
            },
            10000));
        QTest::qWait(100);
        pipe.drain();
        QCOMPARE(screen.frameCount(), 2);
        VirtualTerminal vt(200, 60);
        vt.feed(pipe.data);
        QVERIFY(vt.line(1).contains(QChar(' ')));
        QCOMPARE(screen.state().rows.front().seq, std::uint64_t(80));
    }

    // A restore from a signal handler in the middle of a frame: the cut
    // escape sequence is ended and the terminal still comes back whole;
    // nothing of the frame follows it. A terminal that takes nothing does
    // not hold the restore up for long.
    void restoreMidFrame()
    {
        Pipe pipe;
        QVERIFY(::fcntl(pipe.writer(), F_SETPIPE_SZ, 4096) >= 4096);
        WaterfallScreen screen(pipe.writer(), waterfall::Settings());
        screen.setSize(200, 60);
        for (int i = 0; i < 30; ++i)
            screen.handleEvent(spectrumEvent(i));
        screen.enter();
        QVERIFY(waitUntil([&] { return screen.writePending(); }, 5000));
        // A reader that starts late, as a slow terminal does (the restore
        // may have to wait for it).
        std::atomic<bool> stop{false};
        QByteArray got;
        std::thread reader([&] {
            ::usleep(300000);
            while (!stop) {
                char buf[65536];
                const ssize_t n = ::read(pipe.reader(), buf, sizeof buf);
                if (n > 0)
                    got.append(buf, n);
                else
                    ::usleep(1000);
            }
        });
        WaterfallScreen::restoreFromSignal();
        QTest::qWait(500);   // the rest of the frame is not written after it
        stop = true;
        reader.join();
        got += pipe.drain();
        const qsizetype drained = pipe.data.size();
        verifyRestored(got);
        QVERIFY(!got.contains(kLeave + "\x1b"));
        screen.leave();   // already given back: nothing more
        QCOMPARE(pipe.drain().size(), drained);

        // Nobody reads at all: the restore gives up after a bounded wait.
        Pipe stuck;
        QVERIFY(::fcntl(stuck.writer(), F_SETPIPE_SZ, 4096) >= 4096);
        WaterfallScreen other(stuck.writer(), waterfall::Settings());
        other.setSize(200, 60);
        for (int i = 0; i < 30; ++i)
            other.handleEvent(spectrumEvent(i));
        other.enter();
        QVERIFY(waitUntil([&] { return other.writePending(); }, 5000));
        QElapsedTimer t;
        t.start();
        other.leave();
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    }

    // A terminal that went away (here: the reader closed) is reported once
    // and nothing more is drawn.
    void lostOutputIsReported()
    {
        Pipe pipe;
        WaterfallScreen screen(pipe.writer(), waterfall::Settings());
        QSignalSpy failed(&screen, &WaterfallScreen::outputFailed);
        pipe.closeReader();
        screen.enter();
        QVERIFY(waitUntil([&] { return failed.size() == 1; }, 5000));
        QCOMPARE(failed.at(0).at(0).toInt(), EPIPE);
        const int frames = screen.frameCount();
        screen.handleEvent(spectrumEvent(0));
        QTest::qWait(100);
        QCOMPARE(screen.frameCount(), frames);
        QCOMPARE(failed.size(), 1);
    }

    // Events that are not drawn change nothing.
    void otherEventsIgnored()
    {
        Pipe pipe;
        WaterfallScreen screen(pipe.writer(), waterfall::Settings());
        screen.setFrameInterval(5);
        screen.enter();
        QVERIFY(waitUntil(
            [&] {
            pipe.drain();
            return screen.frameCount() == 1 && !screen.writePending();
            },
            5000));
        screen.handleEvent(
            QJsonObject{{"type", "event"}, {"event", "status"}, {"data", QJsonObject{}}});
        screen.handleEvent(QJsonObject{{"type", "reply"},
                                       {"event", "spectrum"},
                                       {"data", spectrumEvent(0)["data"]}});
        screen.handleEvent(QJsonObject{{"type", "event"}, {"event", "spectrum"}, {"data", "bins"}});
        screen.handleEvent(
            QJsonObject{{"type", "event"}, {"event", "message.frame"}, {"data", QJsonObject{}}});
        QTest::qWait(100);
        QCOMPARE(screen.frameCount(), 1);
        QVERIFY(screen.state().rows.empty());
        QVERIFY(screen.state().decoded.empty());
    }

    // A crash while drawing (a fault of each kind, in the middle of the
    // frames) gives the terminal back before the process dies of the same
    // signal: the alternate screen left, the cursor shown, the echo on.
    void crashGivesTheTerminalBack_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGSEGV") << QByteArray("SIGSEGV") << int(SIGSEGV);
        QTest::newRow("SIGBUS") << QByteArray("SIGBUS") << int(SIGBUS);
        QTest::newRow("SIGFPE") << QByteArray("SIGFPE") << int(SIGFPE);
        QTest::newRow("SIGILL") << QByteArray("SIGILL") << int(SIGILL);
        QTest::newRow("SIGABRT") << QByteArray("SIGABRT") << int(SIGABRT);
    }
    void crashGivesTheTerminalBack()
    {
        QFETCH(QByteArray, kind);
        QFETCH(int, signo);
        ChildOnTerminal term;
        // A sanitizer's own handler would end the process with a report
        // and a status instead of the signal.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS")
                                       + ":handle_segv=0:handle_sigbus=0:"
                                         "handle_sigfpe=0:handle_sigill=0:handle_abort=0");
        term.proc.setProcessEnvironment(env);
        QVERIFY(term.start());
        term.send("enter");
        const qsizetype at = term.waitFor(kEnter);
        QVERIFY(at >= 0);
        term.send("burst 50");
        QVERIFY(term.waitFor("\x1b[?2026l", at) >= 0);
        QVERIFY(!term.echoOn());
        term.send("burst 5\ncrash " + kind);
        QVERIFY(term.proc.waitForFinished(5000));
        QCOMPARE(term.proc.exitStatus(), QProcess::CrashExit);
        QCOMPARE(term.proc.exitCode(), signo);
        QVERIFY(term.waitFor(kLeave, at) >= 0);
        verifyRestored(term.read());
        QVERIFY(term.echoOn());
    }

    // On its controlling terminal: echo off while drawing, the size read
    // at the start and on SIGWINCH (the next frame is the whole screen at
    // the new width), Ctrl-Z gives the terminal back before stopping and
    // takes it again after, SIGCONT redraws, SIGTERM's handler restores it.
    void onARealTerminal()
    {
        ChildOnTerminal term;
        QVERIFY(term.start());
        QVERIFY(term.echoOn());
        term.send("burst 3");
        term.event(decodedEvent(1500));
        term.send("enter");
        qsizetype at = term.waitFor(kEnter);
        QVERIFY(at >= 0);
        QVERIFY(term.waitFor("\x1b[?2026l", at) >= 0);
        QVERIFY(!term.echoOn());
        VirtualTerminal vt = lastFrame(term.read(), at, 80, 24);
        QCOMPARE(vt.line(0).size(), 80);
        QVERIFY(vt.line(0).startsWith("      Hz \u252c0"));
        QVERIFY(vt.line(0).right(1) != " ");   // the axis runs to the last column
        QVERIFY(vt.line(18).contains("W4ABC  HELLO"));

        // A resize: the next frame clears and draws the axis at 100 columns.
        const qsizetype beforeResize = term.read().size();
        term.resize(100, 30);
        QVERIFY(term.waitFor("\x1b[2J", beforeResize) >= 0);
        QVERIFY(term.waitFor("\x1b[?2026l", term.read().lastIndexOf("\x1b[2J")) >= 0);
        vt = lastFrame(term.read(), beforeResize, 100, 30);
        QCOMPARE(vt.line(0).size(), 100);
        QVERIFY(vt.line(0).right(1) != " ");
        QVERIFY(vt.line(1).trimmed().size() > 0);        // the rows are redrawn at the new width
        QVERIFY(vt.line(23).contains("W4ABC  HELLO"));   // the listing starts lower down

        // A burst on the real terminal: one frame.
        const int frames = term.frames();
        term.send("burst 100");
        QTest::qWait(300);
        QCOMPARE(term.frames(), frames + 1);

        // Ctrl-Z: the terminal is given back, then the process stops. Here
        // the kernel drops the stop (the child's process group has no
        // parent in its session, as it would have under a shell), so the
        // screen is taken again at once; nothing is drawn in between.
        qsizetype from = term.read().size();
        ::kill(pid_t(term.proc.processId()), SIGTSTP);
        const qsizetype left = term.waitFor(kLeave, from);
        QVERIFY(left >= 0);
        verifyRestored(term.read().left(left + kLeave.size()));
        at = term.waitFor(kEnter, left);
        QCOMPARE(at, left + kLeave.size());
        QVERIFY(term.waitFor("\x1b[2J", at) >= 0);
        QVERIFY(waitUntil([&] { return !term.echoOn(); }, 5000));

        // Stopped and continued from outside (SIGSTOP cannot be caught):
        // the whole screen is drawn again.
        from = term.read().size();
        ::kill(pid_t(term.proc.processId()), SIGSTOP);
        ::kill(pid_t(term.proc.processId()), SIGCONT);
        QVERIFY(term.waitFor("\x1b[2J", from) >= 0);
        QVERIFY(!term.read().mid(from).contains(kLeave));

        // SIGTERM: the handler restores the terminal and ends the process.
        ::kill(pid_t(term.proc.processId()), SIGTERM);
        QVERIFY(term.proc.waitForFinished(5000));
        QCOMPARE(term.proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(term.proc.exitCode(), 0);
        verifyRestored(term.read());
        QVERIFY(term.echoOn());
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--screen-child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    WaterfallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_waterfall.moc"
