#include "darvtool.h"

#include "batchinput.h"
#include "commands/family.h"
#include "jsonread.h"
#include "numbers.h"
#include "output.h"
#include "quitsignals.h"
#include "stations.h"
#include "tls.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <iterator>

namespace {

// A reconnecting run waits this long before each new attempt, in seconds;
// the last delay repeats. A greeted connection starts the sequence again.
constexpr int kBackoffSeconds[] = {1, 2, 4, 8, 16, 30};

// A reconnecting run without --idle-timeout still notices a dead link.
constexpr double kReconnectIdleSeconds = 30;

// Test-only: the test suite shortens the back-off delays with this factor
// (tests/support/live.h). The announced delays stay as they are.
double backoffScaleForTests()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("DARV_TOOL_TEST_BACKOFF_SCALE").toDouble(&ok);
    return ok && scale > 0 && scale <= 1 ? scale : 1;
}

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
    // a message of many frames once they pass the limit: either way the
    // socket closes with "too much data" before it holds the bytes.
    socket->setMaxAllowedIncomingFrameSize(DarvTool::kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(DarvTool::kMaxIncomingMessageBytes);
    return socket;
}

bool isIpv6Address(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Whether a host name's labels have the lengths a resolver takes (QUrl
// leaves those to the resolver).
bool hasNameLengths(const QString &host)
{
    QByteArray ace = QUrl::toAce(host);
    if (ace.endsWith('.'))
        ace.chop(1);
    if (ace.size() > 253)
        return false;
    for (const QByteArray &label : ace.split('.')) {
        if (label.isEmpty() || label.size() > 63)
            return false;
    }
    return true;
}

} // namespace

QUrl DarvTool::serverUrl(const QString &host, int port, QByteArray *why)
{
    if (port < 0 || port > 65535) {
        *why = "not a port number (0-65535)";
        return QUrl();
    }
    // The host text is only ever a host: an IPv6 address with or without
    // its brackets, an IPv4 address, or a host name (international names
    // too). Anything else, such as "h:80/path" or "user@h", is refused
    // rather than read as more of a URL. Zone indices ("%eth0") are not
    // taken: a '%' has no place in a host name.
    const bool bracketed = host.size() > 2 && host.startsWith(u'[') && host.endsWith(u']');
    const QString bare = bracketed ? host.mid(1, host.size() - 2) : host;
    const bool ipv6 = bare.contains(u':');
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    if (!bare.contains(u'%') && (ipv6 ? isIpv6Address(bare) : !bracketed))
        url.setHost(bare, QUrl::StrictMode);   // an empty host when QUrl refuses it
    url.setPort(port);
    QHostAddress address;
    if (url.host().isEmpty() || !url.isValid() || !url.userInfo().isEmpty()
        || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || (!ipv6 && !address.setAddress(bare) && !hasNameLengths(bare))) {
        *why = "not a host name or address";
        return QUrl();
    }
    return url;
}

DarvTool::DarvTool(Args a, const Family &f, QObject *parent)
    : QObject(parent),
      args(std::move(a)),
      family(&f),
      socket(newPlainSocket(this)),
      timeoutSeconds(args.timeoutSeconds),
      backoffScale(backoffScaleForTests())
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &DarvTool::onTimeout);
    // A request run owes its reply from the outset: interrupted while it
    // connects or is greeted, it has not done what it was asked either.
    oweReply(family->kind == Family::Kind::Request);
    waitTimer.setSingleShot(true);
    waitTimer.setTimerType(Qt::PreciseTimer);   // a coarse one may end a capture early
    connect(&waitTimer, &QTimer::timeout, this, &DarvTool::onWaitOver);
    const double idleSeconds = args.idleTimeout > 0 ? args.idleTimeout
        : args.reconnect                            ? kReconnectIdleSeconds
                                                    : 0;
    idleMs = idleSeconds > 0 ? timerMillis(idleSeconds) : 0;
    idleTimer.setSingleShot(true);
    idleTimer.setTimerType(Qt::PreciseTimer);
    connect(&idleTimer, &QTimer::timeout, this, &DarvTool::onIdleCheck);
    // A handler's own writes (between events) failed: the run ends once
    // the handler's call has returned.
    live.whenLost = [this](int error) {
        QMetaObject::invokeMethod(this, [this, error] {
            errno = error;
            outputLost();
        }, Qt::QueuedConnection);
    };
}

DarvTool::~DarvTool()
{
    // Ended (Ctrl-C) at the batch prompt: the shell's prompt starts on a
    // line of its own, as after the end of input. Written directly: after
    // a signal, writeAll ends the run before it prints anything more.
    if (prompted) {
        const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
        (void)written;
    }
}

void DarvTool::start()
{
    // A batch's input is opened first: one that cannot be read contacts nothing.
    if (family->kind == Family::Kind::Batch && !openBatchInput())
        return;
    // A reconnecting run may wait for its station for ever: its --wait
    // counts from the start, so that it still bounds the run.
    if (args.reconnect && args.waitSeconds > 0)
        waitTimer.start(timerMillis(args.waitSeconds));
    openConnection();
}


