// The WebSocket side of the simulator: accepts clients, greets them,
// answers their requests from the station, and pushes events (the
// station's own, generated traffic, and the periodic status and spectrum).
#pragma once

#include "options.h"
#include "traffic.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QWebSocket;
class QWebSocketServer;
class Station;

class SimServer : public QObject {
    Q_OBJECT
public:
    SimServer(const SimOptions &opts, Station *station, QObject *parent = nullptr);
    ~SimServer() override;

    bool listen(QString *error);
    quint16 port() const;

    // How often the periodic events go out.
    static constexpr int kStatusMs = 5000;
    static constexpr int kSpectrumMs = 2000;

private:
    void accept();
    void greet(QWebSocket *client);
    void onText(QWebSocket *client, const QString &text);
    void onBinary(QWebSocket *client);
    void onGone(QWebSocket *client);
    void broadcast(const QString &name, const QJsonObject &data);
    void trafficTick();
    void log(const QString &line) const;

    SimOptions opts;
    Station *station;
    QWebSocketServer *server;
    QList<QWebSocket *> listeners;   // clients that receive pushed events
    Traffic traffic;
    QStringList floodFrames;         // built once, shared by every flood
    QTimer statusTimer;
    QTimer spectrumTimer;
    QTimer trafficTimer;
    int nextClient = 1;
};
