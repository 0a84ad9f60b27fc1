/*
 * Answers requests to the station by method name and keeps the station's configuration. A request
 * enters through call(), which finds the member function for the name and runs it; the handlers
 * here fill `out` and return true, or set `error` and return false. The configuration is one JSON
 * object, except for the dial frequency, which lives in the radio state and is merged in when the
 * configuration is read. A change passes a check chosen by the key's kind before it is stored,
 * announced as an event and acted on by the transmitter and the heartbeat timer.
 */
#include "station.h"

#include "params.h"
#include "submodes.h"

namespace {

// The configuration keys the station knows and what each accepts.
enum class Kind { Text, Bool, Submode, Periods, Offset, Dial };

// One accepted key: the name as clients write it, and the kind that picks its check in checkValue.
struct ConfigKey {
    const char *name;
    Kind kind;
};

// config.set refuses a key that is not listed here. frequency_khz is listed although `config`
// never holds it, because configSet sends it to the radio state instead.
const ConfigKey kConfigKeys[] = {
    {"callsign", Kind::Text},
    {"grid", Kind::Text},
    {"station_info", Kind::Text},
    {"submode", Kind::Submode},
    {"frequency_khz", Kind::Dial},
    {"tx_freq_hz", Kind::Offset},
    {"txEnabled", Kind::Bool},
    {"heartbeat_enabled", Kind::Bool},
    {"heartbeat_interval_periods", Kind::Periods},
    {"auto_reply", Kind::Bool},
};

// The match is exact, case included. The pointer leads into the static table, so it stays valid;
// an unknown name gives nullptr, which the caller must test.
const ConfigKey *findKey(const QString &name)
{
    for (const ConfigKey &k : kConfigKeys)
        if (name == QLatin1String(k.name))
            return &k;
    return nullptr;
}

// Trimming serves only the emptiness test: a callsign of three spaces is refused, but accepted
// text is stored with its spaces as given. station_info alone may be empty.
bool checkText(const QJsonObject &one, const char *key, QJsonValue *stored, QString *error)
{
    QString s;
    if (!getTextUpTo(one, key, Need::Required, Station::kMaxText, &s, error))
        return false;
    if (key != QLatin1String("station_info") && s.trimmed().isEmpty()) {
        *error = QStringLiteral("%1 must not be empty").arg(QLatin1String(key));
        return false;
    }
    *stored = s;
    return true;
}

// A submode by name or by number; the configuration keeps the name.
bool checkSubmode(const QJsonValue &v, QJsonValue *stored, QString *error)
{
    // toInt(-1) gives -1 for a value that is not a whole number, such as 2.5, true or null, so the
    // range test below refuses those too. A string is taken as a name, even when it holds digits.
    const int n = v.isString() ? submodeNumber(v.toString()) : v.toInt(-1);
    if (n < 0 || n >= kSubmodeCount) {
        *error = QStringLiteral("submode must be one of %1 (or 0-%2)")
                     .arg(submodeList())
                     .arg(kSubmodeCount - 1);
        return false;
    }
    *stored = submodeName(n);
    return true;
}

// Both bounds are inclusive, so a tx_freq_hz of 0 or 5000 passes. `stored` is written only on
// success.
bool checkNumber(const QJsonObject &one, const char *key, double lo, double hi,
                 const QString &rangeText, QJsonValue *stored, QString *error)
{
    double d = 0;
    if (!getNumber(one, key, Need::Required, &d, error))
        return false;
    if (d < lo || d > hi) {
        *error = rangeText;
        return false;
    }
    *stored = d;
    return true;
}

// Checks one value and gives it in the form the configuration keeps.
bool checkValue(const ConfigKey &key, const QJsonValue &v, QJsonValue *stored, QString *error)
{
    // The get helpers look a value up by key in an object, so the single value is wrapped in one
    // under its own name.
    const QJsonObject one{{QLatin1String(key.name), v}};
    switch (key.kind) {
    case Kind::Text:
        return checkText(one, key.name, stored, error);
    case Kind::Submode:
        return checkSubmode(v, stored, error);
    case Kind::Bool: {
        // Here and for Periods `stored` is written even when the check fails, so a caller must
        // test the result before using it, as configSet does.
        bool b = false;
        const bool ok = getBool(one, key.name, Need::Required, &b, error);
        *stored = b;
        return ok;
    }
    case Kind::Periods: {
        int n = 4;
        const bool ok = getIntIn(one, key.name, Need::Required, 1, 100, &n, error);
        *stored = n;
        return ok;
    }
    case Kind::Offset:
        return checkNumber(one, key.name, 0, 5000, QStringLiteral("tx_freq_hz must be 0-5000"),
                           stored, error);
    case Kind::Dial:
        // Above 0: a dial frequency of 0 kHz is no frequency at all.
        return checkNumber(one, key.name, 0.001, 500000,
                           QStringLiteral("frequency_khz must be above 0 and at most 500000"),
                           stored, error);
    }
    // The switch has no default case, so a compiler that warns about unhandled enumerators can
    // point out a Kind added without a check.
    return false;
}

}   // namespace

