// What the MQTT bridge (darv-tool mqtt) publishes and obeys, without a
// socket: its topics, its payloads, the station's state as retained
// fields, Home Assistant's discovery configs, which commands it runs, and
// a spot's payload read back into a history row (record --mqtt).
//
// Topics, under PREFIX (--prefix, "darv" by default) and ST (the profile
// name, else HOST_PORT):
//
//     PREFIX/ST/status                 "online", retained; last will "offline"
//     PREFIX/ST/state/FIELD            a JSON value, retained, on change
//     PREFIX/ST/event/NAME             the event as monitor --json writes it
//     PREFIX/spots/BAND/SUBMODE/FROM/RECEIVER/GRID4
//                                      a decoded message as a history row
//     PREFIX/ST/cmd/METHOD             a request for the station (--allow-commands)
//     PREFIX/ST/cmd/METHOD/reply       its outcome
//
// Every topic level made from station text goes through topicSegment: it
// can hold no wildcard ('+', '#'), no level separator ('/'), no NUL and no
// control character, so that no station can make a wildcard or a level.
// Every payload is compact JSON, UTF-8, with every control character
// escaped (jsonText).
#pragma once

#include "history/row.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace mqtt {

// The longest level made from station text, in bytes (a whole UTF-8 character
// is never cut).
constexpr int kMaxSegmentBytes = 64;

// `text` as one topic level: '+', '#', '/', NUL and every control
// character (C0, DEL, C1) become '_', the text is cut to kMaxSegmentBytes,
// and an empty text is "_". A level of "." or ".." stays as it is: MQTT
// gives them no meaning.
QByteArray topicSegment(const QString &text);

// A --prefix or --ha-discovery prefix: one or more levels, none empty, no
// wildcard, no NUL or control character, not beginning with '$' (the
// broker's own topics) nor ending with '/'. False with *why set.
bool checkPrefix(const QString &prefix, QByteArray *why);

// Compact JSON of `v` (an object, an array or a scalar), with DEL and the
// C1 controls escaped as \u007f ... \u009f as well as the C0 controls the
// framework's writer escapes.
QByteArray jsonText(const QJsonObject &object);
QByteArray jsonText(const QJsonValue &value);

// A compact JSON text with DEL and the C1 controls escaped as well (what
// the framework's writer leaves as they are).
QByteArray escapeControls(const QByteArray &json);

// The event payload of a decoded message, as monitor --json writes the
// frame {"data":...,"event":"message.decoded","type":"event"}, made from
// the message's compact JSON (a row's rawJson) without writing it again.
QByteArray decodedEventPayload(const QByteArray &messageJson);

// The bridge's topics for one station.
class Topics {
public:
    // `prefix` checked (checkPrefix), `station` the profile name or
    // HOST_PORT, made a level here.
    Topics(const QString &prefix, const QString &station);

    const QByteArray &prefix() const { return pre; }
    const QByteArray &station() const { return st; }   // the level

    QByteArray status() const { return base + "status"; }
    QByteArray state(const QByteArray &field) const { return base + "state/" + field; }
    QByteArray event(const QString &name) const { return base + "event/" + topicSegment(name); }
    QByteArray commands() const { return base + "cmd/+"; }   // the subscription
    QByteArray reply(const QByteArray &method) const { return base + "cmd/" + method + "/reply"; }
    // The method a command topic names, or nothing (not one of ours, or
    // a reply topic).
    std::optional<QByteArray> commandMethod(const QByteArray &topic) const;
    // PREFIX/spots/BAND/SUBMODE/FROM/RECEIVER/GRID4; "none" for a band,
    // a submode or a locator the row has not.
    QByteArray spot(const history::Row &row) const;
    // What a club subscribes to: PREFIX/spots/#.
    QByteArray allSpots() const { return pre + "/spots/#"; }

private:
    QByteArray pre;
    QByteArray st;
    QByteArray base;   // PREFIX/ST/
};

// --- payloads ----------------------------------------------------------

