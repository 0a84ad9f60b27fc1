// mqtt: the station on an MQTT broker (mqtt/model.h has the topics and
// payloads), an unattended live mode. The broker's link (link/mqtt.h) is
// made before the station is contacted; each side reconnects with its own
// back-off. What the broker has not taken waits in the outbox
// (mqtt/outbox.h: 10,000 messages, raw events dropped first).
//   mqtt --broker URL [--prefix PREFIX] [--client-id ID] [--ha-discovery [PREFIX]]
//        [--allow-commands] [--allow-transmit] [--broker-cacert FILE]
//        [--broker-insecure] [--broker-password-file FILE]
//        [--wait SECONDS] [--idle-timeout SECONDS]

#include "link/mqtt.h"
#include "cli/stations.h"
#include "commands/families.h"
#include "events/live.h"
#include "events/runlimits.h"
#include "history/row.h"
#include "jsonread.h"
#include "mqtt/model.h"
#include "mqtt/outbox.h"
#include "numbers.h"
#include "output.h"
#include "run/brokeroptions.h"
#include "run/recorder.h"
#include "run/run.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <deque>
#include <map>
#include <utility>

namespace {

// QoS 1 messages sent and not yet acknowledged, at most (QoS 0 ones are
// bounded by the link's buffer: BrokerLink::hasRoom).
constexpr int kWindow = 1000;
// Commands waiting for the station, beyond which one is refused at once.
constexpr int kMaxCommandsWaiting = 100;
// Messages waiting for the window beyond which a connected broker is
// waited for (Bridge::keepUp).
constexpr int kKeepUpMark = kWindow;
// A broker that has taken nothing for this long is not waited for.
constexpr int kStalledMs = 2000;
// The last heard sensor is published at most this often.
constexpr int kLastHeardMs = 1000;

bool takeValued(const ArgList &argv, int &i, const char *name, QString *out, QByteArray *err,
                const char *what)
{
    QByteArray value;
    if (!takeOption(argv, i, name, &value))
        return false;
    if (value.isEmpty())
        *err += "mqtt: " + QByteArray(name) + " needs " + what + '\n';
    *out = word(value);
    return true;
}

bool parseMqtt(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    MqttArgs &m = args.mqtt;
    const bool ok = parseOptions(argv, pos, "mqtt", end, err, [&](int &i) {
        const qsizetype before = err->size();
        const auto valued = [&](const char *name, QString *out, const char *what) {
            return takeValued(argv, i, name, out, err, what);
        };
        if (valued("--broker", &m.broker, "a URL") || valued("--prefix", &m.prefix, "a prefix")
            || valued("--client-id", &m.clientId, "an id"))
            return err->size() > before ? OptionRead::Bad : OptionRead::Taken;
        const OptionRead broker = takeBrokerOption(argv, i, "mqtt", m, err);
        if (broker != OptionRead::NotOne)
            return broker;
        if (argv[i] == "--ha-discovery") {
            // Its prefix is optional: the next word, unless it is an option.
            m.haDiscovery = true;
            ++i;
            if (i < argv.size() && !argv[i].startsWith("--"))
                m.haPrefix = word(argv[i++]);
            return OptionRead::Taken;
        }
        if (argv[i].startsWith("--ha-discovery=")) {
            m.haDiscovery = true;
            m.haPrefix = word(argv[i++].mid(15));
            return OptionRead::Taken;
        }
        if (takeFlag(argv, i, "--allow-commands")) {
            m.allowCommands = true;
            return OptionRead::Taken;
        }
        if (takeFlag(argv, i, "--allow-transmit")) {
            m.allowTransmit = true;
            return OptionRead::Taken;
        }
        // It runs until it is stopped: --count has nothing to count.
        if (argv[i] == "--count" || argv[i].startsWith("--count="))
            return OptionRead::NotOne;
        const OptionRead limit = takeRunLimit(argv, i, "mqtt", args, err);
        return limit != OptionRead::NotOne ? limit
                                           : takeUnattendedOption(argv, i, "mqtt", args, err);
    });
    if (!ok)
        return false;
    const auto refuse = [err](const QByteArray &line) {
        *err += "mqtt: " + line + '\n';
        return false;
    };
    if (m.broker.isEmpty())
        return refuse("--broker URL is needed (mqtt://[USER@]HOST[:PORT] or mqtts://...)");
    BrokerUrl url;
    QByteArray why;
    if (!parseBrokerUrl(m.broker, &url, &why))
        return refuse("--broker: " + why);
    if (!mqtt::checkPrefix(m.prefix, &why))
        return refuse("--prefix: " + why);
    if (m.haDiscovery && !mqtt::checkPrefix(m.haPrefix, &why))
        return refuse("--ha-discovery: " + why);
    if (m.allowTransmit && !m.allowCommands)
        return refuse("--allow-transmit needs --allow-commands");
    if (!checkBrokerOptions(m, {url}, "mqtt", "--broker", err))
        return false;
    args.reconnect = true;   // always: an unattended bridge carries on
    return true;
}

// Test-only: the test suite shortens the broker's retry delays with the
// back-off factor of the link (DARV_TOOL_TEST_BACKOFF_SCALE).
double backoffScale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("DARV_TOOL_TEST_BACKOFF_SCALE").toDouble(&ok);
    return ok && scale > 0 && scale <= 1 ? scale : 1;
}

