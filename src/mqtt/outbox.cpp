/*
 * Orders waiting messages across three queues by one shared sequence number. New messages count up
 * and returned ones count down, so taking the smallest front number gives a single order. Retained
 * messages are also indexed by topic, and that index has to change together with the kept map.
 */
#include "mqtt/outbox.h"

namespace mqtt {

void Outbox::push(Message m)
{
    if (m.kind == Message::Kind::Kept) {
        if (m.retain) {
            const auto it = keptByTopic.constFind(m.topic);
            if (it != keptByTopic.constEnd())
                kept.erase(*it);
            // Must be the number the emplace below uses. A replacement gets a new place: a topic
            // queued as 5 and updated as 9 leaves as 9.
            keptByTopic.insert(m.topic, nextSeq);
        }
        kept.emplace(nextSeq++, std::move(m));
        return;
    }
    if (full()) {
        if (!events.empty()) {
            events.pop_front();
            ++dropped.events;
        } else if (m.kind == Message::Kind::Event) {
            ++dropped.events;
            return;
        } else if (!spots.empty()) {
            spots.pop_front();
            ++dropped.spots;
        }
    }
    std::deque<Entry> &queue = m.kind == Message::Kind::Spot ? spots : events;
    queue.push_back({nextSeq++, std::move(m)});
}

void Outbox::putBack(Message m)
{
    // Putting back C, then B, then A gives A the smallest number, so they leave as A, B, C.
    const std::uint64_t seq = frontSeq--;
    if (m.kind == Message::Kind::Kept) {
        if (m.retain) {
            // A newer value waiting on that topic wins over the one put back.
            if (keptByTopic.contains(m.topic))
                return;
            keptByTopic.insert(m.topic, seq);
        }
        kept.emplace(seq, std::move(m));
        return;
    }
    std::deque<Entry> &queue = m.kind == Message::Kind::Spot ? spots : events;
    queue.push_front({seq, std::move(m)});
}

Message Outbox::take()
{
    // An empty queue counts as the largest number, so it loses to one holding a message.
    const std::uint64_t none = ~std::uint64_t(0);
    const std::uint64_t k = kept.empty() ? none : kept.begin()->first;
    const std::uint64_t s = spots.empty() ? none : spots.front().seq;
    const std::uint64_t e = events.empty() ? none : events.front().seq;
    if (k <= s && k <= e) {
        Message m = std::move(kept.begin()->second);
        kept.erase(kept.begin());
        // A leftover index entry would make putBack discard this message as already superseded.
        if (m.retain) {
            const auto it = keptByTopic.find(m.topic);
            if (it != keptByTopic.end() && *it == k)
                keptByTopic.erase(it);
        }
        return m;
    }
    std::deque<Entry> &queue = s < e ? spots : events;
    Message m = std::move(queue.front().msg);
    queue.pop_front();
    return m;
}

Outbox::Dropped Outbox::takeDropped()
{
    const Dropped d = dropped;
    dropped = Dropped();
    return d;
}

}   // namespace mqtt
