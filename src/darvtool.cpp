#include "darvtool.h"

#include "commands/family.h"
#include "jsonread.h"
#include "output.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

#include <cstdio>

namespace {

// How long the greeting and a reply may take.
constexpr double kDefaultTimeoutSeconds = 10;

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
    return socket;
}

} // namespace

DarvTool::DarvTool(Args a, const Family &f, QObject *parent)
    : QObject(parent),
      args(std::move(a)),
      family(&f),
      socket(newPlainSocket(this)),
      timeoutSeconds(kDefaultTimeoutSeconds)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &DarvTool::onTimeout);
}

DarvTool::~DarvTool() = default;

void DarvTool::start()
{
    openConnection();
}

// --- the connection --------------------------------------------------------

void DarvTool::openConnection()
{
    state = State::Connecting;
    greetingFrames = 0;
    connect(socket, &QWebSocket::connected, this, &DarvTool::onConnected);
    connect(socket, &QWebSocket::textMessageReceived, this, &DarvTool::onMessage);
    connect(socket, &QWebSocket::disconnected, this, &DarvTool::onDisconnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
            this, &DarvTool::onSocketError);
    // One pass, so that a "%2" inside the host text stays as typed.
    const QString url = QStringLiteral("ws://%1:%2").arg(args.host, QString::number(args.port));
    socket->open(QUrl(url, QUrl::TolerantMode));
    // An unusable URL is reported from within open(); the run is over then.
    if (state == State::Finished)
        return;
    timer.start(int(timeoutSeconds * 1000));
}

void DarvTool::closeConnection()
{
    timer.stop();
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
    if (state == State::Finished)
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
    connectionLost("Connection closed unexpectedly.");
}

void DarvTool::onSocketError(QAbstractSocket::SocketError)
{
    if (state == State::Finished)
        return;
    reportSocketError();
}

void DarvTool::reportSocketError()
{
    // The error text can quote the server (the reason phrase of a refused
    // upgrade), so a terminal gets it escaped like every server text.
    const Out o(false, stderrIsTerminal());
    connectionLost("Cannot connect to Vorlen at ws://" + args.host.toUtf8() + ':'
                   + QByteArray::number(args.port) + " \u2014 " + o.forStderr(socket->errorString()));
}

void DarvTool::connectionLost(const QByteArray &reason)
{
    writeAll(stderr, reason + '\n');
    finish(1);
}

void DarvTool::onTimeout()
{
    if (state != State::AwaitingReply) {
        connectionLost("Timed out waiting for initial messages from Vorlen.");
        return;
    }
    writeAll(stderr, "Timed out waiting for reply (" + QByteArray::number(timeoutSeconds)
                         + " s).\n");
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
    }
}

// --- the request path ------------------------------------------------------

void DarvTool::startRequest()
{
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
    timer.start(int(timeoutSeconds * 1000));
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
    }
}

void DarvTool::requestDone()
{
    // A single run has done what it came for.
    finish(exitCode);
}

// --- the end ---------------------------------------------------------------

void DarvTool::finish(int status)
{
    if (state == State::Finished)
        return;
    state = State::Finished;
    closeConnection();
    QCoreApplication::exit(status);
}
