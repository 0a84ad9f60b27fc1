// The events a live run holds while its mode waits for its first reply
// (watch: the station's status), bounded in number and in bytes: a station
// that pushes a flood of big messages before it answers cannot make the
// tool hold more than kMaxEventsBeforeReply events or kMaxBytesBeforeReply.
// Beyond either, the oldest go.
#pragma once

#include <QJsonObject>

#include <deque>

// Events that wait for a first request's reply, at most.
constexpr int kMaxEventsBeforeReply = 10000;
// What they may hold, counted as jsonBytes counts.
constexpr qsizetype kMaxBytesBeforeReply = qsizetype(16) << 20;

// What a parsed JSON object holds, roughly, in bytes: its texts (keys and
// strings) as UTF-16, and 16 bytes for every value.
qsizetype jsonBytes(const QJsonObject &object);

class HeldEvents {
public:
    // Holds `event`; the oldest go while there are too many or they hold
    // too much (the newest always stays).
    void push(const QJsonObject &event);
    // The events held, oldest first; none are held after.
    std::deque<QJsonObject> take();
    qint64 dropped() const { return droppedEvents; }
    int size() const { return int(events.size()); }

private:
    std::deque<std::pair<QJsonObject, qsizetype>> events;
    qsizetype bytes = 0;
    qint64 droppedEvents = 0;
};