QByteArray countText(qint64 n, const char *one, const char *many)
{
    return QByteArray::number(n) + ' ' + (n == 1 ? one : many);
}

class Bridge : public LiveHandler {
public:
    Bridge(const Args &args, BrokerOptions options)
        : m(args.mqtt),
          receiver(record::receiverName(args)),
          stationName(QString(receiver).replace(u':', u'_')),
          topics(m.prefix, stationName),
          link(std::move(options))
    {
        lastHeardTimer.setSingleShot(true);
        QObject::connect(&lastHeardTimer, &QTimer::timeout, [this] { lastHeardDue(); });
        commandTimer.setSingleShot(true);
        QObject::connect(&commandTimer, &QTimer::timeout, [this] { runCommands(); });
        link.onConnected = [this] { brokerUp(); };
        link.onLost = [this](const QByteArray &why, double retry) { brokerDown(why, retry); };
        link.onAcked = [this](int mid) { taken(mid); };
        link.onDrained = [this] {
            ++takenCount;
            pump();
        };
        link.onMessage = [this](const QByteArray &topic, const QByteArray &payload) {
            received(topic, payload);
        };
        link.start();
    }

    void greeted(LiveLink &l) override
    {
        station = &l;
        ++connection;
        stationUp = true;
        publishStatus();
        const int asked = connection;
        // Until the status has answered, the dial (and so a spot's band) is
        // not known: the spots wait for it.
        awaitingStatus = true;
        const bool sent = l.ask(QStringLiteral("status.get"), {},
                                [this, asked](const QJsonObject *reply) {
            if (asked != connection)
                return;
            if (reply && readFlag(*reply, QLatin1String("ok")))
                publishChanges(state.status(readObject(*reply, QLatin1String("data"))));
            releaseHeld();
            runCommands();
        });
        if (!sent)
            releaseHeld();   // no status is coming
    }

    void stationLost() override
    {
        // What came before the status's reply is still the station's (with
        // what is known of its dial).
        releaseHeld();
        stationUp = false;
        publishStatus();
        // A request whose connection went gets no reply from the station:
        // it gets one from the bridge, as those that waited do.
        if (asking) {
            reply(asking->method, asking->id, false, {},
                  QStringLiteral("the station's connection was lost before it replied"));
            asking.reset();
        }
        runCommands();
    }

    EventResult onEvent(const LiveEvent &event, LiveOut &) override
    {
        publishChanges(state.event(event.name, event.data));
        QByteArray payload;
        if (event.name == QLatin1String("message.decoded")) {
            const QByteArray messageJson = spot(event.data);
            // The frame of a decoded message, written once: from the row's
            // copy of the message, when the frame holds nothing else.
            if (!messageJson.isEmpty() && event.frame.size() == 3
                && event.frame.value(QLatin1String("data")).isObject())
                payload = mqtt::decodedEventPayload(messageJson);
        }
        // As monitor --json shows them: the periodic status and the
        // spectrum are not events of their own.
        if (event.name != QLatin1String("status") && event.name != QLatin1String("spectrum")) {
            if (payload.isEmpty())
                payload = mqtt::jsonText(event.frame);
            enqueue({topics.event(event.name), std::move(payload), 0, false,
                     mqtt::Message::Kind::Event});
        }
        keepUp();
        return EventResult::Ignored;
    }

