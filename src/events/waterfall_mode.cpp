// waterfall: the band's spectrum as a scrolling picture on the terminal,
// with the decoded messages marked in it and listed below it. The picture
// itself is WaterfallScreen's (events/waterfall.h); this is the command:
// its grammar, its start hook and its handler.
//   waterfall [--min DB | --min=DB] [--max DB | --max=DB] [--span LO-HI | --span=LO-HI]
//             [--reconnect] [--idle-timeout SECONDS]...   (events/unattended.cpp)

#include "events/live.h"

#include "commands/families.h"
#include "events/runlimits.h"
#include "events/waterfall.h"
#include "numbers.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool parseWaterfall(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    QByteArray minText;
    QByteArray maxText;
    const bool read = parseOptions(argv, pos, "waterfall", end, err, [&](int &i) {
        QByteArray value;
        double level = 0;
        if (takeOption(argv, i, "--min", &value)) {
            if (!takeDouble(value, "waterfall: --min", &level, err))
                return OptionRead::Bad;
            args.levelMin = level;
            minText = value;
        } else if (takeOption(argv, i, "--max", &value)) {
            if (!takeDouble(value, "waterfall: --max", &level, err))
                return OptionRead::Bad;
            args.levelMax = level;
            maxText = value;
        } else if (takeFlag(argv, i, "--json")) {
            args.json = true;   // refused below, with the reason
        } else if (takeOption(argv, i, "--span", &value)) {
            const std::optional<waterfall::Span> span = waterfall::parseSpan(word(value));
            if (!span) {
                *err += "waterfall: --span: not LO-HI in Hz with LO below HI: '" + value + "'\n";
                return OptionRead::Bad;
            }
            if (!span->valid()) {
                *err += "waterfall: --span: too narrow or too high to draw: '" + value + "'\n";
                return OptionRead::Bad;
            }
            args.spanLo = span->lo;
            args.spanHi = span->hi;
        } else {
            return takeUnattendedOption(argv, i, "waterfall", args, err);
        }
        return OptionRead::Taken;
    });
    if (!read)
        return false;
    if (*end < argv.size())
        return true;   // at a global option, which the command line refuses
    if (args.levelMin && args.levelMax && !(*args.levelMin < *args.levelMax)) {
        *err += "waterfall: --min " + minText + " is not below --max " + maxText + '\n';
        return false;
    }
    if (args.json) {
        *err +=
            "waterfall: --json: a picture has no JSON form (monitor --json writes the events)\n";
        return false;
    }
    // Checked last, so that a wrong option is reported as such wherever
    // the output goes; and before the station is contacted.
    if (!::isatty(STDOUT_FILENO)) {
        *err += "waterfall: standard output is not a terminal"
                " (monitor and stream write lines for pipes and files)\n";
        return false;
    }
    return true;
}

waterfall::Settings settingsFor(const Args &args)
{
    waterfall::Settings s;
    s.range.min = args.levelMin;
    s.range.max = args.levelMax;
    s.span.lo = args.spanLo;
    s.span.hi = args.spanHi;
    s.look.colour = waterfall::colourModeFromEnvironment();
    // A terminal that calls itself dumb gets ASCII shades, marks and axis.
    const char *term = std::getenv("TERM");
    s.look.ascii = term && std::strcmp(term, "dumb") == 0;
    return s;
}

// Owns the screen for the run: the terminal is taken when the run starts
// and given back when the handler goes, on every ending of the run.
class Waterfall : public LiveHandler {
public:
    Waterfall(const waterfall::Settings &settings, LiveOut &out) : screen(STDOUT_FILENO, settings)
    {
        // Reported from inside a redraw: the run ends after it has returned.
        QObject::connect(&screen, &WaterfallScreen::outputFailed, &screen,
                         [&out](int error) { out.lost(error); });
        // q, as in less and top: the run ends as on Ctrl-C.
        QObject::connect(&screen, &WaterfallScreen::quitKey, &screen, [&out] { out.quit(); });
        screen.watchSignals();
        screen.watchKeys(STDIN_FILENO);
        screen.enter();
    }

    EventResult onEvent(const LiveEvent &event, LiveOut &) override
    {
        if (event.name != QLatin1String("spectrum")
            && event.name != QLatin1String("message.decoded"))
            return EventResult::Ignored;
        screen.handleEvent(event.frame);
        return EventResult::Printed;
    }

    bool showNotice(const QByteArray &line) override
    {
        screen.addNotice(QString::fromUtf8(line));
        return true;
    }

private:
    WaterfallScreen screen;
};

std::unique_ptr<LiveHandler> startWaterfall(const Args &args, LiveOut &out)
{
    return std::make_unique<Waterfall>(settingsFor(args), out);
}

}   // namespace

// Sends nothing: the greeting over, it draws every spectrum and decoded message.
const Family kWaterfall = liveFamily("waterfall", parseWaterfall, startWaterfall);
