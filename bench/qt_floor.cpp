// The floor a Qt client cannot go below: the least a QWebSocket client must
// do for the status exchange, with every start-up saving that darv-tool
// makes at the framework level (the UNIX event dispatcher, no plugin path,
// so no TLS backends, no framework messages, no teardown). It connects,
// waits for the two greeting frames, sends one fixed request, writes the
// reply frame as it came and exits. No command line, no JSON, no rendering.
//
//   qt_floor PORT

#include <QCoreApplication>
#include <QUrl>
#include <QWebSocket>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qt_floor PORT\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QCoreApplication app(argc, argv);
    QCoreApplication::setLibraryPaths(QStringList());
    const QString port = QString::fromLocal8Bit(argv[1]);
    auto *socket = new QWebSocket;
    int frames = 0;
    QObject::connect(socket, &QWebSocket::textMessageReceived, [&](const QString &text) {
        if (++frames == 2) {
            socket->sendTextMessage(
                QStringLiteral(R"({"cmd":"status.get","id":"0000f100","type":"cmd"})"));
        } else if (frames == 3) {
            const QByteArray reply = text.toUtf8();
            std::fwrite(reply.constData(), 1, size_t(reply.size()), stdout);
            std::fflush(stdout);
            _exit(0);
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, [] { _exit(1); });
    socket->open(QUrl(QStringLiteral("ws://localhost:") + port));
    return app.exec();
}
