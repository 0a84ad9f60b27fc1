/*
 * Reads the options that live modes share, one at a time. Each reader gives NotOne for a word it
 * does not know, so callers chain them: a mode's own options first, then takeLiveOption.
 */
#include "events/runlimits.h"

#include "numbers.h"

OptionRead takeRunLimit(const ArgList &argv, int &i, const char *mode, Args &args, QByteArray *err)
{
    QByteArray value;
    if (takeOption(argv, i, "--count", &value)) {
        const QByteArray where = QByteArray(mode) + ": --count";
        if (!takeInt(value, where.constData(), &args.count, err))
            return OptionRead::Bad;
        // Tests the number takeInt has just stored: "stream --count 0" gives "stream: --count:
        // must be 1 or more: '0'".
        if (args.count < 1) {
            *err += where + ": must be 1 or more: '" + value + "'\n";
            return OptionRead::Bad;
        }
        return OptionRead::Taken;
    }
    if (takeOption(argv, i, "--wait", &value)) {
        const QByteArray where = QByteArray(mode) + ": --wait";
        return takeSeconds(value, where.constData(), kMaxWaitSeconds, &args.waitSeconds, err)
                 ? OptionRead::Taken
                 : OptionRead::Bad;
    }
    return OptionRead::NotOne;
}

OptionRead takeLiveOption(const ArgList &argv, int &i, const char *mode, Args &args,
                          QByteArray *err)
{
    if (takeFlag(argv, i, "--json")) {
        args.json = true;
        return OptionRead::Taken;
    }
    const OptionRead limit = takeRunLimit(argv, i, mode, args, err);
    // Only NotOne falls through; a Bad limit is returned at once, its message already in *err.
    return limit != OptionRead::NotOne ? limit : takeUnattendedOption(argv, i, mode, args, err);
}

bool dateFitsTheOutput(const char *mode, const Args &args, QByteArray *err)
{
    // The two options may come in either order, so this pair can be judged only after parsing.
    if (!args.date || !args.json)
        return true;
    *err += QByteArray(mode)
          + ": --date is for text lines: a JSON line keeps the message's own time\n";
    return false;
}
