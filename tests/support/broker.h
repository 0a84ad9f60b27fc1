// A mosquitto broker of a test's own, on 127.0.0.1 at a free port, with a
// config of its own (anonymous clients allowed, no persistence, optionally
// a TLS listener), and mosquitto_sub / mosquitto_pub to look at it. The
// destructor ends the broker.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class Broker {
public:
    ~Broker();

    // Whether the broker and its clients are installed (scripts/deps.sh test).
    static bool installed();

    // Starts it; with `certFile` and `keyFile` the listener speaks TLS only.
    // A port of 0 picks a free one; start() again after stop() keeps it.
    bool start(QString *why, const QString &certFile = QString(),
               const QString &keyFile = QString());
    bool stop();   // SIGTERM, waits
    // SIGHUP: it reads its password file again.
    bool reload();
    bool running() const { return proc && proc->state() != QProcess::NotRunning; }

    quint16 port = 0;
    QByteArray extraConfig;   // lines added to its config

private:
    QTemporaryDir dir;
    std::unique_ptr<QProcess> proc;
    QString cert;
    QString key;
};

// mosquitto_sub -v -C count -W seconds on the broker: "topic payload" lines.
// Started before what it is to see, read with finish().
class Subscriber {
public:
    // `extra`: more mosquitto_sub options (--retained-only, TLS options).
    bool start(quint16 port, const QStringList &topics, int count, int seconds = 10,
               const QStringList &extra = QStringList());
    // Waits for it to end: its lines (without their breaks).
    QList<QByteArray> finish();
    // Ends it now (SIGTERM): its lines so far.
    QList<QByteArray> stop();
    int exitCode() const { return proc.exitCode(); }

    QProcess proc;
    QByteArray out;
};

// Every retained message under `topic` now ("topic payload" lines), read
// with --retained-only until a second passes with nothing new.
QList<QByteArray> retainedUnder(quint16 port, const QString &topic, int expect);

// mosquitto_pub of one message (QoS 1); false when it failed. `extra`: more
// mosquitto_pub options (TLS, a user and password).
bool publish(quint16 port, const QString &topic, const QByteArray &payload, bool retain = false,
             const QStringList &extra = QStringList());

// The topic of a "topic payload" line, and its payload.
QByteArray topicOf(const QByteArray &line);
QByteArray payloadOf(const QByteArray &line);
