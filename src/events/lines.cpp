// stream: decoded messages, and with --frames single frames, one line each,
// as text or compact JSON; into the output file when there is one, else on
// standard output. Every line is flushed at once so that a reader of the
// pipe or of the file sees each event as soon as it arrived.

#include "events/live.h"

#include "darvtool.h"
#include "events/format.h"
#include "output.h"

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

// The file gets the text unchanged; a terminal gets it escaped.
void writeLine(QTextStream *file, const QString &line)
{
    if (file) {
        *file << line << '\n';
        file->flush();
        return;
    }
    writeStdout(stdoutIsTerminal() ? terminalSafe(line) : line.toUtf8());
}

void writeJson(QTextStream *file, const QJsonObject &data)
{
    const QByteArray json = QJsonDocument(data).toJson(QJsonDocument::Compact);
    if (file || stdoutIsTerminal())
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
