// The simulated rig: it starts connected and follows every radio request.
#include "station.h"

#include "params.h"

// Guards the requests that need a connected rig. radioGet, radioConnect and radioDisconnect do
// without it, since they must also work while disconnected.
bool Station::needRadio(QString *error) const
{
    if (radio.connected)
        return true;
    *error = QStringLiteral("radio not connected");
    return false;
}

bool Station::radioGet(const QJsonObject &, QJsonObject *out, QString *)
{
    *out = QJsonObject{{"connected", radio.connected}, {"freq_khz", radio.freqKhz},
                       {"mode", radio.mode},           {"rig_model", radio.rigModel},
                       {"port", radio.port},           {"baud", radio.baud},
                       {"ptt_type", radio.pttType},    {"ptt", radio.ptt},
                       {"power_pct", radio.powerPct},  {"volume", radio.volume},
                       {"muted", radio.muted}};
    return true;
}

bool Station::radioConnect(const QJsonObject &in, QJsonObject *out, QString *error)
{
    // Changes are made on a copy, so a request that fails halfway, say with a good rig_model but a
    // bad baud, leaves the radio as it was. The copy also supplies the current value for each
    // parameter left out.
    Radio next = radio;
    if (!getIntIn(in, "rig_model", Need::Optional, 0, 99999, &next.rigModel, error)
        || !getTextUpTo(in, "port", Need::Optional, kMaxText, &next.port, error)
        || !getIntIn(in, "baud", Need::Optional, 1, 4000000, &next.baud, error)
        || !getIntIn(in, "ptt_type", Need::Optional, 0, 3, &next.pttType, error))
        return false;
    if (next.port.isEmpty()) {
        *error = QStringLiteral("parameter 'port' must not be empty");
        return false;
    }
    next.connected = true;
    // Stored before the reply and the event are built, as both read from the member.
    radio = next;
    radioGet(in, out, error);
    // Raised on every successful connect, even if the radio was already connected; disconnecting
    // announces only a real change.
    emit eventRaised(QStringLiteral("radio.connected"), QJsonObject{{"freq_khz", radio.freqKhz},
                                                                    {"mode", radio.mode},
                                                                    {"rig_model", radio.rigModel},
                                                                    {"port", radio.port}});
    return true;
}

bool Station::radioDisconnect(const QJsonObject &, QJsonObject *out, QString *)
{
    // Remembered so that a repeated disconnect still succeeds but raises no second event.
    const bool was = radio.connected;
    radio.connected = false;
    // Without this the rig would still be shown as keyed while disconnected, and radioConnect,
    // which copies the old state, would bring it back keyed.
    radio.ptt = false;
    *out = QJsonObject{{"connected", false}};
    if (was)
        emit eventRaised(QStringLiteral("radio.disconnected"), QJsonObject());
    return true;
}

bool Station::radioFrequencySet(const QJsonObject &in, QJsonObject *out, QString *error)
{
    double khz = 0;
    // The connection is tested first, so a disconnected radio is reported even when the parameter
    // is wrong too.
    if (!needRadio(error) || !getNumber(in, "freq_khz", Need::Required, &khz, error))
        return false;
    if (khz <= 0 || khz > 500000) {
        *error = QStringLiteral("parameter 'freq_khz' must be above 0 and at most 500000");
        return false;
    }
    radio.freqKhz = khz;
    *out = QJsonObject{{"freq_khz", khz}};
    return true;
}

bool Station::radioPttSet(const QJsonObject &in, QJsonObject *out, QString *error)
{
    bool on = false;
    if (!needRadio(error) || !getBool(in, "ptt", Need::Required, &on, error))
        return false;
    // Only the flag changes. The transmit queue does not consult it: startNextFrame goes by
    // txEnabled.
    radio.ptt = on;
    *out = QJsonObject{{"ptt", on}};
    return true;
}

// Tuning is acknowledged without changing any state, so there is nothing to end afterwards.
bool Station::radioTune(const QJsonObject &, QJsonObject *out, QString *error)
{
    if (!needRadio(error))
        return false;
    *out = QJsonObject{{"tuning", true}};
    return true;
}

bool Station::radioPowerGet(const QJsonObject &, QJsonObject *out, QString *error)
{
    if (!needRadio(error))
        return false;
    *out = QJsonObject{{"power_pct", radio.powerPct}};
    return true;
}

bool Station::radioPowerSet(const QJsonObject &in, QJsonObject *out, QString *error)
{
    if (!needRadio(error)
        || !getIntIn(in, "power_pct", Need::Required, 0, 100, &radio.powerPct, error))
        return false;
    // The getter builds the reply, so the client sees the value as stored.
    return radioPowerGet(in, out, error);
}

bool Station::radioVolumeGet(const QJsonObject &, QJsonObject *out, QString *error)
{
    if (!needRadio(error))
        return false;
    *out = QJsonObject{{"volume", radio.volume}};
    return true;
}

bool Station::radioVolumeSet(const QJsonObject &in, QJsonObject *out, QString *error)
{
    if (!needRadio(error) || !getIntIn(in, "volume", Need::Required, 0, 100, &radio.volume, error))
        return false;
    return radioVolumeGet(in, out, error);
}

// Common to mute and unmute. The volume is left alone: a rig muted at 40 is still at 40 when
// unmuted, and radioVolumeSet in between does not unmute it.
bool Station::setMuted(bool muted, QJsonObject *out, QString *error)
{
    if (!needRadio(error))
        return false;
    radio.muted = muted;
    *out = QJsonObject{{"muted", muted}};
    return true;
}

bool Station::radioMute(const QJsonObject &, QJsonObject *out, QString *error)
{
    return setMuted(true, out, error);
}

bool Station::radioUnmute(const QJsonObject &, QJsonObject *out, QString *error)
{
    return setMuted(false, out, error);
}
