/*
 * Runs a private mosquitto process for a test and drives its command-line clients against it.
 * Broker writes a config, launches the server on it and polls the port until a connection
 * succeeds. Port and TLS files stay in the object, so a later start() comes up the same way.
 * Subscriber gathers its client's output in one buffer, which start() begins to fill while it
 * waits for the subscription and finish() completes and filters.
 */
#include "support/broker.h"

#include "support/runner.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <unistd.h>

Broker::~Broker()
{
    stop();
}

bool Broker::installed()
{
    return QFile::exists(QStringLiteral("/usr/sbin/mosquitto"))
        && !QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty();
}

bool Broker::start(QString *why, const QString &certFile, const QString &keyFile)
{
    // Remembered across restarts: a later start() without files still speaks TLS with these.
    if (!certFile.isEmpty()) {
        cert = certFile;
        key = keyFile;
    }
    // Chosen once, so clients find the broker at the same address after a restart.
    if (port == 0)
        port = closedPort();
    QByteArray conf = "listener " + QByteArray::number(port)
                    + " 127.0.0.1\n"
                      "allow_anonymous true\n"
                      "persistence false\n"
                      "log_dest none\n";
    // As root the broker would become the "mosquitto" user, who cannot read
    // the test's files.
    if (geteuid() == 0)
        conf += "user root\n";
    // Appended as it is, so it must end with a line break when the certfile line follows.
    conf += extraConfig;
    if (!cert.isEmpty())
        conf += "certfile " + cert.toUtf8() + "\nkeyfile " + key.toUtf8() + "\n";
    const QString path = dir.filePath(QStringLiteral("mosquitto.conf"));
    if (!writeFile(path, conf, kOwnerOnly)) {
        *why = QStringLiteral("cannot write the broker's config");
        return false;
    }
    proc = std::make_unique<QProcess>();
    proc->setProcessChannelMode(QProcess::MergedChannels);
    proc->setStandardOutputFile(dir.filePath(QStringLiteral("mosquitto.log")), QIODevice::Append);
    proc->start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), path});
    if (!proc->waitForStarted(5000)) {
        *why = QStringLiteral("mosquitto did not start");
        return false;
    }
    // Ready once it takes a TCP connection.
    for (int i = 0; i < 200; ++i) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (s.waitForConnected(100))
            return true;
        if (proc->state() == QProcess::NotRunning)
            break;
        // A refused connection fails at once, so 200 rounds with this pause allow about 5 seconds;
        // rounds that use their whole 100 ms wait stretch that to 25.
        QThread::msleep(25);
    }
    *why = QStringLiteral("mosquitto does not listen on %1").arg(port);
    return false;
}

// True also when nothing runs. False means the broker outlived SIGTERM by 10 seconds; destroying
// the QProcess in reset() then kills it.
bool Broker::stop()
{
    if (!running())
        return true;
    proc->terminate();   // by its pid: ours
    const bool ok = proc->waitForFinished(10000);
    proc.reset();
    return ok;
}

bool Subscriber::start(quint16 port, const QStringList &topics, int count, int seconds,
                       const QStringList &extra)
{
    // Line-buffered, so that -d's "received SUBACK" is seen as it comes.
    QStringList args{"-oL", "mosquitto_sub",        "-h", "127.0.0.1",
                     "-p",  QString::number(port),  "-v", "-d",
                     "-C",  QString::number(count), "-W", QString::number(seconds)};
    for (const QString &t : topics)
        args << "-t" << t;
    args << extra;
    proc.start(QStringLiteral("stdbuf"), args);
    if (!proc.waitForStarted(5000))
        return false;
    // Subscribed once the broker says so (-d: "Client ... received SUBACK").
    return waitUntil(
               [this] {
        // Kept in `out`, because messages can arrive together with the SUBACK and finish() must
        // still return them.
        out += proc.readAllStandardOutput();
        return out.contains("received SUBACK") || proc.state() == QProcess::NotRunning;
               },
               10000)
        && out.contains("received SUBACK");
}

// True means only that the signal was sent, not that the broker has already acted on it.
bool Broker::reload()
{
    return running() && ::kill(pid_t(proc->processId()), SIGHUP) == 0;   // ours, by its pid
}

QList<QByteArray> Subscriber::finish()
{
    waitUntil([this] { return proc.state() == QProcess::NotRunning; }, 30000);
    out += proc.readAllStandardOutput();
    // -d's own lines ("Client mosq-... sending PINGREQ") are left out.
    QList<QByteArray> lines;
    // Whatever starts like a debug line is dropped, so a topic must not begin with "Client ". A
    // payload with line breaks yields several entries.
    for (const QByteArray &l : out.split('\n')) {
        if (!l.isEmpty() && !l.startsWith("Client ") && !l.startsWith("Subscribed (mid"))
            lines << l;
    }
    return lines;
}

QList<QByteArray> Subscriber::stop()
{
    proc.terminate();   // ours, by its pid
    return finish();
}

// Ends as soon as `expect` messages came, else at the 3 second limit with fewer. A subscriber that
// fails to start also gives an empty list.
QList<QByteArray> retainedUnder(quint16 port, const QString &topic, int expect)
{
    Subscriber s;
    if (!s.start(port, {topic}, expect, 3, {"--retained-only"}))
        return {};
    return s.finish();
}

// The payload passes through QString, so it has to be valid UTF-8 text.
bool publish(quint16 port, const QString &topic, const QByteArray &payload, bool retain,
             const QStringList &extra)
{
    QProcess p;
    QStringList args{"-h", "127.0.0.1", "-p", QString::number(port),     "-q", "1",
                     "-t", topic,       "-m", QString::fromUtf8(payload)};
    if (retain)
        args << "-r";
    p.start(QStringLiteral("mosquitto_pub"), args + extra);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Cuts at the first space: "a/b hello you" gives "a/b" here and "hello you" in payloadOf().
// Without a space the whole line is the topic.
QByteArray topicOf(const QByteArray &line)
{
    const qsizetype sp = line.indexOf(' ');
    return sp < 0 ? line : line.left(sp);
}

QByteArray payloadOf(const QByteArray &line)
{
    const qsizetype sp = line.indexOf(' ');
    return sp < 0 ? QByteArray() : line.mid(sp + 1);
}
