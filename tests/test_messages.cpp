// messages and spectrum, end to end against the scripted station.
#include "support/runtable.h"

namespace {

// Checks the messages and spectrum commands by tables of whole runs. A row gives the command line,
// the station's reply, the request frame the tool must send and the exact output, and for a failed
// run also the error text and the status. Rows added with addRejected() have no reply or frame, as
// the tool must refuse the command line itself. Both test slots only call verifyRun(), so what
// differs between cases stands in the tables, whose columns must be added before the first row.
const char kFailed[] = R"({"ok":false,"error":"log busy"})";
// Goes with kFailed: the station's error text after "Error: ". Change both together.
const QByteArray kLogBusy = "Error: log busy\n";

QString get(const char *data)
{
    return requestFrame("messages.get", data);
}
// The tool sends both members even when the command line names neither, so a row that sets only
// the limit still expects "offset":0.
const char kDefaultPage[] = R"({"limit":50,"offset":0})";

// A page reply holding `elements` (JSON text of the "messages" array)
// and `more` members.
QByteArray page(const char *elements, const char *more = "")
{
    // `more` brings its own leading comma: "[]" and ,"count":7 give {"messages":[],"count":7}.
    return ok(R"({"messages":)" + QByteArray(elements) + more + "}");
}

}   // namespace

class MessagesTest : public QObject {
    Q_OBJECT
private slots:
    void messages_data();
    void messages() { verifyRun(); }
    void spectrum_data();
    void spectrum() { verifyRun(); }
};

void MessagesTest::messages_data()
{
    addRunColumns();
    const QByteArray empty = "Showing 0 of 0 messages:\n";

    // The page options, in both forms, in any order; the last one wins.
    addRun("defaults", {"messages"}, kOk, get(kDefaultPage), empty);
    addRun("both forms", {"messages", "--limit=20", "--offset", "40"}, kOk,
           get(R"({"limit":20,"offset":40})"), empty);
    addRun("last wins", {"messages", "--limit", "5", "--limit", "7"}, kOk,
           get(R"({"limit":7,"offset":0})"), empty);
    // "-3" after --limit is taken as its value, not as another option, and the tool leaves judging
    // it to the station.
    addRun("negative and zero sent unchanged", {"messages", "--limit", "-3", "--offset=0"}, kOk,
           get(R"({"limit":-3,"offset":0})"), empty);

    // "clear" anywhere among the options; the options are then not sent.
    addRun("clear after options", {"messages", "--limit", "5", "clear"}, kOk,
           requestFrame("messages.clear"), "OK\n");
    addRun("clear before options", {"messages", "clear", "--offset=9"}, kOk,
           requestFrame("messages.clear"), "OK\n");
    addRun("clear failed", {"messages", "clear"}, kFailed, requestFrame("messages.clear"), {},
           kLogBusy, 1);

    // The page.
    addRun("full page", {"messages"},
           page(R"([{"time":"12:00:05","freq_hz":1523.6,"snr_db":-12,"from":"W5XYZ",)"
                R"("to":"W4ABC","body":"HELLO","raw":"W5XYZ: W4ABC HELLO"},)"
                R"({"time":"12:01:00","freq_hz":900,"snr_db":7,"from":"DL1ÄB","to":"",)"
                R"("raw":"grüße"}])",
                R"(,"count":120)"),
           get(kDefaultPage),
           "Showing 2 of 120 messages:\n"
           "  [12:00:05] +1524Hz  SNR-12  W5XYZ \u2192 W4ABC  HELLO\n"
           "  [12:01:00] +900Hz  SNR+7  DL1ÄB  grüße\n");
    // Without "count" the total is the number of elements, here 2. The lines end in blanks because
    // the separator before the empty body is still written.
    addRun("count defaults to elements", {"messages"}, page(R"([{"from":"A"},{"from":"B"}])"),
           get(kDefaultPage),
           "Showing 2 of 2 messages:\n  [] +0Hz  SNR+0  A  \n  [] +0Hz  SNR+0  B  \n");
    // An element that is not an object is printed like an empty one, so the heading and the number
    // of lines agree.
    addRun("members missing, elements not objects", {"messages"}, page("[{}, 5, null]"),
           get(kDefaultPage),
           "Showing 3 of 3 messages:\n"
           "  [] +0Hz  SNR+0  ?  \n  [] +0Hz  SNR+0  ?  \n  [] +0Hz  SNR+0  ?  \n");
    // "body" that is not a string falls back to "raw"; an empty string
    // "body" does not.
    addRun("members mistyped", {"messages"},
           page(R"([{"time":7,"freq_hz":"100","snr_db":3.5,"from":5,"to":1,"body":2,"raw":"R"},)"
                R"({"body":"","raw":"never shown","snr_db":0,"to":"K1AB","from":""}])",
                R"(,"count":"9")"),
           get(kDefaultPage),
           "Showing 2 of 2 messages:\n"
           "  [] +0Hz  SNR+0  ?  R\n"
           "  [] +0Hz  SNR+0   \u2192 K1AB  \n");
    // A received text may hold U+0000; the line keeps what follows it.
    addRun("NUL in texts", {"messages"}, page(R"([{"from":"A\u0000B","body":"C\u0000D"}])"),
           get(kDefaultPage),
           QByteArray("Showing 1 of 1 messages:\n  [] +0Hz  SNR+0  A\\x00B  C\\x00D\n"));
    // 3.5 is not taken as a count, so the total falls back to the number of elements, 0.
    addRun("count not whole", {"messages"}, page("[]", R"(,"count":3.5)"), get(kDefaultPage),
           empty);
    // "count" is believed even when there is no array to show.
    addRun("count without page", {"messages"}, page("{}", R"(,"count":7)"), get(kDefaultPage),
           "Showing 0 of 7 messages:\n");
    addRun("page failed", {"messages"}, kFailed, get(kDefaultPage), {}, kLogBusy, 1);

    // Refused before connecting.
    addRejected("unknown word", {"messages", "foo"}, "messages: unknown option: foo\n");
    addRejected("case matters", {"messages", "Clear"}, "messages: unknown option: Clear\n");
    addRejected("offset without value", {"messages", "--offset"},
                "messages: unknown option: --offset\n");
    // A "clear" already seen does not stop the checking of later options. An option lacking its
    // value is reported as unknown.
    addRejected("limit last", {"messages", "clear", "--limit", "5", "--limit"},
                "messages: unknown option: --limit\n");
    addRejected("glued without =", {"messages", "--limit5"},
                "messages: unknown option: --limit5\n");
    addRejected("not a number", {"messages", "--limit", "abc"},
                "messages: --limit: not a number: 'abc'\n");
    // One more than 2147483647, the largest 32-bit signed integer; refused although "clear" would
    // never send the offset.
    addRejected("out of range", {"messages", "clear", "--offset", "2147483648"},
                "messages: --offset: number out of range: '2147483648'\n");
}

