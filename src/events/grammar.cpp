// The command lines of the two live modes:
//   monitor [--filter EVENT | --filter=EVENT]...
//   stream  [--frames] [--json] [--output FILE | --output=FILE]...

#include "commands/families.h"

namespace {

bool unknownOption(const char *command, const QByteArray &w, QByteArray *err)
{
    *err += command + QByteArrayLiteral(": unknown option: ") + w + '\n';
    return false;
}

bool parseMonitor(const ArgList &argv, int pos, Args &args, QByteArray *err)
{
    for (int i = pos; i < argv.size();) {
        QByteArray value;
        if (!takeOption(argv, i, "--filter", &value))
            return unknownOption("monitor", argv[i], err);
        args.filter = word(value);
    }
    return true;
}

bool parseStream(const ArgList &argv, int pos, Args &args, QByteArray *err)
{
    for (int i = pos; i < argv.size();) {
        QByteArray value;
        if (argv[i] == "--frames") {
            args.frames = true;
            ++i;
        } else if (argv[i] == "--json") {
            args.json = true;
            ++i;
        } else if (takeOption(argv, i, "--output", &value)) {
            args.outputFile = word(value);
        } else {
            return unknownOption("stream", argv[i], err);
        }
    }
    return true;
}

} // namespace

// No request and no reply: dispatch switches the tool into streaming mode.
const Family kMonitor = {"monitor", parseMonitor, nullptr, nullptr};
const Family kStream = {"stream", parseStream, nullptr, nullptr};
