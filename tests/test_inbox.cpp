// inbox, end to end against the scripted station.

#include "support/familycases.h"

namespace {
QByteArray ok(const QByteArray &data)
{
    return R"({"type":"reply","ok":true,"data":)" + data + "}";
}
const QByteArray kFailed = R"({"type":"reply","ok":false,"error":"no such message"})";
} // namespace

class InboxTest : public QObject {
    Q_OBJECT
private slots:
    void requests_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("list") << QStringList{"inbox"} << "inbox.get" << QByteArray();
        QTest::newRow("send, TO upper-cased")
            << QStringList{"inbox", "send", "w4abc/p", "hello there", "extra"} << "inbox.send"
            << QByteArray(R"({"body":"hello there","to":"W4ABC/P"})");
        QTest::newRow("store, Unicode upper-casing")
            << QStringList{"inbox", "store", "straße", "grüße  \"quoted\""} << "inbox.store"
            // (a plain literal: moc misreads a raw string holding \")
            << QByteArray("{\"body\":\"grüße  \\\"quoted\\\"\",\"to\":\"STRASSE\"}");
        QTest::newRow("send, empty body") << QStringList{"inbox", "send", "K1AB", ""} << "inbox.send"
                                          << QByteArray(R"({"body":"","to":"K1AB"})");
        QTest::newRow("delete") << QStringList{"inbox", "delete", "42", "43"} << "inbox.delete"
                                << QByteArray(R"({"id":42})");
        QTest::newRow("delete, lenient forms") << QStringList{"inbox", "delete", " -7 "}
                                               << "inbox.delete" << QByteArray(R"({"id":-7})");
        QTest::newRow("delete, not a number") << QStringList{"inbox", "delete", "abc"}
                                              << "inbox.delete" << QByteArray(R"({"id":0})");
        QTest::newRow("delete, trailing text") << QStringList{"inbox", "delete", "42x"}
                                               << "inbox.delete" << QByteArray(R"({"id":0})");
        QTest::newRow("markread") << QStringList{"inbox", "markread", "+12"} << "inbox.mark_read"
                                  << QByteArray(R"({"id":12})");
        QTest::newRow("markread, out of range")
            << QStringList{"inbox", "markread", "2147483648"} << "inbox.mark_read"
            << QByteArray(R"({"id":0})");
    }
    void requests()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, method);
        QFETCH(QByteArray, data);
        checkRequest(args, method, data);
    }

    void rendering_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        const QStringList list{"inbox"};
        QTest::newRow("listing")
            << list
            << ok(R"({"messages":[)"
                  R"({"id":"7","utc_iso":"2024-05-01T12:00:00Z","from":"W4ABC","body":"HELLO","read":false},)"
                  R"({"id":"12","utc_iso":"12:30","from":"W5XYZ","body":"SEE YOU","read":true},)"
                  R"("not an object", {}]})")
            << QByteArray("4 message(s):\n"
                          "  [7] 2024-05-01T12:00:00Z  FROM W4ABC       HELLO  (unread)\n"
                          "  [12] 12:30     FROM W5XYZ       SEE YOU\n"
                          "  []           FROM               (unread)\n"
                          "  []           FROM               (unread)\n")
            << QByteArray();
        QTest::newRow("mistyped members, bytes padded")
            << list
            << ok(R"({"messages":[{"id":7,"utc_iso":1,"from":"DLÄ","body":["x"],"read":1},)"
                  R"({"id":"3","from":"","body":"","read":"true"}]})")
            << QByteArray("2 message(s):\n"
                          "  []           FROM DLÄ          (unread)\n"
                          "  [3]           FROM               (unread)\n")
            << QByteArray();
        QTest::newRow("empty inbox") << list << ok(R"({"messages":[]})")
                                     << QByteArray("0 message(s):\n") << QByteArray();
        QTest::newRow("messages not an array") << list << ok(R"({"messages":{"id":"1"}})")
                                               << QByteArray("0 message(s):\n") << QByteArray();
        QTest::newRow("list failed") << list << kFailed << QByteArray()
                                     << QByteArray("Error: no such message\n");

        const QStringList store{"inbox", "store", "W4ABC", "HI"};
        QTest::newRow("stored") << store << ok(R"({"id":"m-17"})")
                                << QByteArray("Stored message ID: m-17\n") << QByteArray();
        QTest::newRow("stored, id a number") << store << ok(R"({"id":17})")
                                             << QByteArray("Stored message ID: \n") << QByteArray();
        QTest::newRow("store failed") << store << kFailed << QByteArray()
                                      << QByteArray("Error: no such message\n");
        QTest::newRow("send ok") << QStringList{"inbox", "send", "W4ABC", "HI"} << ok(R"({"id":"9"})")
                                 << QByteArray("OK\n") << QByteArray();
        QTest::newRow("delete ok") << QStringList{"inbox", "delete", "9"} << ok("{}")
                                   << QByteArray("OK\n") << QByteArray();
        QTest::newRow("markread failed") << QStringList{"inbox", "markread", "9"} << kFailed
                                         << QByteArray() << QByteArray("Error: no such message\n");
        QTest::newRow("error not a string")
            << QStringList{"inbox", "send", "W4ABC", "HI"}
            << QByteArray(R"({"type":"reply","ok":"true","error":5})") << QByteArray()
            << QByteArray("Error: \n");
    }
    void rendering()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        checkRendering(args, reply, out, err);
    }

    void rejected_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("send without body") << QStringList{"inbox", "send", "W4ABC"}
                                           << QByteArray("send requires TO and BODY\n");
        QTest::newRow("store alone") << QStringList{"inbox", "store"}
                                     << QByteArray("store requires TO and BODY\n");
        QTest::newRow("markread without id") << QStringList{"inbox", "markread"}
                                             << QByteArray("markread requires ID\n");
        QTest::newRow("delete without id") << QStringList{"inbox", "delete"}
                                           << QByteArray("delete requires ID\n");
        QTest::newRow("list is no subcommand") << QStringList{"inbox", "list"}
                                               << QByteArray("inbox: unknown subcommand 'list'\n");
        QTest::newRow("case matters") << QStringList{"inbox", "Send", "X", "Y"}
                                      << QByteArray("inbox: unknown subcommand 'Send'\n");
        QTest::newRow("empty word") << QStringList{"inbox", ""}
                                    << QByteArray("inbox: unknown subcommand ''\n");
    }
    void rejected()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        checkRejected(args, err);
    }
};

QTEST_GUILESS_MAIN(InboxTest)
#include "test_inbox.moc"
