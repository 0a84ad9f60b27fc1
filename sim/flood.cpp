#include "flood.h"

#include <QSslSocket>
#include <QWebSocket>

namespace {

const QLatin1String kTimeKey("\"utc_iso\":\"");

}   // namespace

Flood::Flood(QWebSocket *client_, QTcpSocket *tcp, qint64 count, const QStringList &frames_,
             bool unique_)
    : QObject(client_),
      client(client_),
      tls(qobject_cast<QSslSocket *>(tcp)),
      remaining(count),
      frames(frames_),
      unique(unique_)
{
    if (unique) {
        for (const QString &f : frames) {
            const qsizetype at = f.indexOf(kTimeKey);
            timeAt.append(at < 0 ? -1 : at + kTimeKey.size());
        }
        const qsizetype at = timeAt.value(0, -1);
        const QString first = at < 0 ? QString() : frames[0].mid(at, 20);
        roundTime = QDateTime::fromString(first, Qt::ISODate);
        if (!roundTime.isValid())
            unique = false;
    }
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
    while (remaining > 0
           && client->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) < kHighWater) {
        if (unique && next == 0 && remaining != initial)
            nextRound();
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

// Every frame's time, one second on ("2027-01-03T00:51:36Z": the same
// length each time, written in place).
void Flood::nextRound()
{
    roundTime = roundTime.addSecs(1);
    const QString t = roundTime.toUTC().toString(Qt::ISODate);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (timeAt[i] >= 0 && t.size() == 20)
            frames[i].replace(timeAt[i], 20, t);
    }
}
