// status, version and audio: one request without parameters each.

#include "commands/families.h"
#include "commands/globals.h"
#include "jsonread.h"

namespace {

// Hands back one of the two pointers it was given and copies nothing. The callers here pass string
// literals, so the result stays valid for as long as the output call needs it.
const char *yesNo(bool b, const char *yes, const char *no)
{
    return b ? yes : no;
}

Request buildStatus(const Args &)
{
    return {QStringLiteral("status.get"), {}, {}};
}
Request buildVersion(const Args &)
{
    return {QStringLiteral("version.get"), {}, {}};
}

Request buildAudio(const Args &args)
{
    // One test decides the method: "devices" gives audio.devices and every other subcommand gives
    // audio.restart, so a third word accepted by parseAudio needs its own case here.
    return {args.subcommand == QLatin1String("devices") ? QStringLiteral("audio.devices")
                                                        : QStringLiteral("audio.restart"),
            {},
            {}};
}

// On success *end is the index just behind the subcommand: with "devices" at index 1 it becomes 2.
// On failure the reason is appended to *err, which keeps what it already held.
bool parseAudio(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size()) {
        *err += "audio requires a subcommand: devices, restart\n";
        return false;
    }
    args.subcommand = word(argv[pos]);
    *end = pos + 1;
    if (args.subcommand == QLatin1String("devices") || args.subcommand == QLatin1String("restart"))
        return true;
    // Tested only after the two known words have failed, and before the error text is added, so
    // that a global option here is not reported as an unknown subcommand.
    if (stopsAtGlobalOption(argv, pos, end))
        return true;   // a global option in its place: misplaced
    *err += "audio: unknown subcommand '" + argv[pos] + "'\n";
    return false;
}

void renderStatus(const Args &, const Reply &reply, Out &o)
{
    const QJsonObject &d = reply.data;
    const bool radio = readFlag(d, QLatin1String("radio_connected"));
    // The pointer from constData() points into a temporary that lives until the end of this
    // statement; it must not be kept in a variable for a later line.
    o.out("Callsign   : %s\n",
          o.forStdout(readText(d, QLatin1String("callsign"), dash())).constData());
    o.out("Grid       : %s\n", o.forStdout(readText(d, QLatin1String("grid"), dash())).constData());
    o.out("Submode    : %s (%d)\n",
          o.forStdout(readText(d, QLatin1String("submode_name"), QStringLiteral("?"))).constData(),
          readInt(d, QLatin1String("submode")));
    o.out("Dial freq  : %s kHz\n",
          o.forStdout(valueText(d.value(QLatin1String("frequency_khz")))).constData());
    o.out("TX offset  : %s Hz\n",
          o.forStdout(valueText(d.value(QLatin1String("tx_freq_hz")))).constData());
    o.out("Transmit   : %s\n", yesNo(readFlag(d, QLatin1String("transmitting")), "yes", "no"));
    o.out("Audio      : %s\n",
          yesNo(readFlag(d, QLatin1String("audio_running")), "running", "stopped"));
    o.out("Radio      : %s\n", yesNo(radio, "connected", "not connected"));
    // The rig's own frequency and mode are printed only while it is connected. The report
    // therefore has 13 lines with a rig and 12 without, and a reader of it cannot count on line
    // numbers.
    if (radio)
        o.out("Radio freq : %s kHz  %s\n",
              o.forStdout(valueText(d.value(QLatin1String("radio_freq_khz")))).constData(),
              o.forStdout(readText(d, QLatin1String("radio_mode"), dash())).constData());
    o.out("TX queue   : %d frame(s)\n", readInt(d, QLatin1String("tx_queue_size")));
    o.out("Heartbeat  : %s  every %d period(s)\n",
          yesNo(readFlag(d, QLatin1String("heartbeat_enabled")), "on", "off"),
          readInt(d, QLatin1String("heartbeat_interval_periods")));
    o.out("Auto-reply : %s\n", yesNo(readFlag(d, QLatin1String("auto_reply")), "on", "off"));
    o.out("WS clients : %d\n", readInt(d, QLatin1String("ws_clients")));
}

void renderVersion(const Args &, const Reply &reply, Out &o)
{
    const QJsonObject &d = reply.data;
    o.out("Version : %s\n", o.forStdout(readText(d, QLatin1String("version"))).constData());
    o.out("Major   : %d\n", readInt(d, QLatin1String("major")));
    o.out("Minor   : %d\n", readInt(d, QLatin1String("minor")));
    o.out("Patch   : %d\n", readInt(d, QLatin1String("patch")));
    o.out("Release : %s\n", o.forStdout(readText(d, QLatin1String("release"))).constData());
}

void printDevices(const char *heading, const QJsonArray &names, Out &o)
{
    o.out("%s\n", heading);
    for (const QJsonValue &name : names)
        o.out("  %s\n", o.forStdout(readText(name)).constData());
}

void renderAudio(const Args &args, const Reply &reply, Out &o)
{
    // The same split as in buildAudio: only "devices" brings lists to print.
    if (args.subcommand != QLatin1String("devices")) {
        renderOk(args, reply, o);
        return;
    }
    printDevices("Input devices:", readArray(reply.data, QLatin1String("input")), o);
    printDevices("Output devices:", readArray(reply.data, QLatin1String("output")), o);
}

}   // namespace

// These constants are visible to the command table only because families.h declares them first; a
// const at namespace scope is otherwise private to its file in C++.
const Family kStatus = requestFamily("status", parseNothing, buildStatus, renderStatus);
const Family kAudio = requestFamily("audio", parseAudio, buildAudio, renderAudio);
const Family kVersion = requestFamily("version", parseNothing, buildVersion, renderVersion);
