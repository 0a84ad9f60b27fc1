// Generated on-air traffic: plausible decoded messages from other
// stations, the same sequence for the same seed.
#pragma once

#include "rng.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

struct Heard {
    QJsonObject message;         // the data of a "message.decoded" event
    QList<QJsonObject> frames;   // the data of its "message.frame" events, in order
    QDateTime at;                // when it was heard: its signal is on the air from then on
};

// Most messages come from a roster of stations that are heard again and
// again, the rest from stations heard once. Every station has one locator
// wherever it is heard: the square of its callsign (gridOf), in a field of
// its prefix's country.
class Traffic {
public:
    explicit Traffic(std::uint64_t seed);

    // The next message heard at `now`; now and then one is addressed to
    // `ownCall`. Its "grid" is the sender's locator, and heartbeats, CQs
    // and grid replies end with it.
    Heard next(const QDateTime &now, const QString &ownCall);

    // The locator of a callsign: 4 characters or, for about half the
    // calls, 6; always the same for the same call.
    static QString gridOf(const QString &call);

    static constexpr int kRosterSize = 60;

private:
    QString callsign();
    QString sender();
    QString body(const QString &from, const QString &to, const QString &grid, int snr);

    Rng rng;
    QList<QString> roster;
};
