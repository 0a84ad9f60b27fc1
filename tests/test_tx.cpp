// send and tx, end to end against the scripted station.
#include "commands/families.h"
#include "support/runtable.h"

namespace {

// Pairs command lines with the reply the station gives, the request it should receive and the
// expected stdout, stderr and exit status. runs_data() fills this table through addRun and
// addRejected, and runs() checks it row by row with verifyRun(). Rejected rows name neither a
// reply nor a request, just the complaint. The last case needs no station: it renders the data of
// a reply directly, as for a terminal.
const char kFailed[] = R"({"ok":false,"error":"TX disabled"})";
const QByteArray kTxDisabled = "Error: TX disabled\n";
const QByteArray kTxSubcommands =
    "tx requires a subcommand: hb, snr, info, grid, status, hearing, enable, disable, queue, clear\n";

// The data is JSON text with its keys in sorted order, submode before text, which is the order
// QJsonObject writes them in.
QString send(const char *data)
{
    return requestFrame("tx.send", data);
}
QString queue()
{
    return requestFrame("tx.queue.get");
}

// A reply whose queue holds the one given element (JSON text).
QByteArray queueOf(const char *element)
{
    // The element is pasted between the brackets as it stands, so a comma-separated list gives
    // several entries.
    return ok(R"({"queue":[)" + QByteArray(element) + "]}");
}

}   // namespace

class TxTest : public QObject {
    Q_OBJECT
private slots:
    void runs_data();
    // Qt Test calls this once for each row that runs_data() adds.
    void runs() { verifyRun(); }
    void queueOnTerminal();
};

