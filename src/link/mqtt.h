// The link to an MQTT broker (mqtt:// or mqtts://), the second kind of
// connection besides the station's: libmosquitto's client, run on the
// event loop through its socket (a QSocketNotifier for reading, another
// for writing while the library has bytes to send, and a one-second timer
// for its keepalive and retries), not in a thread of its own.
//
// libmosquitto is loaded (dlopen) when the first link is made, so that no
// run that does not use MQTT maps it, nor the OpenSSL it links
// (bench/README.md has the numbers).
//
// The link reconnects by itself after a loss, with its own back-off (1, 2,
// 4, 8, 16, 30 s), and each connection starts from a new client object: what
// was sent and not acknowledged is the caller's to send again (the
// library keeps nothing across connections).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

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
    QString clientId;        // empty: the library makes one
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
    // Loads libmosquitto; false with *why set when it cannot be.
    static bool load(QByteArray *why);

    explicit BrokerLink(BrokerOptions options, QObject *parent = nullptr);
    ~BrokerLink() override;

    // Connects, and from then on reconnects after every loss. Only after load().
    void start();
    bool isConnected() const { return connected; }

    // A message for the broker, on the connection of the moment: its message
    // id (acknowledged through onAcked for QoS 1), or -1 when there is no
    // connection (nothing was sent).
    int publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);
    // A subscription on the connection of the moment (make it again in
    // onConnected). False without a connection.
    bool subscribe(const QByteArray &filter, int qos);

    // Waits at most `ms` for the broker's socket, and handles what it has
    // (acknowledgements, through onAcked) or takes (what waits to be
    // written), on the caller's stack: for a caller that must not go on
    // before the broker has taken more. False without a connection or when
    // nothing came in time.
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
    // A message on a subscribed topic.
    std::function<void(const QByteArray &topic, const QByteArray &payload)> onMessage;

    const BrokerOptions &options() const { return opts; }

private:
    static void connectCallback(mosquitto *m, void *self, int rc);
    static void disconnectCallback(mosquitto *m, void *self, int rc);
    static void publishCallback(mosquitto *m, void *self, int mid);
    static void messageCallback(mosquitto *m, void *self, const mosquitto_message *msg);

    bool makeClient(QByteArray *why);
    void attempt();
    void dropClient();
    void dropNotifiers();
    void lostWith(const QByteArray &why);
    void watchSocket();
    void readable();
    void writable();
    void misc();
    void failed(int rc);
    void syncWrite();
    void deliver();

    // Calls into the library under way. Its callbacks may come from inside
    // any of them (a QoS 0 message is written, and its callback called,
    // inside mosquitto_publish) while it holds its own locks: what they
    // report waits until the outermost call has returned, so that no
    // handler calls the library back from inside it.
    struct InLibrary {
        explicit InLibrary(BrokerLink *l) : link(l) { ++link->depth; }
        ~InLibrary()
        {
            if (--link->depth == 0)
                link->deliver();
        }
        BrokerLink *link;
    };
    int depth = 0;
    std::vector<int> acked;                                    // waiting for deliver()
    std::vector<std::pair<QByteArray, QByteArray>> messages;   // likewise
    bool delivering = false;

    BrokerOptions opts;
    mosquitto *client = nullptr;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    QTimer miscTimer;    // mosquitto_loop_misc, once a second
    QTimer retryTimer;   // the next attempt
    int retryStep = 0;
    bool connected = false;
    bool closing = false;
    bool lostSaid = false;   // this client's loss has been handled
    QByteArray refused;      // the broker's CONNACK refusal, for the loss's line
};
