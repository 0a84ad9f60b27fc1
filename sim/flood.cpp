#include "flood.h"

#include "peer.h"

#include <QSslSocket>
#include <QWebSocket>

namespace {

const QLatin1String kTimeKey("\"utc_iso\":\"");

// A paced flood's tick: often enough that each sends a few frames at high
// rates, at most one frame a tick at low ones.
int tickMs(int rate)
{
    return qBound(1, 1000 / rate, 100);
}

}   // namespace

const qint64 Flood::kHighWater = Peer::kResumeBelow;

Flood::Flood(QWebSocket *client_, QTcpSocket *tcp, Peer *peer_, qint64 count,
             const QStringList &frames_, bool unique_, int rate_)
    : QObject(client_),
      client(client_),
      tls(qobject_cast<QSslSocket *>(tcp)),
      peer(peer_),
      remaining(count),
      frames(frames_),
      unique(unique_),
      rate(rate_)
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
    if (rate > 0) {
        since.start();
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(tickMs(rate));
        connect(&tick, &QTimer::timeout, this, &Flood::pump);
        tick.start();
    }
    pump();
}

qint64 Flood::due() const
{
    if (rate <= 0)
        return initial;
    // The first frame at once, frame k at k/rate s.
    return qMin(initial, since.nsecsElapsed() / 1000 * rate / 1000000 + 1);
}

void Flood::pump()
{
    // A reply waits for the socket to drain (Peer::feed), and the flood with it.
    if (closing || (peer && peer->hasQueued()))
        return;
    const qint64 upTo = due();
    while (remaining > 0 && initial - remaining < upTo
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
        tick.stop();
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
