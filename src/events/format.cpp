// The text lines of decoded messages and single received frames.
//
// The lines are built by appending pieces rather than through printf "%s"
// or chained QString::arg: a received text may hold a NUL (which "%s" would
// cut the line at) or "%1"-like sequences (which a later arg() would
// replace), and both must come out as sent.

#include "events/format.h"

#include "darvtool.h"
#include "jsonread.h"
#include "output.h"

#include <QStringBuilder>

#include <cstdio>
#include <unistd.h>

namespace {

// A frame's place in a multi-frame message, indexed by "frame_type".
const char *const ftypeNames[] = {"MID", "FIRST", "LAST", "SINGLE"};
constexpr int kFrameTypes = int(sizeof ftypeNames / sizeof ftypeNames[0]);

const QLatin1String kTime("time");
const QLatin1String kFreq("freq_hz");
const QLatin1String kSnr("snr_db");

// The message text: the first of the members that is a string, even an
// empty one. printDecodedLine does not look at "assembled_text".
QString messageText(const QJsonObject &msg, bool withAssembled)
{
    for (const QLatin1String key : {QLatin1String("body"), QLatin1String("raw")}) {
        const QJsonValue v = msg.value(key);
        if (v.isString())
            return v.toString();
    }
    return withAssembled ? readText(msg, QLatin1String("assembled_text")) : QString();
}

// " → TO", or nothing for a message that is not directed.
QString toPart(const QJsonObject &msg)
{
    const QString to = readText(msg, QLatin1String("to"));
    return to.isEmpty() ? QString() : QStringLiteral(" \u2192 ") + to;
}

// "+N" for zero and up, "-N" below: the sign is always written.
QString snrText(int snr)
{
    return snr < 0 ? QString::number(snr) : QLatin1Char('+') + QString::number(snr);
}

// "[TIME] +FREQHz  SNR±N  " – the head every line shares.
QString lineHead(const QJsonObject &obj)
{
    return QLatin1Char('[') % readText(obj, kTime) % QLatin1String("] +")
        % QString::number(readNumber(obj, kFreq), 'f', 0) % QLatin1String("Hz  SNR")
        % snrText(readInt(obj, kSnr)) % QLatin1String("  ");
}

} // namespace

bool stdoutIsTerminal()
{
    static const bool terminal = isatty(STDOUT_FILENO);
    return terminal;
}

bool stderrIsTerminal()
{
    static const bool terminal = isatty(STDERR_FILENO);
    return terminal;
}

QByteArray decodedLine(const QJsonObject &msg, bool indent, const char *tag, bool terminal)
{
    const Out o(terminal);
    QByteArray line;
    appendf(line, "%s[", indent ? "  " : "");
    line += o.t(readText(msg, kTime));
    appendf(line, "] +%.0fHz  SNR%+d  ", readNumber(msg, kFreq), readInt(msg, kSnr));
    if (tag)
        appendf(line, "%s  ", tag);
    line += o.t(readText(msg, QLatin1String("from"), QStringLiteral("?")));
    line += o.t(toPart(msg));
    line += "  ";
    line += o.t(messageText(msg, false));
    line += '\n';
    return line;
}

void DarvTool::printDecodedLine(const QJsonObject &msg, bool indent, const char *tag)
{
    const QByteArray line = decodedLine(msg, indent, tag, stdoutIsTerminal());
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
}

QString DarvTool::fmtMessage(const QJsonObject &msg, const char *tag)
{
    // With no tag the tag column stays, empty: four blanks before the sender.
    return lineHead(msg) % QLatin1String(tag ? tag : "") % QLatin1String("  ")
        % readText(msg, QLatin1String("from"), QStringLiteral("?")) % toPart(msg)
        % QLatin1String("  ") % messageText(msg, true);
}

QString DarvTool::fmtFrame(const QJsonObject &frame)
{
    const int type = readInt(frame, QLatin1String("frame_type"));
    const QString typeName = type >= 0 && type < kFrameTypes ? QLatin1String(ftypeNames[type])
                                                             : QString::number(type);
    return lineHead(frame) % QLatin1Char('[') % typeName % QLatin1String("]  ")
        % readText(frame, QLatin1String("assembled_text"));
}
