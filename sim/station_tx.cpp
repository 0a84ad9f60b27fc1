// Transmitting: texts are cut into frames and queued; the frame at the
// front goes "on the air" for its submode's air time, then leaves the
// queue, and the next one starts while transmitting is enabled.
#include "station.h"

#include "frames.h"
#include "params.h"
#include "submodes.h"

namespace {

// A callsign as the station accepts it: letters, digits and "/", upper-cased.
bool checkCallsign(QString *call, QString *error)
{
    *call = call->toUpper();
    // The loop below can only turn this false, so an empty or overlong callsign fails whatever its
    // characters.
    bool ok = !call->isEmpty() && call->size() <= 16;
    for (const QChar c : *call)
        ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/');
    if (!ok)
        *error = QStringLiteral("invalid callsign '%1'").arg(*call);
    return ok;
}

}   // namespace

// Every transmit request ends here. The station's own callsign is added before the split, so it
// takes up room in the frames like the rest of the text.
bool Station::queueText(const QString &text, int submode, QJsonObject *out, QString *error)
{
    const QStringList parts = splitFrames(callsign() + QStringLiteral(": ") + text);
    // A text is queued whole or not at all: with 498 frames waiting, two more fit but three are
    // refused.
    if (queue.size() + parts.size() > kMaxQueue) {
        *error = QStringLiteral(
                     "TX queue full: %1 frame(s) queued, %2 more do not fit (at most %3)")
                     .arg(queue.size())
                     .arg(parts.size())
                     .arg(kMaxQueue);
        return false;
    }
    for (int i = 0; i < parts.size(); ++i)
        queue.append(TxFrame{submode, frameType(i, int(parts.size())), parts[i]});
    *out = QJsonObject{{"queue_size", int(queue.size())}, {"frames", int(parts.size())}};
    // Raised before startNextFrame so that listeners learn of the queueing before any tx.started
    // it leads to.
    emit eventRaised(QStringLiteral("tx.queued"), QJsonObject{{"queue_size", int(queue.size())}});
    startNextFrame();
    return true;
}

bool Station::txSend(const QJsonObject &in, QJsonObject *out, QString *error)
{
    QString text;
    // The configured submode stands unless the request names another.
    QString name = config.value(QLatin1String("submode")).toString();
    if (!getText(in, "text", Need::Required, &text, error)
        || !getText(in, "submode", Need::Optional, &name, error))
        return false;
    if (text.trimmed().isEmpty()) {
        *error = QStringLiteral("nothing to send: the text is empty");
        return false;
    }
    const int submode = submodeNumber(name);
    if (submode < 0) {
        *error = QStringLiteral("unknown submode '%1' (%2)").arg(name, submodeList());
        return false;
    }
    return queueText(text, submode, out, error);
}

bool Station::txHeartbeat(const QJsonObject &, QJsonObject *out, QString *error)
{
    // Serves both the client's request and heartbeatDue, so each heartbeat uses the submode and
    // grid configured at that moment.
    const int submode = submodeNumber(config.value(QLatin1String("submode")).toString());
    return queueText(QStringLiteral("@HB ") + config.value(QLatin1String("grid")).toString(),
                     submode, out, error);
}

bool Station::txQuery(const QString &what, const QJsonObject &in, QJsonObject *out, QString *error)
{
    QString to;
    if (!getText(in, "to", Need::Required, &to, error) || !checkCallsign(&to, error))
        return false;
    const int submode = submodeNumber(config.value(QLatin1String("submode")).toString());
    // For example, "k1xyz" with "snr" becomes "K1XYZ SNR?".
    return queueText(to + QStringLiteral(" ") + what.toUpper() + QStringLiteral("?"), submode, out,
                     error);
}

bool Station::txQueueGet(const QJsonObject &, QJsonObject *out, QString *)
{
    QJsonArray list;
    for (const TxFrame &f : queue)
        list.append(QJsonObject{{"submode", f.submode},
                                {"frame_type", f.frameType},
                                {"payload", f.payload}});
    *out = QJsonObject{{"queue", list}, {"transmitting", onAir}};
    return true;
}

bool Station::txQueueClear(const QJsonObject &, QJsonObject *out, QString *)
{
    // Both values are saved before the state is wiped, because the event must still describe the
    // frame that was cut off.
    const bool aborted = onAir;
    const TxFrame current = queue.isEmpty() ? TxFrame() : queue.front();
    txTimer.stop();
    onAir = false;
    // Cleared before frameEvent runs, so the event reports a queue size of 0.
    queue.clear();
    *out = QJsonObject{{"queue_size", 0}};
    if (aborted) {
        QJsonObject ev = frameEvent(current);
        ev.insert(QLatin1String("aborted"), true);
        emit eventRaised(QStringLiteral("tx.finished"), ev);
    }
    return true;
}

QJsonObject Station::frameEvent(const TxFrame &f) const
{
    return QJsonObject{{"payload", f.payload},
                       {"submode", f.submode},
                       {"submode_name", submodeName(f.submode)},
                       {"frame_type", f.frameType},
                       {"queue_size", int(queue.size())},
                       {"air_ms", airMillis(f)}};
}

int Station::airMillis(const TxFrame &f) const
{
    // A 10000 ms frame at speed 4 lasts 2500 ms. The floor of 1 keeps a very high speed from
    // rounding the air time down to 0.
    return qMax(1, int(frameMillis(f.submode) / speed));
}

void Station::startNextFrame()
{
    // Callers need not check anything first: a call does nothing while a frame is on the air, and
    // with txEnabled off the frames simply wait.
    if (onAir || queue.isEmpty() || !config.value(QLatin1String("txEnabled")).toBool())
        return;
    // Set before the event, so a listener that queues more text cannot start a second frame.
    onAir = true;
    txTimer.start(airMillis(queue.front()));
    emit eventRaised(QStringLiteral("tx.started"), frameEvent(queue.front()));
}

void Station::frameSent()
{
    if (!onAir || queue.isEmpty())
        return;
    // Taken off before the event, so the size counts what remains: with three frames queued,
    // tx.started says 3 and tx.finished says 2.
    const TxFrame sent = queue.takeFirst();
    onAir = false;
    emit eventRaised(QStringLiteral("tx.finished"), frameEvent(sent));
    // If a listener to the event has already started the next frame, onAir is set again and this
    // call does nothing.
    startNextFrame();
}

// With heartbeats enabled the station sends one every N periods (a period
// being one normal frame), unless it has other traffic queued.
void Station::scheduleHeartbeat()
{
    // Stopping first covers both cases: disabled heartbeats stay stopped, and enabled ones begin a
    // full new interval.
    heartbeatTimer.stop();
    if (!config.value(QLatin1String("heartbeat_enabled")).toBool())
        return;
    const int periods = config.value(QLatin1String("heartbeat_interval_periods")).toInt();
    heartbeatTimer.start(qMax(1, int(periods * frameMillis(0) / speed)));
}

void Station::heartbeatDue()
{
    // The frame on the air is still in the queue, so this also holds during a transmission. The
    // heartbeat is skipped, not postponed; the next chance is the timer's next firing.
    if (!queue.isEmpty())
        return;
    // No client is waiting for this reply, so it and any error text are dropped.
    QJsonObject out;
    QString error;
    txHeartbeat(QJsonObject(), &out, &error);
}
