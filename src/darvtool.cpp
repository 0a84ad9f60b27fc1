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

constexpr int kTimeoutMs = 10000;

// Qt builds a default TLS configuration inside every QWebSocket, even one
// for ws://. darv-tool loads no plugins (main empties the plugin path: the
// TLS backends and OpenSSL cost about 12 ms and 6 MiB of a 17 ms run), so
// Qt then reports, in its TLS logging category, that it found no TLS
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
      socket(newPlainSocket(this)),
      family(&f)
{
    connect(socket, &QWebSocket::connected, this, &DarvTool::onConnected);
    connect(socket, &QWebSocket::textMessageReceived, this, &DarvTool::onMessage);
    connect(socket, &QWebSocket::disconnected, this, &DarvTool::onDisconnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
            this, &DarvTool::onSocketError);
}

DarvTool::~DarvTool() = default;

void DarvTool::start()
{
    // One pass, so that a "%2" inside the host text stays as typed.
    const QString url = QStringLiteral("ws://%1:%2").arg(args.host, QString::number(args.port));
    socket->open(QUrl(url, QUrl::TolerantMode));
    // An unusable URL is reported from within open(); the run is over then.
    if (finished)
        return;
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &DarvTool::onTimeout);
    timer->start(kTimeoutMs);
}

void DarvTool::onConnected()
{
    // Nothing is sent when the connection opens: the server greets first.
    opened = true;
}

void DarvTool::onMessage(const QString &text)
{
    if (initCount < 2) {
        if (++initCount == 2) {
            timer->stop();
            dispatch();
        }
        return;
    }
    handleMessage(text);
}

void DarvTool::handleMessage(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!doc.isObject())
        return;
    const QJsonObject obj = doc.object();
    if (streaming) {
        handleStreamEvent(obj);
        return;
    }
    if (readText(obj, QLatin1String("type")) != QLatin1String("reply")
        || pendingId.isEmpty()
        || readText(obj, QLatin1String("id")) != pendingId)
        return;
    timer->stop();
    handleReply(obj);
    if (!finished)
        finish(exitCode);
}

void DarvTool::dispatch()
{
    if (family->kind == Family::Kind::Live) {
        startStreaming();
        return;
    }
    const Request req = family->build(args);
    if (!req.stop.isEmpty()) {
        writeAll(stderr, req.stop);
        finish(1);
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
    socket->sendTextMessage(QString::fromUtf8(requestFrame(method, params, pendingId)));
    timer->start(kTimeoutMs);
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

void DarvTool::finish(int status)
{
    if (finished)
        return;
    finished = true;
    if (timer)
        timer->stop();
    socket->disconnect(this);
    socket->abort();
    QCoreApplication::exit(status);
}

void DarvTool::onDisconnected()
{
    if (finished)
        return;
    if (!opened) {
        // A connection that never opened is a connection error. Qt reports
        // the disconnection before the error, so the error text may not be
        // set yet; then the error signal follows and reports it (and the
        // timer still bounds the wait).
        if (socket->error() != QAbstractSocket::UnknownSocketError)
            reportSocketError();
        return;
    }
    std::fputs("Connection closed unexpectedly.\n", stderr);
    finish(1);
}

void DarvTool::onSocketError(QAbstractSocket::SocketError)
{
    if (finished)
        return;
    reportSocketError();
}

void DarvTool::reportSocketError()
{
    // The error text can quote the server (the reason phrase of a refused
    // upgrade), so a terminal gets it escaped like every server text.
    const Out o(false, stderrIsTerminal());
    const QByteArray line = "Cannot connect to Vorlen at ws://" + args.host.toUtf8() + ':'
        + QByteArray::number(args.port) + " \u2014 " + o.et(socket->errorString()) + '\n';
    writeAll(stderr, line);
    finish(1);
}

void DarvTool::onTimeout()
{
    std::fputs(initCount < 2 ? "Timed out waiting for initial messages from Vorlen.\n"
                             : "Timed out waiting for reply (10 s).\n",
               stderr);
    finish(1);
}
