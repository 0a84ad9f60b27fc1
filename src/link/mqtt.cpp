/*
 * Keeps one client connection to an MQTT 3.1.1 broker over TCP or TLS, driven by socket signals
 * and two timers on the event loop. An attempt makes a fresh socket, sends a CONNECT once it is up
 * and counts as connected only after an accepting CONNACK; a failure goes through lostWith, which
 * drops the socket and arms the next attempt. Outgoing packets gather in `out` until flush hands
 * them to the socket, while incoming bytes gather in `in`, where parse cuts them into packets for
 * packet to act on. The buffers, message ids and ping state belong to one connection and are wiped
 * with it, so the owner subscribes again after a reconnection.
 */
#include "link/mqtt.h"

#include "link/tls.h"
#include "numbers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLibraryInfo>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <iterator>

#include <unistd.h>

namespace {

// The delays between attempts, as the station's reconnection has them.
const int kRetrySeconds[] = {1, 2, 4, 8, 16, 30};

// The control packets' types (the high nibble of the first byte).
enum PacketType : quint8 {
    kConnect = 1,
    kConnack = 2,
    kPublish = 3,
    kPuback = 4,
    kSubscribe = 8,
    kSuback = 9,
    kPingreq = 12,
    kPingresp = 13,
    kDisconnect = 14,
};

// Milliseconds on a monotonic clock.
qint64 nowMs()
{
    // The clock starts at the first call and is shared by the whole process, so a reading means
    // something only as a difference from another one.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Appends a packet's remaining length: seven bits a byte, the lowest first, the top bit set while
// more follow. 321 is 2 * 128 + 65 and becomes 0xC1 0x02; 0 still takes one byte, hence the
// do-while.
void putLength(QByteArray &b, qint64 n)
{
    do {
        char digit = char(n % 128);
        n /= 128;
        if (n > 0)
            digit = char(digit | 0x80);
        b.append(digit);
    } while (n > 0);
}

void putShort(QByteArray &b, int v)
{
    b.append(char((v >> 8) & 0xff));
    b.append(char(v & 0xff));
}

// The length prefix has two bytes, so a string can hold at most 65,535 bytes; publish and
// subscribe turn longer topics and filters away before they get here.
void putString(QByteArray &b, const QByteArray &s)
{
    putShort(b, int(s.size()));
    b.append(s);
}

// Needs two readable bytes at p. The casts matter where char is signed: without them a byte of
// 0x80 or more would turn negative and spoil the sum. 0x01 0x2C gives 300.
int shortAt(const char *p)
{
    return (int(quint8(p[0])) << 8) | quint8(p[1]);
}

// What a CONNACK's refusal code says.
QByteArray refusalText(int rc)
{
    switch (rc) {
    case 1:
        return "unacceptable protocol version";
    case 2:
        return "identifier rejected";
    case 3:
        return "broker unavailable";
    case 4:
        return "bad user name or password";
    case 5:
        return "not authorised";
    default:
        return "unknown reason (code " + QByteArray::number(rc) + ')';
    }
}

// A client id when none is given: unique enough on one broker, and within
// the 23 bytes every broker takes.
QByteArray madeClientId()
{
    // At most 22 bytes: 10 of prefix, 7 digits (the modulo sees to that), a hyphen and 4 hex
    // digits.
    return "darv-tool-" + QByteArray::number(qint64(getpid()) % 10000000) + '-'
         + QByteArray::number(QRandomGenerator::global()->bounded(0x10000), 16);
}

}   // namespace

// On false, `why` holds the reason and `out` must not be used: a bad port is found only after some
// of its fields have been set.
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

// Only prepares the timers; nothing touches the network before start. The client id is settled
// once here, so reconnections go by the same id.
BrokerLink::BrokerLink(BrokerOptions options, QObject *parent)
    : QObject(parent), opts(std::move(options))
{
    clientId = opts.clientId.isEmpty() ? madeClientId() : opts.clientId.toUtf8();
    tickTimer.setInterval(1000);
    connect(&tickTimer, &QTimer::timeout, this, &BrokerLink::tick);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &BrokerLink::attempt);
}

