// The MQTT bridge's model, in-process: topic levels from hostile text,
// prefixes, the topics of a station, spot payloads and their way back into
// a history row, the state fields published on change, Home Assistant's
// discovery configs, which commands run, and the outbox's bound.

#include "history/row.h"
#include "mqtt/model.h"
#include "mqtt/outbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Checks the MQTT model without a broker: each slot calls the model's functions directly and
// compares bytes, parsed JSON or queue order with written-out expectations. Qt Test runs a slot
// once per row where a slot of the same name ending in _data supplies a table, and once otherwise.
// The test class has no fields, so slots pass nothing to each other and can run alone. Spot checks
// start from one fixture row, changed in local copies, and JSON results are read back through a
// helper that yields an empty object for anything that is not a JSON object. The outbox checks
// build short messages and drain the queue to see what remained and in which order.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Goes through history::rowFromMessage, so the fixture has the derived fields a real row has:
// 14078 kHz gives the band 20m, and FN42 with JO62 gives a distance. The message must stay one
// that rowFromMessage turns into a row, because the result is dereferenced here.
history::Row sampleRow()
{
    const QJsonObject msg{{"from", "K1ABC"},        {"to", "N0CALL"},
                          {"text", "CQ CQ FN42"},   {"snr", -7},
                          {"freq_hz", 1234},        {"grid", "FN42"},
                          {"submode_name", "fast"}, {"utc_iso", "2024-05-01T12:34:56Z"}};
    const history::Context ctx{QStringLiteral("home"), 14078.0, QStringLiteral("JO62"), 0};
    return *history::rowFromMessage(msg, ctx);
}

}   // namespace

// QFETCH finds a column by name and type, so renaming a column in a _data slot, or changing its
// type, means changing the variable in the matching test as well.
class MqttModelTest : public QObject {
    Q_OBJECT
private slots:
    void topicSegment_data();
    void topicSegment();
    void prefix_data();
    void prefix();
    void topics();
    void spotRoundTrip();
    void spotsRefused_data();
    void spotsRefused();
    void controlsEscaped();
    void stateOnChange();
    void discoverySchema();
    void commands_data();
    void commands();
    void commandPayloads();
    void outboxOrderAndCoalescing();
    void outboxBound();
};

// Each row pairs raw text with the single topic level it must become. Slash, plus and hash are
// structural in MQTT, so each is replaced by one underscore rather than dropped, which keeps the
// position of the other characters.
void MqttModelTest::topicSegment_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("level");
    QTest::newRow("plain") << "K1ABC" << QByteArray("K1ABC");
    QTest::newRow("wildcards") << "K1+AB#C" << QByteArray("K1_AB_C");
    QTest::newRow("a level") << "K1ABC/P" << QByteArray("K1ABC_P");
    QTest::newRow("all of them") << "+/#" << QByteArray("___");
    // The explicit length of 3 is needed: without it the conversion would stop at the NUL and the
    // row would test just "A".
    QTest::newRow("NUL") << QString::fromUtf8("A\0B", 3) << QByteArray("A_B");
    // The literal is split because C and D are hex digits and would be read as part of the escape
    // before them. The bytes c2 85 are one character, U+0085, so they give one underscore, not
    // two.
    QTest::newRow("C0, DEL, C1") << QString::fromUtf8("A\nB\x7f"
                                                      "C\xc2\x85"
                                                      "D")
                                 << QByteArray("A_B_C_D");
    // Empty text must still fill its level; otherwise two slashes would meet in the finished
    // topic.
    QTest::newRow("empty") << "" << QByteArray("_");
    QTest::newRow("UTF-8 kept") << QString::fromUtf8("\xc3\x85SA") << QByteArray("\xc3\x85SA");
    // 64 bytes at most, never inside a character: 21 three-byte ones are 63.
    QTest::newRow("cut") << QString(30, QChar(0x20ac)) << QString(21, QChar(0x20ac)).toUtf8();
}

