#include "link/connection.h"

#include "link/tls.h"
#include "numbers.h"
#include "output.h"
#include "secret.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <iterator>

#include <sys/ioctl.h>

namespace {

// The waits between reconnection attempts, in seconds; the last one
// repeats. A greeted connection starts the sequence again.
constexpr int kBackoffSeconds[] = {1, 2, 4, 8, 16, 30};

// Qt reads whatever the kernel holds into the socket's buffer in one go,
// and Linux lets a busy connection's receive buffer grow to 32 MiB. When
// the server sends faster than the events can be written (a flood, a slow
// disk), the process then holds whatever the kernel had buffered
// (bench/README.md has the numbers). A fixed kernel buffer keeps that
// bounded and lets TCP slow the server down instead. (Capping Qt's own read
// buffer with setReadBufferSize would do the same, but QWebSocket in Qt 6.4
// stops reading for good once that buffer has been full.)
constexpr int kReceiveBufferBytes = 256 * 1024;

// Qt builds a default TLS configuration inside every QWebSocket, even one
// for ws://. darv-tool loads no plugins (main empties the plugin path: the
// TLS backends and OpenSSL were most of a run's start-up; bench/README.md
// has the numbers), so Qt then reports, in its TLS logging category, that it found no TLS
// backend. That is true and harmless for a plain ws:// socket; that one
// category is silenced while the socket is constructed, and only then.
QLoggingCategory::CategoryFilter previousFilter = nullptr;

void quietTls(QLoggingCategory *category)
{
    if (qstrcmp(category->categoryName(), "qt.network.ssl") != 0) {
        if (previousFilter)
            previousFilter(category);
        return;
    }
    for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        category->setEnabled(type, false);
}

QWebSocket *newPlainSocket(QObject *parent)
{
    previousFilter = QLoggingCategory::installFilter(quietTls);
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, parent);
    QLoggingCategory::installFilter(previousFilter);
    // A frame whose header announces more is refused from the header, and
    // so is a fragment that would take its message past the limit (the
    // frame limit shrinks as the fragments come: onFragment); either way
    // the socket closes with "too much data" before it holds the bytes.
    socket->setMaxAllowedIncomingFrameSize(Connection::kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(Connection::kMaxIncomingMessageBytes);
    return socket;
}

// The bytes of a text in UTF-8, without making them.
quint64 utf8Bytes(const QString &text)
{
    quint64 n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return n;
}

}   // namespace

// --- the connection --------------------------------------------------------

Connection::Connection(Options options, QObject *parent) : QObject(parent), opts(std::move(options))
{
    credentials = std::exchange(opts.endpoint.authorization, QByteArray());
    withCredentials = !credentials.isEmpty();
    idleMs = opts.idleSeconds > 0 ? timerMillis(opts.idleSeconds) : 0;
    for (QTimer *t : {&greetingTimer, &replyTimer, &backoffTimer, &idleTimer})
        t->setSingleShot(true);
    idleTimer.setTimerType(Qt::PreciseTimer);
    connect(&greetingTimer, &QTimer::timeout, this, &Connection::onGreetingTimeout);
    connect(&replyTimer, &QTimer::timeout, this, &Connection::replyTimedOut);
    connect(&backoffTimer, &QTimer::timeout, this, &Connection::open);
    connect(&idleTimer, &QTimer::timeout, this, &Connection::onIdleCheck);
}

Connection::~Connection()
{
    forgetCredentials();
}

void Connection::forgetCredentials()
{
    wipe(sentCredentials);
    wipe(credentials);
}

