// Generated on-air traffic: plausible decoded messages from other
// stations, the same sequence for the same seed.
#pragma once

#include "rng.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

struct Heard {
    QJsonObject message;          // the data of a "message.decoded" event
    QList<QJsonObject> frames;    // the data of its "message.frame" events, in order
    QDateTime at;                 // when it was heard: its signal is on the air from then on
};

class Traffic {
public:
    explicit Traffic(std::uint64_t seed) : rng(seed) {}

    // The next message heard at `now`; now and then one is addressed to
    // `ownCall`.
    Heard next(const QDateTime &now, const QString &ownCall);

private:
    QString callsign();
    QString grid();
    QString body(const QString &from, const QString &to, const QString &grid, int snr);

    Rng rng;
};
