// stream: decoded messages, and with --frames single frames, one line each,
// as text or compact JSON; into the output file when there is one, else on
// standard output.
//   stream [--frames] [--json] [--output FILE | --output=FILE]
//          [--count N | --count=N] [--wait SECONDS | --wait=SECONDS]
//          [--date] [--reconnect] [--idle-timeout SECONDS]...   (events/unattended.cpp)

#include "events/live.h"

#include "commands/families.h"
#include "events/format.h"
#include "events/runlimits.h"
#include "output.h"

namespace {

bool parseStream(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    return parseOptions(
               argv, pos, "stream", end, err,
               [&](int &i) {
        QByteArray value;
        if (takeFlag(argv, i, "--frames")) {
            args.frames = true;
        } else if (takeFlag(argv, i, "--date")) {
            args.date = true;
        } else if (takeOption(argv, i, "--output", &value)) {
            args.outputFile = word(value);
        } else {
            return takeLiveOption(argv, i, "stream", args, err);
        }
        return OptionRead::Taken;
               })
        && dateFitsTheOutput("stream", args, err);
}

// One line whatever the received text holds: its controls escaped, more of
// them on a terminal.
bool writeText(LiveOut &out, const QString &line)
{
    return out.writeLine(lineField(line, out.toTerminal()));
}

class Stream : public LiveHandler {
public:
    Stream(bool frames, bool json, bool date) : frames(frames), json(json), date(date) {}

    EventResult onEvent(const LiveEvent &event, LiveOut &out) override
    {
        const bool decoded = event.name == QLatin1String("message.decoded");
        if (!decoded && !(frames && event.name == QLatin1String("message.frame")))
            return EventResult::Ignored;
        bool written;
        if (json) {
            written = out.writeJsonLine(event.data);
        } else {
            const QString stamp = date ? arrivalStamp() : QString();
            written = writeText(out, decoded ? streamMessageLine(event.data, stamp)
                                             : streamFrameLine(event.data, stamp));
        }
        return written ? EventResult::Printed : EventResult::OutputLost;
    }

private:
    const bool frames;
    const bool json;
    const bool date;   // --date
};

std::unique_ptr<LiveHandler> startStream(const Args &args, LiveOut &out)
{
    if (!args.outputFile.isEmpty() && !out.openFile(args.outputFile)) {
        writeAll(stderr, "Cannot open output file: " + args.outputFile.toUtf8() + '\n');
        return nullptr;
    }
    return std::make_unique<Stream>(args.frames, args.json, args.date);
}

}   // namespace

// Sends nothing: the greeting over, every decoded message (and frame) is a line.
const Family kStream = liveFamily("stream", parseStream, startStream);
