/*
 * Turns the station's JSON events into lines of terminal text and remembers what the status line,
 * replies and CQ calls need. Each event goes through eventLines, which updates that state as it
 * formats; statusLine, replyText and cqText only read it. A status object fills in the own call,
 * and until then no decoded message counts as addressed to this station, so no caller is
 * remembered.
 */
#include "events/console.h"

#include "bandplan.h"
#include "commands/family.h"
#include "events/format.h"
#include "jsonread.h"
#include "output.h"

namespace {

const char kBold[] = "\x1b[1m";
const char kPlain[] = "\x1b[0m";

}   // namespace

void ConsoleModel::takeStatus(const QJsonObject &status)
{
    statusSeen = true;
    ownCall = readText(status, QLatin1String("callsign"));
    grid = readText(status, QLatin1String("grid"));
    const QJsonValue dial = status.value(QLatin1String("frequency_khz"));
    const QJsonValue radio = status.value(QLatin1String("radio_freq_khz"));
    // The first of the two fields that holds a number wins; -1 stands for unknown and keeps the
    // frequency and band out of the status line.
    dialKhz = dial.isDouble() ? dial.toDouble() : radio.isDouble() ? radio.toDouble() : -1;
    // The first spelling decides whenever it is present, even when it says false.
    txEnabled = status.contains(QLatin1String("tx_enabled"))
                  ? readFlag(status, QLatin1String("tx_enabled"))
                  : readFlag(status, QLatin1String("txEnabled"));
    queueSize = readInt(status, QLatin1String("tx_queue_size"));
}

bool ConsoleModel::toUs(const QJsonObject &msg) const
{
    const QString to = readText(msg, QLatin1String("to"));
    return !ownCall.isEmpty() && to.compare(ownCall, Qt::CaseInsensitive) == 0;
}

QByteArray ConsoleModel::eventLines(const QString &name, const QJsonObject &data)
{
    const Out o(true, true);
    // With arrow marks, other lines are indented by two so that they align with those that start
    // with "> ".
    const QByteArray lead = mark == Mark::Arrow ? "  " : "";
    if (name == QLatin1String("message.decoded")) {
        QByteArray line = decodedLine(data, o);
        if (!toUs(data))
            return lead + line;
        const QString from = readText(data, QLatin1String("from"));
        if (!from.isEmpty())
            caller = from;
        if (mark == Mark::Arrow)
            return "> " + line;
        // The line break comes off first so that the style is reset before the line ends.
        line.chop(1);
        return kBold + line + kPlain + '\n';
    }
    // -1 tells a missing count from an empty queue, so that queueSize keeps its last value.
    const int queued = readInt(data, QLatin1String("queue_size"), -1);
    if (name == QLatin1String("tx.queued")) {
        if (queued >= 0)
            queueSize = queued;
        // Frames added during a burst raise its total: with 1 done and 4 now queued it becomes 5.
        // Before a burst the total stays 0, and tx.started sets it.
        if (burstTotal > 0 && queued >= 0)
            burstTotal = qMax(burstTotal, burstDone + queued);
        return lead + "TX queued: " + QByteArray::number(qMax(queued, 0)) + " frame(s)\n";
    }
    if (name == QLatin1String("tx.started")) {
        // The frame on the air is still in the queue: the burst is the
        // frames done and those queued.
        if (queued >= 0)
            queueSize = queued;
        // Three queued frames give 1/3; after one is done, 2 queued still make 3. A missing or
        // zero count is taken as 1, for the frame on the air.
        burstTotal = qMax(burstTotal, burstDone + qMax(queued, 1));
        return lead + ">>> TX " + QByteArray::number(burstDone + 1) + '/'
             + QByteArray::number(burstTotal) + " STARTED\n";
    }
    if (name == QLatin1String("tx.finished")) {
        if (queued >= 0)
            queueSize = queued;
        // Without a tx.started before it, this still reads 1/1 and not 1/0.
        burstTotal = qMax(burstTotal, burstDone + 1);
        ++burstDone;
        const QByteArray line = lead + "<<< TX " + QByteArray::number(burstDone) + '/'
                              + QByteArray::number(burstTotal) + " FINISHED\n";
        // The line is built before this reset, so the last frame still shows 3/3 and the next
        // burst starts from 1. A missing count also ends the burst.
        if (queued <= 0 || burstDone >= burstTotal) {
            burstDone = 0;
            burstTotal = 0;
        }
        return line;
    }
    if (name == QLatin1String("radio.connected")) {
        const QJsonValue f = data.value(QLatin1String("freq_khz"));
        if (f.isDouble())
            dialKhz = f.toDouble();
        return lead + "Radio connected: " + o.forStdout(valueText(f)) + " kHz "
             + o.forStdout(readText(data, QLatin1String("mode"))) + '\n';
    }
    if (name == QLatin1String("radio.disconnected"))
        return lead + "Radio disconnected\n";
    if (name == QLatin1String("error"))
        return lead + "ERROR: " + o.forStdout(readText(data, QLatin1String("message"))) + '\n';
    // A status event only refreshes the state; like an unknown event, it yields no text.
    if (name == QLatin1String("status"))
        takeStatus(data);
    return QByteArray();
}

QString ConsoleModel::replyText(const QString &text) const
{
    // Null when nobody has called yet: there is no one to address.
    if (caller.isEmpty())
        return QString();
    return text.isEmpty() ? caller : caller + QLatin1Char(' ') + text;
}

QString ConsoleModel::cqText() const
{
    if (ownCall.isEmpty())
        return QString();
    QString text = QStringLiteral("CQ CQ CQ DE ") + ownCall;
    if (!grid.isEmpty())
        text += QLatin1Char(' ') + grid;
    return text;
}

QByteArray ConsoleModel::statusLine(const QByteArray &station, const QString &timeUtc, int columns,
                                    bool queue) const
{
    const Out o(true, true);
    QByteArray line = station;
    if (!ownCall.isEmpty())
        line += "  " + o.forStdout(ownCall);
    if (!grid.isEmpty())
        line += ' ' + o.forStdout(grid);
    if (dialKhz >= 0) {
        line += "  " + QByteArray::number(dialKhz, 'f', 3) + " kHz";
        if (const char *band = bandplan::bandOfKhz(dialKhz))
            line += QByteArray(" ") + band;
    }
    // Before the first status, the transmit state and queue are unknown and left out.
    if (statusSeen) {
        line += txEnabled ? "  TX on" : "  TX off";
        if (queue)
            line += "  queue " + QByteArray::number(queueSize);
    }
    line += "  last caller " + (caller.isEmpty() ? QByteArray("-") : o.forStdout(caller));
    if (!timeUtc.isEmpty())
        line += "  " + timeUtc.toLatin1() + " UTC";
    // Cut to the width in characters, never inside one.
    QString text = QString::fromUtf8(line);
    // The cut takes the end of the line, so the time goes first; a width of 0 or less means no
    // cut.
    if (columns > 0 && text.size() > columns)
        text.truncate(columns);
    return text.toUtf8();
}
