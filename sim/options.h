// The simulator's command line.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <cstdint>

struct SimOptions {
    QHostAddress listen = QHostAddress(QHostAddress::LocalHost);
    int port = 2102;
    int trafficPerMinute = 6;
    std::uint64_t seed = 0;
    bool seedGiven = false;
    int flood = -1;             // events per flood connection; -1: no flood
    bool floodUnique = false;   // each round of the flood's messages a second later
    int floodRate = 0;          // the flood's messages a second; 0: as fast as read
    double speed = 1;           // transmit timing divided by this
    bool verbose = false;
    int maxClients = 1024;   // WebSocket clients at a time; the surplus is closed
    int idleSeconds =
        60;   // a client that sent no whole message and no pong this long is closed; 0: never
    int outputBudgetMiB =
        256;           // unsent output of all clients together; past it the heaviest are closed
    QString tlsCert;   // with tlsKey: serve wss://
    QString tlsKey;
    QString basicAuthFile;   // "user:password" that every handshake must bring
    int handshakeSeconds =
        10;   // a connection that has not finished its handshake by then is dropped
    int maxHandshakes = 256;   // handshakes under way at a time (never more than maxClients)
};

struct SimParse {
    enum Outcome { Run, Help, Error } outcome = Run;
    QByteArray message;   // the error line(s), or the help text
};

SimParse parseSimOptions(const QList<QByteArray> &argv, SimOptions *opts);

extern const char kSimUsage[];