// Leaves without a DISCONNECT, which makes a broker publish the will, if there is one. An orderly
// end goes through close first.
BrokerLink::~BrokerLink()
{
    closing = true;
    dropSocket();
}

void BrokerLink::start()
{
    attempt();
}

// publish does not test this bound itself: an owner with much to send asks here before it
// publishes, and again when onDrained comes.
bool BrokerLink::hasRoom() const
{
    return connected && buffered() < kMaxBufferedBytes;
}

// Counts bytes in all the places they can wait: not yet flushed, taken by the socket, and, with
// TLS, encrypted but not yet written to the network.
qint64 BrokerLink::buffered() const
{
    if (!socket)
        return 0;
    return out.size() + socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

// Run by start and by the retry timer. lostSaid is cleared before anything can fail, or this
// attempt's loss would be swallowed and no further attempt armed.
void BrokerLink::attempt()
{
    if (closing)
        return;
    dropSocket();
    lostSaid = false;
    if (opts.url.tls) {
        // The TLS backend is one of Qt's plugins, which a run loads only
        // when it needs them.
        static const bool pluginsAdded = [] {
            QCoreApplication::addLibraryPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
            return true;
        }();
        (void)pluginsAdded;
        if (!QSslSocket::supportsSsl()) {
            lostWith("TLS is not available (Qt's TLS backend cannot be loaded)");
            return;
        }
        tls = new QSslSocket(this);
        QSslConfiguration conf = tls->sslConfiguration();
        // The given file takes the place of the default authorities; it does not add to them.
        if (!opts.caCertFile.isEmpty())
            conf.setCaCertificates(QSslCertificate::fromPath(opts.caCertFile, QSsl::Pem));
        if (opts.insecure)
            conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls->setSslConfiguration(conf);
        socket = tls;
        // With TLS the CONNECT waits for `encrypted`, not `connected`: it may carry the password
        // and must not go out before the handshake is done.
        connect(tls, &QSslSocket::encrypted, this, &BrokerLink::socketConnected);
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &BrokerLink::written);
        // The certificate's problem is reported here, ahead of the general handshake error;
        // dropping the socket then cuts off that later signal.
        connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            lostWith("TLS failed: " + certificateProblem(errors));
        });
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, this, &BrokerLink::socketConnected);
    }
    connect(socket, &QAbstractSocket::errorOccurred, this, &BrokerLink::socketError);
    connect(socket, &QAbstractSocket::disconnected, this,
            [this] { lostWith("the broker closed the connection"); });
    connect(socket, &QIODevice::readyRead, this, &BrokerLink::readable);
    connect(socket, &QIODevice::bytesWritten, this, &BrokerLink::written);
    // Starts the time limit that tick applies to the whole way to the CONNACK: name lookup,
    // connection, TLS handshake and the broker's answer.
    sinceHeard = nowMs();
    tickTimer.start();
    if (tls)
        tls->connectToHostEncrypted(opts.url.host, quint16(opts.url.port));
    else
        socket->connectToHost(opts.url.host, quint16(opts.url.port));
}

// Sends the CONNECT, which must be the first packet on a connection. It is, because dropSocket
// emptied `out` and publish and subscribe refuse until the CONNACK has come.
void BrokerLink::socketConnected()
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const bool will = !opts.willTopic.isEmpty();
    const QByteArray user = opts.url.user.toUtf8();
    // MQTT 3.1.1 allows no password without a user name, so a password alone is not sent.
    const bool password = !user.isEmpty() && !opts.password.isEmpty();
    QByteArray v;
    putString(v, "MQTT");
    v.append(char(4));   // 3.1.1
    // With user, password and will the flags are 0x80 + 0x40 + 0x2C + 0x02 = 0xEE; with none of
    // them, 0x02. Each flag must match a field appended below, or the broker misreads the packet.
    v.append(char((user.isEmpty() ? 0 : 0x80) | (password ? 0x40 : 0)
                  | (will ? 0x20 | 0x08 | 0x04 : 0)
                  | 0x02));   // the will retained, QoS 1; a clean session
    putShort(v, opts.keepaliveSeconds);
    // The protocol fixes this order: client id, will topic, will payload, user name, password.
    putString(v, clientId);
    if (will) {
        putString(v, opts.willTopic);
        putString(v, opts.willPayload);
    }
    if (!user.isEmpty())
        putString(v, user);
    if (password)
        putString(v, opts.password);
    out.append(char(kConnect << 4));
    putLength(out, v.size());
    out.append(v);
    flush();
}

