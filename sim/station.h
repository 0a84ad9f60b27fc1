// The simulated station: everything a real one keeps (configuration, radio,
// transmit queue, band list, logs, inbox) held in memory for the run, and
// the answer to every request method. Changes that a real station would
// announce come out as the `event` signal.
#pragma once

#include "rng.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

struct Heard;

struct TxFrame {
    int submode = 0;
    int frameType = 0;
    QString payload;
};

struct Band {
    QString name;
    double freqKhz = 0;
    double txFreqHz = 0;
};

struct InboxEntry {
    int id = 0;
    QDateTime when;
    QString from;
    QString to;
    QString body;
    bool read = false;
};

struct Qso {
    QDateTime when;
    QString callsign;
    QString grid;
    int snrDb = 0;
    double freqKhz = 0;
    int submode = 0;
    QString notes;
};

struct Radio {
    bool connected = true;
    double freqKhz = 14078;
    QString mode = QStringLiteral("USB");
    int rigModel = 1;
    QString port = QStringLiteral("/dev/ttyUSB0");
    int baud = 9600;
    int pttType = 1;
    bool ptt = false;
    int powerPct = 50;
    int volume = 40;
    bool muted = false;
};

class Station : public QObject {
    Q_OBJECT
public:
    // `speed` divides every frame's air time (2 transmits twice as fast).
    Station(std::uint64_t seed, double speed, QObject *parent = nullptr);

    // Answers one request: true with the reply's data in *out, or false
    // with the failure text in *error.
    bool call(const QString &method, const QJsonObject &data, QJsonObject *out, QString *error);

    // A message heard on the air: into the message log, and into the inbox
    // when it is addressed to this station.
    void hear(const Heard &heard);

    QJsonObject statusData() const;
    QJsonObject spectrumData();
    QString callsign() const;

    int clients = 0;   // connected WebSocket clients, as status shows them

    // Limits that keep a misbehaving client from growing the state without end.
    static constexpr int kMaxQueue = 500;
    static constexpr int kMaxLog = 1000;
    static constexpr int kMaxInbox = 1000;
    static constexpr int kMaxBands = 100;
    static constexpr int kMaxText = 256;            // a kept name or setting, in characters
    static constexpr int kMaxInboxBody = 4096;      // one inbox message body
    static constexpr int kMaxInboxTotal = 262144;   // all inbox bodies together

signals:
    void eventRaised(const QString &name, const QJsonObject &data);

private:
    using Handler = bool (Station::*)(const QJsonObject &in, QJsonObject *out, QString *error);
    static const QHash<QString, Handler> &handlers();

    // station.cpp: status, version, audio, configuration
    bool statusGet(const QJsonObject &, QJsonObject *, QString *);
    bool versionGet(const QJsonObject &, QJsonObject *, QString *);
    bool audioDevices(const QJsonObject &, QJsonObject *, QString *);
    bool audioRestart(const QJsonObject &, QJsonObject *, QString *);
    bool configGet(const QJsonObject &, QJsonObject *, QString *);
    bool configSet(const QJsonObject &, QJsonObject *, QString *);
    QJsonObject configData() const;

    // station_radio.cpp
    bool radioGet(const QJsonObject &, QJsonObject *, QString *);
    bool radioConnect(const QJsonObject &, QJsonObject *, QString *);
    bool radioDisconnect(const QJsonObject &, QJsonObject *, QString *);
    bool radioFrequencySet(const QJsonObject &, QJsonObject *, QString *);
    bool radioPttSet(const QJsonObject &, QJsonObject *, QString *);
    bool radioTune(const QJsonObject &, QJsonObject *, QString *);
    bool radioPowerGet(const QJsonObject &, QJsonObject *, QString *);
    bool radioPowerSet(const QJsonObject &, QJsonObject *, QString *);
    bool radioVolumeGet(const QJsonObject &, QJsonObject *, QString *);
    bool radioVolumeSet(const QJsonObject &, QJsonObject *, QString *);
    bool radioMute(const QJsonObject &, QJsonObject *, QString *);
    bool radioUnmute(const QJsonObject &, QJsonObject *, QString *);
    bool needRadio(QString *error) const;
    bool setMuted(bool muted, QJsonObject *out, QString *error);

    // station_tx.cpp: transmitting and the queue
    bool txSend(const QJsonObject &, QJsonObject *, QString *);
    bool txHeartbeat(const QJsonObject &, QJsonObject *, QString *);
    bool txQuery(const QString &what, const QJsonObject &, QJsonObject *, QString *);
    bool txQueueGet(const QJsonObject &, QJsonObject *, QString *);
    bool txQueueClear(const QJsonObject &, QJsonObject *, QString *);
    bool queueText(const QString &text, int submode, QJsonObject *out, QString *error);
    void startNextFrame();
    void frameSent();
    void scheduleHeartbeat();
    void heartbeatDue();
    QJsonObject frameEvent(const TxFrame &f) const;
    int airMillis(const TxFrame &f) const;

    // station_logs.cpp: message log, spectrum, bands, solar data
    bool messagesGet(const QJsonObject &, QJsonObject *, QString *);
    bool messagesClear(const QJsonObject &, QJsonObject *, QString *);
    bool spectrumGet(const QJsonObject &, QJsonObject *, QString *);
    bool bandsGet(const QJsonObject &, QJsonObject *, QString *);
    bool bandsSet(const QJsonObject &, QJsonObject *, QString *);
    bool solarGet(const QJsonObject &, QJsonObject *, QString *);

    // station_qso.cpp
    bool qsoLogGet(const QJsonObject &, QJsonObject *, QString *);
    bool qsoLogAdif(const QJsonObject &, QJsonObject *, QString *);

    // station_inbox.cpp
    bool inboxGet(const QJsonObject &, QJsonObject *, QString *);
    bool inboxSend(const QJsonObject &, QJsonObject *, QString *);
    bool inboxStore(const QJsonObject &, QJsonObject *, QString *);
    bool inboxDelete(const QJsonObject &, QJsonObject *, QString *);
    bool inboxMarkRead(const QJsonObject &, QJsonObject *, QString *);
    InboxEntry *findInbox(const QJsonObject &in, QString *error);

    void seedLogs(std::uint64_t seed, const QDateTime &now);

    QJsonObject config;   // every key but the dial frequency, which is the radio's
    Radio radio;
    QList<TxFrame> queue;   // the frame on the air stays at the front until sent
    bool onAir = false;
    QTimer txTimer;
    QTimer heartbeatTimer;   // runs while heartbeats are enabled
    double speed;
    QList<QJsonObject> messageLog;   // oldest first
    // Heard stations whose message is still on the air, for the spectrum.
    struct Carrier {
        double freqHz = 0;
        int snrDb = 0;
        int submode = 0;
        QDeadlineTimer offAir;
    };
    QList<Carrier> carriers;
    static constexpr int kMaxCarriers = 200;
    QList<Band> bands;
    QList<InboxEntry> inbox;
    int nextInboxId = 1;
    QList<Qso> qsos;
    Rng noise;
};

// Pages of a log: `offset` and `limit` from the request (defaults 0 and 50).
bool pageBounds(const QJsonObject &in, int size, int *first, int *count, QString *error);
QList<Band> factoryBands();