void MqttModelTest::topicSegment()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, level);
    const QByteArray got = mqtt::topicSegment(text);
    QCOMPARE(got, level);
    // These two checks don't depend on the expected column: whatever row is added later, its level
    // has to fit the limit and hold no separator, wildcard or NUL.
    QVERIFY(got.size() <= mqtt::kMaxSegmentBytes);
    QVERIFY(!got.contains('/') && !got.contains('+') && !got.contains('#') && !got.contains('\0'));
}

// A prefix is accepted or refused as it stands, unlike a station name, which is rewritten to fit.
// Slashes may separate levels, but an empty level, a wildcard, a control character or a leading
// dollar sign, which MQTT sets aside for the broker, is refused.
void MqttModelTest::prefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("ok");
    QTest::newRow("default") << "darv" << true;
    QTest::newRow("two levels") << "club/darv" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("plus") << "da+rv" << false;
    QTest::newRow("hash") << "darv/#" << false;
    QTest::newRow("broker's own") << "$SYS" << false;
    QTest::newRow("empty level") << "club//darv" << false;
    QTest::newRow("trailing slash") << "darv/" << false;
    QTest::newRow("control") << "dar\tv" << false;
}

void MqttModelTest::prefix()
{
    QFETCH(QString, prefix);
    QFETCH(bool, ok);
    QByteArray why;
    QCOMPARE(mqtt::checkPrefix(prefix, &why), ok);
    // The reason has to be filled in exactly when the prefix is refused: an accepted prefix leaves
    // it empty, and a refusal without a reason fails here too.
    QCOMPARE(why.isEmpty(), ok);
}

void MqttModelTest::topics()
{
    const mqtt::Topics t(QStringLiteral("darv"), QStringLiteral("127.0.0.1_2102"));
    QCOMPARE(t.status(), QByteArray("darv/127.0.0.1_2102/status"));
    QCOMPARE(t.state("dial_khz"), QByteArray("darv/127.0.0.1_2102/state/dial_khz"));
    // Event names pass through the same replacement as other levels: the slash and the hash in
    // "tx/#" each become an underscore, so the event stays one level below "event".
    QCOMPARE(t.event(QStringLiteral("tx/#")), QByteArray("darv/127.0.0.1_2102/event/tx__"));
    // A plus matches exactly one level, so this subscription receives cmd/status.get but not
    // cmd/status.get/reply.
    QCOMPARE(t.commands(), QByteArray("darv/127.0.0.1_2102/cmd/+"));
    // commandMethod is the way back from a received topic to the method name. It gives nothing for
    // a deeper topic, for another station's topic and for an empty method, as the next three
    // checks show.
    QCOMPARE(t.commandMethod("darv/127.0.0.1_2102/cmd/status.get"),
             std::optional<QByteArray>("status.get"));
    QCOMPARE(t.commandMethod("darv/127.0.0.1_2102/cmd/status.get/reply"), std::nullopt);
    QCOMPARE(t.commandMethod("darv/other/cmd/status.get"), std::nullopt);
    QCOMPARE(t.commandMethod("darv/127.0.0.1_2102/cmd/"), std::nullopt);

    history::Row row = sampleRow();
    QCOMPARE(t.spot(row), QByteArray("darv/spots/20m/fast/K1ABC/home/FN42"));
    // A sender and a receiver of hostile text stay one level each.
    row.call = QStringLiteral("K1/+#");
    row.receiver = QStringLiteral("a/b");
    // Emptied fields are written as the level "none", not left out, so that subscribers can pick a
    // field by its position.
    row.band.clear();
    row.submode.clear();
    row.grid.clear();
    const QByteArray spot = t.spot(row);
    QCOMPARE(spot, QByteArray("darv/spots/none/none/K1___/a_b/none"));
    // Six slashes mean seven levels, as in the topic of the unchanged row above. A slash let
    // through from the call or the receiver would raise the count.
    QCOMPARE(spot.count('/'), 6);
}

