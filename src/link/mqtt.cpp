#include "link/mqtt.h"

#include "numbers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QUrl>

#include <mosquitto.h>

#include <dlfcn.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#ifndef DARV_MQTT_LIBRARY
#define DARV_MQTT_LIBRARY "libmosquitto.so.1"
#endif

// The functions of libmosquitto the link calls, resolved when it is loaded.
#define DARV_MQTT_SYMBOLS(X)                                                                       \
    X(mosquitto_lib_init)                                                                          \
    X(mosquitto_new)                                                                               \
    X(mosquitto_destroy)                                                                           \
    X(mosquitto_int_option)                                                                        \
    X(mosquitto_username_pw_set)                                                                   \
    X(mosquitto_will_set)                                                                          \
    X(mosquitto_tls_set)                                                                           \
    X(mosquitto_tls_insecure_set)                                                                  \
    X(mosquitto_tls_opts_set)                                                                      \
    X(mosquitto_connect_async)                                                                     \
    X(mosquitto_disconnect)                                                                        \
    X(mosquitto_publish)                                                                           \
    X(mosquitto_subscribe)                                                                         \
    X(mosquitto_socket)                                                                            \
    X(mosquitto_loop_read)                                                                         \
    X(mosquitto_loop_write)                                                                        \
    X(mosquitto_loop_misc)                                                                         \
    X(mosquitto_want_write)                                                                        \
    X(mosquitto_connect_callback_set)                                                              \
    X(mosquitto_disconnect_callback_set)                                                           \
    X(mosquitto_publish_callback_set)                                                              \
    X(mosquitto_message_callback_set)                                                              \
    X(mosquitto_strerror)                                                                          \
    X(mosquitto_connack_string)                                                                    \
    X(mosquitto_max_inflight_messages_set)

namespace {

struct MqttLibrary {
#define DARV_MQTT_MEMBER(name) decltype(&::name) name = nullptr;
    DARV_MQTT_SYMBOLS(DARV_MQTT_MEMBER)
#undef DARV_MQTT_MEMBER
};

MqttLibrary lib;

QByteArray loadError()
{
    QByteArray why = dlerror();
    why.replace('\n', ' ');
    return why;
}

bool loadLibrary(QByteArray *why)
{
    void *handle = dlopen(DARV_MQTT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *why = loadError();
        return false;
    }
#define DARV_MQTT_RESOLVE(name)                                                                    \
    lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, #name));                         \
    if (!lib.name) {                                                                               \
        *why = loadError();                                                                        \
        lib = MqttLibrary();                                                                       \
        dlclose(handle);                                                                           \
        return false;                                                                              \
    }
    DARV_MQTT_SYMBOLS(DARV_MQTT_RESOLVE)
#undef DARV_MQTT_RESOLVE
    lib.mosquitto_lib_init();
    return true;   // kept loaded to the end of the process
}

// The delays between attempts, as the station's reconnection has them.
const int kRetrySeconds[] = {1, 2, 4, 8, 16, 30};

// The system's store of trusted certificates, for mqtts:// without --cacert.
const char kSystemCaPath[] = "/etc/ssl/certs";

QByteArray errorText(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    if (rc == MOSQ_ERR_TLS)
        return "TLS failed: the broker's certificate is not trusted (--broker-cacert) or not "
               "for this host, or the broker speaks no TLS";
    return lib.mosquitto_strerror(rc);
}

}   // namespace

bool parseBrokerUrl(const QString &text, BrokerUrl *out, QByteArray *why)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))) {
        *why = "give mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]";
        return false;
    }
    const qsizetype from = text.indexOf(QLatin1String("://")) + 3;
    const qsizetype at = text.indexOf(u'@');
    if (!url.password().isEmpty() || (at > from && text.mid(from, at - from).contains(u':'))) {
        *why = "a URL cannot hold a password; give it in a station profile (broker_password_file)"
               " or with --broker-password-file";
        return false;
    }
    if (url.host().isEmpty()) {
        *why = "the URL names no host";
        return false;
    }
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery()
        || url.hasFragment()) {
        *why = "the URL can hold no path, query or fragment";
        return false;
    }
    out->tls = scheme == QLatin1String("mqtts");
    out->host = url.host();
    out->port = url.port(out->tls ? 8883 : 1883);
    if (out->port < 1 || out->port > 65535) {
        *why = "not a port number (1-65535)";
        return false;
    }
    out->user = url.userName();
    const bool ipv6 = QHostAddress(out->host).protocol() == QAbstractSocket::IPv6Protocol;
    out->shown = scheme.toUtf8() + "://"
               + (ipv6 ? '[' + out->host.toUtf8() + ']' : out->host.toUtf8()) + ':'
               + QByteArray::number(out->port);
    return true;
}

bool BrokerLink::load(QByteArray *why)
{
    static QByteArray failure;
    static const bool loaded = loadLibrary(&failure);
    if (!loaded)
        *why = "libmosquitto cannot be loaded (" + failure + "); install libmosquitto1";
    return loaded;
}