void Connection::open()
{
    // Every connection gets a socket of its own: a socket that has been
    // connected once carries state (its error, half-read frames) that no
    // later connection should see. The old one may still be emitting.
    if (socket)
        socket->deleteLater();
    socket = newPlainSocket(this);
    st = State::Connecting;
    greetingFrames = 0;
    messageTooLarge = false;
    frameError = false;
    closeFrame = false;
    messageSoFar = 0;
    lastSent = 0;
    certificateRefused.clear();
    // What fails from here to the end of open() fails for good.
    opening = true;
    if (opts.url.isEmpty()) {
        // Refused before anything is contacted.
        lose(cannotConnectLine(opts.refused), false);
        opening = false;
        return;
    }
    configureTls(socket, opts.endpoint);
    // A certificate that fails the check ends the handshake: the error that
    // follows is reported with the reason.
    connect(socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        certificateRefused = certificateProblem(errors);
    });
    connect(socket, &QWebSocket::connected, this, &Connection::handshakeDone);
    connect(socket, &QWebSocket::textMessageReceived, this, &Connection::receive);
    connect(socket, &QWebSocket::textFrameReceived, this, [this](const QString &frame, bool last) {
        onFragment(last ? 0 : utf8Bytes(frame), last);
    });
    connect(socket, &QWebSocket::binaryFrameReceived, this,
            [this](const QByteArray &frame, bool last) {
        onFragment(quint64(frame.size()), last);
    });
    connect(socket, &QWebSocket::disconnected, this, &Connection::onDisconnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &Connection::onSocketError);
    if (idleMs > 0) {
        // Binary frames are shown nowhere, but they are traffic all the same.
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this] { lastHeard.start(); });
        connect(socket, &QWebSocket::pong, this, [this] { lastHeard.start(); });
    }
    // Qt refuses a message over the limit (newPlainSocket) in its frame
    // reader, a child of the socket, which says why before the socket
    // closes, and reads the server's close frame there too; should a Qt
    // version hide it, the connection is still lost, as a closed one.
    for (QObject *child : socket->children()) {
        if (child->inherits("QWebSocketDataProcessor")) {
            connect(child, SIGNAL(errorEncountered(QWebSocketProtocol::CloseCode, QString)), this,
                    SLOT(onFrameError(QWebSocketProtocol::CloseCode)));
            // The code is read from the socket, as a number: a private
            // one (4000) is no value of Qt's enumeration.
            connect(child, SIGNAL(closeReceived(QWebSocketProtocol::CloseCode, QString)), this,
                    SLOT(onCloseFrame()));
        }
    }
    wipe(sentCredentials);
    if (credentials.isEmpty()) {
        socket->open(opts.url);
    } else {
        // A profile's user and password, for the proxy in front of the
        // station: a copy of its own, overwritten once the socket is done
        // with it.
        sentCredentials = QByteArray(credentials.constData(), credentials.size());
        QNetworkRequest request(opts.url);
        request.setRawHeader("Authorization", sentCredentials);
        socket->open(request);
    }
    opening = false;
    // An unusable URL is reported from within open(); the connection is closed then.
    if (st != State::Connecting)
        return;
    greetingTimer.start(timerMillis(opts.timeoutSeconds));
}

void Connection::close()
{
    st = State::Closed;
    for (QTimer *t : {&greetingTimer, &replyTimer, &backoffTimer, &idleTimer})
        t->stop();
    if (!socket)
        return;
    for (QObject *child : socket->children())
        child->disconnect(this);
    socket->disconnect(this);
    socket->abort();
    wipe(sentCredentials);
}

void Connection::send(const QByteArray &frame)
{
    // One request at a time: the one before was read when its reply came.
    lastSent = frame.size();
    socket->sendTextMessage(QString::fromUtf8(frame));
}

void Connection::startReplyTimer()
{
    replyTimer.start(timerMillis(opts.timeoutSeconds));
}

void Connection::stopReplyTimer()
{
    replyTimer.stop();
}

void Connection::handshakeDone()
{
    // Nothing is sent when the connection opens: the server greets first.
    st = State::Greeting;
    wipe(sentCredentials);
    // QWebSocket answers every ping itself, and the socket holds whatever
    // the server does not read. What has piled up is looked at once the
    // frames of each read have been taken in (queued, so after the socket's
    // own handling of the read, and outside it): a server can ping faster
    // than any timer, but not faster than it is read.
    if (QTcpSocket *tcp = tcpSocket())
        connect(tcp, &QTcpSocket::readyRead, this, &Connection::checkUnsent, Qt::QueuedConnection);
}

