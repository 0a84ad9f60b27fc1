// monitor: every pushed event as one human-readable line; events without a
// line of their own as indented JSON followed by an empty line. With
// --json, every event it shows as one compact JSON line, and no banner.
//   monitor [--filter EVENT | --filter=EVENT]... [--json] [--date]
//           [--count N | --count=N] [--wait SECONDS | --wait=SECONDS]
//           [--reconnect] [--idle-timeout SECONDS]...   (events/unattended.cpp)
//           [--output FILE | --output=FILE]
// With --date every line begins with the bracketed date and time of its
// arrival: a decoded message's in place of its own time, every other line
// (the banner, TX started, an error, ...) in front of it.

#include "events/live.h"

#include "commands/families.h"
#include "events/format.h"
#include "events/runlimits.h"
#include "jsonread.h"
#include "output.h"

#include <QJsonDocument>

#include <cerrno>

const char *const kMonitorEvents[] = {
    "message.decoded", "message.frame",      "tx.started",     "tx.finished", "tx.queued",
    "radio.connected", "radio.disconnected", "config.changed", "error",       nullptr,
};

namespace {

// Events monitor shows nothing for.
const char *const kSilentEvents[] = {"status", "spectrum"};

bool isSilent(const QString &name)
{
    for (const char *silent : kSilentEvents) {
        if (name == QLatin1String(silent))
            return true;
    }
    return false;
}

// The filter words as they match: lower-cased; none at all when one of
// them is empty, which every event matches.
QStringList matchingWords(const QStringList &filters)
{
    QStringList lower;
    for (const QString &f : filters) {
        if (f.isEmpty())
            return {};
        lower.append(f.toLower());
    }
    return lower;
}

// A --filter word that can show nothing: it matches no event name the tool
// knows, or only those monitor never shows. A station may push others, so
// the run goes on, after one warning line for each such word.
void warnAboutFilters(const QStringList &filters, QByteArray *err)
{
    if (matchingWords(filters).isEmpty())
        return;   // every event shows
    for (const QString &typed : filters) {
        const QString f = typed.toLower();
        bool shown = false;
        bool silent = false;
        for (const char *const *e = kMonitorEvents; *e; ++e)
            shown = shown || QLatin1String(*e).contains(f);
        for (const char *e : kSilentEvents)
            silent = silent || QLatin1String(e).contains(f);
        if (shown)
            continue;
        *err += "monitor: warning: --filter '" + typed.toUtf8() + "' matches "
              + (silent ? "only events that monitor never shows (status, spectrum)"
                        : "no event that monitor knows")
              + '\n';
    }
}

bool parseMonitor(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    const bool ok = parseOptions(
                        argv, pos, "monitor", end, err,
                        [&](int &i) {
        QByteArray value;
        if (takeFlag(argv, i, "--date")) {
            args.date = true;
        } else if (takeOption(argv, i, "--output", &value)) {
            args.outputFile = word(value);
        } else if (takeOption(argv, i, "--filter", &value)) {
            args.filters.append(word(value));
        } else {
            return takeLiveOption(argv, i, "monitor", args, err);
        }
        return OptionRead::Taken;
                        })
        && dateFitsTheOutput("monitor", args, err);
    if (ok)
        warnAboutFilters(args.filters, err);
    return ok;
}

// Lines of the events that monitor knows; false for any other name. The
// silent ones (isSilent) never come here.
// `stamp`, when not empty, is the bracketed time of a decoded message's
// line (--date).
bool renderKnown(const QString &name, const QJsonObject &data, const QString &stamp, Out &o)
{
    if (name == QLatin1String("message.decoded")) {
        o.stdoutText += decodedLine(data, o, stamp);
        return true;
    }
    // Every other line: the stamp goes in front.
    if (!stamp.isEmpty()) {
        const QByteArray head = '[' + stamp.toLatin1() + "] ";
        (name == QLatin1String("error") ? o.stderrText : o.stdoutText) += head;
    }
    if (name == QLatin1String("tx.started")) {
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
              o.forStdout(QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)))
                  .constData());
    } else if (name == QLatin1String("error")) {
        o.err("ERROR: %s\n", o.forStderr(readText(data, QLatin1String("message"))).constData());
    } else {
        return false;
    }
    return true;
}

// Every event whose lower-cased name holds one of the filter words (every
// event, without any); "error" events go to standard error, except under
// --json. Flushes.
class Monitor : public LiveHandler {
public:
    Monitor(const QStringList &words, bool json, bool date) : words(words), json(json), date(date)
    {
    }

    EventResult onEvent(const LiveEvent &event, LiveOut &out) override
    {
        if (!matches(event.name))
            return EventResult::Ignored;
        if (isSilent(event.name))
            return EventResult::Ignored;   // nothing printed: --count does not count it
        if (json)
            return out.writeJsonLine(event.frame) ? EventResult::Printed : EventResult::OutputLost;
        Out o(out.toTerminal(), stderrIsTerminal());
        const QString stamp = date ? arrivalStamp() : QString();
        if (!renderKnown(event.name, event.data, stamp, o)) {
            // The indented form ends in a line break; one more leaves an empty line.
            const QByteArray indented = QJsonDocument(event.frame).toJson(QJsonDocument::Indented);
            o.stdoutText = stamp.isEmpty() ? QByteArray() : '[' + stamp.toLatin1() + "] ";
            o.stdoutText += o.linesForStdout(indented);
            o.stdoutText += '\n';
        }
        return out.write(o) ? EventResult::Printed : EventResult::OutputLost;
    }

private:
    bool matches(const QString &name) const
    {
        if (words.isEmpty())
            return true;
        const QString lower = name.toLower();
        for (const QString &w : words) {
            if (lower.contains(w))
                return true;
        }
        return false;
    }

    const QStringList words;   // lower-cased (matchingWords)
    const bool json;
    const bool date;   // --date
};

std::unique_ptr<LiveHandler> startMonitor(const Args &args, LiveOut &out)
{
    if (!args.outputFile.isEmpty() && !out.openFile(args.outputFile)) {
        writeAll(stderr, "Cannot open output file: " + args.outputFile.toUtf8() + '\n');
        return nullptr;
    }
    const QStringList words = matchingWords(args.filters);
    if (args.json)
        return std::make_unique<Monitor>(words, true, false);
    const QByteArray filterPart = words.isEmpty()
                                    ? QByteArray()
                                    : " (filter: " + words.join(QStringLiteral(", ")).toUtf8()
                                          + ')';
    // A banner that cannot be written is lost output, as a line is.
    const QByteArray stamp = args.date ? '[' + arrivalStamp().toLatin1() + "] " : QByteArray();
    if (!out.writeLine(stamp + "Monitoring events" + filterPart + "\u2026 (Ctrl-C to stop)"))
        out.lost(errno);
    return std::make_unique<Monitor>(words, false, args.date);
}

}   // namespace

// Sends nothing: the greeting over, it prints a banner and every event.
const Family kMonitor = liveFamily("monitor", parseMonitor, startMonitor);