void MessagesTest::spectrum_data()
{
    addRunColumns();
    const QString frame = requestFrame("spectrum.get");

    // Bins 1 and 2 both hold 5, and the lower one is reported: 1 * 2.9296875 gives 2.9 Hz.
    addRun("peak tie keeps lower bin", {"spectrum"},
           ok(R"({"bins":[1,5,5,2],"hz_per_bin":2.9296875})"), frame,
           "4 bins, 2.930 Hz/bin\nPeak: 5.0 dB at 2.9 Hz (bin 1)\n");
    // A search starting from 0 dB would miss this peak; bin 2 lies at 2 * 5 = 10 Hz. The extra
    // words are ignored, unlike those after messages.
    addRun("peak below zero", {"spectrum", "foo", "--bar"},
           ok(R"({"bins":[-90.5,-70,-61.5,-61.5],"hz_per_bin":5})"), frame,
           "4 bins, 5.000 Hz/bin\nPeak: -61.5 dB at 10.0 Hz (bin 2)\n");
    // Bins that are not numbers count as 0, so the values are 0, -3, 0, 0 and the first one wins
    // the tie.
    addRun("bins mistyped", {"spectrum"}, ok(R"({"bins":["9",-3,null,{}],"hz_per_bin":"2"})"),
           frame, "4 bins, 0.000 Hz/bin\nPeak: 0.0 dB at 0.0 Hz (bin 0)\n");
    // With no bins there is no peak, and its line is left out.
    addRun("no bins", {"spectrum"}, ok(R"({"bins":[],"hz_per_bin":2.5})"), frame,
           "0 bins, 2.500 Hz/bin\n");
    addRun("bins not an array", {"spectrum"}, ok(R"({"bins":7})"), frame, "0 bins, 0.000 Hz/bin\n");
    addRun("no data", {"spectrum"}, kOk, frame, "0 bins, 0.000 Hz/bin\n");
    addRun("failed", {"spectrum"}, kFailed, frame, {}, kLogBusy, 1);
}

// Gives the runs a QCoreApplication, and so an event loop, without needing a display.
QTEST_GUILESS_MAIN(MessagesTest)
#include "test_messages.moc"
