#include "flood.h"

#include <QWebSocket>

Flood::Flood(QWebSocket *client_, qint64 count, const QStringList &frames_)
    : QObject(client_), client(client_), remaining(count), frames(frames_)
{
    connect(client, &QWebSocket::bytesWritten, this, &Flood::pump);
    pump();
}

void Flood::pump()
{
    if (closing)
        return;
    while (remaining > 0 && client->bytesToWrite() < kHighWater) {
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
