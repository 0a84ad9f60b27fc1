#include "support/sim.h"
#include "support/runner.h"

#include <QJsonDocument>
#include <QWebSocket>

#include <csignal>

QString simPath()
{
    return QStringLiteral(DARV_SIM_PATH);
}

SimProcess::~SimProcess()
{
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(2000);
    }
}

bool SimProcess::start(const QStringList &args)
{
    proc.start(simPath(), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    if (!proc.waitForStarted(5000))
        return false;
    while (!proc.canReadLine()) {
        if (!proc.waitForReadyRead(5000))
            return false;
    }
    firstLine = proc.readLine();
    if (!firstLine.startsWith("listening on "))
        return false;
    port = quint16(firstLine.mid(13).trimmed().toUInt());
    return port != 0;
}

int SimProcess::stop(int sig)
{
    ::kill(pid_t(proc.processId()), sig);
    if (!proc.waitForFinished(5000) || proc.exitStatus() == QProcess::CrashExit)
        return -1;
    return proc.exitCode();
}

SimClient::SimClient() : socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = o.value(QLatin1String("type")).toString();
        if (type == QLatin1String("event")
            && o.value(QLatin1String("event")).toString() == QLatin1String("message.decoded"))
            ++decodedCount;
        if (!keepEvents && type == QLatin1String("event") && frames.size() >= 2)
            return;
        frames.append(text);
        if (type == QLatin1String("reply"))
            replies.append(o);
        else if (type == QLatin1String("event"))
            events.append(o);
    });
    connect(socket, &QWebSocket::disconnected, this, [this] { closed = true; });
}

SimClient::~SimClient() = default;

bool SimClient::open(quint16 port)
{
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    return waitUntil([this] { return frames.size() >= 2 || closed; }, 5000) && frames.size() >= 2;
}

QJsonObject SimClient::nextReply(int before)
{
    waitUntil([&] { return replies.size() > before || closed; }, 5000);
    return replies.size() > before ? replies[before] : QJsonObject();
}

QJsonObject SimClient::call(const QString &method, const QJsonObject &data)
{
    static int counter = 0;
    const QString id = QStringLiteral("t%1").arg(++counter);
    QJsonObject req{{"type", "cmd"}, {"id", id}, {"cmd", method}};
    if (!data.isEmpty())
        req.insert(QLatin1String("data"), data);
    const int before = int(replies.size());
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(req).toJson(QJsonDocument::Compact)));
    QJsonObject r = nextReply(before);
    return r.value(QLatin1String("id")).toString() == id ? r : QJsonObject();
}

QJsonObject SimClient::sendRaw(const QString &frame)
{
    const int before = int(replies.size());
    socket->sendTextMessage(frame);
    return nextReply(before);
}

QJsonObject SimClient::sendBinary(const QByteArray &bytes)
{
    const int before = int(replies.size());
    socket->sendBinaryMessage(bytes);
    return nextReply(before);
}

QJsonObject SimClient::waitEvent(const QString &name, int timeoutMs, int from)
{
    QJsonObject found;
    waitUntil([&] {
        for (qsizetype i = from; i < events.size(); ++i)
            if (events[i].value(QLatin1String("event")).toString() == name) {
                found = events[i];
                return true;
            }
        return closed;
    }, timeoutMs);
    return found;
}
