// radio: show the rig status, connect and disconnect the rig, and set its
// frequency, PTT, tuner, TX power, AF volume and muting.

#include "commands/families.h"
#include "commands/globals.h"
#include "jsonread.h"
#include "numbers.h"

#include <iterator>

namespace {

// The longest a guarded PTT (radio ptt on --for) may stay keyed: ten minutes.
constexpr double kMaxPttGuardSeconds = 600;

// PTT methods by the station's PTT type number.
const char *const pttNames[] = {"VOX", "CAT", "DTR", "RTS"};

// Subcommands that take no arguments, with the method each one sends.
struct PlainForm {
    const char *word;
    const char *method;
};
const PlainForm kPlainForms[] = {
    {"get", "radio.get"},   {"disconnect", "radio.disconnect"}, {"tune", "radio.tune"},
    {"mute", "radio.mute"}, {"unmute", "radio.unmute"},
};

const PlainForm *findPlainForm(const QString &sub)
{
    for (const PlainForm &f : kPlainForms) {
        if (sub == QLatin1String(f.word))
            return &f;
    }
    return nullptr;
}

// "radio power [PCT]" and "radio volume [N]": a value that is missing or
// begins with '-' leaves *out at -1, which makes the run a query; such a
// word is not read.
bool parseLevel(const ArgList &argv, int pos, const char *where, int *out, int *end,
                QByteArray *err)
{
    if (pos >= argv.size() || argv[pos].startsWith('-'))
        return true;
    if (!takeInt(argv[pos], where, out, err))
        return false;
    *end = pos + 1;
    if (*out >= 0 && *out <= 100)
        return true;
    *err += QByteArray(where) + ": value must be 0-100\n";
    return false;
}

// The integer options of "radio connect".
struct IntOption {
    const char *name;
    int Args::*field;
    const char *where;   // names the option in a number error
};
const IntOption kIntOptions[] = {
    {"--model", &Args::rigModel, "radio connect --model"},
    {"--baud", &Args::baud, "radio connect --baud"},
    {"--ptt", &Args::pttType, "radio connect --ptt"},
};

// Reads the option at argv[i] and moves i past it. An unknown word, or an
// option with nothing behind it, is not one (parseOptions reports it as an
// unknown option).
OptionRead takeConnectOption(const ArgList &argv, int &i, Args &args, QByteArray *err)
{
    QByteArray value;
    if (takeOption(argv, i, "--port", &value)) {
        args.rigPort = word(value);
        return OptionRead::Taken;
    }
    for (const IntOption &opt : kIntOptions) {
        if (!takeOption(argv, i, opt.name, &value))
            continue;
        // --ptt takes the names radio get prints, too: --ptt CAT is --ptt 1.
        if (opt.field == &Args::pttType) {
            for (int type = 0; type < int(std::size(pttNames)); ++type) {
                if (value.compare(pttNames[type], Qt::CaseInsensitive) == 0) {
                    args.pttType = type;
                    return OptionRead::Taken;
                }
            }
            int number = 0;
            if (parseLeadingInt(value, &number) == NumberError::NoDigits) {
                *err += "radio connect --ptt: not a PTT method (0-3, VOX, CAT, DTR or RTS): '"
                      + value + "'\n";
                return OptionRead::Bad;
            }
        }
        return takeInt(value, opt.where, &(args.*opt.field), err) ? OptionRead::Taken
                                                                  : OptionRead::Bad;
    }
    return OptionRead::NotOne;
}

bool parseConnect(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    return parseOptions(argv, pos, "radio connect", end, err,
                        [&](int &i) { return takeConnectOption(argv, i, args, err); });
}

bool parseFreq(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size()) {
        *err += "radio freq requires KHZ argument\n";
        return false;
    }
    *end = pos + 1;
    // Read whole: "14,078" is no frequency, not 14 kHz; nor is 14.078 one.
    return takeWholeDouble(argv[pos], "radio freq", "a frequency in kHz", &args.freqKhz, err)
        && khzInBands(args.freqKhz, "radio freq", err);
}

bool isForWord(const QByteArray &w)
{
    return w == "--for" || w.startsWith("--for=");
}

// "radio ptt on --for SECONDS": the guard, which holds the transmitter
// keyed for that long at most and then unkeys it (run/pttguard.cpp).
// "--for" without its value is refused, not ignored as other words after
// on|off are: the user asked for the transmitter to be unkeyed.
bool parsePttFor(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size() || !isForWord(argv[pos]))
        return true;
    int i = pos;
    QByteArray value;
    if (!takeOption(argv, i, "--for", &value)) {
        *err += "radio ptt: --for needs SECONDS (at most " + secondsText(kMaxPttGuardSeconds)
              + "): '" + argv[pos] + "'\n";
        return false;
    }
    *end = i;
    if (args.pttState != QLatin1String("on")) {
        *err += "radio ptt: --for goes with 'on'\n";
        return false;
    }
    return takeSeconds(value, "radio ptt --for", kMaxPttGuardSeconds, &args.pttForSeconds, err);
}

bool parsePtt(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size()) {
        *err += "radio ptt requires on|off\n";
        return false;
    }
    args.pttState = word(argv[pos]);
    *end = pos + 1;
    if (argv[pos] != "on" && argv[pos] != "off") {
        *err += "radio ptt: expected 'on' or 'off'\n";
        return false;
    }
    // The words after on|off are ignored, but a --for among them is read
    // wherever it stands: "radio ptt on now --for 5" must not key for good.
    int k = pos + 1;
    while (k < argv.size() && !isForWord(argv[k]))
        ++k;
    int forEnd = *end;
    if (!parsePttFor(argv, k, args, &forEnd, err))
        return false;
    if (k == pos + 1)
        *end = forEnd;   // the ignored words, checked for global options, follow it
    return true;
}

