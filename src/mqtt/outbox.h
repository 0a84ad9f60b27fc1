// The messages the bridge has for the broker and the broker has not taken
// yet: those waiting while it is away, and those it has been sent but
// not yet acknowledged (QoS 1, `held` by the link). Together they are at
// most `capacity` (10,000) messages.
//
// - A retained message (status, state, discovery) replaces one waiting on
//   the same topic: only the latest value matters, and a field that changes
//   often while the broker is away takes one place.
// - At the bound the oldest raw event goes first; with none waiting, a
//   new raw event is dropped itself, and a spot then makes room by dropping
//   the oldest spot. Retained messages and replies are never dropped (they
//   are few: one a topic, one a command). The drops are counted, for the one
//   warning that says how many (takeDropped).
// - Messages leave in the order they came.
#pragma once

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <deque>
#include <map>

namespace mqtt {

constexpr int kMaxWaiting = 10000;

struct Message {
    enum class Kind {
        Kept,    // retained or a reply: never dropped
        Spot,    // QoS 1, dropped after every event
        Event,   // QoS 0, dropped first
    };
    QByteArray topic;
    QByteArray payload;
    int qos = 1;
    bool retain = false;
    Kind kind = Kind::Kept;
};

class Outbox {
public:
    explicit Outbox(int capacity = kMaxWaiting) : capacity(capacity) {}

    void push(Message m);
    bool empty() const { return kept.empty() && spots.empty() && events.empty(); }
    qint64 size() const { return qint64(kept.size() + spots.size() + events.size()); }
    // The oldest message; only when not empty.
    Message take();
    // Puts back what was taken and not acknowledged (the broker went), in
    // front of everything else: the last one first, so that they leave
    // again in their order. Nothing is dropped for it.
    void putBack(Message m);

    // Messages sent and not yet acknowledged, which count against the bound.
    void setHeld(qint64 n) { held = n; }

    struct Dropped {
        qint64 events = 0;
        qint64 spots = 0;
        explicit operator bool() const { return events || spots; }
    };
    // The drops since the last call.
    Dropped takeDropped();

private:
    struct Entry {
        std::uint64_t seq;
        Message msg;
    };
    bool full() const { return size() + held >= capacity; }

    const int capacity;
    qint64 held = 0;
    // Messages pushed count up from the middle, messages put back count
    // down from it: a smaller number leaves first.
    static constexpr std::uint64_t kMiddle = std::uint64_t(1) << 62;
    std::uint64_t nextSeq = kMiddle;
    std::uint64_t frontSeq = kMiddle - 1;
    std::map<std::uint64_t, Message> kept;
    QHash<QByteArray, std::uint64_t> keptByTopic;   // retained: topic → seq
    std::deque<Entry> spots;
    std::deque<Entry> events;
    Dropped dropped;
};

}   // namespace mqtt