// Works in two directions. First the payload is compared byte for byte with jsonText of the same
// fields, for the plain row and for ever odder copies of it; then the plain row's payload is read
// back and compared field by field with the row it came from.
void MqttModelTest::spotRoundTrip()
{
    const history::Row row = sampleRow();
    const QByteArray payload = mqtt::spotPayload(row);
    const QJsonObject o = parse(payload);
    // The key is passed as the failure message, so a failing run names the field that is missing.
    for (const char *key :
         {"receiver", "time", "dial_khz", "band", "offset_hz", "rf_hz", "snr", "call", "to",
          "submode", "grid", "my_grid", "km", "bearing", "text", "raw"})
        QVERIFY2(o.contains(QLatin1String(key)), key);
    QCOMPARE(o.value("band").toString(), QStringLiteral("20m"));
    QVERIFY(o.value("km").toDouble() > 5000);
    QCOMPARE(o.value("raw").toObject().value("from").toString(), QStringLiteral("K1ABC"));

    // The bridge's own writer makes what the framework's would, with the
    // row's fields as record --json has them, and escapes every control.
    QJsonObject fields = history::rowFields(row);
    fields.insert("my_grid", row.myGrid);
    fields.insert("raw", parse(row.rawJson));
    QCOMPARE(payload, mqtt::jsonText(fields));
    history::Row odd = row;
    // One string holds the different escape cases: quote, backslash, newline, another C0 control,
    // DEL, a C1 control and, last, a printable two-byte letter.
    odd.text = QString::fromUtf8("q\"b\\s\n\x01\x7f\xc2\x9f\xc3\xa9");
    odd.bearing.reset();
    odd.offsetHz = 1234.5;
    // Kept in step with the offset above: 14078 kHz is 14078000 Hz, plus 1234.5. The fraction
    // makes both writers format a number that is not whole.
    odd.rfHz = 14079234.5;
    QJsonObject oddFields = history::rowFields(odd);
    oddFields.insert("my_grid", odd.myGrid);
    oddFields.insert("raw", parse(odd.rawJson));
    QCOMPARE(mqtt::spotPayload(odd), mqtt::jsonText(oddFields));
    // Times across the calendar (leap days, the ends of a day, a century
    // that is no leap year, before the epoch), as record --json writes them.
    for (const qint64 ms :
         {qint64(0), qint64(-1), qint64(951782400000), qint64(946684799999), qint64(4107542400000),
          qint64(1709164800123), qint64(-86400001), qint64(253402300799999)}) {
        odd.utcMs = ms;
        QJsonObject f = history::rowFields(odd);
        f.insert("my_grid", odd.myGrid);
        f.insert("raw", parse(odd.rawJson));
        QCOMPARE(mqtt::spotPayload(odd), mqtt::jsonText(f));
    }
    // Text that is not plain ASCII in every field the writer writes as a
    // string, and numbers of every kind.
    odd.call = QString::fromUtf8("K1\xc3\xa9\"");
    odd.receiver = QString::fromUtf8("r\x01");
    odd.grid.clear();
    odd.to = QStringLiteral("\\");
    odd.snr = -30;
    odd.km = 0.1;
    odd.dialKhz = -7074.25;
    // Negative zero is a case where two number formatters can easily differ in the sign; the test
    // asks just that both writers agree.
    odd.offsetHz = -0.0;
    QJsonObject oddest = history::rowFields(odd);
    oddest.insert("my_grid", odd.myGrid);
    oddest.insert("raw", parse(odd.rawJson));
    QCOMPARE(mqtt::spotPayload(odd), mqtt::jsonText(oddest));

    // Reads the first payload, made before the odd copies, so the expected values below come from
    // the unchanged row.
    const std::optional<history::Row> back = mqtt::rowFromSpot(payload);
    QVERIFY(back);
    QCOMPARE(back->receiver, row.receiver);
    QCOMPARE(back->utcMs, row.utcMs);
    QCOMPARE(back->dialKhz, row.dialKhz);
    QCOMPARE(back->band, row.band);
    QCOMPARE(back->offsetHz, row.offsetHz);
    QCOMPARE(back->rfHz, row.rfHz);
    QCOMPARE(back->snr, row.snr);
    QCOMPARE(back->call, row.call);
    QCOMPARE(back->to, row.to);
    QCOMPARE(back->submode, row.submode);
    QCOMPARE(back->grid, row.grid);
    QCOMPARE(back->myGrid, row.myGrid);
    QCOMPARE(back->km, row.km);
    QCOMPARE(back->bearing, row.bearing);
    QCOMPARE(back->text, row.text);
    // Compared as parsed objects, because key order and spacing in the raw text carry no meaning
    // and may differ after the round trip.
    QCOMPARE(parse(back->rawJson), parse(row.rawJson));
}

