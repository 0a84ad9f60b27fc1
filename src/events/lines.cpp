// stream: decoded messages, and with --frames single frames, one line each,
// as text or compact JSON; into the output file when there is one, else on
// standard output. Every line is flushed at once so that a reader of the
// pipe or of the file sees each event as soon as it arrived.

#include "events/live.h"

#include "darvtool.h"
#include "events/format.h"
#include "output.h"

#include <QFileDevice>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

namespace {

bool writeStdout(const QByteArray &bytes)
{
    const WritingOutput writing;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// A line for the output file goes, as UTF-8 with its line break, in one
// write to the file under the text stream, and is flushed. Writing the
// text through the stream would only copy it through the stream's buffer
// and then QFile's; each copy costs time on a fast stream, and nothing ever
// waits in either buffer, so the bytes in the file are the same.
bool writeFile(QTextStream *file, QByteArray line)
{
    line += '\n';
    QIODevice *device = file->device();
    const WritingOutput writing;   // a FIFO's reader, too, may stop reading
    if (device->write(line) != line.size())
        return false;
    auto *f = qobject_cast<QFileDevice *>(device);
    return !f || f->flush();
}

// The file gets the text unchanged; a terminal gets it escaped.
bool writeLine(QTextStream *file, const QString &line)
{
    if (file)
        return writeFile(file, line.toUtf8());
    return writeStdout(stdoutIsTerminal() ? terminalSafe(line) : line.toUtf8());
}

bool writeJson(QTextStream *file, const QJsonObject &data)
{
    const QByteArray json = QJsonDocument(data).toJson(QJsonDocument::Compact);
    if (file)
        return writeFile(file, json);
    if (stdoutIsTerminal())
        return writeLine(file, QString::fromUtf8(json));
    return writeStdout(json);
}

} // namespace

bool renderStreamEvent(const Args &args, QTextStream *file, const QString &name,
                       const QJsonObject &data)
{
    const bool decoded = name == QLatin1String("message.decoded");
    if (!decoded && !(args.frames && name == QLatin1String("message.frame")))
        return true;
    if (args.json)
        return writeJson(file, data);
    return writeLine(file, decoded ? DarvTool::fmtMessage(data, "RX") : DarvTool::fmtFrame(data));
}
