/*
 * Keeps a bounded queue of JSON events: push() sizes each by a recursive walk and evicts from the
 * front to make room, and take() empties it.
 */
#include "events/heldevents.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

constexpr qsizetype kValueBytes = 16;

qsizetype valueBytes(const QJsonValue &value);

qsizetype arrayBytes(const QJsonArray &array)
{
    qsizetype n = kValueBytes;
    for (const QJsonValue &v : array)
        n += valueBytes(v);
    return n;
}

qsizetype valueBytes(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return kValueBytes + 2 * value.toString().size();
    case QJsonValue::Array:
        return arrayBytes(value.toArray());
    case QJsonValue::Object:
        return jsonBytes(value.toObject());
    default:
        return kValueBytes;
    }
}

}   // namespace

qsizetype jsonBytes(const QJsonObject &object)
{
    // The object's own share; {"a":"bc"} gives 16 + 2 + (16 + 4) = 38.
    qsizetype n = kValueBytes;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        n += 2 * it.key().size() + valueBytes(it.value());
    return n;
}

void HeldEvents::push(const QJsonObject &event)
{
    const qsizetype size = jsonBytes(event);
    // Testing for empty first ends the loop when one event alone exceeds the byte bound; it is
    // then held by itself.
    while (
        !events.empty()
        && (int(events.size()) >= kMaxEventsBeforeReply || bytes + size > kMaxBytesBeforeReply)) {
        bytes -= events.front().second;
        events.pop_front();
        ++droppedEvents;
    }
    // The size is stored so that eviction subtracts exactly what was added.
    events.emplace_back(event, size);
    bytes += size;
}

std::deque<QJsonObject> HeldEvents::take()
{
    std::deque<QJsonObject> out;
    for (auto &[event, size] : events)
        out.push_back(std::move(event));
    events.clear();
    // Without this reset, later pushes would evict too early.
    bytes = 0;
    return out;
}
