// The options of unattended live runs, shared by the live modes' grammars.

#include "events/runlimits.h"

#include "numbers.h"

namespace {

// A day: far beyond any link's silence.
constexpr double kMaxIdleSeconds = 24 * 60 * 60;

}   // namespace

OptionRead takeUnattendedOption(const ArgList &argv, int &i, const char *mode, Args &args,
                                QByteArray *err)
{
    if (takeFlag(argv, i, "--reconnect")) {
        args.reconnect = true;
        return OptionRead::Taken;
    }
    QByteArray value;
    if (!takeOption(argv, i, "--idle-timeout", &value))
        return OptionRead::NotOne;
    const QByteArray where = QByteArray(mode) + ": --idle-timeout";
    return takeSeconds(value, where.constData(), kMaxIdleSeconds, &args.idleTimeout, err)
             ? OptionRead::Taken
             : OptionRead::Bad;
}