// A decoded message as a spot: the history row's fields, as record --json
// writes them (receiver, time, dial_khz, band, offset_hz, rf_hz, snr, call,
// to, submode, grid, km, bearing, text), "my_grid" (the receiver's own
// locator), and "raw": the decoded-message
// object as the station sent it.
QByteArray spotPayload(const history::Row &row);

// A spot's payload back as a row, for record --mqtt: nothing when it is
// not one (not a JSON object, no receiver, call or time, or a raw member
// that is not an object). The row is the one the bridge made: its
// receiver, time, dial, km and bearing as they came.
std::optional<history::Row> rowFromSpot(const QByteArray &payload);

// --- the station's state -----------------------------------------------

// The fields, in the order they are published.
struct StateField {
    const char *name;          // the topic's last level: "dial_khz"
    const char *label;         // Home Assistant's entity name: "Dial frequency"
    bool binary;               // true/false: a binary_sensor
    const char *unit;          // or null
    const char *deviceClass;   // Home Assistant's, or null
    const char *icon;
};
extern const StateField kStateFields[];
extern const int kStateFieldCount;

// The last heard sensor's field: its state is an object (call, time, snr,
// grid, band, km).
constexpr const char *kLastHeard = "last_heard";

// The station's state as the bridge publishes it, fed with the status
// (a status.get reply or a pushed "status" event) and with the events that
// change one field. Each update gives the fields whose value changed, with
// their payloads.
class StationState {
public:
    struct Change {
        QByteArray field;
        QByteArray payload;
    };

    std::vector<Change> status(const QJsonObject &data);
    // A pushed event: the fields it changes (none for most events).
    std::vector<Change> event(const QString &name, const QJsonObject &data);
    // Every field known, for a broker that has just (re)connected.
    std::vector<Change> all() const;

    // What rows are made with: the dial frequency and the own locator.
    std::optional<double> dialKhz() const { return dial; }
    QString ownGrid() const;

private:
    void set(const char *field, const QJsonValue &value, std::vector<Change> *changes);
    void setDial(const QJsonValue &khz, std::vector<Change> *changes);

    QJsonObject values;   // field → value
    std::optional<double> dial;
};

// The last heard sensor's payload for a row.
QByteArray lastHeardPayload(const history::Row &row);

// --- Home Assistant discovery ------------------------------------------

struct Discovery {
    QByteArray topic;     // HAPREFIX/COMPONENT/NODE/OBJECT/config
    QByteArray payload;   // retained
};

// Home Assistant's id characters: letters, digits, '_' and '-'; anything
// else '_'.
QByteArray haId(const QString &text);

// The config messages of every state field and of the last heard sensor,
// all of one device (the station), available through the status topic.
std::vector<Discovery> discovery(const QString &haPrefix, const Topics &topics,
                                 const QString &stationName);

// --- commands ------------------------------------------------------------

enum class CommandClass {
    Read,       // runs with --allow-commands
    Setting,    // a setting that does not transmit: --allow-commands
    Transmit,   // puts the radio on the air: --allow-transmit as well
    Refused,    // never over MQTT (clears logs, unknown methods)
};

// What `method` (with its request data) is: config.set that turns
// transmitting on (txEnabled, auto_reply, heartbeat_enabled) transmits.
CommandClass classify(const QString &method, const QJsonObject &data);

// A command message: its payload is empty or a JSON object with an "id"
// (any JSON value, echoed in the reply) and "data" (the request's data,
// an object).
struct Command {
    QJsonValue id = QJsonValue(QJsonValue::Undefined);   // undefined: none given
    QJsonObject data;
    QByteArray error;   // non-empty: the payload is not a command
};
Command parseCommand(const QByteArray &payload);

// The reply payload: {"id"?, "ok", "data"} or {"id"?, "ok": false, "error"}.
QByteArray replyPayload(const QJsonValue &id, bool ok, const QJsonObject &data,
                        const QString &error);

// Why a command is not run, or empty when it is.
QString refusal(CommandClass cls, const QString &method, bool allowTransmit);

}   // namespace mqtt
