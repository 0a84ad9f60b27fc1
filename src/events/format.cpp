// The text lines of decoded messages and single received frames.
//
// The lines are built by appending pieces rather than through printf "%s"
// or chained QString::arg: a received text may hold a NUL (which "%s" would
// cut the line at) or "%1"-like sequences (which a later arg() would
// replace), and both must come out as sent.

#include "events/format.h"

#include "jsonread.h"
#include "output.h"

#include <QDateTime>

#include <charconv>
#include <cmath>

namespace {

// A frame's place in a multi-frame message, indexed by "frame_type".
const char *const ftypeNames[] = {"MID", "FIRST", "LAST", "SINGLE"};
constexpr int kFrameTypes = int(sizeof ftypeNames / sizeof ftypeNames[0]);

const QLatin1String kTime("time");
const QLatin1String kFreq("freq_hz");
const QLatin1String kSnr("snr_db");

// The message text: the first of the members that is a string, even an
// empty one. decodedLine does not look at "assembled_text".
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

// Appends a whole number without building a string for it.
void appendWhole(QString &line, qint64 n)
{
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, n);
    line += QLatin1String(digits, int(r.ptr - digits));
}

// Appends the framework's fixed-point text with no decimals. A stream runs
// this once per event, so a whole number of ordinary size (the usual
// frequency) is written directly: it has no fraction to round and prints
// as its digits. Anything else, -0 included, takes the framework's path.
void appendFixed0(QString &line, double v)
{
    constexpr double kExact = 9007199254740992.0;   // 2^53: every whole double below is exact
    if (v == std::trunc(v) && std::fabs(v) < kExact && !(v == 0 && std::signbit(v))) {
        appendWhole(line, qint64(v));
        return;
    }
    line += QString::number(v, 'f', 0);
}

// The bracketed time of a line: the message's own, or the stamp.
QString timeOf(const QJsonObject &obj, const QString &stamp)
{
    return stamp.isEmpty() ? readText(obj, kTime) : stamp;
}

// Appends "[TIME] +FREQHz  SNR±N  " – the head every line shares.
void appendHead(QString &line, const QJsonObject &obj, const QString &stamp)
{
    line += QLatin1Char('[');
    line += timeOf(obj, stamp);
    line += QLatin1String("] +");
    appendFixed0(line, readNumber(obj, kFreq));
    line += QLatin1String("Hz  SNR");
    const int snr = readInt(obj, kSnr);
    if (snr >= 0)
        line += QLatin1Char('+');
    appendWhole(line, snr);   // a negative number carries its "-"
    line += QLatin1String("  ");
}

// Room for a usual line, so that appending the pieces allocates once.
constexpr qsizetype kLineReserve = 160;

}   // namespace

QString decodedText(const QJsonObject &msg)
{
    return messageText(msg, false);
}

QByteArray decodedLine(const QJsonObject &msg, const Out &o, const QString &stamp)
{
    QByteArray line = "[";
    line += o.forStdout(timeOf(msg, stamp));
    appendf(line, "] +%.0fHz  SNR%+d  ", readNumber(msg, kFreq), readInt(msg, kSnr));
    line += o.forStdout(readText(msg, QLatin1String("from"), QStringLiteral("?")));
    line += o.forStdout(toPart(msg));
    line += "  ";
    line += o.forStdout(decodedText(msg));
    line += '\n';
    return line;
}

QString streamMessageLine(const QJsonObject &msg, const QString &stamp)
{
    // Appended piece by piece into one reserved string: a stream formats
    // every event, and a string built and joined per piece cost measurably
    // more (bench/README.md, change 5).
    QString line;
    line.reserve(kLineReserve);
    appendHead(line, msg, stamp);
    line += QLatin1String("RX  ");
    line += readText(msg, QLatin1String("from"), QStringLiteral("?"));
    const QString to = readText(msg, QLatin1String("to"));
    if (!to.isEmpty()) {
        line += QStringLiteral(" \u2192 ");
        line += to;
    }
    line += QLatin1String("  ");
    line += messageText(msg, true);
    return line;
}

QString streamFrameLine(const QJsonObject &frame, const QString &stamp)
{
    const int type = readInt(frame, QLatin1String("frame_type"));
    const QString typeName = type >= 0 && type < kFrameTypes ? QLatin1String(ftypeNames[type])
                                                             : QString::number(type);
    QString line;
    line.reserve(kLineReserve);
    appendHead(line, frame, stamp);
    line += QLatin1Char('[');
    line += typeName;
    line += QLatin1String("]  ");
    line += readText(frame, QLatin1String("assembled_text"));
    return line;
}

QString arrivalStamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
