// messages and spectrum, end to end against the scripted station.

#include "support/familycases.h"

namespace {
// A page reply holding `elements` (JSON text of the "messages" array).
QByteArray page(const QByteArray &elements, const QByteArray &more = QByteArray())
{
    return R"({"type":"reply","ok":true,"data":{"messages":)" + elements + more + "}}";
}
QByteArray spectrum(const QByteArray &data)
{
    return R"({"type":"reply","ok":true,"data":)" + data + "}";
}
const QByteArray kFailed = R"({"type":"reply","ok":false,"error":"log busy"})";
} // namespace

class MessagesTest : public QObject {
    Q_OBJECT
private slots:
    void requests_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("data");
        const QString get = "messages.get";
        QTest::newRow("defaults") << QStringList{"messages"} << get
                                  << QByteArray(R"({"limit":50,"offset":0})");
        QTest::newRow("both forms") << QStringList{"messages", "--limit=20", "--offset", "40"}
                                    << get << QByteArray(R"({"limit":20,"offset":40})");
        QTest::newRow("last wins") << QStringList{"messages", "--limit", "5", "--limit", "7"}
                                   << get << QByteArray(R"({"limit":7,"offset":0})");
        QTest::newRow("negative and zero")
            << QStringList{"messages", "--limit", "-3", "--offset=0"} << get
            << QByteArray(R"({"limit":-3,"offset":0})");
        QTest::newRow("leading number") << QStringList{"messages", "--limit", " +20abc"} << get
                                        << QByteArray(R"({"limit":20,"offset":0})");
        QTest::newRow("int range") << QStringList{"messages", "--offset", "2147483647", "--limit",
                                                  "-2147483648"}
                                   << get
                                   << QByteArray(R"({"limit":-2147483648,"offset":2147483647})");
        QTest::newRow("clear after options")
            << QStringList{"messages", "--limit", "5", "clear"} << "messages.clear" << QByteArray();
        QTest::newRow("clear before options")
            << QStringList{"messages", "clear", "--limit", "5"} << "messages.clear" << QByteArray();
        QTest::newRow("spectrum ignores words")
            << QStringList{"spectrum", "foo", "--bar"} << "spectrum.get" << QByteArray();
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
        const QStringList msgs{"messages"};
        QTest::newRow("full page")
            << msgs
            << page(R"([{"time":"12:00:05","freq_hz":1523.6,"snr_db":-12,"from":"W5XYZ",)"
                    R"("to":"W4ABC","body":"HELLO","raw":"W5XYZ: W4ABC HELLO"},)"
                    R"({"time":"12:01:00","freq_hz":900,"snr_db":7,"from":"DL1ÄB","to":"",)"
                    R"("raw":"grüße"}])",
                    R"(,"count":120)")
            << QByteArray("Showing 2 of 120 messages:\n"
                          "  [12:00:05] +1524Hz  SNR-12  W5XYZ \u2192 W4ABC  HELLO\n"
                          "  [12:01:00] +900Hz  SNR+7  DL1ÄB  grüße\n")
            << QByteArray();
        QTest::newRow("count defaults to elements")
            << msgs << page(R"([{"from":"A"},{"from":"B"}])")
            << QByteArray("Showing 2 of 2 messages:\n  [] +0Hz  SNR+0  A  \n  [] +0Hz  SNR+0  B  \n")
            << QByteArray();
        QTest::newRow("members missing or not objects")
            << msgs << page(R"([{}, 5, null])")
            << QByteArray("Showing 3 of 3 messages:\n"
                          "  [] +0Hz  SNR+0  ?  \n  [] +0Hz  SNR+0  ?  \n  [] +0Hz  SNR+0  ?  \n")
            << QByteArray();
        QTest::newRow("members mistyped")
            << msgs
            << page(R"([{"time":7,"freq_hz":"100","snr_db":3.5,"from":5,"to":1,"body":2,"raw":"R"},)"
                    R"({"body":"","raw":"never shown","snr_db":0,"to":"K1AB","from":""}])",
                    R"(,"count":"9")")
            << QByteArray("Showing 2 of 2 messages:\n"
                          "  [] +0Hz  SNR+0  ?  R\n"
                          "  [] +0Hz  SNR+0   \u2192 K1AB  \n")
            << QByteArray();
        QTest::newRow("count not whole") << msgs << page("[]", R"(,"count":3.5)")
                                         << QByteArray("Showing 0 of 0 messages:\n") << QByteArray();
        QTest::newRow("count without page") << msgs << page("{}", R"(,"count":7)")
                                            << QByteArray("Showing 0 of 7 messages:\n") << QByteArray();
        QTest::newRow("no data") << msgs << QByteArray(R"({"type":"reply","ok":true})")
                                 << QByteArray("Showing 0 of 0 messages:\n") << QByteArray();
        QTest::newRow("page failed") << msgs << kFailed << QByteArray()
                                     << QByteArray("Error: log busy\n");
        QTest::newRow("clear ok") << QStringList{"messages", "clear"} << page("[]") << QByteArray("OK\n")
                                  << QByteArray();
        QTest::newRow("clear failed") << QStringList{"messages", "clear"} << kFailed << QByteArray()
                                      << QByteArray("Error: log busy\n");

