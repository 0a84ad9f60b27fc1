// The one controller object of a run: it opens the WebSocket, lets the
// server's two greeting frames pass, sends one request (or switches to a
// live mode), prints the matching reply and ends the event loop.
#pragma once

#include "args.h"
#include "events/live.h"

#include <QAbstractSocket>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class QWebSocket;
struct Family;

class DarvTool : public QObject {
    Q_OBJECT
public:
    DarvTool(Args args, const Family &family, QObject *parent);
    ~DarvTool() override;

    // The request envelope, as compact JSON: {"cmd","data","id","type"},
    // with no "data" member when params is empty.
    static QByteArray requestFrame(const QString &method, const QJsonObject &params,
                                   const QString &id);

public slots:
    void start();

private slots:
    void onConnected();
    void onMessage(const QString &text);
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError);
    void onTimeout();

private:
    friend struct FrameFuzzer;   // fuzz/frame_fuzzer.cpp drives a tool without a socket

    void handleMessage(const QString &text);
    void dispatch();
    void sendCmd(const QString &method, const QJsonObject &params);
    void handleReply(const QJsonObject &reply);
    void finish(int status);
    void reportSocketError();

    // The live modes (src/events/stream.cpp).
    void startStreaming();
    void handleStreamEvent(const QJsonObject &obj);
    void outputLost();      // a live run's output could not be written

    Args args;
    QWebSocket *socket;
    QTimer *timer = nullptr;
    QString pendingId;
    int initCount = 0;
    bool streaming = false;
    bool finished = false;
    int exitCode = 0;
    LiveOut live;           // a live run's output: the output file or standard output
    std::unique_ptr<LiveHandler> liveHandler;   // the live family's, once streaming

    const Family *family;   // the command's row of the command table
    bool opened = false;    // the WebSocket handshake completed
};