BrokerLink::BrokerLink(BrokerOptions options, QObject *parent)
    : QObject(parent), opts(std::move(options))
{
    miscTimer.setInterval(1000);
    connect(&miscTimer, &QTimer::timeout, this, &BrokerLink::misc);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &BrokerLink::attempt);
}

BrokerLink::~BrokerLink()
{
    dropClient();
}

void BrokerLink::start()
{
    attempt();
}

bool BrokerLink::makeClient(QByteArray *why)
{
    const QByteArray id = opts.clientId.toUtf8();
    client = lib.mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, this);
    if (!client) {
        *why = std::strerror(errno);
        return false;
    }
    lib.mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    lib.mosquitto_max_inflight_messages_set(client, 0);   // the caller's window bounds it
    lib.mosquitto_connect_callback_set(client, connectCallback);
    lib.mosquitto_disconnect_callback_set(client, disconnectCallback);
    lib.mosquitto_publish_callback_set(client, publishCallback);
    lib.mosquitto_message_callback_set(client, messageCallback);
    int rc = MOSQ_ERR_SUCCESS;
    if (!opts.willTopic.isEmpty())
        rc = lib.mosquitto_will_set(client, opts.willTopic.constData(),
                                    int(opts.willPayload.size()), opts.willPayload.constData(), 1,
                                    true);
    if (rc == MOSQ_ERR_SUCCESS && !opts.url.user.isEmpty())
        rc = lib.mosquitto_username_pw_set(client, opts.url.user.toUtf8().constData(),
                                           opts.password.constData());
    if (rc == MOSQ_ERR_SUCCESS && opts.url.tls) {
        const QByteArray ca = QFile::encodeName(opts.caCertFile);
        rc = lib.mosquitto_tls_set(client, ca.isEmpty() ? nullptr : ca.constData(),
                                   ca.isEmpty() ? kSystemCaPath : nullptr, nullptr, nullptr,
                                   nullptr);
        if (rc == MOSQ_ERR_SUCCESS && opts.insecure) {
            lib.mosquitto_tls_opts_set(client, 0 /* SSL_VERIFY_NONE */, nullptr, nullptr);
            lib.mosquitto_tls_insecure_set(client, true);
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *why = errorText(rc);
        dropClient();
        return false;
    }
    return true;
}

void BrokerLink::attempt()
{
    if (closing)
        return;
    dropClient();
    QByteArray why;
    if (!makeClient(&why)) {
        lostWith(why);
        return;
    }
    lostSaid = false;
    refused.clear();
    InLibrary in(this);
    const int rc = lib.mosquitto_connect_async(client, opts.url.host.toUtf8().constData(),
                                               opts.url.port, opts.keepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        lostWith(errorText(rc));
        return;
    }
    watchSocket();
    miscTimer.start();
}

// A notifier may be the one whose signal is being handled: it goes once
// that has returned.
void BrokerLink::dropNotifiers()
{
    for (std::unique_ptr<QSocketNotifier> *n : {&readNotifier, &writeNotifier}) {
        if (*n) {
            (*n)->setEnabled(false);
            n->release()->deleteLater();
        }
    }
    fd = -1;
}

void BrokerLink::dropClient()
{
    dropNotifiers();
    miscTimer.stop();
    connected = false;
    if (client) {
        mosquitto *c = client;
        client = nullptr;
        lib.mosquitto_destroy(c);
    }
}

void BrokerLink::lostWith(const QByteArray &why)
{
    // The client goes once the library's call that reported it has returned.
    const bool was = connected;
    connected = false;
    dropNotifiers();
    miscTimer.stop();
    if (closing)
        return;
    if (was)
        retryStep = 0;
    const int step = std::min<int>(retryStep, int(std::size(kRetrySeconds)) - 1);
    ++retryStep;
    const double seconds = kRetrySeconds[step] * opts.backoffScale;
    retryTimer.start(timerMillis(seconds));
    if (onLost)
        onLost(refused.isEmpty() ? why : refused, seconds);
}

void BrokerLink::watchSocket()
{
    const int now = client ? lib.mosquitto_socket(client) : -1;
    if (now != fd) {
        dropNotifiers();
        fd = now;
        if (fd >= 0) {
            readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connect(readNotifier.get(), &QSocketNotifier::activated, this, &BrokerLink::readable);
            writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
            connect(writeNotifier.get(), &QSocketNotifier::activated, this, &BrokerLink::writable);
        }
    }
    syncWrite();
}

void BrokerLink::syncWrite()
{
    if (writeNotifier)
        writeNotifier->setEnabled(client && lib.mosquitto_want_write(client));
}

