// --flood: pushes a fixed number of event frames to one client as fast as
// its socket drains them, then closes. Frames are built beforehand and the
// socket's send buffer is kept between a low and a high mark, so neither
// the CPU nor the memory of the simulator limits the rate. With a rate, a
// timer ticks and each tick sends the frames due by then (frame k is due
// k/rate seconds after the first), so the pace holds at tens of thousands
// a second without a timer per frame, and a client that fell behind gets
// what is due as fast as it reads.
//
// The client's requests are answered in the flood: the socket is kept
// below the bound beyond which its peer stops reading it (Peer::kResumeBelow),
// and while a reply waits in the peer the flood pauses, so that the reply
// goes out behind what the socket holds and not behind the rest of the flood.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class Peer;
class QSslSocket;
class QTcpSocket;
class QWebSocket;

class Flood : public QObject {
    Q_OBJECT
public:
    // `frames` are sent in turn, round and round, `count` frames in all;
    // `tcp` is the socket under the client. With `unique`, each round is
    // heard a second after the one before: the first "utc_iso" of each
    // frame (the same time in all) is moved on. `rate`: frames a second,
    // 0 for as fast as the client reads. `peer`: the client's, whose replies
    // go first.
    Flood(QWebSocket *client, QTcpSocket *tcp, Peer *peer, qint64 count, const QStringList &frames,
          bool unique = false, int rate = 0);

    // Bytes waiting in the socket (over TLS, the encrypted ones too).
    static const qint64 kHighWater;

private:
    void pump();

    QWebSocket *client;
    QPointer<QSslSocket> tls;   // the socket under it, over TLS
    QPointer<Peer> peer;
    qint64 remaining;
    const qint64 initial = remaining;
    QStringList frames;
    qsizetype next = 0;
    bool closing = false;
    bool unique = false;
    QDateTime roundTime;       // the time of the current round
    QList<qsizetype> timeAt;   // where each frame's time begins; -1: none
    void nextRound();

    int rate = 0;
    QElapsedTimer since;   // from the first frame, with a rate
    QTimer tick;
    qint64 due() const;   // frames due by now, counted from the first
};
