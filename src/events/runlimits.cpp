#include "events/runlimits.h"

#include "numbers.h"

LiveOption takeRunLimit(const ArgList &argv, int &i, const char *mode, Args &args,
                        QByteArray *err)
{
    QByteArray value;
    if (takeOption(argv, i, "--count", &value)) {
        const QByteArray where = QByteArray(mode) + ": --count";
        if (!takeInt(value, where.constData(), &args.count, err))
            return LiveOption::Bad;
        if (args.count < 1) {
            *err += where + ": must be 1 or more: '" + value + "'\n";
            return LiveOption::Bad;
        }
        return LiveOption::Taken;
    }
    if (takeOption(argv, i, "--wait", &value)) {
        const QByteArray where = QByteArray(mode) + ": --wait";
        return takeSeconds(value, where.constData(), kMaxWaitSeconds, &args.waitSeconds, err)
            ? LiveOption::Taken
            : LiveOption::Bad;
    }
    return LiveOption::NotOne;
}

LiveOption takeLiveOption(const ArgList &argv, int &i, const char *mode, Args &args,
                          QByteArray *err)
{
    const LiveOption limit = takeRunLimit(argv, i, mode, args, err);
    return limit != LiveOption::NotOne ? limit : takeUnattendedOption(argv, i, mode, args, err);
}
