// watch: alerts. Every decoded message that meets all the rules given is
// printed in monitor's line (compact JSON under --json) or, with --exec,
// runs the user's command (events/hooks.h).
//   watch RULES... [--exec COMMAND [ARG...] [;]] [--once-per S] [--hook-timeout S]
//         [--my-grid LOC] [--json] [--count N] [--wait S] [--reconnect] [--idle-timeout S]
//   RULES: --call PATTERN (repeatable: any of them) --grid PREFIX --within KM
//          --snr-above DB --to-me --text WORDS

#include "events/watch.h"

#include "commands/families.h"
#include "events/format.h"
#include "events/heard_table.h"
#include "events/hooks.h"
#include "events/live.h"
#include "events/runlimits.h"
#include "events/watchrules.h"
#include "jsonread.h"
#include "locator.h"
#include "numbers.h"
#include "output.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>

namespace {

// The longest --once-per and --hook-timeout: a day.
constexpr double kMaxHookSeconds = 24 * 60 * 60;
// --once-per when it is not given and a match runs a hook: ten minutes.
constexpr double kHookOncePerSeconds = 600;

OptionRead refuse(QByteArray *err, const QByteArray &line)
{
    *err += "watch: " + line + '\n';
    return OptionRead::Bad;
}

// Why `program` cannot be run, or nothing when it can: it names an
// executable file by its path, or is a name found on PATH.
QByteArray notRunnable(const QString &program)
{
    if (!program.contains(QLatin1Char('/')))
        return QStandardPaths::findExecutable(program).isEmpty() ? "no such command" : "";
    const QFileInfo info(program);
    if (!info.exists())
        return "no such command";
    return info.isFile() && info.isExecutable() ? "" : "not an executable file";
}

// The options that may follow a hook's command, as in the synopsis.
const char *const kAfterCommand[] = {"--once-per", "--hook-timeout", "--count",
                                     "--wait",     "--reconnect",    "--idle-timeout"};

bool endsCommand(const QByteArray &w)
{
    for (const char *name : kAfterCommand) {
        if (w == name || w.startsWith(QByteArray(name) + '='))
            return true;
    }
    return false;
}

// --exec COMMAND [ARG...]: when a lone ";" follows, every word up to it is
// the command's, whatever it looks like; otherwise the words up to the
// first of the options that may follow a command (kAfterCommand), or the
// end. i is at the word after --exec.
OptionRead takeCommand(const ArgList &argv, int &i, WatchArgs &w, QByteArray *err)
{
    w.exec.clear();
    const bool toSemicolon = argv.indexOf(";", i) >= 0;
    for (; i < argv.size() && argv[i] != ";" && (toSemicolon || !endsCommand(argv[i])); ++i)
        w.exec.append(word(argv[i]));
    if (i < argv.size() && argv[i] == ";")
        ++i;
    if (w.exec.isEmpty() || w.exec.first().isEmpty())
        return refuse(err, "--exec needs a command");
    if (const QByteArray why = notRunnable(w.exec.first()); !why.isEmpty())
        return refuse(err, "--exec: " + why + ": '" + w.exec.first().toUtf8() + '\'');
    return OptionRead::Taken;
}

// One of the rules at argv[i], read into w: NotOne when the word is none.
OptionRead takeRule(const ArgList &argv, int &i, WatchArgs &w, QByteArray *err)
{
    QByteArray value;
    if (takeOption(argv, i, "--call", &value)) {
        if (value.isEmpty())
            return refuse(err, "--call: empty pattern");
        // No callsign begins with "-": that is the next option, its
        // pattern forgotten ("--call --to-me"), and would never match.
        if (value.startsWith('-'))
            return refuse(err, "--call: not a callsign pattern: '" + value + '\'');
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
        if (!takeDuration(value, "watch: --once-per", &s, err))
            return OptionRead::Bad;
        if (!(s >= 0 && s <= kMaxHookSeconds))
            return refuse(err, "--once-per: must be 0 or more and at most "
                                   + secondsText(kMaxHookSeconds) + " seconds: '" + value + '\'');
        w.oncePerSeconds = s;
        return OptionRead::Taken;
    }
    if (takeOption(argv, i, "--hook-timeout", &value)) {
        return takeSeconds(value, "watch: --hook-timeout", kMaxHookSeconds, &w.hookTimeoutSeconds,
                           err)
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

}   // namespace

bool parseWatch(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    WatchArgs &w = args.watch;
    const bool read = parseOptions(argv, pos, "watch", end, err, [&](int &i) {
        QByteArray value;
        if (takeFlag(argv, i, "--date")) {
            args.date = true;
            return OptionRead::Taken;
        }
        if (takeOption(argv, i, "--output", &value)) {
            args.outputFile = word(value);
            return OptionRead::Taken;
        }
        OptionRead o = takeRule(argv, i, w, err);
        if (o == OptionRead::NotOne)
            o = takeAction(argv, i, w, err);
        return o != OptionRead::NotOne ? o : takeLiveOption(argv, i, "watch", args, err);
    });
    if (!read || !dateFitsTheOutput("watch", args, err))
        return false;
    // The hooks write where they like: the lines are for printed matches.
    if (!w.exec.isEmpty() && (args.date || !args.outputFile.isEmpty())) {
        refuse(err, QByteArray(args.date ? "--date" : "--output")
                        + " is for printed lines: with --exec the hooks print");
        return false;
    }
    // Stopped at a global option, the command line refuses that first.
    if (!w.anyRule() && *end == argv.size()) {
        refuse(err, "give at least one rule: --call, --grid, --within, --snr-above, --to-me "
                    "or --text");
        return false;
    }
    return true;
}

// --- the run -------------------------------------------------------------

namespace {

// A number for a hook's environment: whole numbers without a fraction.
QString numberText(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Environment texts cannot hold a NUL.
QString envText(QString s)
{
    return s.remove(QChar(0));
}

// A text cut to at most kMaxHookTextBytes of UTF-8, at a character's
// start: one variable of more than 128 KiB makes execve fail ("Argument
// list too long"). The whole message is on the hook's standard input.
QString hookText(const QString &s)
{
    if (s.size() * 3 <= kMaxHookTextBytes)
        return envText(s);
    const QByteArray utf8 = s.toUtf8();
    if (utf8.size() <= kMaxHookTextBytes)
        return envText(s);
    qsizetype end = kMaxHookTextBytes;
    while (end > 0 && (uchar(utf8[end]) & 0xc0) == 0x80)
        --end;
    return envText(QString::fromUtf8(utf8.left(end)));
}

}   // namespace

HookCall hookCallFor(const QJsonObject &msg, const Sighting &s)
{
    auto opt = [](const auto &v, auto text) { return v ? text(*v) : QString(); };
    const QJsonValue freq = msg.value(QLatin1String("freq_hz"));
    QString time = readText(msg, QLatin1String("utc_iso"));
    if (time.isEmpty())
        time = readText(msg, QLatin1String("time"));
    HookCall call;
    call.from = s.from;
    call.input = QJsonDocument(msg).toJson(QJsonDocument::Compact) + '\n';
    call.env =
        {
            {QStringLiteral("DARV_FROM"), envText(s.from)},
            {QStringLiteral("DARV_TO"), envText(s.to)},
            {QStringLiteral("DARV_TEXT"), hookText(s.text)},
            {QStringLiteral("DARV_SNR"), opt(s.snrDb, [](int v) { return QString::number(v); })},
            {QStringLiteral("DARV_FREQ_HZ"),
             freq.isDouble() ? numberText(freq.toDouble()) : QString()},
            {QStringLiteral("DARV_GRID"), s.grid},
            {QStringLiteral("DARV_KM"),
             opt(s.km, [](double v) { return numberText(std::round(v)); })},
            {QStringLiteral("DARV_BEARING"), opt(
                                                 s.bearing,
                                                 [](double v) {
        const double b = std::round(v);
        return numberText(b >= 360 ? 0 : b);
                                                 })},
            {QStringLiteral("DARV_TIME"), hookText(time)},
    };
    return call;
}

namespace {

class Watch : public LiveHandler {
public:
    explicit Watch(const Args &args)
        : rules(args.watch),
          own(QString(), args.watch.ownGrid),
          json(args.json),
          date(args.date),
          oncePer(qint64(std::llround(
              1000
              * rules.oncePerSeconds.value_or(rules.exec.isEmpty() ? 0 : kHookOncePerSeconds))))
    {
        clock.start();
        if (!rules.exec.isEmpty()) {
            hooks = std::make_unique<HookRunner>(rules.exec, timerMillis(rules.hookTimeoutSeconds),
                                                 [](const QByteArray &line) {
                writeAll(stderr, line + '\n');
            });
        }
    }

    // The station's status, when a rule needs its callsign or a rule or a
    // hook its locator and --my-grid has not given it.
    QString firstRequest() const override
    {
        const bool needGrid = rules.ownGrid.isEmpty() && (rules.withinKm >= 0 || hooks);
        return rules.toMe || needGrid ? QStringLiteral("status.get") : QString();
    }

    bool firstReply(const QJsonObject &status) override
    {
        const QString grid = rules.ownGrid.isEmpty() ? readText(status, QLatin1String("grid"))
                                                     : rules.ownGrid;
        own = OwnStation(readText(status, QLatin1String("callsign")), grid);
        if (rules.toMe && own.call.isEmpty()) {
            writeAll(stderr,
                     "watch: --to-me needs the station's callsign, and its status gives none\n");
            return false;
        }
        if (!own.at && rules.withinKm >= 0) {
            writeAll(stderr,
                     "watch: --within needs the station's own locator, and its status gives "
                     "none (--my-grid LOC gives one)\n");
            return false;
        }
        if (!own.at && hooks) {
            writeAll(stderr, "watch: the station has no locator of its own: hooks get no distance "
                             "(--my-grid LOC gives one)\n");
        }
        return true;
    }

    // The messages skipped for their names, said once, when the run ends.
    ~Watch() override
    {
        if (skipped > 0) {
            writeAll(stderr,
                     "watch: " + QByteArray::number(skipped)
                         + (skipped == 1 ? " message skipped: its" : " messages skipped: their")
                         + " callsign or locator is longer than any real one\n");
        }
    }

    EventResult onEvent(const LiveEvent &event, LiveOut &out) override
    {
        if (event.name != QLatin1String("message.decoded"))
            return EventResult::Ignored;
        // A name longer than any real one is no callsign (heard::namesTooLong).
        if (heard::namesTooLong(event.data)) {
            ++skipped;
            return EventResult::Ignored;
        }
        // Every message, matching or not, tells where its sender is.
        const Sighting s = sightingOf(event.data, grids, own);
        if (!meetsRules(rules, s, own) || !oncePer.allow(s.from, clock.elapsed()))
            return EventResult::Ignored;
        if (hooks) {
            // The hooks write to standard output; once its reader has gone,
            // the run ends here, as it would at a line of its own.
            if (stdoutGone()) {
                errno = EPIPE;
                return EventResult::OutputLost;
            }
            hooks->fire(hookCallFor(event.data, s));
            return EventResult::Printed;   // a hook fired: --count counts it
        }
        if (json)
            return out.writeJsonLine(event.data) ? EventResult::Printed : EventResult::OutputLost;
        Out o(out.toTerminal(), stderrIsTerminal());
        o.stdoutText = decodedLine(event.data, o, date ? arrivalStamp() : QString());
        return out.write(o) ? EventResult::Printed : EventResult::OutputLost;
    }

    // The hooks under way, and those waiting, finish first.
    bool finishing(std::function<void()> done) override
    {
        if (!hooks || hooks->idle())
            return false;
        hooks->whenIdle = std::move(done);
        return true;
    }

private:
    const WatchArgs rules;
    OwnStation own;
    const bool json;
    const bool date;   // --date
    SenderGrids grids;
    OncePer oncePer;
    QElapsedTimer clock;
    std::unique_ptr<HookRunner> hooks;
    qint64 skipped = 0;   // messages that named no real callsign
};

std::unique_ptr<LiveHandler> startWatch(const Args &args, LiveOut &out)
{
    if (!args.outputFile.isEmpty() && !out.openFile(args.outputFile)) {
        writeAll(stderr, "Cannot open output file: " + args.outputFile.toUtf8() + '\n');
        return nullptr;
    }
    return std::make_unique<Watch>(args);
}

}   // namespace

// Asks for the status when it needs the station's callsign or locator,
// then acts on every decoded message that meets the rules.
const Family kWatch = liveFamily("watch", parseWatch, startWatch);