void Connection::checkUnsent()
{
    if ((st != State::Greeting && st != State::Ready) || !socket)
        return;
    if (unsentBytes() > kMaxUnsentBytes + lastSent)
        lose("Vorlen is not reading (sent data piles up).", true);
}

qint64 Connection::unsentBytes() const
{
    // Over wss:// the WebSocket's own count is the TLS socket's plain text
    // not encrypted yet, which Qt encrypts at once; what the server does
    // not read then waits encrypted, in the TCP socket below it.
    qint64 n = socket->bytesToWrite();
    if (const auto *tls = qobject_cast<const QSslSocket *>(tcpSocket()))
        n += tls->encryptedBytesToWrite();
    return n;
}

void Connection::onFragment(quint64 bytes, bool last)
{
    // Qt holds the frames of a message until its last one; the next
    // fragment may only bring the message up to the limit, and one that
    // announces more is refused from its header. The frame limit applies
    // to a ping or a close between the fragments too, which may be 125
    // bytes long; what that leaves over the limit, Qt's own check of the
    // message's size still refuses.
    if (!socket)
        return;
    constexpr quint64 kControlFrameBytes = 125;
    messageSoFar = last ? 0 : messageSoFar + bytes;
    const quint64 left = kMaxIncomingMessageBytes
                       - std::min(messageSoFar, kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(std::max(left, kControlFrameBytes));
}

void Connection::receive(const QString &text)
{
    lastHeard.start();
    if (st == State::Greeting) {
        if (++greetingFrames == kGreetingFrames) {
            greetingTimer.stop();
            st = State::Ready;
            backoffStep = 0;
            emit greeted();
        }
        return;
    }
    if (st == State::Ready)
        emit message(text);
}

void Connection::onDisconnected()
{
    if (st == State::Closed || st == State::Waiting)
        return;
    if (st == State::Connecting) {
        // A connection that never opened is a connection error. Qt reports
        // the disconnection before the error, so the error text may not be
        // set yet; then the error signal follows and reports it (and the
        // greeting timer still bounds the wait).
        if (socket->error() != QAbstractSocket::UnknownSocketError)
            reportSocketError();
        return;
    }
    lose(closedLine(), true);
}

void Connection::onSocketError()
{
    if (st == State::Closed || st == State::Waiting)
        return;
    reportSocketError();
}

void Connection::onFrameError(QWebSocketProtocol::CloseCode code)
{
    // The socket closes right after, from within the same call, and the
    // disconnection reports it then. Other faults of the server's framing
    // end as a closed connection.
    messageTooLarge = code == QWebSocketProtocol::CloseCodeTooMuchData;
    frameError = true;
}

void Connection::onCloseFrame()
{
    closeFrame = true;
}

void Connection::reportSocketError()
{
    if (messageTooLarge || (closeFrame && st != State::Connecting)) {
        lose(closedLine(), true);
        return;
    }
    // The error text can quote the server (the reason phrase of a refused
    // upgrade), so a terminal gets it escaped like every server text.
    if (st == State::Ready && opts.greetedLossLine) {
        const QByteArray why = stderrField(socket->errorString());
        lose("Connection to Vorlen lost: " + why, true, why);
        return;
    }
    QByteArray why = certificateRefused;
    if (why.isEmpty() && opts.endpoint.tls())
        why = proxyRefusal(socket->errorString(), withCredentials);
    lose(cannotConnectLine(why.isEmpty() ? stderrField(socket->errorString()) : why), !opening);
}

void Connection::onGreetingTimeout()
{
    lose("Timed out waiting for initial messages from Vorlen.", true);
}

void Connection::lose(const QByteArray &line, bool retryable, const QByteArray &cause)
{
    close();
    emit lost(Loss{line, retryable, cause});
}

QByteArray Connection::cannotConnectLine(const QByteArray &why) const
{
    return "Cannot connect to Vorlen at " + opts.shownUrl + " \u2014 " + why;
}

QByteArray Connection::tooLargeLine() const
{
    return "Message from Vorlen too large (limit "
         + QByteArray::number(kMaxIncomingMessageBytes >> 20) + " MiB).";
}

QByteArray Connection::closedLine() const
{
    if (messageTooLarge)
        return tooLargeLine();
    // Qt reads a close frame without a code as 1000 with no reason, and
    // one with a code that may not be sent (1005, 1006, 5000 ...) or a
    // reason that is not UTF-8 as a code and a text of its own; these, a
    // connection dropped without a close frame and one the tool closed
    // over broken framing all are the unexpected close.
    if (!closeFrame || frameError || !socket)
        return "Connection closed unexpectedly.";
    const int closeCode = int(socket->closeCode());
    const QString closeReason = socket->closeReason();
    const bool noCode = (closeCode == QWebSocketProtocol::CloseCodeNormal && closeReason.isEmpty())
                     || (closeCode == QWebSocketProtocol::CloseCodeProtocolError
                         && closeReason.startsWith(QLatin1String("Invalid close code ")))
                     || (closeCode == QWebSocketProtocol::CloseCodeWrongDatatype
                         && closeReason == QLatin1String("Invalid UTF-8 code encountered."));
    if (noCode)
        return "Connection closed unexpectedly.";
    // The reason is the server's text: escaped like any.
    QByteArray line = "Connection closed by Vorlen: " + QByteArray::number(int(closeCode));
    if (!closeReason.isEmpty())
        line += ' ' + stderrField(closeReason);
    if (!line.endsWith('.'))
        line += '.';
    return line;
}

// --- reconnection ----------------------------------------------------------

int Connection::reconnectLater()
{
    close();
    const int steps = int(std::size(kBackoffSeconds));
    const int delay = kBackoffSeconds[std::min(backoffStep, steps - 1)];
    if (backoffStep < steps)
        ++backoffStep;
    reconnecting = true;
    st = State::Waiting;
    backoffTimer.start(int(std::lround(delay * 1000 * opts.backoffScale)));
    return delay;
}

bool Connection::takeReconnected()
{
    const bool was = reconnecting;
    reconnecting = false;
    return was;
}

// --- a connection that should never fall silent ------------------------------

QTcpSocket *Connection::tcpSocket() const
{
    return socket ? socket->findChild<QTcpSocket *>() : nullptr;
}

void Connection::boundReceiveBuffer()
{
    // Should a Qt version hide the TCP socket, the buffer is simply left to
    // the kernel.
    if (QTcpSocket *tcp = tcpSocket())
        tcp->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
}

void Connection::startIdleWatch()
{
    if (idleMs <= 0)
        return;
    lastHeard.start();
    scheduleIdleCheck(std::max<qint64>(idleMs / 3, 1));
}

void Connection::scheduleIdleCheck(qint64 ms)
{
    idleCheckDue = QDeadlineTimer(ms);
    idleTimer.start(int(ms));
}

void Connection::onIdleCheck()
{
    if (st != State::Ready)
        return;
    const qint64 third = std::max<qint64>(idleMs / 3, 1);
    // A run that was itself held up (a slow disk, a reader that stopped
    // reading, the check itself overdue) could neither read what arrived
    // meanwhile nor ping: that is no silence of the station, and the link
    // gets a full idle time-out from now on.
    const qint64 overdue = QDeadlineTimer::current().deadline() - idleCheckDue.deadline();
    if (dataWaiting() || overdue > third)
        lastHeard.start();
    const qint64 quiet = lastHeard.elapsed();
    if (quiet >= idleMs) {
        lose("No data from Vorlen for " + secondsText(opts.idleSeconds) + " s.", true);
        return;
    }
    qint64 next = third - quiet;
    if (quiet >= third) {
        socket->ping();
        next = std::min(third, idleMs - quiet);
    }
    scheduleIdleCheck(std::max<qint64>(next, 1));
}

bool Connection::dataWaiting() const
{
    const QTcpSocket *tcp = tcpSocket();
    if (!tcp)
        return false;
    if (tcp->bytesAvailable() > 0)
        return true;
    int pending = 0;
    const qintptr fd = tcp->socketDescriptor();
    return fd >= 0 && ::ioctl(int(fd), FIONREAD, &pending) == 0 && pending > 0;
}
