// darv-sim for tests: the simulator as a child process on a free port, and
// a small WebSocket client that talks to it from the test process.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>

class QWebSocket;

QString simPath();

// darv-sim started with "--port 0" plus the test's arguments; start()
// waits for its "listening on PORT" line. The destructor ends it.
class SimProcess {
public:
    ~SimProcess();
    bool start(const QStringList &args = QStringList());
    // Sends a signal and waits for the exit; the exit status, or -1 on a crash or hang.
    int stop(int sig);

    quint16 port = 0;
    QProcess proc;
    QByteArray firstLine;
};

class SimClient : public QObject {
    Q_OBJECT
public:
    SimClient();
    ~SimClient() override;

    // Connects and waits for the two greeting frames.
    bool open(quint16 port);
    // Sends a request and waits for the reply with its id (empty object on time-out).
    QJsonObject call(const QString &method, const QJsonObject &data = QJsonObject());
    // Sends a frame as it is and waits for the next reply frame.
    QJsonObject sendRaw(const QString &frame);
    QJsonObject sendBinary(const QByteArray &bytes);
    // Waits for an event of that name that arrived after `from` (an index into events).
    QJsonObject waitEvent(const QString &name, int timeoutMs = 5000, int from = 0);

    QWebSocket *socket;
    QStringList frames;          // every text frame received, greeting included
    QList<QJsonObject> replies;
    QList<QJsonObject> events;
    bool closed = false;
    qint64 decodedCount = 0;     // "message.decoded" events, counted without keeping them
    bool keepEvents = true;

private:
    QJsonObject nextReply(int before);
};