void BrokerLink::socketError()
{
    if (!socket)
        return;
    lostWith(socket->errorString().toUtf8());
}

// The one way a connection or an attempt fails. Only the first reason counts: one failure often
// raises several signals, and lostSaid keeps the later ones from arming the timer or telling the
// owner again. While closing, the socket goes without a word.
void BrokerLink::lostWith(const QByteArray &why)
{
    if (lostSaid)
        return;
    lostSaid = true;
    const bool was = connected;
    dropSocket();
    if (closing)
        return;
    if (was)
        retryStep = 0;
    // Failures in a row wait 1, 2, 4, 8, 16, then 30 seconds for good, as the index stops at the
    // last entry. The owner is told the scaled delay, the one really waited.
    const int step = std::min<int>(retryStep, int(std::size(kRetrySeconds)) - 1);
    ++retryStep;
    const double seconds = kRetrySeconds[step] * opts.backoffScale;
    // The timer is armed before onLost runs, so that a handler that calls close stops it.
    retryTimer.start(timerMillis(seconds));
    if (onLost)
        onLost(why, seconds);
}

// The socket may be the one whose signal is being handled: it goes once
// that has returned.
void BrokerLink::dropSocket()
{
    connected = false;
    tickTimer.stop();
    if (socket) {
        // The member is cleared first, so code that looks at it meanwhile finds no socket. The
        // signals are cut before abort, whose `disconnected` would otherwise come back as a loss.
        QTcpSocket *s = std::exchange(socket, nullptr);
        tls = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    // Half a packet from the old connection would garble the next one. Messages still in flight
    // are forgotten, not sent again: their onAcked never comes.
    out.clear();
    flushQueued = false;
    in.clear();
    inAt = 0;
    inFlight.reset();
    subscribing.reset();
    inFlightCount = 0;
    pingSent = false;
}

void BrokerLink::queueFlush()
{
    if (flushQueued)
        return;
    // One queued call serves everything appended before it runs, so a burst of small publishes
    // becomes a single write.
    flushQueued = true;
    QMetaObject::invokeMethod(this, &BrokerLink::flush, Qt::QueuedConnection);
}

// The turn's packets, handed to the socket at once (it writes them in one
// go when the loop next turns).
void BrokerLink::flush()
{
    flushQueued = false;
    if (!socket || out.isEmpty())
        return;
    socket->write(std::exchange(out, QByteArray()));
    sinceSent = nowMs();
}

// Comes as bytes leave, not only once everything has left, so onDrained is a cue to ask hasRoom
// again. It stays quiet before the CONNACK and during the goodbye.
void BrokerLink::written()
{
    if (onDrained && connected)
        onDrained();
}

void BrokerLink::readable()
{
    if (!socket)
        return;
    if (closing) {
        socket->readAll();   // the goodbye is under way: nothing more is taken
        return;
    }
    // A bounded read at a time: a broker that sends without end cannot
    // make the buffer grow past a packet's bound and a read.
    while (socket && socket->bytesAvailable() > 0) {
        const qsizetype before = in.size();
        // The buffer grows by a full read and is cut back to what came; a failed read gives -1 and
        // leaves it as it was. The loop looks at `socket` afresh each time, since a handler run by
        // parse may have dropped it.
        in.resize(before + 64 * 1024);
        const qint64 got = socket->read(in.data() + before, 64 * 1024);
        in.resize(before + std::max<qint64>(0, got));
        if (got <= 0 || !parse())
            return;
    }
}

// The whole packets in `in`. False when the connection has gone (a
// protocol error, or a handler's doing).
bool BrokerLink::parse()
{
    while (socket && inAt < in.size()) {
        const qsizetype available = in.size() - inAt;
        const char *p = in.constData() + inAt;
        // What the type is, and the length its type allows, are checked as
        // they come: a broker that speaks something else is not waited for.
        const QByteArray wrong = unexpected(quint8(p[0]));
        if (!wrong.isEmpty())
            return protocolError(wrong);
        qint64 length = 0;
        int lengthBytes = 0;
        bool whole = false;
        // Reads the length as putLength writes it: 0xC1 0x02 gives 65 + (2 << 7) = 321. The loop
        // also ends when the bytes run out, and `whole` stays false.
        for (int k = 0; k < 4 && 1 + k < available; ++k) {
            const quint8 digit = quint8(p[1 + k]);
            length |= qint64(digit & 0x7f) << (7 * k);
            lengthBytes = k + 1;
            if (!(digit & 0x80)) {
                whole = true;
                break;
            }
            if (k == 3)
                return protocolError("a packet's remaining length runs past four bytes");
        }
        if (!whole)
            break;   // its length is still to come
        const int type = quint8(p[0]) >> 4;
        // Checked before the body is there, so a wrong length is refused at once rather than
        // waited for; the size limit below likewise keeps an oversized body from being gathered.
        if ((type == kConnack || type == kPuback) && length != 2)
            return protocolError(
                QByteArray(type == kConnack ? "a malformed CONNACK" : "a malformed PUBACK"));
        if (length > kMaxPacketBytes)
            return protocolError("a packet of " + QByteArray::number(length) + " bytes (at most "
                                 + QByteArray::number(kMaxPacketBytes) + ")");
        const qint64 size = 1 + lengthBytes + length;
        // An unfinished packet stays in `in`, and its header is decoded again when more bytes
        // come.
        if (available < size)
            break;
        // Only a whole packet counts as hearing from the broker; a trickle of bytes does not put
        // off the time-out.
        sinceHeard = nowMs();
        inAt += size;   // before the handlers, which may end the connection
        if (!packet(quint8(p[0]), p + 1 + lengthBytes, qsizetype(length)))
            return false;
    }
    if (!socket)
        return false;
    // What was consumed is removed once after the loop rather than after each packet, so many
    // small packets in one read move the remainder only once.
    if (inAt == in.size()) {
        in.clear();
        inAt = 0;
    } else if (inAt > 0) {
        in.remove(0, inAt);
        inAt = 0;
    }
    return true;
}

// What is wrong with a packet of this first byte here; empty: nothing.
QByteArray BrokerLink::unexpected(quint8 header) const
{
    const int type = header >> 4;
    if (type != kConnack && type != kPublish && type != kPuback && type != kSuback
        && type != kPingresp)
        return "a packet of type " + QByteArray::number(type) + ", which a broker does not send";
    if (!connected && type != kConnack)
        return "a packet of type " + QByteArray::number(type) + " before the CONNACK";
    return QByteArray();
}

// Returns false so that parse and packet can report the error and stop in one statement.
bool BrokerLink::protocolError(const QByteArray &what)
{
    lostWith("the broker broke the protocol: " + what);
    return false;
}

// One packet from the broker. `body` is valid only until a handler runs:
// what a handler gets is copied first.
bool BrokerLink::packet(quint8 header, const char *body, qsizetype size)
{
    // Returns whether the connection still stands. A handler may call close, which is why the
    // cases that run one test `socket` afterwards.
    const int type = header >> 4;
    const int flags = header & 0x0f;
    switch (type) {
    case kConnack: {
        if (connected)
            return protocolError("a second CONNACK");
        if (flags != 0 || size != 2)
            return protocolError("a malformed CONNACK");
        const int rc = quint8(body[1]);
        if (rc != 0) {
            lostWith("the broker refused the connection: " + refusalText(rc));
            return false;
        }
        // Set before onConnected, so that the handler can subscribe and publish straight away.
        // Only an accepted connection starts the back-off afresh; a broker that keeps refusing is
        // asked less and less often.
        connected = true;
        retryStep = 0;
        if (onConnected)
            onConnected();
        return socket != nullptr;
    }
    case kPuback: {
        if (flags != 0 || size != 2)
            return protocolError("a malformed PUBACK");
        const int id = shortAt(body);
        if (id == 0 || !inFlight.test(size_t(id)))
            return protocolError("a PUBACK for message " + QByteArray::number(id)
                                 + ", which is not in flight");
        // The id is given back before onAcked runs, so a handler that publishes the next message
        // finds the count and the ids up to date.
        inFlight.reset(size_t(id));
        --inFlightCount;
        if (onAcked)
            onAcked(id);
        return socket != nullptr;
    }
    case kSuback: {
        if (flags != 0 || size < 3)
            return protocolError("a malformed SUBACK");
        const int id = shortAt(body);
        if (id == 0 || !subscribing.test(size_t(id)))
            return protocolError("a SUBACK for subscription " + QByteArray::number(id)
                                 + ", which was not asked for");
        subscribing.reset(size_t(id));
        return true;
    }
    case kPingresp:
        if (flags != 0 || size != 0)
            return protocolError("a malformed PINGRESP");
        pingSent = false;
        return true;
    case kPublish: {
        // Bits 1 and 2 of the header: 0x32 is QoS 1, 0x34 QoS 2, which is refused since subscribe
        // asks for 1 at most. The duplicate flag is not looked at, so a message the broker repeats
        // reaches onMessage again.
        const int qos = (flags >> 1) & 3;
        if (qos > 1)
            return protocolError("a message of QoS " + QByteArray::number(qos)
                                 + ", which no subscription asked for");
        if (size < 2)
            return protocolError("a malformed PUBLISH");
        const qsizetype topicSize = shortAt(body);
        // For topic "a/b" at QoS 1 this is 2 + 3 + 2 = 7, and the payload starts at body[7]. A
        // payload may be empty, so headerSize may equal size.
        const qsizetype headerSize = 2 + topicSize + (qos ? 2 : 0);
        if (topicSize == 0 || headerSize > size)
            return protocolError("a malformed PUBLISH");
        const QByteArray topic(body + 2, topicSize);
        const QByteArray payload(body + headerSize, size - headerSize);
        if (qos == 1) {
            const int id = shortAt(body + 2 + topicSize);
            if (id == 0)
                return protocolError("a malformed PUBLISH");
            // The acknowledgement is queued before the handler runs, so it goes out ahead of
            // whatever the handler publishes.
            out.append(char(kPuback << 4));
            out.append(char(2));
            putShort(out, id);
            queueFlush();
        }
        if (onMessage)
            onMessage(topic, payload);
        return socket != nullptr;
    }
    default:
        return protocolError("a packet of type " + QByteArray::number(type)
                             + ", which a broker does not send");
    }
}

// Runs once a second while there is a socket. A keepalive of 0 or less switches off both the pings
// and the time limit on connecting.
void BrokerLink::tick()
{
    if (!socket || opts.keepaliveSeconds <= 0)
        return;
    const qint64 now = nowMs();
    const qint64 keep = qint64(opts.keepaliveSeconds) * 1000;
    const QByteArray silent = "no answer from the broker in "
                            + QByteArray::number(opts.keepaliveSeconds) + " s";
    if (!connected) {
        if (now - sinceHeard >= keep)
            lostWith(silent);   // no connection, or no CONNACK
        return;
    }
    // With a ping under way only its PINGRESP counts; other packets do not clear pingSent.
    if (pingSent) {
        if (now - pingAt >= keep)
            lostWith(silent);
        return;
    }
    // With a keepalive of 60 s a ping goes after 45 s without sending or without hearing. The
    // first keeps the broker from giving this client up; the second finds a dead link even while
    // QoS 0 messages, which get no answer, go out. The link is lost if another 60 s bring no
    // PINGRESP.
    if (now - sinceSent >= keep * 3 / 4 || now - sinceHeard >= keep * 3 / 4) {
        out.append(char(kPingreq << 4));
        out.append(char(0));
        flush();
        pingSent = true;
        pingAt = now;
    }
}

// Messages and subscriptions share one range of ids, and MQTT does not allow 0. The search goes on
// from the last id given, so one just freed is not normally reused at once. It ends only if an id
// is free, which publish's limit sees to.
std::uint16_t BrokerLink::freeId()
{
    do
        ++nextId;
    while (nextId == 0 || inFlight.test(nextId) || subscribing.test(nextId));
    return nextId;
}

// Returns the message's id at QoS 1, which onAcked later names, 0 at QoS 0, and -1 when the
// message was not taken. A QoS above 1 is lowered to 1. The packet is only queued here.
int BrokerLink::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!connected || !socket || topic.isEmpty() || topic.size() > 0xffff)
        return -1;
    qos = qos > 0 ? 1 : 0;
    int id = 0;
    if (qos) {
        // 0xfff0 is 65,520 of the 65,535 usable ids, so freeId still finds one.
        if (inFlightCount >= 0xfff0)
            return -1;
        id = freeId();
        inFlight.set(id);
        ++inFlightCount;
    }
    out.append(char((kPublish << 4) | (qos << 1) | (retain ? 1 : 0)));
    // The length must be exact, or the broker takes the next packet's start from the wrong byte: a
    // 3-byte topic with 10 bytes of payload at QoS 1 makes 2 + 3 + 2 + 10 = 17.
    putLength(out, 2 + topic.size() + (qos ? 2 : 0) + payload.size());
    putString(out, topic);
    if (qos)
        putShort(out, id);
    out.append(payload);
    queueFlush();
    return id;
}