void TxTest::runs_data()
{
    // The columns must exist before the first row is added.
    addRunColumns();

    // send: one text word, the submode as typed, the last one winning.
    const char queued3[] = R"({"ok":true,"data":{"queue_size":3}})";
    addRun("send with submode", {"send", "CQ CQ", "--submode", "fast"}, queued3,
           send(R"({"submode":"fast","text":"CQ CQ"})"), "Queued, 3 frame(s) now in queue\n");
    addRun("send submode =", {"send", "CQ", "--submode=turbo"}, queued3,
           send(R"({"submode":"turbo","text":"CQ"})"), "Queued, 3 frame(s) now in queue\n");
    // An empty value counts as no submode: the frame has no such member, rather than an empty
    // string.
    addRun("send empty submode is left out", {"send", "CQ", "--submode="}, queued3,
           send(R"({"text":"CQ"})"), "Queued, 3 frame(s) now in queue\n");
    addRun("send submode case kept, last wins",
           {"send", "CQ", "--submode=slow", "--submode", "FAST"}, queued3,
           send(R"({"submode":"FAST","text":"CQ"})"), "Queued, 3 frame(s) now in queue\n");
    // The first word after send is taken as the text before options are looked at, so this
    // --submode needs no value.
    addRun("send option-like text", {"send", "--submode"}, queued3, send(R"({"text":"--submode"})"),
           "Queued, 3 frame(s) now in queue\n");
    // An empty word is still a text and is sent; only a missing word is rejected.
    addRun("send empty text", {"send", ""}, queued3, send(R"({"text":""})"),
           "Queued, 3 frame(s) now in queue\n");
    addRun("send UTF-8 text, case kept", {"send", "w4abc d\u00e9j\u00e0 vu \u2713"}, queued3,
           send("{\"text\":\"w4abc d\u00e9j\u00e0 vu \u2713\"}"),
           "Queued, 3 frame(s) now in queue\n");
    addRun("send reply without size", {"send", "CQ"}, kOk, send(R"({"text":"CQ"})"),
           "Queued, 0 frame(s) now in queue\n");
    // The string "3" is not converted to a number; it prints as 0, like a missing size, and the
    // run still succeeds.
    addRun("send reply size mistyped", {"send", "CQ"}, R"({"ok":true,"data":{"queue_size":"3"}})",
           send(R"({"text":"CQ"})"), "Queued, 0 frame(s) now in queue\n");
    // A refusal leaves stdout empty, puts the station's error text on stderr and exits with 1.
    addRun("send failed", {"send", "CQ"}, kFailed, send(R"({"text":"CQ"})"), {}, kTxDisabled, 1);
    // --wait-sent before or after --submode; the request is the same. A
    // refused send waits for nothing.
    addRun("send --wait-sent before --submode", {"send", "CQ", "--wait-sent", "--submode", "fast"},
           kFailed, send(R"({"submode":"fast","text":"CQ"})"), {}, kTxDisabled, 1);
    addRun("send --wait-sent after --submode=", {"send", "CQ", "--submode=fast", "--wait-sent"},
           kFailed, send(R"({"submode":"fast","text":"CQ"})"), {}, kTxDisabled, 1);
    // The first word is the text, even this one: a plain send.
    addRun("send option-like text --wait-sent", {"send", "--wait-sent"}, queued3,
           send(R"({"text":"--wait-sent"})"), "Queued, 3 frame(s) now in queue\n");

    // tx forms that print OK.
    addRun("hb ignores more words", {"tx", "hb", "W4ABC", "extra"}, kOk, requestFrame("tx.hb"),
           "OK\n");
    addRun("snr upper-cases", {"tx", "snr", "w4abc"}, kOk,
           requestFrame("tx.snr", R"({"to":"W4ABC"})"), "OK\n");
    // The slash and digits pass through upper-casing unchanged, and words after the callsign are
    // ignored.
    addRun("info", {"tx", "info", "k1xyz/p", "extra"}, kOk,
           requestFrame("tx.info", R"({"to":"K1XYZ/P"})"), "OK\n");
    // Upper-casing covers more than ASCII: the first letter, U+00F6, must arrive as U+00D6.
    addRun("grid, non-ASCII upper-cased", {"tx", "grid", "\u00f6h2bh"}, kOk,
           requestFrame("tx.grid", "{\"to\":\"\u00d6H2BH\"}"), "OK\n");
    addRun("status", {"tx", "status", "W4ABC"}, kOk, requestFrame("tx.status", R"({"to":"W4ABC"})"),
           "OK\n");
    addRun("hearing failed", {"tx", "hearing", "w4abc"}, kFailed,
           requestFrame("tx.hearing", R"({"to":"W4ABC"})"), {}, kTxDisabled, 1);
    // enable and disable have no request type of their own; both set txEnabled through config.set,
    // as a JSON boolean.
    addRun("enable", {"tx", "enable"}, kOk, requestFrame("config.set", R"({"txEnabled":true})"),
           "OK\n");
    addRun("disable", {"tx", "disable"}, kOk, requestFrame("config.set", R"({"txEnabled":false})"),
           "OK\n");
    addRun("clear", {"tx", "clear"}, kOk, requestFrame("tx.queue.clear"), "OK\n");
    addRun("clear failed", {"tx", "clear"}, kFailed, requestFrame("tx.queue.clear"), {},
           kTxDisabled, 1);

    // tx queue: header, entries in order, payload preview of 40 code units.
    const QByteArray forty(40, 'x');
    // The index is the position in the array, from 0. An empty payload still gets its line, ending
    // right after "payload=".
    addRun("queue of three", {"tx", "queue"},
           R"({"ok":true,"data":{"queue":[{"submode":1,"frame_type":2,"payload":"CQ CQ"},)"
           R"({"submode":0,"frame_type":3,"payload":""},)"
           R"({"submode":4,"frame_type":0,"payload":"W4ABC @HB"}]}})",
           queue(),
           "3 frame(s) in TX queue\n"
           "  [0] submode=1 frame_type=2 payload=CQ CQ\n"
           "  [1] submode=0 frame_type=3 payload=\n"
           "  [2] submode=4 frame_type=0 payload=W4ABC @HB\n");
    // Four runs of ten digits fill the 40 units, so the letters A to J are dropped, with no mark
    // of the cut. The absent submode and frame_type print as 0.
    addRun("queue payload of 50 cut to 40", {"tx", "queue"},
           queueOf(R"({"payload":"0123456789012345678901234567890123456789ABCDEFGHIJ"})"), queue(),
           "1 frame(s) in TX queue\n"
           "  [0] submode=0 frame_type=0 payload=0123456789012345678901234567890123456789\n");
    // The joined temporary lives until the end of the full expression, so the constData() pointer
    // stays valid while queueOf copies from it.
    addRun("queue payload of 40 whole", {"tx", "queue"},
           queueOf(("{\"payload\":\"" + forty + "\"}").constData()), queue(),
           "1 frame(s) in TX queue\n  [0] submode=0 frame_type=0 payload=" + forty + "\n");
    // 40 code units of accented letters: 80 bytes of UTF-8, not cut.
    const QByteArray accents = QString(40, QChar(0xe9)).toUtf8();
    // The two z are units 41 and 42 and are dropped; a cut at 40 bytes would leave only 20 of the
    // accented letters.
    addRun("queue cut counts code units, not bytes", {"tx", "queue"},
           queueOf(("{\"payload\":\"" + accents + "zz\"}").constData()), queue(),
           "1 frame(s) in TX queue\n  [0] submode=0 frame_type=0 payload=" + accents + "\n");
    // An emoji at code units 40-41 would be split: the half is not written.
    addRun("queue cut keeps surrogate pairs whole", {"tx", "queue"},
           queueOf(("{\"payload\":\"" + QByteArray(39, 'a') + "\U0001F600b\"}").constData()),
           queue(),
           "1 frame(s) in TX queue\n  [0] submode=0 frame_type=0 payload=" + QByteArray(39, 'a')
               + "\n");
    // In the expected text the first \\n is the payload's line feed written as two characters; the
    // \n after it ends the output line.
    addRun("queue payload control characters escaped on a pipe", {"tx", "queue"},
           queueOf(R"({"payload":"a\u0000b\u001bc\n"})"), queue(),
           QByteArray(
               "1 frame(s) in TX queue\n  [0] submode=0 frame_type=0 payload=a\\x00b\\x1bc\\n\n"));
    // Three elements go in. A string, a fraction and a number in the wrong place fall back to 0 or
    // empty text, and elements that are not objects are still counted and printed.
    addRun("queue mistyped members", {"tx", "queue"},
           queueOf(R"({"submode":"1","frame_type":2.5,"payload":7},"CQ",null)"), queue(),
           "3 frame(s) in TX queue\n"
           "  [0] submode=0 frame_type=0 payload=\n"
           "  [1] submode=0 frame_type=0 payload=\n"
           "  [2] submode=0 frame_type=0 payload=\n");
    addRun("queue empty", {"tx", "queue"}, R"({"ok":true,"data":{"queue":[]}})", queue(),
           "0 frame(s) in TX queue\n");
    // Here queue is an object, not an array, and reads as an empty queue.
    addRun("queue missing", {"tx", "queue"}, R"({"ok":true,"data":{"queue":{"a":1}}})", queue(),
           "0 frame(s) in TX queue\n");
    addRun("queue failed", {"tx", "queue"}, kFailed, queue(), {}, kTxDisabled, 1);

    // Command-line errors.
    addRejected("send without text", {"send"}, "send requires a message text argument\n");
    // In second place --submode is an option again, and without a value it is reported as unknown.
    addRejected("send submode without value", {"send", "CQ", "--submode"},
                "send: unknown option: --submode\n");
    // Further words are not joined to the text, so a message with spaces must be one quoted
    // argument.
    addRejected("send second word", {"send", "CQ", "DX"}, "send: unknown option: DX\n");
    // The text is "--submode" here, which leaves "fast" as the unexpected word.
    addRejected("send option-like text then word", {"send", "--submode", "fast"},
                "send: unknown option: fast\n");
    addRejected("send global option after the command", {"send", "CQ", "--port", "2103"},
                "darv-tool: --port must come before the command word\n");
    // Starting with --submode is not enough: the name must end there or be followed by "=".
    addRejected("send option prefix", {"send", "CQ", "--submodes=fast"},
                "send: unknown option: --submodes=fast\n");
    addRejected("send --wait-sent with a value", {"send", "CQ", "--wait-sent=yes"},
                "send: unknown option: --wait-sent=yes\n");
    addRejected("send --wait-sent abbreviated", {"send", "CQ", "--wait"},
                "send: unknown option: --wait\n");
    addRejected("send --wait-sent then a word", {"send", "CQ", "--wait-sent", "DX"},
                "send: unknown option: DX\n");
    addRejected("tx without subcommand", {"tx"}, kTxSubcommands);
    // Subcommands are case-sensitive, unlike the callsigns after them.
    addRejected("tx subcommand case", {"tx", "HB"}, "tx: unknown subcommand 'HB'\n");
    // The global option stands where the subcommand belongs, yet it gets its own message and not
    // "unknown subcommand".
    addRejected("tx global option after the command", {"tx", "--port", "2103", "hb"},
                "darv-tool: --port must come before the command word\n");
    addRejected("tx query without callsign", {"tx", "grid"}, "tx grid requires CALLSIGN\n");
    addRejected("tx hearing without callsign", {"tx", "hearing"}, "tx hearing requires CALLSIGN\n");
}

// A payload comes from other stations: on a terminal its control
// characters are written escaped.
void TxTest::queueOnTerminal()
{
    // \a is the byte 0x07, so it is expected back as \x07, while the line feed becomes \n and
    // cannot break the entry's line.
    const QJsonObject entry{{"payload", QStringLiteral("CQ\x1b]0;x\a\nDE")}};
    const QJsonObject data{{"queue", QJsonArray{entry}}};
    QCOMPARE(renderedOnTerminal(kTx, "queue", data),
             QByteArray("1 frame(s) in TX queue\n"
                        "  [0] submode=0 frame_type=0 payload=CQ\\x1b]0;x\\x07\\nDE\n"));
}

QTEST_GUILESS_MAIN(TxTest)
#include "test_tx.moc"
