// radio, end to end against the scripted station.
#include "support/runtable.h"

namespace {

// The rows that answer with this frame expect nothing on standard output, the error text after
// "Error: " on standard error, and exit status 1.
const char kFailed[] = R"({"ok":false,"error":"rig busy"})";
const QByteArray kRigBusy = "Error: rig busy\n";
// Second line of the refusal of an unknown subcommand. The message for a missing subcommand
// carries its own, shorter list, so the two texts are spelled out separately.
const QByteArray kUnknownSub =
    "Valid: get, connect, disconnect, freq, ptt, tune, power, volume, mute, unmute\n";

QString get()
{
    return requestFrame("radio.get");
}
// Builds the expected connect frame from the JSON text of its data. Without an argument it stands
// for a connect in which no option counted as given.
QString connectWith(const char *data = "")
{
    return requestFrame("radio.connect", data);
}
// Three rows spell these four settings differently and must all end in this one frame: --model is
// sent as rig_model and --ptt as ptt_type, numbers as JSON numbers and the port as a string.
const char kFullConnect[] = R"({"baud":9600,"port":"/dev/ttyUSB0","ptt_type":1,"rig_model":3073})";

}   // namespace

// Qt Test calls runs_data() first and then runs() once for each row it added, so a new case needs
// only a new row.
class RadioTest : public QObject {
    Q_OBJECT
private slots:
    void runs_data();
    void runs() { verifyRun(); }
};