bool parseRadio(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size()) {
        *err += "radio requires a subcommand: get, connect, disconnect, freq, ptt, tune\n";
        return false;
    }
    const QByteArray &sub = argv[pos];
    args.subcommand = word(sub);
    *end = pos + 1;
    if (findPlainForm(args.subcommand))
        return true;
    if (sub == "power")
        return parseLevel(argv, pos + 1, "radio power", &args.powerPct, end, err);
    if (sub == "volume")
        return parseLevel(argv, pos + 1, "radio volume", &args.volume, end, err);
    if (sub == "connect")
        return parseConnect(argv, pos + 1, args, end, err);
    if (sub == "freq")
        return parseFreq(argv, pos + 1, args, end, err);
    if (sub == "ptt")
        return parsePtt(argv, pos + 1, args, end, err);
    if (stopsAtGlobalOption(argv, pos, end))
        return true;   // a global option in its place: misplaced
    *err += "radio: unknown subcommand '" + sub
          + "'\n"
            "Valid: get, connect, disconnect, freq, ptt, tune, power, volume, mute, unmute\n";
    return false;
}

// Only the connection settings that were given (0 or more, or a port that
// is not empty) are sent; a negative number means "not given".
QJsonObject connectData(const Args &args)
{
    QJsonObject data;
    if (args.rigModel >= 0)
        data.insert(QStringLiteral("rig_model"), args.rigModel);
    if (!args.rigPort.isEmpty())
        data.insert(QStringLiteral("port"), args.rigPort);
    if (args.baud >= 0)
        data.insert(QStringLiteral("baud"), args.baud);
    if (args.pttType >= 0)
        data.insert(QStringLiteral("ptt_type"), args.pttType);
    return data;
}

// power and volume: a query without a value, a setting with one.
Request levelRequest(const char *name, const char *member, int value)
{
    const QString base = QStringLiteral("radio.") + QLatin1String(name);
    if (value < 0)
        return {base + QStringLiteral(".get"), {}, {}};
    return {base + QStringLiteral(".set"), QJsonObject{{QLatin1String(member), value}}, {}};
}

Request buildRadio(const Args &args)
{
    const QString &sub = args.subcommand;
    if (const PlainForm *f = findPlainForm(sub))
        return {QLatin1String(f->method), {}, {}};
    if (sub == QLatin1String("connect"))
        return {QStringLiteral("radio.connect"), connectData(args), {}};
    if (sub == QLatin1String("freq"))
        return {QStringLiteral("radio.frequency.set"),
                QJsonObject{{QStringLiteral("freq_khz"), args.freqKhz}},
                {}};
    if (sub == QLatin1String("ptt"))
        return {QStringLiteral("radio.ptt.set"),
                QJsonObject{{QStringLiteral("ptt"), args.pttState == QLatin1String("on")}},
                {}};
    if (sub == QLatin1String("power"))
        return levelRequest("power", "power_pct", args.powerPct);
    return levelRequest("volume", "volume", args.volume);
}

const char *pttName(int type)
{
    return type >= 0 && type < int(std::size(pttNames)) ? pttNames[type] : "?";
}

void printStatus(const QJsonObject &d, Out &o)
{
    const bool connected = readFlag(d, QLatin1String("connected"));
    o.out("Connected : %s\n", connected ? "yes" : "no");
    if (connected) {
        o.out("Freq      : %s kHz\n",
              o.forStdout(valueText(d.value(QLatin1String("freq_khz")))).constData());
        o.out("Mode      : %s\n",
              o.forStdout(readText(d, QLatin1String("mode"), dash())).constData());
    }
    o.out("Model     : %d\n", readInt(d, QLatin1String("rig_model")));
    o.out("Port      : %s\n", o.forStdout(readText(d, QLatin1String("port"), dash())).constData());
    o.out("Baud      : %d\n", readInt(d, QLatin1String("baud")));
    o.out("PTT type  : %s\n", pttName(readInt(d, QLatin1String("ptt_type"))));
}

void renderRadio(const Args &args, const Reply &reply, Out &o)
{
    const QString &sub = args.subcommand;
    const bool own = sub == QLatin1String("get") || sub == QLatin1String("power")
                  || sub == QLatin1String("volume") || sub == QLatin1String("mute")
                  || sub == QLatin1String("unmute");
    if (!own) {
        renderOk(args, reply, o);
        return;
    }
    const QJsonObject &d = reply.data;
    if (sub == QLatin1String("get"))
        printStatus(d, o);
    else if (sub == QLatin1String("mute"))
        o.out("Radio muted\n");
    else if (sub == QLatin1String("unmute"))
        o.out("Radio unmuted\n");
    else if (sub == QLatin1String("power"))
        o.out(args.powerPct < 0 ? "TX power: %d%%\n" : "TX power set to %d%%\n",
              readInt(d, QLatin1String("power_pct")));
    else
        o.out(args.volume < 0 ? "AF volume: %d\n" : "AF volume set to %d\n",
              readInt(d, QLatin1String("volume")));
}

}   // namespace

const Family kRadio = requestFamily("radio", parseRadio, buildRadio, renderRadio);