// The xor starts the noise from another value than the one seedLogs gets, while both still follow
// from the one seed. The logs also depend on the time of the start.
Station::Station(std::uint64_t seed, double speed_, QObject *parent)
    : QObject(parent), speed(speed_), bands(factoryBands()), noise(seed ^ 0x5eedULL)
{
    // These defaults do not pass through checkValue, so an edit here must keep to the same forms
    // by hand, such as the submode as a name.
    config = QJsonObject{{"callsign", "N0CALL"},
                         {"grid", "DM79"},
                         {"station_info", "darv-sim station"},
                         {"submode", "normal"},
                         {"tx_freq_hz", 1500},
                         {"txEnabled", true},
                         {"heartbeat_enabled", false},
                         {"heartbeat_interval_periods", 4},
                         {"auto_reply", true}};
    // Single shot: each start gives one frameSent. The precise type matters because Qt's default
    // coarse timer may be off by 5%, which is 500 ms on a 10 s interval. heartbeatTimer keeps the
    // repeating default.
    txTimer.setSingleShot(true);
    txTimer.setTimerType(Qt::PreciseTimer);
    connect(&txTimer, &QTimer::timeout, this, &Station::frameSent);
    connect(&heartbeatTimer, &QTimer::timeout, this, &Station::heartbeatDue);
    seedLogs(seed, QDateTime::currentDateTimeUtc());
}

// Built on the first call and shared by all stations: the entries are member pointers, and call()
// supplies the object.
const QHash<QString, Station::Handler> &Station::handlers()
{
    static const QHash<QString, Handler> table = {
        {"status.get", &Station::statusGet},
        {"version.get", &Station::versionGet},
        {"audio.devices", &Station::audioDevices},
        {"audio.restart", &Station::audioRestart},
        {"config.get", &Station::configGet},
        {"config.set", &Station::configSet},
        {"radio.get", &Station::radioGet},
        {"radio.connect", &Station::radioConnect},
        {"radio.disconnect", &Station::radioDisconnect},
        {"radio.frequency.set", &Station::radioFrequencySet},
        {"radio.ptt.set", &Station::radioPttSet},
        {"radio.tune", &Station::radioTune},
        {"radio.power.get", &Station::radioPowerGet},
        {"radio.power.set", &Station::radioPowerSet},
        {"radio.volume.get", &Station::radioVolumeGet},
        {"radio.volume.set", &Station::radioVolumeSet},
        {"radio.mute", &Station::radioMute},
        {"radio.unmute", &Station::radioUnmute},
        {"messages.get", &Station::messagesGet},
        {"messages.clear", &Station::messagesClear},
        {"spectrum.get", &Station::spectrumGet},
        {"tx.send", &Station::txSend},
        {"tx.hb", &Station::txHeartbeat},
        {"tx.queue.get", &Station::txQueueGet},
        {"tx.queue.clear", &Station::txQueueClear},
        {"bands.get", &Station::bandsGet},
        {"bands.set", &Station::bandsSet},
        {"solar.get", &Station::solarGet},
        {"qso.log.get", &Station::qsoLogGet},
        {"qso.log.adif", &Station::qsoLogAdif},
        {"inbox.get", &Station::inboxGet},
        {"inbox.send", &Station::inboxSend},
        {"inbox.store", &Station::inboxStore},
        {"inbox.delete", &Station::inboxDelete},
        {"inbox.mark_read", &Station::inboxMarkRead},
    };
    return table;
}

bool Station::call(const QString &method, const QJsonObject &data, QJsonObject *out, QString *error)
{
    // The five directed queries differ only in the text they send.
    static const char *const kQueries[] = {"snr", "info", "grid", "status", "hearing"};
    // Tried before the table, so a table entry with one of these names would never be reached.
    // "tx.snr" matches and passes on "snr"; "tx.send" matches none and goes to the table.
    for (const char *q : kQueries)
        if (method == QLatin1String("tx.") + QLatin1String(q))
            return txQuery(QLatin1String(q), data, out, error);
    // value() gives a null member pointer for a name that is not in the table, and adds no entry.
    const Handler h = handlers().value(method);
    if (!h) {
        *error = QStringLiteral("unknown method '%1'").arg(method);
        return false;
    }
    return (this->*h)(data, out, error);
}

