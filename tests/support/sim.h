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

    // The simulator's resident size now and at its peak, in KiB (0 once it is gone).
    qint64 residentKiB() const;
    qint64 peakKiB() const;

    quint16 port = 0;
    QProcess proc;
    QByteArray firstLine;
};

// A WebSocket client on a plain socket, for what QWebSocket will not do:
// send an Origin header, never read, flood pings, send a frame header alone.
// Its frames are masked with a zero key; it reads the server's frames only
// when asked to.
class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // Connects to 127.0.0.1:port, with a receive buffer of recvBuffer bytes
    // when that is not 0 (a client that reads little), sends the handshake,
    // with "Origin: ORIGIN" when origin is not null, and reads the response
    // head into `response`. False when no response head came.
    bool open(quint16 port, const QByteArray &origin = QByteArray(), int recvBuffer = 0);
    // Connects and sends nothing.
    bool connectOnly(quint16 port, int recvBuffer = 0);
    bool upgraded() const { return response.startsWith("HTTP/1.1 101 "); }
    // Whether the next frame is the server's hello.
    bool greeted(int timeoutMs = 5000);

    // Writes what the socket takes at once (0 when it takes nothing, -1 on an error).
    qint64 sendSome(const QByteArray &bytes, qint64 from = 0);
    bool sendAll(const QByteArray &bytes, int timeoutMs = 5000);
    // The next frame from the server: true with its opcode and payload.
    bool readFrame(int timeoutMs, int *opcode, QByteArray *payload);
    // Reads, without waiting, whatever frames have come. True once the
    // server sent a close frame (its code in *code, -1 for none) or ended
    // the connection without one (*code 0).
    bool ended(int *code, QByteArray *reason = nullptr);
    // Whether the server has ended the TCP connection.
    bool reset();
    void close();

    static QByteArray frame(int opcode, const QByteArray &payload, bool fin = true);
    // A frame without a mask, which no client may send.
    static QByteArray unmaskedFrame(int opcode, const QByteArray &payload);
    // A frame header announcing `length` payload bytes, with its mask key.
    static QByteArray header(int opcode, quint64 length, bool fin = true);

    QByteArray response;
    // Header lines ("Name: value\r\n") that open() adds to its handshake.
    QByteArray extraHeaders;
    // Bytes that open() sends right behind the handshake, in the same write.
    QByteArray afterHead;

private:
    // Waits up to timeoutMs for more bytes: false on time-out or the end.
    bool fill(int timeoutMs);
    int fd = -1;
    bool eof = false;
    QByteArray in;
};

// A well-behaved client is served while others misbehave: it connects,
// asks for the status and has its reply within `withinMs`.
bool bystanderServed(quint16 port, int withinMs = 3000);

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
    QStringList frames;   // every text frame received, greeting included
    QList<QJsonObject> replies;
    QList<QJsonObject> events;
    bool closed = false;
    qint64 decodedCount = 0;   // "message.decoded" events, counted without keeping them
    bool keepEvents = true;

private:
    QJsonObject nextReply(int before);
};
