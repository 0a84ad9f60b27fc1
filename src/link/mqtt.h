// The link to an MQTT broker (mqtt:// or mqtts://), the second kind of
// connection besides the station's: an MQTT 3.1.1 client of our own on the
// event loop, on a QTcpSocket (a QSslSocket for mqtts://). The packets a turn
// of the event loop makes are written together, in one system call, and
// what the broker sends is parsed from a read buffer (bench/README.md has
// why: the library this replaced wrote every packet with a call of its own
// and read an acknowledgement in three).
//
// What the broker sends is checked as it is parsed: a packet that is
// malformed, larger than kMaxPacketBytes, out of place (a second CONNACK,
// anything before the CONNACK, a type a client never gets) or an
// acknowledgement of nothing in flight ends the connection, with one line
// through onLost, and a reconnection follows; so does a broker that does
// not answer its CONNACK or a PINGREQ within the keepalive.
//
// The link reconnects by itself after a loss, with its own back-off (1, 2,
// 4, 8, 16, 30 s), and each connection starts clean (clean session): what
// was sent and not acknowledged is the caller's to send again.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>

class QTcpSocket;
class QSslSocket;

// An mqtt[s]://[USER@]HOST[:PORT] value. False with *why set (the text is
// not echoed: it may hold a password).
struct BrokerUrl {
    QString host;
    int port = 1883;
    bool tls = false;
    QString user;       // empty: none
    QByteArray shown;   // mqtt[s]://HOST:PORT, for the run's lines
};
bool parseBrokerUrl(const QString &text, BrokerUrl *url, QByteArray *why);

struct BrokerOptions {
    BrokerUrl url;
    QByteArray password;     // with url.user
    QString caCertFile;      // mqtts://: trusted instead of the system's store
    bool insecure = false;   // mqtts://: no certificate check
    QString clientId;        // empty: one is made (darv-tool-PID-RANDOM)
    int keepaliveSeconds = 30;
    // The last will, retained, QoS 1: the broker publishes it when the link
    // dies without saying goodbye (close()).
    QByteArray willTopic;
    QByteArray willPayload;
    double backoffScale = 1;   // shortens the reconnection delays (tests)
};

class BrokerLink : public QObject {
    Q_OBJECT
public:
    // The largest packet taken from a broker (a spot is some 600 bytes).
    static constexpr qint64 kMaxPacketBytes = 1 << 20;
    // Bytes waiting to be written beyond which hasRoom() is false.
    static constexpr qint64 kMaxBufferedBytes = 1 << 20;

    explicit BrokerLink(BrokerOptions options, QObject *parent = nullptr);
    ~BrokerLink() override;

    // Connects, and from then on reconnects after every loss.
    void start();
    bool isConnected() const { return connected; }
    // Connected, and less than kMaxBufferedBytes wait to be written.
    bool hasRoom() const;

    // A message for the broker, on the connection of the moment: for QoS 1
    // its message id (acknowledged through onAcked), for QoS 0 0 (it is
    // written with the turn's packets); -1 when there is no connection
    // (nothing was sent).
    int publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);
    // A subscription on the connection of the moment (make it again in
    // onConnected). False without a connection.
    bool subscribe(const QByteArray &filter, int qos);

    // Writes what waits, then waits at most `ms` for the broker (an
    // acknowledgement, or bytes written), on the caller's stack: for a
    // caller that must not go on before the broker has taken more. What
    // comes is handled (onAcked, onDrained, onLost). False without a
    // connection or when nothing came in time.
    bool wait(int ms);

    // Ends the link as a goodbye: `topic` (unless empty) gets `payload` (retained), the
    // broker is told, and what is written is flushed, waiting at most
    // `waitMs`; the last will is then not published. No reconnection after.
    void close(const QByteArray &topic, const QByteArray &payload, int waitMs = 2000);

    // The broker took the connection (every one).
    std::function<void()> onConnected;
    // The connection is gone, or an attempt failed: `why`, and the seconds
    // until the next attempt.
    std::function<void(const QByteArray &why, double retryInSeconds)> onLost;
    // A QoS 1 message was acknowledged.
    std::function<void(int mid)> onAcked;
    // Bytes were written: there may be room again (hasRoom).
    std::function<void()> onDrained;
    // A message on a subscribed topic.
    std::function<void(const QByteArray &topic, const QByteArray &payload)> onMessage;

    const BrokerOptions &options() const { return opts; }

private:
    void attempt();
    void socketConnected();
    void socketError();
    void readable();
    void written();
    void tick();
    void lostWith(const QByteArray &why);
    void dropSocket();
    void queue(const QByteArray &packet);
    void queueFlush();
    void flush();
    bool parse();
    bool packet(quint8 header, const char *body, qsizetype size);
    QByteArray unexpected(quint8 header) const;
    bool protocolError(const QByteArray &what);
    qint64 buffered() const;
    std::uint16_t freeId();

    BrokerOptions opts;
    QByteArray clientId;
    QTcpSocket *socket = nullptr;   // the connection of the moment; a QSslSocket for mqtts://
    QSslSocket *tls = nullptr;      // the same, over TLS
    QByteArray out;                 // this turn's packets, not yet handed to the socket
    bool flushQueued = false;
    QByteArray in;                    // read and not yet parsed
    qsizetype inAt = 0;               // where the next packet begins in `in`
    std::bitset<65536> inFlight;      // QoS 1 message ids not yet acknowledged
    std::bitset<65536> subscribing;   // subscription ids not yet acknowledged
    std::uint16_t nextId = 0;
    int inFlightCount = 0;
    QTimer tickTimer;        // keepalive and the broker's answers, once a second
    QTimer retryTimer;       // the next attempt
    qint64 sinceSent = 0;    // ms, on the monotonic clock: the last packet written
    qint64 sinceHeard = 0;   // the last packet read (or the attempt's start)
    bool pingSent = false;
    qint64 pingAt = 0;
    int retryStep = 0;
    bool connected = false;   // the CONNACK accepted
    bool closing = false;
    bool lostSaid = false;   // this connection's loss has been handled
};
