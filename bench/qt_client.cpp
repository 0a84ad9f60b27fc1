// The plain Qt client: the status exchange written the obvious way, with
// QCoreApplication and QWebSocket and nothing tuned. It is what darv-tool's
// start-up is compared with.
//
//   qt_client PORT

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qt_client PORT\n");
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    QWebSocket socket;
    int greetings = 0;
    QString id;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString &text) {
        if (++greetings == 2) {
            id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
            const QJsonObject req{{"type", "cmd"}, {"id", id}, {"cmd", "status.get"}};
            socket.sendTextMessage(
                QString::fromUtf8(QJsonDocument(req).toJson(QJsonDocument::Compact)));
            return;
        }
        const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
        if (greetings < 2 || reply.value("id").toString() != id)
            return;
        const QJsonObject data = reply.value("data").toObject();
        std::printf("Callsign   : %s\n", qPrintable(data.value("callsign").toString()));
        std::printf("Grid       : %s\n", qPrintable(data.value("grid").toString()));
        app.exit(reply.value("ok").toBool() ? 0 : 1);
    });
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { app.exit(1); });
    socket.open(QUrl(QStringLiteral("ws://localhost:") + port));
    return app.exec();
}