// True means the request was queued, not that the broker granted it. Sessions are clean, so it has
// to be made again on every connection, for which onConnected is the place.
bool BrokerLink::subscribe(const QByteArray &filter, int qos)
{
    if (!connected || !socket || filter.isEmpty() || filter.size() > 0xffff)
        return false;
    const std::uint16_t id = freeId();
    subscribing.set(id);
    // The protocol demands these low bits in a SUBSCRIBE; a broker closes the connection on
    // others.
    out.append(char((kSubscribe << 4) | 0x02));
    putLength(out, 2 + 2 + filter.size() + 1);
    putShort(out, id);
    putString(out, filter);
    out.append(char(qos > 0 ? 1 : 0));
    queueFlush();
    return true;
}

// For a caller that blocks instead of returning to the event loop: the queued flush would not run,
// so it is done here. Output goes first, and input is waited for only when nothing is left to
// write. False can also mean that the time ran out.
bool BrokerLink::wait(int ms)
{
    if (!connected || !socket)
        return false;
    flush();
    // Handlers run during the wait and may clear `socket`; the local pointer stays valid because
    // dropSocket only schedules the deletion.
    QTcpSocket *s = socket;
    return buffered() > 0 ? s->waitForBytesWritten(ms) : s->waitForReadyRead(ms);
}