    bool lastWords(LiveOut &) override
    {
        lastHeardDue();
        pump();
        // What the link holds goes out with the goodbye; what waits here
        // (the broker away, or slower than the station) does not.
        const qint64 unsent = outbox.size();
        link.close(topics.status(), "offline");
        sayDropped();
        if (unsent > 0)
            writeAll(stderr, "mqtt: "
                                 + countText(unsent, "message for the broker was",
                                             "messages for the broker were")
                                 + " not sent\n");
        return true;
    }

private:
    // The spots that came before the status's reply, in order, placed on
    // the dial it gave.
    void releaseHeld()
    {
        if (!awaitingStatus)
            return;
        awaitingStatus = false;
        if (heldDropped > droppedSaid) {
            writeAll(stderr, "mqtt: " + countText(heldDropped - droppedSaid, "spot", "spots")
                                 + " came before the station's status and were dropped\n");
            droppedSaid = heldDropped;
        }
        for (history::Row &row : held.take()) {
            history::placeRow(row, state.dialKhz(), state.ownGrid());
            publishSpot(std::move(row));
            keepUp();
        }
    }

    // --- what goes to the broker ---

    // A broker that is there but slower than the station is waited for, as
    // monitor --json waits for its output: the station's events wait in the
    // sockets, and TCP slows the station down, instead of the outbox
    // dropping them. Only a broker away (or one that has taken nothing
    // for kStalledMs) makes messages wait in the outbox, up to its bound.
    void keepUp()
    {
        if (stalled)
            return;
        QElapsedTimer idle;
        idle.start();
        while (link.isConnected() && outbox.size() >= kKeepUpMark) {
            const qint64 before = takenCount;
            link.wait(int(std::max<qint64>(1, kStalledMs - idle.elapsed())));
            if (takenCount != before) {
                idle.restart();
            } else if (idle.elapsed() >= kStalledMs) {
                stalled = true;   // until the broker takes something again
                return;
            }
        }
    }

    void enqueue(mqtt::Message msg)
    {
        outbox.push(std::move(msg));
        pump();
    }

    void publishStatus()
    {
        enqueue({topics.status(), stationUp ? "online" : "offline", 1, true,
                 mqtt::Message::Kind::Kept});
    }

    void publishChanges(const std::vector<mqtt::StationState::Change> &changes)
    {
        for (const mqtt::StationState::Change &c : changes)
            enqueue({topics.state(c.field), c.payload, 1, true, mqtt::Message::Kind::Kept});
    }

    void publishDiscovery()
    {
        for (const mqtt::Discovery &d : mqtt::discovery(m.haPrefix, topics, stationName))
            enqueue({d.topic, d.payload, 1, true, mqtt::Message::Kind::Kept});
    }