// In the object rows the other required fields are valid, so the refusal can be traced to the one
// fault the row is named after.
void MqttModelTest::spotsRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("not JSON") << QByteArray("K1ABC heard");
    QTest::newRow("an array") << QByteArray("[1]");
    QTest::newRow("no receiver") << QByteArray(R"({"call":"K1ABC","time":"2024-05-01T12:00:00Z"})");
    QTest::newRow("no call") << QByteArray(R"({"receiver":"r","time":"2024-05-01T12:00:00Z"})");
    QTest::newRow("bad time") << QByteArray(
        R"({"receiver":"r","call":"K1ABC","time":"yesterday"})");
    QTest::newRow("raw not an object")
        << QByteArray(R"({"receiver":"r","call":"K","time":"2024-05-01T12:00:00Z","raw":"x"})");
}

void MqttModelTest::spotsRefused()
{
    QFETCH(QByteArray, payload);
    QVERIFY(!mqtt::rowFromSpot(payload));
}

void MqttModelTest::controlsEscaped()
{
    // Split for the same reason as the topic row with controls: b, c and d are hex digits and
    // would join the escape in front of them.
    const QString text = QString::fromUtf8("a\x01"
                                           "b\x7f"
                                           "c\xc2\x9b"
                                           "d\xc3\xa9");
    const QByteArray json = mqtt::jsonText(QJsonObject{{"t", text}});
    QCOMPARE(json, QByteArray("{\"t\":\"a\\u0001b\\u007fc\\u009bd\xc3\xa9\"}"));
    QCOMPARE(parse(json).value("t").toString(), text);
    // A decoded message's event, made from its compact text, is what the
    // writer makes of the whole frame.
    const QJsonObject decoded{{"from", "K1ABC"}, {"text", text}, {"snr", -3}};
    const QJsonObject frame{{"type", "event"}, {"event", "message.decoded"}, {"data", decoded}};
    // The event function gets text that is already serialized, yet its result must match byte for
    // byte. That covers the order of the frame's keys as well as the escapes for the DEL and the
    // C1 control inside the data.
    QCOMPARE(mqtt::decodedEventPayload(QJsonDocument(decoded).toJson(QJsonDocument::Compact)),
             mqtt::jsonText(frame));
    // Single values are written without an object around them, which is the form the state fields
    // are published in.
    QCOMPARE(mqtt::jsonText(QJsonValue(14078.5)), QByteArray("14078.5"));
    QCOMPARE(mqtt::jsonText(QJsonValue(true)), QByteArray("true"));
    QCOMPARE(mqtt::jsonText(QJsonValue(QStringLiteral("20m"))), QByteArray("\"20m\""));
}