        const QStringList spec{"spectrum"};
        QTest::newRow("peak tie keeps lower bin")
            << spec << spectrum(R"({"bins":[1,5,5,2],"hz_per_bin":2.9296875})")
            << QByteArray("4 bins, 2.930 Hz/bin\nPeak: 5.0 dB at 2.9 Hz (bin 1)\n") << QByteArray();
        QTest::newRow("peak below zero")
            << spec << spectrum(R"({"bins":[-90.5,-70,-61.5,-61.5],"hz_per_bin":5})")
            << QByteArray("4 bins, 5.000 Hz/bin\nPeak: -61.5 dB at 10.0 Hz (bin 2)\n") << QByteArray();
        QTest::newRow("bins mistyped")
            << spec << spectrum(R"({"bins":["9",-3,null,{}],"hz_per_bin":"2"})")
            << QByteArray("4 bins, 0.000 Hz/bin\nPeak: 0.0 dB at 0.0 Hz (bin 0)\n") << QByteArray();
        QTest::newRow("no bins") << spec << spectrum(R"({"bins":[],"hz_per_bin":2.5})")
                                 << QByteArray("0 bins, 2.500 Hz/bin\n") << QByteArray();
        QTest::newRow("bins missing") << spec << spectrum(R"({"bins":7})")
                                      << QByteArray("0 bins, 0.000 Hz/bin\n") << QByteArray();
        QTest::newRow("spectrum failed") << spec << kFailed << QByteArray()
                                         << QByteArray("Error: log busy\n");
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
        QTest::newRow("unknown word") << QStringList{"messages", "foo"}
                                      << QByteArray("messages: unknown option: foo\n");
        QTest::newRow("case matters") << QStringList{"messages", "Clear"}
                                      << QByteArray("messages: unknown option: Clear\n");
        QTest::newRow("offset without value") << QStringList{"messages", "--offset"}
                                              << QByteArray("messages: unknown option: --offset\n");
        QTest::newRow("limit last") << QStringList{"messages", "clear", "--limit", "5", "--limit"}
                                    << QByteArray("messages: unknown option: --limit\n");
        QTest::newRow("glued without =") << QStringList{"messages", "--limit5"}
                                         << QByteArray("messages: unknown option: --limit5\n");
        QTest::newRow("not a number") << QStringList{"messages", "--limit", "abc"}
                                      << QByteArray("messages: --limit: not a number: 'abc'\n");
        QTest::newRow("empty value") << QStringList{"messages", "--offset="}
                                     << QByteArray("messages: --offset: not a number: ''\n");
        QTest::newRow("out of range")
            << QStringList{"messages", "clear", "--offset", "2147483648"}
            << QByteArray("messages: --offset: number out of range: '2147483648'\n");
    }
    void rejected()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        checkRejected(args, err);
    }
};

QTEST_GUILESS_MAIN(MessagesTest)
#include "test_messages.moc"