// --- the connection --------------------------------------------------------

void DarvTool::openConnection()
{
    // Every connection gets a socket of its own: a socket that has been
    // connected once carries state (its error, half-read frames) that no
    // later connection should see. The old one may still be emitting.
    if (connectionsOpened++ > 0) {
        socket->deleteLater();
        socket = newPlainSocket(this);
    }
    state = State::Connecting;
    greetingFrames = 0;
    messageTooLarge = false;
    certificateRefused.clear();
    // What fails from here to the end of open() fails for good.
    opening = true;
    QByteArray why;
    const QUrl url = args.endpoint.url.isEmpty() ? serverUrl(args.host, args.port, &why)
                                                 : args.endpoint.url;
    if (url.isEmpty()) {
        // Refused before anything is contacted.
        connectionLost(cannotConnectLine(why));
        opening = false;
        return;
    }
    configureTls(socket, args.endpoint);
    // A certificate that fails the check ends the handshake: the error that
    // follows is reported with the reason.
    connect(socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        certificateRefused = certificateProblem(errors);
    });
    connect(socket, &QWebSocket::connected, this, &DarvTool::onConnected);
    connect(socket, &QWebSocket::textMessageReceived, this, &DarvTool::onMessage);
    connect(socket, &QWebSocket::disconnected, this, &DarvTool::onDisconnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
            this, &DarvTool::onSocketError);
    if (idleMs > 0) {
        // Binary frames are shown nowhere, but they are traffic all the same.
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this] { lastHeard.start(); });
        connect(socket, &QWebSocket::pong, this, [this] { lastHeard.start(); });
    }
    // Qt refuses a message over the limit (newPlainSocket) in its frame
    // reader, a child of the socket, which says why before the socket
    // closes; should a Qt version hide it, the run still ends, as a closed
    // connection.
    for (QObject *child : socket->children()) {
        if (child->inherits("QWebSocketDataProcessor"))
            connect(child, SIGNAL(errorEncountered(QWebSocketProtocol::CloseCode, QString)), this,
                    SLOT(onFrameError(QWebSocketProtocol::CloseCode)));
    }
    if (args.endpoint.authorization.isEmpty()) {
        socket->open(url);
    } else {
        // A profile's user and password, for the proxy in front of the station.
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", args.endpoint.authorization);
        socket->open(request);
    }
    opening = false;
    // An unusable URL is reported from within open(); the run is over then.
    if (state != State::Connecting)
        return;
    timer.start(timerMillis(timeoutSeconds));
}

void DarvTool::closeConnection()
{
    timer.stop();
    idleTimer.stop();
    for (QObject *child : socket->children())
        child->disconnect(this);
    socket->disconnect(this);
    socket->abort();
}

void DarvTool::onConnected()
{
    // Nothing is sent when the connection opens: the server greets first.
    state = State::Greeting;
}

void DarvTool::onMessage(const QString &text)
{
    lastHeard.start();
    if (state == State::Greeting) {
        if (++greetingFrames == kGreetingFrames) {
            timer.stop();
            state = State::Ready;
            dispatch();
        }
        return;
    }
    handleMessage(text);
}

void DarvTool::onDisconnected()
{
    if (state == State::Finished || state == State::Waiting)
        return;
    if (state == State::Connecting) {
        // A connection that never opened is a connection error. Qt reports
        // the disconnection before the error, so the error text may not be
        // set yet; then the error signal follows and reports it (and the
        // timer still bounds the wait).
        if (socket->error() != QAbstractSocket::UnknownSocketError)
            reportSocketError();
        return;
    }
    connectionLost(messageTooLarge ? tooLargeLine() : "Connection closed unexpectedly.");
}

void DarvTool::onSocketError(QAbstractSocket::SocketError)
{
    if (state == State::Finished || state == State::Waiting)
        return;
    reportSocketError();
}

void DarvTool::onFrameError(QWebSocketProtocol::CloseCode code)
{
    // The socket closes right after, from within the same call, and the
    // disconnection reports it then. Other faults of the server's framing
    // end as a closed connection.
    messageTooLarge = code == QWebSocketProtocol::CloseCodeTooMuchData;
}

void DarvTool::reportSocketError()
{
    // The error text can quote the server (the reason phrase of a refused
    // upgrade), so a terminal gets it escaped like every server text.
    if (messageTooLarge) {
        connectionLost(tooLargeLine());
        return;
    }
    const Out o(false, stderrIsTerminal());
    connectionLost(cannotConnectLine(certificateRefused.isEmpty() ? o.forStderr(socket->errorString())
                                                                  : certificateRefused));
}

QByteArray DarvTool::tooLargeLine() const
{
    return "Message from Vorlen too large (limit " + QByteArray::number(kMaxIncomingMessageBytes >> 20)
           + " MiB).";
}

QByteArray DarvTool::urlText() const
{
    // The host and port as typed, whatever the URL made of them; a bare
    // IPv6 address gets the brackets that keep it apart from the port. A
    // URL holds no user info (stationUrl refuses it).
    if (!args.endpoint.url.isEmpty())
        return args.endpoint.url.toString(QUrl::FullyEncoded).toUtf8();
    return hostPortText(args.host, args.port);
}

