// monitor: every pushed event as one human-readable line; events without a
// line of their own as indented JSON followed by an empty line.

#include "events/live.h"

#include "commands/family.h"
#include "darvtool.h"
#include "events/format.h"
#include "jsonread.h"
#include "output.h"

#include <QJsonDocument>

#include <cstdio>

namespace {

void write(FILE *f, const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
}

// Lines of the events that monitor knows; false for any other name.
bool renderKnown(const QString &name, const QJsonObject &data, Out &o)
{
    if (name == QLatin1String("message.decoded")) {
        DarvTool::printDecodedLine(data, false, nullptr);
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
              o.t(readText(data, QLatin1String("mode"))).constData());
    } else if (name == QLatin1String("radio.disconnected")) {
        o.out("Radio disconnected\n");
    } else if (name == QLatin1String("config.changed")) {
        o.out("Config changed: %s\n",
              o.t(QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact))).constData());
    } else if (name == QLatin1String("error")) {
        o.err("ERROR: %s\n", o.et(readText(data, QLatin1String("message"))).constData());
    } else if (name != QLatin1String("status") && name != QLatin1String("spectrum")) {
        return false;
    }
    return true;
}

} // namespace

bool renderMonitorEvent(const QString &lowerFilter, const QString &name,
                        const QJsonObject &data, const QJsonObject &event)
{
    if (!lowerFilter.isEmpty() && !name.toLower().contains(lowerFilter))
        return true;
    // printDecodedLine writes as it renders.
    const WritingOutput writing;
    Out o(stdoutIsTerminal(), stderrIsTerminal());
    if (!renderKnown(name, data, o)) {
        // The indented form ends in a line break; one more leaves an empty line.
        const QByteArray json = QJsonDocument(event).toJson(QJsonDocument::Indented);
        o.stdoutText = o.lines(json);
        o.stdoutText += '\n';
    }
    // Standard error first, so that errno still tells why standard output failed.
    write(stderr, o.stderrText);
    std::fflush(stderr);
    write(stdout, o.stdoutText);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}
