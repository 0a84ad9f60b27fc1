// watch: alerts. Every decoded message that meets all the rules given is
// printed in monitor's line (compact JSON under --json) or, with --exec,
// runs the user's command (events/hooks.h).
//   watch RULES... [--exec COMMAND [ARG...] [;]] [--once-per S] [--hook-timeout S]
//         [--my-grid LOC] [--json] [--count N] [--wait S] [--reconnect] [--idle-timeout S]
//   RULES: --call PATTERN (repeatable: any of them) --grid PREFIX --within KM
//          --snr-above DB --to-me --text WORDS

#include "events/watch.h"

#include "events/runlimits.h"
#include "events/watchrules.h"
#include "locator.h"
#include "numbers.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The longest --once-per and --hook-timeout: a day.
constexpr double kMaxHookSeconds = 24 * 60 * 60;

OptionRead refuse(QByteArray *err, const QByteArray &line)
{
    *err += "watch: " + line + '\n';
    return OptionRead::Bad;
}

// Whether `program` names something that can be run: a path to an
// executable file, or a name found on PATH.
bool runnable(const QString &program)
{
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// --exec COMMAND [ARG...]: the words up to a lone ";" or the end, every one
// the command's, whatever it looks like. i is at the word after --exec.
OptionRead takeCommand(const ArgList &argv, int &i, WatchArgs &w, QByteArray *err)
{
    w.exec.clear();
    for (; i < argv.size() && argv[i] != ";"; ++i)
        w.exec.append(word(argv[i]));
    if (i < argv.size())
        ++i;   // the ";"
    if (w.exec.isEmpty() || w.exec.first().isEmpty())
        return refuse(err, "--exec needs a command");
    if (!runnable(w.exec.first()))
        return refuse(err, "--exec: no such command: '" + w.exec.first().toUtf8() + '\'');
    return OptionRead::Taken;
}

// One of the rules at argv[i], read into w: NotOne when the word is none.
OptionRead takeRule(const ArgList &argv, int &i, WatchArgs &w, QByteArray *err)
{
    QByteArray value;
    if (takeOption(argv, i, "--call", &value)) {
        if (value.isEmpty())
            return refuse(err, "--call: empty pattern");
        w.calls.append(word(value));
    } else if (takeOption(argv, i, "--grid", &value)) {
        if (!isLocatorPrefix(word(value)))
            return refuse(err, "--grid: not the start of a locator: '" + value + '\'');
        w.gridPrefix = word(value).toUpper();
    } else if (takeOption(argv, i, "--within", &value)) {
        if (!takeDouble(value, "watch: --within", &w.withinKm, err))
            return OptionRead::Bad;
        if (!(w.withinKm >= 0))
            return refuse(err, "--within: must be 0 km or more: '" + value + '\'');
    } else if (takeOption(argv, i, "--snr-above", &value)) {
        double db = 0;
        if (!takeDouble(value, "watch: --snr-above", &db, err))
            return OptionRead::Bad;
        w.snrAboveDb = db;
    } else if (argv[i] == "--to-me") {
        w.toMe = true;
        ++i;
    } else if (takeOption(argv, i, "--text", &value)) {
        if (value.isEmpty())
            return refuse(err, "--text: empty text");
        w.text = word(value);
    } else {
        return OptionRead::NotOne;
    }
    return OptionRead::Taken;
}

// What a match does and how the hooks are bounded, at argv[i].
OptionRead takeAction(const ArgList &argv, int &i, WatchArgs &w, QByteArray *err)
{
    QByteArray value;
    if (argv[i] == "--exec") {
        ++i;
        return takeCommand(argv, i, w, err);
    }
    if (takeOption(argv, i, "--once-per", &value)) {
        double s = 0;
        if (!takeDouble(value, "watch: --once-per", &s, err))
            return OptionRead::Bad;
        if (!(s >= 0 && s <= kMaxHookSeconds))
            return refuse(err, "--once-per: must be 0 or more and at most "
                                   + secondsText(kMaxHookSeconds) + " seconds: '" + value + '\'');
        w.oncePerSeconds = s;
        return OptionRead::Taken;
    }
    if (takeOption(argv, i, "--hook-timeout", &value)) {
        return takeSeconds(value, "watch: --hook-timeout", kMaxHookSeconds,
                           &w.hookTimeoutSeconds, err)
            ? OptionRead::Taken
            : OptionRead::Bad;
    }
    if (takeOption(argv, i, "--my-grid", &value)) {
        if (!locator::isValid(word(value)))
            return refuse(err, "--my-grid: not a locator: '" + value + '\'');
        w.ownGrid = word(value).toUpper();
        return OptionRead::Taken;
    }
    return OptionRead::NotOne;
}

} // namespace

bool parseWatch(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    WatchArgs &w = args.watch;
    for (int i = pos; i < argv.size();) {
        OptionRead o = takeRule(argv, i, w, err);
        if (o == OptionRead::NotOne)
            o = takeAction(argv, i, w, err);
        if (o == OptionRead::NotOne)
            o = takeLiveOption(argv, i, "watch", args, err);
        if (o == OptionRead::Bad)
            return false;
        if (o == OptionRead::NotOne) {
            refuse(err, "unknown option: " + argv[i]);
            return false;
        }
    }
    *end = int(argv.size());
    if (!w.anyRule()) {
        refuse(err, "give at least one rule: --call, --grid, --within, --snr-above, --to-me "
                    "or --text");
        return false;
    }
    return true;
}