QString Station::callsign() const
{
    return config.value(QLatin1String("callsign")).toString();
}

// The submode is kept as a name, so its number is worked out here for clients that want either.
// Both frequency fields read the same radio value and cannot differ.
QJsonObject Station::statusData() const
{
    const int submode = submodeNumber(config.value(QLatin1String("submode")).toString());
    return QJsonObject{
        {"callsign", callsign()},
        {"grid", config.value(QLatin1String("grid"))},
        {"submode", submode},
        {"submode_name", submodeName(submode)},
        {"frequency_khz", radio.freqKhz},
        {"tx_freq_hz", config.value(QLatin1String("tx_freq_hz"))},
        {"transmitting", onAir || radio.ptt},
        {"tx_enabled", config.value(QLatin1String("txEnabled"))},
        {"audio_running", true},
        {"radio_connected", radio.connected},
        {"radio_mode", radio.mode},
        {"radio_freq_khz", radio.freqKhz},
        {"tx_queue_size", int(queue.size())},
        {"heartbeat_interval_periods", config.value(QLatin1String("heartbeat_interval_periods"))},
        {"heartbeat_enabled", config.value(QLatin1String("heartbeat_enabled"))},
        {"auto_reply", config.value(QLatin1String("auto_reply"))},
        {"ws_clients", clients},
    };
}

bool Station::statusGet(const QJsonObject &, QJsonObject *out, QString *)
{
    *out = statusData();
    return true;
}

bool Station::versionGet(const QJsonObject &, QJsonObject *out, QString *)
{
    *out = QJsonObject{{"version", "2.4.1-sim"},
                       {"major", 2},
                       {"minor", 4},
                       {"patch", 1},
                       {"release", "darv-sim"}};
    return true;
}

bool Station::audioDevices(const QJsonObject &, QJsonObject *out, QString *)
{
    *out = QJsonObject{
        {"input", QJsonArray{"Simulated receiver audio", "USB Audio CODEC (sim)", "Default input"}},
        {"output", QJsonArray{"Simulated transmitter audio", "USB Audio CODEC (sim)", "Speakers"}},
    };
    return true;
}

bool Station::audioRestart(const QJsonObject &, QJsonObject *out, QString *)
{
    *out = QJsonObject{{"audio_running", true}};
    return true;
}

// The frequency goes into a copy, so `config` never gains a second one that could fall out of step
// with the radio.
QJsonObject Station::configData() const
{
    QJsonObject c = config;
    c.insert(QLatin1String("frequency_khz"), radio.freqKhz);
    return c;
}

bool Station::configGet(const QJsonObject &, QJsonObject *out, QString *)
{
    *out = configData();
    return true;
}

bool Station::configSet(const QJsonObject &in, QJsonObject *out, QString *error)
{
    if (in.isEmpty()) {
        *error = QStringLiteral("config.set needs at least one key");
        return false;
    }
    // Every pair is checked before any is applied: a request changes all or nothing.
    QJsonObject changed;
    // For example, with grid "EM10" and tx_freq_hz 6000 the grid passes, the offset is over 5000,
    // and the return leaves the old grid in place.
    for (auto it = in.begin(); it != in.end(); ++it) {
        const ConfigKey *key = findKey(it.key());
        if (!key) {
            *error = QStringLiteral("unknown config key '%1'").arg(it.key());
            return false;
        }
        QJsonValue stored;
        if (!checkValue(*key, it.value(), &stored, error))
            return false;
        changed.insert(it.key(), stored);
    }
    // Read before the loop below overwrites it; afterwards a switch from off to on could not be
    // told from a repeated "on".
    const bool wasEnabled = config.value(QLatin1String("txEnabled")).toBool();
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        if (it.key() == QLatin1String("frequency_khz"))
            radio.freqKhz = it.value().toDouble();
        else
            config.insert(it.key(), it.value());
    }
    *out = changed;
    // Raised after the values are applied, so a directly connected listener that reads the
    // configuration back sees the new ones. It carries the stored forms: a submode sent as a
    // number goes out as its name.
    emit eventRaised(QStringLiteral("config.changed"), changed);
    // Only a change from off to on starts a frame here; sending true while already enabled does
    // not.
    if (!wasEnabled && config.value(QLatin1String("txEnabled")).toBool())
        startNextFrame();
    // The test is for the key's presence, not for a new value, so sending the same interval again
    // also reschedules.
    if (changed.contains(QLatin1String("heartbeat_enabled"))
        || changed.contains(QLatin1String("heartbeat_interval_periods")))
        scheduleHeartbeat();
    return true;
}