// A run row gives its name, the command words, the station's reply, the frame the tool must send
// and the expected standard output; failing runs add standard error and the status. A rejected row
// gives only the words and the error text.
void RadioTest::runs_data()
{
    // Qt Test needs the columns declared before the first row is added.
    addRunColumns();

    // get: the status block and its conditional lines.
    addRun("get connected", {"radio", "get"},
           R"({"ok":true,"data":{"connected":true,"freq_khz":14078,"mode":"USB",)"
           R"("rig_model":3073,"port":"/dev/ttyUSB0","baud":9600,"ptt_type":1}})",
           get(),
           "Connected : yes\nFreq      : 14078.000000 kHz\nMode      : USB\nModel     : 3073\n"
           "Port      : /dev/ttyUSB0\nBaud      : 9600\nPTT type  : CAT\n");
    // Only a JSON true counts as connected. The number 1 prints "no", and the Freq and Mode lines
    // then drop out although the reply carries both members.
    addRun("get not connected (1 is not true)", {"radio", "get", "extra"},
           R"({"ok":true,"data":{"connected":1,"freq_khz":14078,"mode":"USB",)"
           R"("rig_model":2,"port":"COM3","baud":4800,"ptt_type":3}})",
           get(),
           "Connected : no\nModel     : 2\nPort      : COM3\nBaud      : 4800\nPTT type  : RTS\n");
    // Missing numbers read as 0, so the absent ptt_type prints as VOX, the name of method 0. A
    // missing port shows a dash.
    addRun("get empty data", {"radio", "get"}, kOk, get(),
           "Connected : no\nModel     : 0\nPort      : \u2014\nBaud      : 0\nPTT type  : VOX\n");
    // A frequency sent as a string is printed as it came, without the six decimals a number gets.
    // 3073.5 is no integer and "9600" is no number, so both read as 0; method 4 lies past the last
    // name, RTS at 3, and prints "?".
    addRun("get mistyped members", {"radio", "get"},
           R"({"ok":true,"data":{"connected":true,"freq_khz":"14078.0","mode":7,)"
           R"("rig_model":3073.5,"port":5,"baud":"9600","ptt_type":4}})",
           get(),
           "Connected : yes\nFreq      : 14078.0 kHz\nMode      : \u2014\nModel     : 0\n"
           "Port      : \u2014\nBaud      : 0\nPTT type  : ?\n");
    // An empty port is still a string and prints as nothing, where a missing one prints a dash.
    addRun("get missing freq, negative ptt type", {"radio", "get"},
           R"({"ok":true,"data":{"connected":true,"ptt_type":-1,"port":""}})", get(),
           "Connected : yes\nFreq      : \u2014 kHz\nMode      : \u2014\nModel     : 0\n"
           "Port      : \nBaud      : 0\nPTT type  : ?\n");
    addRun("get failed", {"radio", "get"}, kFailed, get(), {}, kRigBusy, 1);

    // connect: only the options given, in both forms, the last one winning.
    addRun("connect alone", {"radio", "connect"}, kOk, connectWith(), "OK\n");
    addRun("connect two-word options",
           {"radio", "connect", "--model", "3073", "--port", "/dev/ttyUSB0", "--baud", "9600",
            "--ptt", "1"},
           kOk, connectWith(kFullConnect), "OK\n");
    addRun("connect = options",
           {"radio", "connect", "--model=3073", "--port=/dev/ttyUSB0", "--baud=9600", "--ptt=1"},
           kOk, connectWith(kFullConnect), "OK\n");
    // The number is taken from the start of the word, so 3073x gives 3073 and 9600baud gives 9600.
    // A repeated option replaces the earlier value, in either form.
    addRun("connect last wins, leading numbers",
           {"radio", "connect", "--model", "1", "--model=3073x", "--baud", "9600baud", "--port",
            "/dev/a", "--port=/dev/ttyUSB0", "--ptt", "2", "--ptt", "1"},
           kOk, connectWith(kFullConnect), "OK\n");
    // The values are accepted on the command line but left out of the frame, which is the same as
    // for a bare connect.
    addRun("connect negative and empty count as not given",
           {"radio", "connect", "--model", "-1", "--port=", "--baud=-9600", "--ptt", "-2"}, kOk,
           connectWith(), "OK\n");
    // The word after --port is its value whatever it looks like, so --baud here is not an option
    // lacking its own value.
    addRun("connect port takes an option-like word", {"radio", "connect", "--port", "--baud"}, kOk,
           connectWith(R"({"port":"--baud"})"), "OK\n");
    // Zero is a real value, unlike the negative ones above: a test for "non-zero" instead of "not
    // negative" would lose both members.
    addRun("connect zero values are sent", {"radio", "connect", "--model=0", "--ptt=0"}, kOk,
           connectWith(R"({"ptt_type":0,"rig_model":0})"), "OK\n");
    // The PTT methods by the names radio get prints, in any case.
    addRun("connect ptt VOX", {"radio", "connect", "--ptt", "VOX"}, kOk,
           connectWith(R"({"ptt_type":0})"), "OK\n");
    addRun("connect ptt=cat", {"radio", "connect", "--ptt=cat"}, kOk,
           connectWith(R"({"ptt_type":1})"), "OK\n");
    addRun("connect ptt Dtr", {"radio", "connect", "--model", "1", "--ptt", "Dtr"}, kOk,
           connectWith(R"({"ptt_type":2,"rig_model":1})"), "OK\n");
    addRun("connect ptt RTS", {"radio", "connect", "--ptt", "RTS"}, kOk,
           connectWith(R"({"ptt_type":3})"), "OK\n");
    addRun("connect failed", {"radio", "connect"}, kFailed, connectWith(), {}, kRigBusy, 1);

    addRun("disconnect", {"radio", "disconnect"}, kOk, requestFrame("radio.disconnect"), "OK\n");
    addRun("tune failed", {"radio", "tune"}, kFailed, requestFrame("radio.tune"), {}, kRigBusy, 1);
    addRun("tune", {"radio", "tune", "now"}, kOk, requestFrame("radio.tune"), "OK\n");

    // freq: a decimal number as a whole, any sign, blanks around it.
    addRun("freq whole", {"radio", "freq", "14078.0"}, kOk,
           requestFrame("radio.frequency.set", R"({"freq_khz":14078})"), "OK\n");
    addRun("freq sign, fraction", {"radio", "freq", "+7078.5", "extra"}, kOk,
           requestFrame("radio.frequency.set", R"({"freq_khz":7078.5})"), "OK\n");
    // The lower limit is inclusive: 100 is sent, while 99.99 is refused further down.
    addRun("freq lowest", {"radio", "freq", "100"}, kOk,
           requestFrame("radio.frequency.set", R"({"freq_khz":100})"), "OK\n");
    addRun("freq spaced, exponent", {"radio", "freq", " 1.4078e4\t"}, kOk,
           requestFrame("radio.frequency.set", R"({"freq_khz":14078})"), "OK\n");
    addRun("freq failed", {"radio", "freq", "1000"}, kFailed,
           requestFrame("radio.frequency.set", R"({"freq_khz":1000})"), {}, kRigBusy, 1);

    addRun("ptt on", {"radio", "ptt", "on"}, kOk, requestFrame("radio.ptt.set", R"({"ptt":true})"),
           "OK\n");
    addRun("ptt off", {"radio", "ptt", "off", "x"}, kOk,
           requestFrame("radio.ptt.set", R"({"ptt":false})"), "OK\n");

    // power and volume: query without a value, setting with one; the reply's
    // number is printed, not the requested one.
    addRun("power query", {"radio", "power"}, R"({"ok":true,"data":{"power_pct":80}})",
           requestFrame("radio.power.get"), "TX power: 80%\n");
    // A negative value sends the get request, and the output has the query's wording. The reply's
    // "80" is a string, not a number, so 0 is printed.
    addRun("power negative is a query", {"radio", "power", "-5"},
           R"({"ok":true,"data":{"power_pct":"80"}})", requestFrame("radio.power.get"),
           "TX power: 0%\n");
    addRun("power 0", {"radio", "power", "0"}, R"({"ok":true,"data":{"power_pct":0}})",
           requestFrame("radio.power.set", R"({"power_pct":0})"), "TX power set to 0%\n");
    addRun("power 100 reply differs", {"radio", "power", "100"},
           R"({"ok":true,"data":{"power_pct":95}})",
           requestFrame("radio.power.set", R"({"power_pct":100})"), "TX power set to 95%\n");
    // 80 is read from the start of the word and sent. The reply lacks power_pct, so the line says
    // 0 and not the 80 that was asked for.
    addRun("power set reply without member", {"radio", "power", "80x"}, kOk,
           requestFrame("radio.power.set", R"({"power_pct":80})"), "TX power set to 0%\n");
    addRun("power failed", {"radio", "power"}, kFailed, requestFrame("radio.power.get"), {},
           kRigBusy, 1);
    addRun("volume query", {"radio", "volume"}, R"({"ok":true,"data":{"volume":30}})",
           requestFrame("radio.volume.get"), "AF volume: 30\n");
    addRun("volume negative is a query", {"radio", "volume", "-5"},
           R"({"ok":true,"data":{"volume":30.5}})", requestFrame("radio.volume.get"),
           "AF volume: 0\n");
    addRun("volume set, extra ignored", {"radio", "volume", "50", "extra"},
           R"({"ok":true,"data":{"volume":50}})",
           requestFrame("radio.volume.set", R"({"volume":50})"), "AF volume set to 50\n");
    addRun("volume failed", {"radio", "volume", "50"}, kFailed,
           requestFrame("radio.volume.set", R"({"volume":50})"), {}, kRigBusy, 1);

    addRun("mute", {"radio", "mute"}, kOk, requestFrame("radio.mute"), "Radio muted\n");
    addRun("unmute", {"radio", "unmute"}, kOk, requestFrame("radio.unmute"), "Radio unmuted\n");
    addRun("mute failed", {"radio", "mute"}, kFailed, requestFrame("radio.mute"), {}, kRigBusy, 1);
    // Without an error member the prefix still goes out, trailing blank included, and the status
    // is still 1.
    addRun("unmute failed without text", {"radio", "unmute"}, R"({"ok":false})",
           requestFrame("radio.unmute"), {}, "Error: \n", 1);

    // Command-line errors.
    addRejected("no subcommand", {"radio"},
                "radio requires a subcommand: get, connect, disconnect, freq, ptt, tune\n");
    addRejected("subcommand case", {"radio", "Get"},
                "radio: unknown subcommand 'Get'\n" + kUnknownSub);
    // --port is both a global option and an option of radio connect. Standing where the subcommand
    // belongs, it gets the hint about word order and not the unknown subcommand message.
    addRejected("global option after the command", {"radio", "--port", "2103", "get"},
                "darv-tool: --port must come before the command word\n");
    addRejected("power above range", {"radio", "power", "101"},
                "radio power: value must be 0-100\n");
    addRejected("power no digits", {"radio", "power", "abc"}, "radio power: not a number: 'abc'\n");
    // The leading blank keeps this from being a query as plain -5 is; it is read as the number -5
    // and fails the range check.
    addRejected("power spaced negative", {"radio", "power", " -5"},
                "radio power: value must be 0-100\n");
    addRejected("volume above range", {"radio", "volume", "101"},
                "radio volume: value must be 0-100\n");
    addRejected("volume no digits", {"radio", "volume", "x"}, "radio volume: not a number: 'x'\n");
    // An option that ends the line without its value is reported as unknown, even though its name
    // is valid.
    addRejected("connect option without value", {"radio", "connect", "--port", "/dev/x", "--model"},
                "radio connect: unknown option: --model\n");
    addRejected("connect unknown option", {"radio", "connect", "--speed=9600"},
                "radio connect: unknown option: --speed=9600\n");
    addRejected("connect stray word", {"radio", "connect", "3073"},
                "radio connect: unknown option: 3073\n");
    addRejected("connect option prefix", {"radio", "connect", "--models=1"},
                "radio connect: unknown option: --models=1\n");
    // An empty number is an error, whereas an empty --port= merely counts as not given.
    addRejected("connect empty model", {"radio", "connect", "--model="},
                "radio connect --model: not a number: ''\n");
    addRejected("connect baud no digits", {"radio", "connect", "--baud", "fast"},
                "radio connect --baud: not a number: 'fast'\n");
    addRejected("connect ptt no method", {"radio", "connect", "--ptt", "PTT"},
                "radio connect --ptt: not a PTT method (0-3, VOX, CAT, DTR or RTS): 'PTT'\n");
    // 4294967296 is 2 to the power of 32; cut to 32 bits it would become 0 and quietly select VOX.
    addRejected("connect ptt beyond int", {"radio", "connect", "--ptt=4294967296"},
                "radio connect --ptt: number out of range: '4294967296'\n");
    addRejected("freq missing", {"radio", "freq"}, "radio freq requires KHZ argument\n");
    // Anything but a whole decimal number: refused, naming the word, before
    // the rig could be retuned to the number it starts with.
    auto notFreq = [](const QByteArray &w) {
        return "radio freq: not a frequency in kHz: '" + w + "'\n";
    };
    // Below every band: MHz typed for kHz, most likely; the kHz figure is told.
    auto below = [](const char *shown, const char *hint) {
        // An empty hint leaves out the second half of the message.
        return "radio freq: " + QByteArray(shown) + " kHz is below any band"
             + (*hint ? "; in kHz that is " + QByteArray(hint) : QByteArray()) + '\n';
    };
    addRejected("freq in MHz", {"radio", "freq", "14.078"}, below("14.078", "14078"));
    addRejected("freq in MHz, 40 m", {"radio", "freq", "7.074"}, below("7.074", "7074"));
    addRejected("freq in MHz, below 1", {"radio", "freq", "0.5"}, below("0.5", "500"));
    addRejected("freq in MHz, to the Hz", {"radio", "freq", "14.0785"},
                below("14.0785", "14078.5"));
    // The message shows the parsed value, not the word as typed: 1.4078e1 appears as 14.078.
    addRejected("freq in MHz, exponent", {"radio", "freq", "1.4078e1"}, below("14.078", "14078"));
    addRejected("freq just below", {"radio", "freq", "99.99"}, below("99.99", "99990"));
    // The hint is the value times 1000, given only where that would itself be accepted. 0 and -7.5
    // cannot reach 100 that way, and 0.05 gives just 50, while 0.5 gives 500.
    addRejected("freq zero", {"radio", "freq", "0"}, below("0", ""));
    addRejected("freq negative", {"radio", "freq", "-7.5"}, below("-7.5", ""));
    addRejected("freq far below, no hint", {"radio", "freq", "0.05"}, below("0.05", ""));
    addRejected("freq decimal comma", {"radio", "freq", "14,078"}, notFreq("14,078"));
    addRejected("freq with unit", {"radio", "freq", "7074.25kHz"}, notFreq("7074.25kHz"));
    addRejected("freq two numbers", {"radio", "freq", "14078 7078"}, notFreq("14078 7078"));
    addRejected("freq no digits", {"radio", "freq", "nan"}, notFreq("nan"));
    addRejected("freq empty", {"radio", "freq", ""}, notFreq(""));
    // Read as hexadecimal this would be 14080, a plausible frequency, so it must not get through.
    addRejected("freq hexadecimal", {"radio", "freq", "0x3700"}, notFreq("0x3700"));
    addRejected("freq dangling exponent", {"radio", "freq", "14e"}, notFreq("14e"));
    // The word is a well-formed number but too large for a double, hence a different message from
    // the rows above.
    addRejected("freq too large", {"radio", "freq", "1e999"},
                "radio freq: number out of range: '1e999'\n");
    addRejected("ptt missing", {"radio", "ptt"}, "radio ptt requires on|off\n");
    // on and off must be in lower case, unlike the method names that connect --ptt takes.
    addRejected("ptt case", {"radio", "ptt", "ON"}, "radio ptt: expected 'on' or 'off'\n");
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(RadioTest)
#include "test_radio.moc"