QByteArray DarvTool::cannotConnectLine(const QByteArray &why) const
{
    return "Cannot connect to Vorlen at " + urlText() + " \u2014 " + why;
}

void DarvTool::connectionLost(const QByteArray &reason)
{
    // A URL that cannot be opened (reported from within open()) never will
    // be: that ends even a reconnecting run.
    if (args.reconnect && !opening && state != State::Finished) {
        reconnectLater(reason);
        return;
    }
    endLiveHandler();
    writeAll(stderr, reason + '\n');
    finish(1);
}

void DarvTool::reconnectLater(const QByteArray &reason)
{
    closeConnection();
    const int steps = int(std::size(kBackoffSeconds));
    const int delay = kBackoffSeconds[std::min(backoffStep, steps - 1)];
    if (backoffStep < steps)
        ++backoffStep;
    QByteArray why = reason;
    if (why.endsWith('.'))
        why.chop(1);
    notice("Connection lost: " + why + ". Reconnecting in " + QByteArray::number(delay) + " s.");
    lostSinceGreeting = true;
    state = State::Waiting;
    timer.start(int(std::lround(delay * 1000 * backoffScale)));
}

void DarvTool::onTimeout()
{
    if (state == State::Waiting) {
        openConnection();
        return;
    }
    if (state != State::AwaitingReply) {
        connectionLost("Timed out waiting for initial messages from Vorlen.");
        return;
    }
    writeAll(stderr, "Timed out waiting for reply (" + secondsText(timeoutSeconds) + " s).\n");
    pendingId.clear();
    state = State::Ready;
    exitCode = 1;
    requestDone();
}

// --- what the greeting leads to --------------------------------------------

void DarvTool::handleMessage(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!doc.isObject())
        return;
    const QJsonObject obj = doc.object();
    if (state == State::Streaming) {
        handleStreamEvent(obj);
        return;
    }
    // Anything but the awaited reply is passed over.
    if (state != State::AwaitingReply
        || readText(obj, QLatin1String("type")) != QLatin1String("reply")
        || readText(obj, QLatin1String("id")) != pendingId)
        return;
    timer.stop();
    pendingId.clear();
    state = State::Ready;
    handleReply(obj);
    requestDone();
}

void DarvTool::dispatch()
{
    switch (family->kind) {
    case Family::Kind::Request:
        startRequest();
        return;
    case Family::Kind::Live:
        startStreaming();
        return;
    case Family::Kind::Batch:
        runBatch();
        return;
    case Family::Kind::Local:   // main runs these without a tool
        return;
    }
}

// --- the request path ------------------------------------------------------

void DarvTool::startRequest()
{
    oweReply(true);
    const Request req = family->build(args);
    if (!req.error.isEmpty()) {
        writeAll(stderr, req.error);
        exitCode = 1;
        requestDone();
        return;
    }
    sendCmd(req.method, req.data);
}

QByteArray DarvTool::requestFrame(const QString &method, const QJsonObject &params,
                                  const QString &id)
{
    // The JSON writer puts members in ascending key order, which is the
    // order the server expects: cmd, data, id, type.
    QJsonObject envelope{
        {QStringLiteral("type"), QStringLiteral("cmd")},
        {QStringLiteral("id"), id},
        {QStringLiteral("cmd"), method},
    };
    if (!params.isEmpty())
        envelope.insert(QStringLiteral("data"), params);
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

void DarvTool::sendCmd(const QString &method, const QJsonObject &params)
{
    pendingId = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    state = State::AwaitingReply;
    socket->sendTextMessage(QString::fromUtf8(requestFrame(method, params, pendingId)));
    timer.start(timerMillis(timeoutSeconds));
}

void DarvTool::handleReply(const QJsonObject &obj)
{
    const Reply reply{obj, readFlag(obj, QLatin1String("ok")), readObject(obj, QLatin1String("data"))};
    Out out(stdoutIsTerminal(), stderrIsTerminal());
    printOkOrError(*family, args, reply, out);
    const bool written = writeAll(stdout, out.stdoutText);
    writeAll(stderr, out.stderrText);
    if (out.exitCode != 0)
        exitCode = out.exitCode;
    if (!written) {
        reportWriteError();
        exitCode = 1;
        stdoutLost = true;
    }
}

void DarvTool::requestDone()
{
    oweReply(false);
    // A batch goes on with its next line.
    if (batchInput) {
        runBatch();
        return;
    }
    // A single run has done what it came for.
    finish(exitCode);
}

void DarvTool::oweReply(bool owed)
{
    setQuitStatus(owed ? 1 : exitCode);
}

// --- the end ---------------------------------------------------------------

void DarvTool::finish(int status)
{
    if (state == State::Finished)
        return;
    state = State::Finished;
    // A signal that comes after this, before the event loop has returned,
    // must not change the status.
    setQuitStatus(status);
    waitTimer.stop();
    closeConnection();
    QCoreApplication::exit(status);
}
