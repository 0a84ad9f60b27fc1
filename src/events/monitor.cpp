// monitor: every pushed event as one human-readable line; events without a
// line of their own as indented JSON followed by an empty line. With
// --json, every event it shows as one compact JSON line, and no banner.
//   monitor [--filter EVENT | --filter=EVENT]... [--json] [--date]
//           [--count N | --count=N] [--wait SECONDS | --wait=SECONDS]
//           [--reconnect] [--idle-timeout SECONDS]...   (events/unattended.cpp)

#include "events/live.h"

#include "commands/families.h"
#include "events/format.h"
#include "events/runlimits.h"
#include "jsonread.h"
#include "output.h"

#include <QJsonDocument>

#include <cerrno>

const char *const kMonitorEvents[] = {
    "message.decoded", "message.frame",   "tx.started",     "tx.finished", "tx.queued",
    "radio.connected", "radio.disconnected", "config.changed", "error",    nullptr,
};

namespace {

bool parseMonitor(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    return parseOptions(argv, pos, "monitor", end, err, [&](int &i) {
        QByteArray value;
        if (takeFlag(argv, i, "--date")) {
            args.date = true;
        } else if (takeOption(argv, i, "--filter", &value)) {
            args.filter = word(value);
        } else {
            return takeLiveOption(argv, i, "monitor", args, err);
        }
        return OptionRead::Taken;
    }) && dateFitsTheOutput("monitor", args, err);
}

// Lines of the events that monitor knows; false for any other name. The
// silent ones (isSilent) never come here.
// `stamp`, when not empty, is the bracketed time of a decoded message's
// line (--date).
bool renderKnown(const QString &name, const QJsonObject &data, const QString &stamp, Out &o)
{
    if (name == QLatin1String("message.decoded")) {
        o.stdoutText += decodedLine(data, o, stamp);
    } else if (name == QLatin1String("tx.started")) {
        o.out(">>> TX STARTED\n");
    } else if (name == QLatin1String("tx.finished")) {
        o.out("<<< TX FINISHED\n");
    } else if (name == QLatin1String("tx.queued")) {
        o.out("TX queued: %d frame(s)\n", readInt(data, QLatin1String("queue_size")));
    } else if (name == QLatin1String("radio.connected")) {
        // Only a JSON number is a frequency; a string shows the dash too.
        const QJsonValue freq = data.value(QLatin1String("freq_khz"));
        const QString freqText = freq.isDouble() ? valueText(freq) : dash();
        o.out("Radio connected: %s kHz %s\n", freqText.toUtf8().constData(),
              o.forStdout(readText(data, QLatin1String("mode"))).constData());
    } else if (name == QLatin1String("radio.disconnected")) {
        o.out("Radio disconnected\n");
    } else if (name == QLatin1String("config.changed")) {
        o.out("Config changed: %s\n",
              o.forStdout(QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact))).constData());
    } else if (name == QLatin1String("error")) {
        o.err("ERROR: %s\n", o.forStderr(readText(data, QLatin1String("message"))).constData());
    } else {
        return false;
    }
    return true;
}

// Events monitor shows nothing for.
bool isSilent(const QString &name)
{
    return name == QLatin1String("status") || name == QLatin1String("spectrum");
}

// Every event whose lower-cased name holds the filter; "error" events go
// to standard error, except under --json. Flushes.
class Monitor : public LiveHandler {
public:
    Monitor(const QString &lowerFilter, bool json, bool date)
        : filter(lowerFilter), json(json), date(date)
    {
    }

    EventResult onEvent(const LiveEvent &event, LiveOut &out) override
    {
        if (!filter.isEmpty() && !event.name.toLower().contains(filter))
            return EventResult::Ignored;
        if (isSilent(event.name))
            return EventResult::Ignored;   // nothing printed: --count does not count it
        if (json)
            return out.writeJsonLine(event.frame) ? EventResult::Printed : EventResult::OutputLost;
        Out o(stdoutIsTerminal(), stderrIsTerminal());
        if (!renderKnown(event.name, event.data, date ? arrivalStamp() : QString(), o)) {
            // The indented form ends in a line break; one more leaves an empty line.
            const QByteArray indented = QJsonDocument(event.frame).toJson(QJsonDocument::Indented);
            o.stdoutText = o.linesForStdout(indented);
            o.stdoutText += '\n';
        }
        return out.write(o) ? EventResult::Printed : EventResult::OutputLost;
    }

private:
    const QString filter;
    const bool json;
    const bool date;   // --date
};

std::unique_ptr<LiveHandler> startMonitor(const Args &args, LiveOut &out)
{
    const QString lowerFilter = args.filter.toLower();
    if (args.json)
        return std::make_unique<Monitor>(lowerFilter, true, false);
    const QByteArray filterPart = lowerFilter.isEmpty()
        ? QByteArray()
        : " (filter: " + lowerFilter.toUtf8() + ')';
    // A banner that cannot be written is lost output, as a line is.
    if (!writeAll(stdout, "Monitoring events" + filterPart + "\u2026 (Ctrl-C to stop)\n"))
        out.lost(errno);
    return std::make_unique<Monitor>(lowerFilter, false, args.date);
}

} // namespace

// Sends nothing: the greeting over, it prints a banner and every event.
const Family kMonitor = liveFamily("monitor", parseMonitor, startMonitor);
