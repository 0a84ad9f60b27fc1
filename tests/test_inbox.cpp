// inbox, end to end against the scripted station.
#include "support/runtable.h"

namespace {

// A station reply that refuses the request. Rows pass it whole, where successful replies with data
// mostly go through ok().
const char kFailed[] = R"({"ok":false,"error":"no such message"})";
const QByteArray kNoSuch = "Error: no such message\n";

}   // namespace

// Each row pairs a command line and a scripted reply with the request frame the station must
// receive and the output expected back.
class InboxTest : public QObject {
    Q_OBJECT
private slots:
    void runs_data();
    // Qt Test calls this once for each row that runs_data() adds, so a new case needs only a row.
    void runs() { verifyRun(); }
};

void InboxTest::runs_data()
{
    // The columns must exist before the first row is added.
    addRunColumns();
    const QString get = requestFrame("inbox.get");

    // The listing. Widths count bytes of UTF-8; "(unread)" unless "read"
    // is JSON true.
    addRun(
        "listing", {"inbox"},
        ok(R"({"messages":[)"
           R"({"id":"7","utc_iso":"2024-05-01T12:00:00Z","from":"W4ABC","body":"HELLO","read":false},)"
           R"({"id":"12","utc_iso":"12:30","from":"W5XYZ","body":"SEE YOU","read":true},)"
           R"("not an object", {}]})"),
        get,
        "4 message(s):\n"
        "  [7] 2024-05-01T12:00:00Z  FROM W4ABC       HELLO  (unread)\n"
        "  [12] 12:30     FROM W5XYZ       SEE YOU\n"
        "  []           FROM               (unread)\n"
        "  []           FROM               (unread)\n");
    // Ä is two bytes, so DLÄ fills four of the ten columns and gets six spaces of padding, not
    // seven. Members that are not strings print as empty, and neither 1 nor "true" counts as read.
    addRun("members mistyped", {"inbox"},
           ok(R"({"messages":[{"id":7,"utc_iso":1,"from":"DLÄ","body":["x"],"read":1},)"
              R"({"id":"3","from":"","body":"","read":"true"}]})"),
           get,
           "2 message(s):\n"
           "  []           FROM DLÄ          (unread)\n"
           "  [3]           FROM               (unread)\n");
    addRun("empty inbox", {"inbox"}, ok(R"({"messages":[]})"), get, "0 message(s):\n");
    addRun("messages not an array", {"inbox"}, ok(R"({"messages":{"id":"1"}})"), get,
           "0 message(s):\n");
    addRun("list failed", {"inbox"}, kFailed, get, {}, kNoSuch, 1);

    // send and store: TO upper-cased (Unicode rules), BODY as typed.
    const QString send = requestFrame("inbox.send", R"({"body":"hello there","to":"W4ABC/P"})");
    // The word after BODY is ignored and does not reach the request.
    addRun("send", {"inbox", "send", "w4abc/p", "hello there", "extra"},
           R"({"ok":true,"data":{"id":"9"}})", send, "OK\n");
    addRun("send failed", {"inbox", "send", "w4abc/p", "hello there"}, kFailed, send, {}, kNoSuch,
           1);
    // An empty BODY is still a given argument, so it is sent; only a missing one is refused.
    addRun("send empty body", {"inbox", "send", "K1AB", ""}, kOk,
           requestFrame("inbox.send", R"({"body":"","to":"K1AB"})"), "OK\n");
    // Upper-casing turns ß into SS, so straße is sent as STRASSE, while the body keeps its ß and
    // has its quotes escaped.
    const QString store =
        requestFrame("inbox.store", "{\"body\":\"gr\u00fc\u00dfe \\\"q\\\"\",\"to\":\"STRASSE\"}");
    addRun("stored", {"inbox", "store", "stra\u00dfe", "gr\u00fc\u00dfe \"q\""},
           ok(R"({"id":"m-17"})"), store, "Stored message ID: m-17\n");
    // The store still succeeds; an id that is not a string just prints as nothing.
    addRun("stored, id a number", {"inbox", "store", "stra\u00dfe", "gr\u00fc\u00dfe \"q\""},
           ok(R"({"id":17})"), store, "Stored message ID: \n");
    addRun("store failed", {"inbox", "store", "stra\u00dfe", "gr\u00fc\u00dfe \"q\""}, kFailed,
           store, {}, kNoSuch, 1);

    // delete and markread: the id read whole, what does not convert is 0.
    addRun("delete", {"inbox", "delete", "42", "43"}, kOk,
           requestFrame("inbox.delete", R"({"id":42})"), "OK\n");
    addRun("markread", {"inbox", "markread", "+12"}, kOk,
           requestFrame("inbox.mark_read", R"({"id":12})"), "OK\n");
    // 2147483648 is one more than a signed 32-bit int holds, so the request goes out with id 0.
    addRun("markread out of range, failed", {"inbox", "markread", "2147483648"}, kFailed,
           requestFrame("inbox.mark_read", R"({"id":0})"), {}, kNoSuch, 1);
    // Only JSON true means success: the string "true" fails the run, and the numeric error leaves
    // the message empty.
    addRun("error not a string", {"inbox", "delete", "1"}, R"({"ok":"true","error":5})",
           requestFrame("inbox.delete", R"({"id":1})"), {}, "Error: \n", 1);

    // Refused before connecting.
    addRejected("send without body", {"inbox", "send", "W4ABC"}, "send requires TO and BODY\n");
    addRejected("store alone", {"inbox", "store"}, "store requires TO and BODY\n");
    addRejected("markread without id", {"inbox", "markread"}, "markread requires ID\n");
    addRejected("delete without id", {"inbox", "delete"}, "delete requires ID\n");
    addRejected("list is no subcommand", {"inbox", "list"}, "inbox: unknown subcommand 'list'\n");
    addRejected("case matters", {"inbox", "Send", "X", "Y"}, "inbox: unknown subcommand 'Send'\n");
    // An empty word is taken as a subcommand, not as the bare inbox that lists.
    addRejected("empty word", {"inbox", ""}, "inbox: unknown subcommand ''\n");
}

QTEST_GUILESS_MAIN(InboxTest)
#include "test_inbox.moc"