// One StationState lives through the whole test and each call is compared with what the earlier
// calls left behind, so the steps can't be reordered without changing the expected lists.
void MqttModelTest::stateOnChange()
{
    mqtt::StationState s;
    const QJsonObject status{{"callsign", "N0CALL"},   {"grid", "DM79"},
                             {"frequency_khz", 14078}, {"transmitting", false},
                             {"tx_enabled", true},     {"tx_queue_size", 0},
                             {"radio_connected", true}};
    const auto fields = [](const std::vector<mqtt::StationState::Change> &c) {
        QStringList out;
        for (const auto &x : c)
            out << QString::fromUtf8(x.field + '=' + x.payload);
        return out;
    };
    // Seven status keys make eight changes, because frequency_khz feeds both dial_khz and band.
    // Strings keep their JSON quotes in the payload, and the order of the list is part of the
    // check.
    QCOMPARE(fields(s.status(status)),
             QStringList({"dial_khz=14078", "band=\"20m\"", "transmitting=false", "tx_enabled=true",
                          "tx_queue=0", "radio_connected=true", "callsign=\"N0CALL\"",
                          "grid=\"DM79\""}));
    QVERIFY(s.status(status).empty());   // nothing changed: nothing published
    QCOMPARE(fields(s.event("tx.started", {})), QStringList({"transmitting=true"}));
    QCOMPARE(fields(s.event("tx.queued", {{"queue_size", 3}})), QStringList({"tx_queue=3"}));
    QCOMPARE(fields(s.event("radio.disconnected", {})), QStringList({"radio_connected=false"}));
    QCOMPARE(fields(s.event("config.changed", {{"frequency_khz", 7078}})),
             QStringList({"dial_khz=7078", "band=\"40m\""}));
    // 99999 kHz lies in no band, so the band goes out as null. Reporting that as a change keeps
    // subscribers from holding on to the earlier 40m.
    QCOMPARE(fields(s.event("config.changed", {{"frequency_khz", 99999}})),
             QStringList({"dial_khz=99999", "band=null"}));
    // Values of the wrong type change nothing.
    QVERIFY(
        s.status({{"transmitting", "yes"}, {"callsign", 7}, {"frequency_khz", "14078"}}).empty());
    // The full set still has all eight fields: the many changes above replaced values and added no
    // field.
    QCOMPARE(s.all().size(), std::size_t(8));
    QCOMPARE(s.ownGrid(), QStringLiteral("DM79"));
}

// Checked against Home Assistant's MQTT discovery documentation
// (https://www.home-assistant.io/integrations/mqtt/#mqtt-discovery, and the
// sensor and binary sensor pages it links): the topic is
// <discovery_prefix>/<component>/[<node_id>/]<object_id>/config, node_id and
// object_id of [a-zA-Z0-9_-]; the config is JSON with a state_topic (required
// by both components), a unique_id (required for the entity to be managed),
// availability through availability_topic with payload_available /
// payload_not_available, and a device whose identifiers (a list) group
// every entity of the station under one device; a binary sensor's
// payload_on / payload_off match what its state topic carries.
void MqttModelTest::discoverySchema()
{
    // The station name holds a slash and a plus on purpose, so the checks below prove that it
    // becomes home__ in each topic it appears in.
    const mqtt::Topics t(QStringLiteral("darv"), QStringLiteral("home/+"));
    const std::vector<mqtt::Discovery> all = mqtt::discovery(QStringLiteral("homeassistant"), t,
                                                             QStringLiteral("home/+"));
    QCOMPARE(int(all.size()), mqtt::kStateFieldCount + 1);
    const QRegularExpression topic(QStringLiteral(
        "^homeassistant/(sensor|binary_sensor)/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/config$"));
    QSet<QString> uniqueIds;
    std::optional<QJsonObject> device;
    for (const mqtt::Discovery &d : all) {
        const QString tp = QString::fromUtf8(d.topic);
        QVERIFY2(topic.match(tp).hasMatch(), d.topic);
        const QJsonObject c = parse(d.payload);
        // "device" is in the list but is an object, so it is exempt from the string check and
        // examined separately further down.
        for (const char *key : {"name", "unique_id", "state_topic", "availability_topic",
                                "payload_available", "payload_not_available", "device"})
            QVERIFY2(c.value(QLatin1String(key)).isString() || QLatin1String(key) == "device", key);
        QVERIFY(!uniqueIds.contains(c.value("unique_id").toString()));
        uniqueIds.insert(c.value("unique_id").toString());
        QCOMPARE(c.value("availability_topic").toString(), QStringLiteral("darv/home__/status"));
        QCOMPARE(c.value("payload_available").toString(), QStringLiteral("online"));
        QCOMPARE(c.value("payload_not_available").toString(), QStringLiteral("offline"));
        QVERIFY(c.value("state_topic").toString().startsWith("darv/home__/state/"));
        const QJsonObject dev = c.value("device").toObject();
        QVERIFY(dev.value("identifiers").isArray()
                && !dev.value("identifiers").toArray().isEmpty());
        QVERIFY(dev.value("name").isString());
        // The first config's device becomes the reference for the rest; one that differed could
        // split the station's entities over several devices.
        if (!device)
            device = dev;
        QCOMPARE(dev, *device);   // one device for all
        if (tp.contains("/binary_sensor/")) {
            // These must equal what the state topic carries, and a boolean state is published as
            // the bare text true or false.
            QCOMPARE(c.value("payload_on").toString(), QStringLiteral("true"));
            QCOMPARE(c.value("payload_off").toString(), QStringLiteral("false"));
        } else {
            // A sensor's state is JSON, so a string arrives in quotes, as in "20m". The template
            // reads the parsed value, which drops them.
            QVERIFY(c.value("value_template").toString().startsWith("{{ value_json"));
        }
    }
}

