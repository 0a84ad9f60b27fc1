// record --mqtt URL[#TOPIC]: the spots that MQTT bridges publish
// (darv-tool mqtt, mqtt/model.h), read from a broker's topic and written
// into the history as a second input of record's writer, each row with the
// receiver it came from. The natural key of a row keeps a spot that comes
// twice (a redelivery, the same spot through two brokers, or recorded
// from the station too) single.
#pragma once

#include "link/mqtt.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace history {
struct Row;
}

namespace record {

// The topic when the URL names none.
constexpr const char *kDefaultSpotTopic = "darv/spots/#";

// URL[#TOPIC] into the broker's URL and the topic filter. False with *why.
bool parseSpotSource(const QString &text, BrokerUrl *url, QByteArray *topic, QByteArray *why);

class SpotFeed {
public:
    // `rows` gets every spot read.
    SpotFeed(BrokerOptions options, QByteArray topic, std::function<void(history::Row)> rows);
    ~SpotFeed();
    SpotFeed(const SpotFeed &) = delete;
    SpotFeed &operator=(const SpotFeed &) = delete;

    void start();
    void close();

private:
    void connected();
    void message(const QByteArray &topic, const QByteArray &payload);

    BrokerLink link;
    const QByteArray topic;
    std::function<void(history::Row)> rows;
    bool away = false;
    bool toldNotSpot = false;
};

}   // namespace record