// Sends a last retained message, if a topic is given, then a DISCONNECT, which makes the broker
// discard the will. It blocks for about waitMs at most and does not wait for the message's PUBACK
// as such.
void BrokerLink::close(const QByteArray &topic, const QByteArray &payload, int waitMs)
{
    retryTimer.stop();
    if (connected && socket) {
        if (!topic.isEmpty())
            publish(topic, payload, 1, true);
        out.append(char(kDisconnect << 4));
        out.append(char(0));
        // Set before the waits below, during which signals arrive: a loss then drops the socket
        // without arming a retry or calling onLost. The publish above had to come first, as it
        // refuses once `connected` is false.
        closing = true;
        connected = false;   // nothing more is published, nor taken
        flush();
        // What waits goes out now: the messages before the goodbye, the
        // goodbye. The broker then closes the connection; what it sends
        // meanwhile is read, so that the close is not a reset.
        QElapsedTimer clock;
        clock.start();
        // Never below 1, because Qt takes -1 as a wait without end.
        const auto left = [&] { return int(std::max<qint64>(1, waitMs - clock.elapsed())); };
        while (socket && buffered() > 0 && clock.elapsed() < waitMs) {
            if (!socket->waitForBytesWritten(left()))
                break;
        }
        if (socket && socket->state() == QAbstractSocket::ConnectedState
            && clock.elapsed() < waitMs)
            socket->waitForDisconnected(left());
    }
    // Also covers a close while unconnected or between attempts. From here on attempt returns at
    // once, so the link does not come back.
    closing = true;
    dropSocket();
}