void MqttModelTest::commands_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<bool>("withCommands");   // runs with --allow-commands alone
    QTest::addColumn<bool>("withTransmit");   // runs with --allow-transmit too
    QTest::newRow("status") << "status.get" << QJsonObject() << true << true;
    QTest::newRow("retune") << "radio.frequency.set" << QJsonObject{{"freq_khz", 7078}} << true
                            << true;
    QTest::newRow("send") << "tx.send" << QJsonObject{{"text", "CQ"}} << false << true;
    QTest::newRow("heartbeat") << "tx.hb" << QJsonObject() << false << true;
    QTest::newRow("query") << "tx.snr" << QJsonObject() << false << true;
    QTest::newRow("ptt") << "radio.ptt.set" << QJsonObject{{"state", "on"}} << false << true;
    QTest::newRow("tune") << "radio.tune" << QJsonObject() << false << true;
    // The method name alone doesn't decide: config.set with txEnabled counts as transmitting,
    // while the next row's config.set with station_info runs without that permission. This is why
    // classify takes the data too.
    QTest::newRow("tx enable") << "config.set" << QJsonObject{{"txEnabled", true}} << false << true;
    QTest::newRow("config") << "config.set" << QJsonObject{{"station_info", "x"}} << true << true;
    // Neither permission opens this one. It shares its expectation with the unknown method below:
    // a command has to be recognised as allowed before it runs.
    QTest::newRow("clear log") << "messages.clear" << QJsonObject() << false << false;
    QTest::newRow("unknown") << "rm.rf" << QJsonObject() << false << false;
}

void MqttModelTest::commands()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, data);
    QFETCH(bool, withCommands);
    QFETCH(bool, withTransmit);
    const mqtt::CommandClass c = mqtt::classify(method, data);
    // An empty refusal text means the command may run. The last argument says whether transmitting
    // is allowed, so both calls together cover the two permission levels for the same class.
    QCOMPARE(mqtt::refusal(c, method, false).isEmpty(), withCommands);
    QCOMPARE(mqtt::refusal(c, method, true).isEmpty(), withTransmit);
}

void MqttModelTest::commandPayloads()
{
    mqtt::Command c = mqtt::parseCommand(R"({"id":"abc","data":{"freq_khz":7078}})");
    QVERIFY(c.error.isEmpty());
    QCOMPARE(c.id, QJsonValue("abc"));
    QCOMPARE(c.data.value("freq_khz").toInt(), 7078);
    // An empty payload is a valid command without data, which suits methods that need none. Its id
    // is undefined rather than null.
    c = mqtt::parseCommand("");
    QVERIFY(c.error.isEmpty() && c.id.isUndefined() && c.data.isEmpty());
    QVERIFY(!mqtt::parseCommand("status").error.isEmpty());
    QVERIFY(!mqtt::parseCommand(R"({"data":[1]})").error.isEmpty());
    QCOMPARE(mqtt::replyPayload(QJsonValue(7), false, {}, "no"),
             QByteArray(R"({"error":"no","id":7,"ok":false})"));
    // An undefined id is left out of the reply, as is an empty error. The failed reply above
    // likewise has no data key.
    QCOMPARE(mqtt::replyPayload(QJsonValue(QJsonValue::Undefined), true, {{"a", 1}}, {}),
             QByteArray(R"({"data":{"a":1},"ok":true})"));
}