void BrokerLink::readable()
{
    if (!client)
        return;
    // Every packet the socket holds (TLS may hold more than the socket
    // shows), a bounded number at a time so that the loop goes on.
    InLibrary in(this);
    for (int i = 0; i < 1000 && client; ++i) {
        errno = 0;
        const int rc = lib.mosquitto_loop_read(client, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            failed(rc);
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
    }
    if (client)
        watchSocket();
}

void BrokerLink::writable()
{
    if (!client)
        return;
    InLibrary in(this);
    const int rc = lib.mosquitto_loop_write(client, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        failed(rc);
        return;
    }
    watchSocket();
}

void BrokerLink::misc()
{
    if (!client)
        return;
    InLibrary in(this);
    const int rc = lib.mosquitto_loop_misc(client);
    if (rc != MOSQ_ERR_SUCCESS) {
        failed(rc);
        return;
    }
    watchSocket();
}

// A call of the library's failed. Not every failure comes through the
// disconnect callback (a TLS handshake refused does not): the connection
// is lost either way, once.
void BrokerLink::failed(int rc)
{
    if (lostSaid || closing)
        return;
    lostSaid = true;
    lostWith(errorText(rc));
}

int BrokerLink::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!connected || !client)
        return -1;
    InLibrary in(this);
    int mid = 0;
    const int rc = lib.mosquitto_publish(client, &mid, topic.constData(), int(payload.size()),
                                         payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    syncWrite();
    return mid;
}

bool BrokerLink::subscribe(const QByteArray &filter, int qos)
{
    if (!connected || !client)
        return false;
    InLibrary in(this);
    const bool ok = lib.mosquitto_subscribe(client, nullptr, filter.constData(), qos)
                 == MOSQ_ERR_SUCCESS;
    syncWrite();
    return ok;
}

bool BrokerLink::wait(int ms)
{
    if (!connected || !client || fd < 0)
        return false;
    pollfd p{fd, short(POLLIN | (lib.mosquitto_want_write(client) ? POLLOUT : 0)), 0};
    if (poll(&p, 1, ms) <= 0)
        return false;
    if (p.revents & (POLLIN | POLLERR | POLLHUP))
        readable();
    if (client && (p.revents & POLLOUT))
        writable();
    return true;
}

void BrokerLink::close(const QByteArray &topic, const QByteArray &payload, int waitMs)
{
    closing = true;
    retryTimer.stop();
    InLibrary in(this);
    if (connected && client) {
        if (!topic.isEmpty())
            lib.mosquitto_publish(client, nullptr, topic.constData(), int(payload.size()),
                                  payload.constData(), 1, true);
        lib.mosquitto_disconnect(client);
        // What the library still holds goes out now, on a socket that
        // takes it: the goodbye, the messages before it.
        QElapsedTimer clock;
        clock.start();
        while (client && lib.mosquitto_want_write(client) && clock.elapsed() < waitMs) {
            const int s = lib.mosquitto_socket(client);
            if (s < 0)
                break;
            pollfd p{s, POLLOUT, 0};
            if (poll(&p, 1, int(std::max<qint64>(1, waitMs - clock.elapsed()))) <= 0)
                break;
            if (lib.mosquitto_loop_write(client, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
    }
    dropClient();
}

// --- libmosquitto's callbacks, on the event loop's thread, from inside
// loop_read, loop_write and loop_misc ---

void BrokerLink::connectCallback(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<BrokerLink *>(self);
    if (rc != 0) {
        link->refused = "the broker refused the connection: "
                      + QByteArray(lib.mosquitto_connack_string(rc));
        return;   // the broker closes it: the disconnect callback follows
    }
    link->connected = true;
    link->retryStep = 0;
    if (link->onConnected)
        link->onConnected();
}

void BrokerLink::disconnectCallback(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<BrokerLink *>(self);
    if (link->lostSaid || link->closing)
        return;
    link->lostSaid = true;
    const QByteArray why = rc == MOSQ_ERR_SUCCESS ? QByteArray("disconnected") : errorText(rc);
    // The client is the library's until its call returns: it goes with the
    // next attempt.
    link->lostWith(why);
}

void BrokerLink::publishCallback(mosquitto *, void *self, int mid)
{
    static_cast<BrokerLink *>(self)->acked.push_back(mid);   // delivered once out of the library
}

void BrokerLink::messageCallback(mosquitto *, void *self, const mosquitto_message *msg)
{
    auto *link = static_cast<BrokerLink *>(self);
    if (!msg || !msg->topic)
        return;
    link->messages.emplace_back(QByteArray(msg->topic),
                                QByteArray(static_cast<const char *>(msg->payload),
                                           msg->payloadlen));
}

// What the callbacks reported, once the library's calls have returned. A
// handler may call the library again (and so report more): that waits for
// this loop.
void BrokerLink::deliver()
{
    if (delivering)
        return;
    delivering = true;
    while (!acked.empty() || !messages.empty()) {
        std::vector<int> mids;
        mids.swap(acked);
        for (const int mid : mids) {
            if (onAcked)
                onAcked(mid);
        }
        std::vector<std::pair<QByteArray, QByteArray>> got;
        got.swap(messages);
        for (const auto &[topic, payload] : got) {
            if (onMessage)
                onMessage(topic, payload);
        }
    }
    delivering = false;
}
