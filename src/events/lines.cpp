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

void writeStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A line for the output file goes, as UTF-8 with its line break, in one
// write to the file under the text stream, and is flushed. Writing the
// text through the stream would only copy it through the stream's buffer
// and then QFile's; each copy costs time on a fast stream, and nothing ever
// waits in either buffer, so the bytes in the file are the same.
void writeFile(QTextStream *file, QByteArray line)
{
    line += '\n';
    QIODevice *device = file->device();
    device->write(line);
    if (auto *f = qobject_cast<QFileDevice *>(device))
        f->flush();
}

// The file gets the text unchanged; a terminal gets it escaped.
void writeLine(QTextStream *file, const QString &line)
{
    if (file)
        writeFile(file, line.toUtf8());
    else
        writeStdout(stdoutIsTerminal() ? terminalSafe(line) : line.toUtf8());
}

void writeJson(QTextStream *file, const QJsonObject &data)
{
    const QByteArray json = QJsonDocument(data).toJson(QJsonDocument::Compact);
    if (file)
        writeFile(file, json);
    else if (stdoutIsTerminal())
        writeLine(file, QString::fromUtf8(json));
    else
        writeStdout(json);
}

} // namespace

void renderStreamEvent(const Args &args, QTextStream *file, const QString &name,
                       const QJsonObject &data)
{
    const bool decoded = name == QLatin1String("message.decoded");
    if (!decoded && !(args.frames && name == QLatin1String("message.frame")))
        return;
    if (args.json)
        writeJson(file, data);
    else
        writeLine(file, decoded ? DarvTool::fmtMessage(data, "RX") : DarvTool::fmtFrame(data));
}