namespace {

// Repeats the topic as the payload, since most checks look at the topic alone. The third value is
// 0 for an event and 1 for the other kinds.
mqtt::Message msg(const char *topic, mqtt::Message::Kind kind, bool retain = false)
{
    return {topic, topic, kind == mqtt::Message::Kind::Event ? 0 : 1, retain, kind};
}

// Empties the box while it lists the topics, so it has to be the last look at a box in a test.
QStringList drain(mqtt::Outbox &box)
{
    QStringList topics;
    while (!box.empty())
        topics << QString::fromUtf8(box.take().topic);
    return topics;
}

}   // namespace

void MqttModelTest::outboxOrderAndCoalescing()
{
    using K = mqtt::Message::Kind;
    mqtt::Outbox box;
    box.push(msg("s/dial", K::Kept, true));
    box.push(msg("spot1", K::Spot));
    box.push(msg("ev1", K::Event));
    box.push(msg("s/band", K::Kept, true));
    mqtt::Message newer = msg("s/dial", K::Kept, true);
    newer.payload = "7078";
    box.push(newer);   // replaces the first, and takes its place at the end
    box.push(msg("reply", K::Kept));
    box.push(msg("reply", K::Kept));   // not retained: both go
    // Seven pushes leave six messages: the newer s/dial removed the older one, while the two
    // replies, equal in topic but not retained, both stayed.
    QCOMPARE(box.size(), qint64(6));
    const mqtt::Message first = box.take();
    QCOMPARE(first.topic, QByteArray("spot1"));
    // Taken and not acknowledged: put back in front, the last one first.
    box.putBack(first);
    // Each putBack goes to the very front, so messages must be returned in reverse order: spot1
    // first, then spot0, gives spot0 before spot1.
    box.putBack(msg("spot0", K::Spot));
    QCOMPARE(drain(box),
             QStringList({"spot0", "spot1", "ev1", "s/band", "s/dial", "reply", "reply"}));
}

void MqttModelTest::outboxBound()
{
    using K = mqtt::Message::Kind;
    mqtt::Outbox box(5);
    box.push(msg("spot1", K::Spot));
    box.push(msg("ev1", K::Event));
    box.push(msg("spot2", K::Spot));
    box.push(msg("ev2", K::Event));
    // Held messages count against the bound although they are not in the box: four waiting and one
    // held fill the five places.
    box.setHeld(1);                    // one sent and not acknowledged
    box.push(msg("spot3", K::Spot));   // full: the oldest event goes
    // Size counts the waiting messages alone, so it is 4 and not 5 after ev1 made room for spot3.
    QCOMPARE(box.size(), qint64(4));
    box.push(msg("ev3", K::Event));           // the next oldest event
    box.push(msg("ev4", K::Event));           // no older event is left: ev3 goes
    // Nothing is dropped for it either, which leaves five waiting and one held. The drop counts
    // below confirm that ev4 survives until spot4 arrives.
    box.push(msg("s/grid", K::Kept, true));   // never dropped, even past the bound
    box.push(msg("spot4", K::Spot));          // a spot, too, makes room with an event
    box.push(msg("spot5", K::Spot));          // no event left: the oldest spot goes
    mqtt::Outbox::Dropped d = box.takeDropped();
    // The four events are ev1 to ev4 and the one spot is spot1. Reading the counts also resets
    // them, so the second takeDropped has nothing to report.
    QCOMPARE(d.events, qint64(4));
    QCOMPARE(d.spots, qint64(1));
    QVERIFY(!box.takeDropped());
    QCOMPARE(drain(box), QStringList({"spot2", "spot3", "s/grid", "spot4", "spot5"}));

    // The full bound: 10,000 spots wait, the 10,001st pushes the first out.
    mqtt::Outbox big;
    for (int i = 0; i < mqtt::kMaxWaiting + 1; ++i)
        big.push({"spot", QByteArray::number(i), 1, false, K::Spot});
    QCOMPARE(big.size(), qint64(mqtt::kMaxWaiting));
    // The payloads count from 0, so finding "1" in front shows that message 0 was the one dropped.
    QCOMPARE(big.take().payload, QByteArray("1"));
    QCOMPARE(big.takeDropped().spots, qint64(1));
}

// Runs the slots without a GUI application. The moc output is included after it because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(MqttModelTest)
#include "test_mqtt_model.moc"
