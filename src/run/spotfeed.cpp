/*
 * Splits a URL[#TOPIC] word into broker and filter, and hands the spots published there to a row
 * callback. The link's callbacks drive the feed: a connection leads to the subscription, and a
 * message that mqtt::rowFromSpot can read goes on to `rows`. Two flags limit what reaches standard
 * error: an outage is told once, until the next connection, and so is the first message that is
 * not a spot.
 */
#include "run/spotfeed.h"

#include "history/row.h"
#include "mqtt/model.h"
#include "numbers.h"
#include "output.h"

namespace record {

bool parseSpotSource(const QString &text, BrokerUrl *url, QByteArray *topic, QByteArray *why)
{
    // The first '#' splits, so the filter may hold its own: "URL#a/#" gives the topic "a/#". A '#'
    // with nothing after it is refused below rather than taken as the default.
    const qsizetype hash = text.indexOf(u'#');
    const QString address = hash < 0 ? text : text.left(hash);
    *topic = hash < 0 ? QByteArray(kDefaultSpotTopic) : text.mid(hash + 1).toUtf8();
    if (!parseBrokerUrl(address, url, why))
        return false;
    if (topic->isEmpty() || topic->contains('\0')) {
        *why = "the topic after '#' is empty";
        return false;
    }
    // A filter's wildcards stand alone in their level, '#' only last.
    const QList<QByteArray> levels = topic->split('/');
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const QByteArray &l = levels[i];
        if ((l.contains('+') && l != "+")
            || (l.contains('#') && (l != "#" || i + 1 < levels.size()))) {
            *why = "not a topic filter: '+' and '#' stand alone in a level, '#' last";
            return false;
        }
    }
    return true;
}

SpotFeed::SpotFeed(BrokerOptions options, QByteArray t, std::function<void(history::Row)> r)
    : link(std::move(options)), topic(std::move(t)), rows(std::move(r))
{
    link.onConnected = [this] { connected(); };
    link.onLost = [this](const QByteArray &why, double retry) {
        // Failed retries stay silent until connected() clears the flag.
        if (away)
            return;
        away = true;
        writeAll(stderr, "record: the broker at " + link.options().url.shown + " is away: "
                             + firstLine(why) + "; trying again in " + secondsText(retry) + " s\n");
    };
    link.onMessage = [this](const QByteArray &t, const QByteArray &payload) {
        message(t, payload);
    };
}

SpotFeed::~SpotFeed() = default;

void SpotFeed::start()
{
    link.start();
}

void SpotFeed::close()
{
    link.close(QByteArray(), QByteArray());
}

void SpotFeed::connected()
{
    away = false;
    writeAll(stderr, "record: connected to the broker at " + link.options().url.shown + ", reading "
                         + topic + '\n');
    // Done here rather than in start(), so that a reconnect subscribes again.
    link.subscribe(topic, 1);
}

void SpotFeed::message(const QByteArray &t, const QByteArray &payload)
{
    std::optional<history::Row> row = mqtt::rowFromSpot(payload);
    if (!row) {
        if (!toldNotSpot) {
            toldNotSpot = true;
            writeAll(stderr, "record: " + link.options().url.shown + ": a message on "
                                 + stderrField(QString::fromUtf8(t))
                                 + " is not a spot; such messages are skipped\n");
        }
        return;
    }
    rows(std::move(*row));
}

}   // namespace record