    // The message's spot (held while the status is awaited); its compact
    // JSON, or nothing when it names no sender.
    QByteArray spot(const QJsonObject &msg)
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const history::Context ctx = awaitingStatus
                                       ? history::Context{receiver, std::nullopt, QString(), now}
                                       : history::Context{receiver, state.dialKhz(),
                                                          state.ownGrid(), now};
        std::optional<history::Row> row = history::rowFromMessage(msg, ctx);
        if (!row)
            return QByteArray();
        QByteArray messageJson = row->rawJson;
        if (awaitingStatus)
            heldDropped += qint64(held.push(std::move(*row)).size());
        else
            publishSpot(std::move(*row));
        return messageJson;
    }

    void publishSpot(history::Row row)
    {
        enqueue({topics.spot(row), mqtt::spotPayload(row), 1, false, mqtt::Message::Kind::Spot});
        lastHeard = std::move(row);   // its payload is made when it is published
        if (!lastHeardTimer.isActive())
            lastHeardDue();
    }

    void lastHeardDue()
    {
        if (!lastHeard)
            return;
        enqueue({topics.state(mqtt::kLastHeard), mqtt::lastHeardPayload(*lastHeard), 1, true,
                 mqtt::Message::Kind::Kept});
        lastHeard.reset();
        lastHeardTimer.start(kLastHeardMs);
    }

    // Hands the link what the window and its buffer let it hold.
    void pump()
    {
        while (link.hasRoom() && int(inflight.size()) < kWindow && !outbox.empty()) {
            mqtt::Message msg = outbox.take();
            const int mid = link.publish(msg.topic, msg.payload, msg.qos, msg.retain);
            if (mid < 0) {
                outbox.putBack(std::move(msg));
                break;
            }
            if (mid > 0)
                inflight.emplace(mid, std::move(msg));
        }
        outbox.setHeld(qint64(inflight.size()));
        if (link.isConnected() && outbox.empty() && inflight.empty())
            sayDropped();   // caught up
    }

    // Acknowledged (QoS 1).
    void taken(int mid)
    {
        ++takenCount;
        stalled = false;
        inflight.erase(mid);
        pump();
    }

    void sayDropped()
    {
        const mqtt::Outbox::Dropped d = outbox.takeDropped();
        if (!d)
            return;
        QByteArray what;
        if (d.events)
            what = countText(d.events, "raw event", "raw events");
        if (d.spots)
            what += (what.isEmpty() ? "" : " and ") + countText(d.spots, "spot", "spots");
        writeAll(stderr, "mqtt: warning: " + what
                             + " dropped while the broker could not take them"
                               " (at most "
                             + QByteArray::number(mqtt::kMaxWaiting)
                             + " messages wait; the oldest raw events go first)\n");
    }

    void brokerUp()
    {
        writeAll(stderr, "mqtt: connected to the broker at " + link.options().url.shown + '\n');
        away = false;
        if (m.allowCommands)
            link.subscribe(topics.commands(), 1);
        if (m.haDiscovery)
            link.subscribe(m.haPrefix.toUtf8() + "/status", 1);
        // A broker that restarted has forgotten every retained message.
        republish();
    }

    void republish()
    {
        publishStatus();
        if (m.haDiscovery)
            publishDiscovery();
        publishChanges(state.all());
        pump();
    }

    void brokerDown(const QByteArray &why, double retry)
    {
        // What was not acknowledged is sent again, in its order, on the
        // next connection.
        for (auto it = inflight.rbegin(); it != inflight.rend(); ++it)
            outbox.putBack(std::move(it->second));
        inflight.clear();
        outbox.setHeld(0);
        if (away)
            return;   // said once an absence
        away = true;
        writeAll(stderr, "mqtt: the broker at " + link.options().url.shown
                             + " is away: " + firstLine(why) + "; trying again in "
                             + secondsText(retry) + " s (at most "
                             + QByteArray::number(mqtt::kMaxWaiting) + " messages wait)\n");
    }

    // --- what comes from the broker ---

    void received(const QByteArray &topic, const QByteArray &payload)
    {
        if (m.haDiscovery && topic == m.haPrefix.toUtf8() + "/status") {
            if (payload == "online")
                republish();   // Home Assistant restarted
            return;
        }
        const std::optional<QByteArray> method = topics.commandMethod(topic);
        if (!method || !m.allowCommands)
            return;
        const mqtt::Command cmd = mqtt::parseCommand(payload);
        if (!cmd.error.isEmpty()) {
            reply(*method, cmd.id, false, {}, QString::fromUtf8(cmd.error));
            return;
        }
        const QString name = QString::fromUtf8(*method);
        const QString no = mqtt::refusal(mqtt::classify(name, cmd.data), name, m.allowTransmit);
        if (!no.isEmpty()) {
            reply(*method, cmd.id, false, {}, no);   // nothing reaches the station
            return;
        }
        if (!stationUp) {
            reply(*method, cmd.id, false, {}, QStringLiteral("the station is not connected"));
            return;
        }
        if (int(commands.size()) >= kMaxCommandsWaiting) {
            reply(*method, cmd.id, false, {},
                  QStringLiteral("too many commands waiting for the station"));
            return;
        }
        commands.push_back({*method, cmd.id, cmd.data});
        runCommands();
    }

    void reply(const QByteArray &method, const QJsonValue &id, bool ok, const QJsonObject &data,
               const QString &error)
    {
        enqueue({topics.reply(method), mqtt::replyPayload(id, ok, data, error), 1, false,
                 mqtt::Message::Kind::Kept});
    }

    // The next command, when the station takes a request; else later.
    void runCommands()
    {
        if (commands.empty() || commandTimer.isActive())
            return;
        if (!stationUp || !station) {
            while (!commands.empty()) {
                const Pending c = commands.front();
                commands.pop_front();
                reply(c.method, c.id, false, {}, QStringLiteral("the station is not connected"));
            }
            return;
        }
        const Pending c = commands.front();
        const bool sent = station->ask(QString::fromUtf8(c.method), c.data,
                                       [this, c](const QJsonObject *r) {
            asking.reset();
            if (!r) {
                reply(c.method, c.id, false, {}, QStringLiteral("no reply from the station"));
            } else if (readFlag(*r, QLatin1String("ok"))) {
                reply(c.method, c.id, true, readObject(*r, QLatin1String("data")), {});
            } else {
                reply(c.method, c.id, false, {}, readText(*r, QLatin1String("error")));
            }
            runCommands();
        });
        if (sent) {
            asking = c;
            commands.pop_front();
            return;
        }
        commandTimer.start(50);   // another request is in flight
    }

    struct Pending {
        QByteArray method;
        QJsonValue id;
        QJsonObject data;
    };

    const MqttArgs m;
    const QString receiver;      // the rows' receiver: profile name or HOST:PORT
    const QString stationName;   // ST: the profile name or HOST_PORT
    const mqtt::Topics topics;
    BrokerLink link;
    mqtt::Outbox outbox;
    std::map<int, mqtt::Message> inflight;   // by message id, in the order sent
    qint64 takenCount = 0;                   // acknowledgements and writes, ever
    bool stalled = false;                    // it took nothing while waited for (keepUp)
    mqtt::StationState state;
    LiveLink *station = nullptr;
    int connection = 0;
    bool stationUp = false;
    bool awaitingStatus = false;             // this connection's status has not answered yet
    history::HeldRows held;                  // the spots that came meanwhile
    qint64 heldDropped = 0;                  // of those, dropped beyond its bound
    qint64 droppedSaid = 0;                  // of those dropped, how many a line has told
    bool away = false;                       // the broker's absence has been said
    std::optional<history::Row> lastHeard;   // the last heard sensor's next row
    QTimer lastHeardTimer;
    std::deque<Pending> commands;
    std::optional<Pending> asking;   // the command whose reply is awaited
    QTimer commandTimer;
};

std::unique_ptr<LiveHandler> startMqtt(const Args &args, LiveOut &)
{
    QByteArray why;
    const MqttArgs &m = args.mqtt;
    BrokerOptions o;
    parseBrokerUrl(m.broker, &o.url, &why);   // checked by the grammar
    o.clientId = m.clientId;
    o.backoffScale = backoffScale();
    const mqtt::Topics topics(m.prefix, record::receiverName(args).replace(u':', u'_'));
    o.willTopic = topics.status();
    o.willPayload = "offline";
    BrokerAccess access;
    if (!readBrokerAccess(args, "mqtt", &access))
        return nullptr;
    access.applyTo(o);
    return std::make_unique<Bridge>(args, std::move(o));
}

}   // namespace

std::unique_ptr<Run> makeMqttRun(const RunContext &context)
{
    const Args &args = context.args;
    return makeLiveRun(context, [&args](LiveOut &out) { return startMqtt(args, out); });
}

// Its driver is made in run/ (makeMqttRun): a live run whose handler, and
// with it the broker's link, is made before the station is contacted.
const Family kMqtt = {"mqtt", Family::Kind::Mqtt, parseMqtt, nullptr, nullptr, nullptr};
