#include "flood.h"

#include <QSslSocket>
#include <QWebSocket>

Flood::Flood(QWebSocket *client_, QTcpSocket *tcp, qint64 count, const QStringList &frames_)
    : QObject(client_), client(client_), tls(qobject_cast<QSslSocket *>(tcp)), remaining(count), frames(frames_)
{
    connect(client, &QWebSocket::bytesWritten, this, &Flood::pump);
    // Over TLS, bytesWritten says that plain text was encrypted; the
    // encrypted bytes drain later.
    if (tls)
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &Flood::pump);
    pump();
}

void Flood::pump()
{
    if (closing)
        return;
    while (remaining > 0 && client->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) < kHighWater) {
        client->sendTextMessage(frames[next]);
        next = (next + 1) % frames.size();
        --remaining;
    }
    // The close frame queues behind the last event, so the client reads
    // every event before it learns that the flood is over.
    if (remaining == 0) {
        closing = true;
        client->close();
    }
}
