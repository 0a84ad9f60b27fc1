// send --wait-sent: after the station queued the message, follow its
// transmitter until the message's frames are on the air.
//
// The accounting. The tx.send reply's "queue_size" Q counts every frame in
// the queue once the message was added, the one on the air included, and
// the station sends its queue front first; so the message has gone out
// once Q frames have finished after the reply. Events and replies come on
// one ordered connection: a tx.finished that arrives after the reply is a
// frame that was in those Q. The wait fails when
//   - a tx.finished says "aborted": true (the queue was cleared while a
//     frame was on the air);
//   - the station's transmit enable ("txEnabled", asked with config.get
//     once the reply came, and followed in config.changed) is off;
//   - the queue listing (tx.queue.get, asked every kPollSeconds, and after
//     each tx.queued) holds fewer frames than are still owed: they left
//     without being sent, as when the queue is cleared between frames;
//   - --timeout, when given, passes (counted from the reply); without it,
//     the station transmits nothing (no tx.started or tx.finished) for
//     kStallSeconds, or a frame it started has not finished after three
//     times its submode's air time (tx.started repeated or not);
//   - a request of the wait has no reply within --timeout.
// A lost connection is the driver's: the frames may still go out, so the
// run does not connect again.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QTimer>

#include <functional>

class Session;
struct Args;

// The line a text run prints once the message is on the air.
inline constexpr char kSentLine[] = "Transmitted\n";
// On standard error when a signal ends the wait of a queued message, which
// the station still holds and sends.
inline constexpr char kStillQueuedLine[] =
    "Interrupted: the message is still queued; 'darv-tool tx clear' removes it.\n";
// Writes it, once a quit signal has come: directly, since writeAll then
// ends the run before it writes anything.
void sayStillQueued();

class SendWait {
public:
    // How it ended: sent, or not after the one line `why` (without its break).
    using Done = std::function<void(bool sent, const QByteArray &why)>;

    SendWait(Session &session, Done done);
    SendWait(const SendWait &) = delete;
    SendWait &operator=(const SendWait &) = delete;

    // The tx.send reply succeeded with `data`: the wait begins. args must
    // last until it is over.
    void start(const Args &args, const QJsonObject &data);
    // An object from the station that is not an awaited reply.
    void event(const QJsonObject &obj);
    bool active() const { return waiting; }
    // The run ends otherwise (the connection lost, a signal): the wait is
    // over without calling done. A request of its own still in flight is
    // the caller's to drop.
    void stop();

private:
    void askEnable();
    void poll();
    void polled(const QJsonObject *reply);
    // The reply to a request of the wait came, or will not: false when
    // there is nothing to look at (the wait is over, or ends now).
    bool replied(const QJsonObject *reply);
    void progress();
    void end(bool sent, const QByteArray &why);

    Session &session;
    Done done;
    const Args *args = nullptr;
    bool waiting = false;
    int owed = 0;              // frames still to finish
    bool ownRequest = false;   // a request of the wait is in flight
    bool pollAgain = false;    // a poll was due while a request was in flight
    QTimer pollTimer;
    QTimer stallTimer;              // no --timeout: kStallSeconds without a frame
    QTimer frameTimer;              // no --timeout: the frame on the air, from its tx.started
    double frameLimitSeconds = 0;   // its limit, as the line says it
    QTimer deadline;                // --timeout
};
