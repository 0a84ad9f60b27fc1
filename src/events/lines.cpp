// stream: decoded messages, and with --frames single frames, one line each,
// as text or compact JSON; into the output file when there is one, else on
// standard output. Every line is flushed at once so that a reader of the
// pipe or of the file sees each event as soon as it arrived.

#include "events/live.h"

#include "darvtool.h"
#include "events/format.h"
#include "output.h"

#include <QFile>
#include <QJsonDocument>

namespace {

// One line with its break, in one write: into the output file (opened
// unbuffered, so the write reaches the file at once) when there is one,
// else on standard output, flushed.
bool writeOut(QFile *file, QByteArray line)
{
    line += '\n';
    if (!file)
        return writeAll(stdout, line);
    const WritingOutput writing;   // a FIFO's reader, too, may stop reading
    return file->write(line) == line.size() && file->flush();
}

// The file gets the text unchanged; a terminal gets it escaped.
bool writeLine(QFile *file, const QString &line)
{
    return writeOut(file, !file && stdoutIsTerminal() ? terminalSafe(line) : line.toUtf8());
}

bool writeJson(QFile *file, const QJsonObject &data)
{
    const QByteArray json = QJsonDocument(data).toJson(QJsonDocument::Compact);
    if (!file && stdoutIsTerminal())
        return writeLine(file, QString::fromUtf8(json));
    return writeOut(file, json);
}

} // namespace

bool renderStreamEvent(const Args &args, QFile *file, const QString &name,
                       const QJsonObject &data)
{
    const bool decoded = name == QLatin1String("message.decoded");
    if (!decoded && !(args.frames && name == QLatin1String("message.frame")))
        return true;
    if (args.json)
        return writeJson(file, data);
    return writeLine(file, decoded ? DarvTool::fmtMessage(data, "RX") : DarvTool::fmtFrame(data));
}
