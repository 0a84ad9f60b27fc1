// --flood: pushes a fixed number of event frames to one client as fast as
// its socket drains them, then closes. Frames are built beforehand and the
// socket's send buffer is kept between a low and a high mark, so neither
// the CPU nor the memory of the simulator limits the rate.
#pragma once

#include <QObject>
#include <QStringList>

class QWebSocket;

class Flood : public QObject {
    Q_OBJECT
public:
    // `frames` are sent in turn, round and round, `count` frames in all.
    Flood(QWebSocket *client, qint64 count, const QStringList &frames);

    static constexpr qint64 kHighWater = 1 << 20;   // bytes waiting in the socket

private:
    void pump();

    QWebSocket *client;
    qint64 remaining;
    QStringList frames;
    qsizetype next = 0;
    bool closing = false;
};
