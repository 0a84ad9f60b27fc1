// bands and solar, end to end against the scripted station.

#include "support/familycases.h"

namespace {
QByteArray ok(const QByteArray &data)
{
    return R"({"type":"reply","ok":true,"data":)" + data + "}";
}
const QByteArray kFailed = R"({"type":"reply","ok":false,"error":"read-only"})";
} // namespace

class BandsTest : public QObject {
    Q_OBJECT
private slots:
    void requests_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("data");
        const QString set = "bands.set";
        QTest::newRow("list") << QStringList{"bands"} << "bands.get" << QByteArray();
        QTest::newRow("reset") << QStringList{"bands", "reset", "extra"} << set
                               << QByteArray(R"({"bands":[]})");
        QTest::newRow("set, default TX")
            << QStringList{"bands", "set", "20m", "14078"} << set
            << QByteArray(R"({"bands":[{"freqKhz":14078,"name":"20m","txFreqHz":1500}]})");
        QTest::newRow("set, all given")
            << QStringList{"bands", "set", "40M", "7078.5", "1200", "ignored"} << set
            << QByteArray(R"({"bands":[{"freqKhz":7078.5,"name":"40M","txFreqHz":1200}]})");
        QTest::newRow("set, empty TX word")
            << QStringList{"bands", "set", "Ünter Band", " 1.4078e4 ", ""} << set
            << QByteArray(R"({"bands":[{"freqKhz":14078,"name":"Ünter Band","txFreqHz":1500}]})");
        QTest::newRow("set, not numbers")
            << QStringList{"bands", "set", "20m", "14,078", "1500Hz"} << set
            << QByteArray(R"({"bands":[{"freqKhz":0,"name":"20m","txFreqHz":0}]})");
        // JSON cannot carry these; they would reach the station as null.
        QTest::newRow("set, not finite")
            << QStringList{"bands", "set", "20m", "inf", "1e999"} << set
            << QByteArray(R"({"bands":[{"freqKhz":0,"name":"20m","txFreqHz":0}]})");
        QTest::newRow("set, nan") << QStringList{"bands", "set", "20m", "-5", "nan"} << set
                                  << QByteArray(R"({"bands":[{"freqKhz":-5,"name":"20m","txFreqHz":0}]})");
        QTest::newRow("solar ignores words") << QStringList{"solar", "now"} << "solar.get" << QByteArray();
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
        const QStringList bands{"bands"};
        QTest::newRow("band list")
            << bands
            << ok(R"({"bands":[{"name":"20m","freqKhz":14078,"txFreqHz":1500},)"
                  R"({"name":"Ä-band","freqKhz":7078.4567,"txFreqHz":999.5},)"
                  R"({"name":"a-very-long-name","freqKhz":1234567.5,"txFreqHz":-20}]})")
            << QByteArray("3 band(s):\n"
                          "  20m            14078.000 kHz  TX +1500 Hz\n"
                          "  Ä-band         7078.457 kHz  TX +1000 Hz\n"
                          "  a-very-long-name  1234567.500 kHz  TX +-20 Hz\n")
            << QByteArray();
        QTest::newRow("entries missing or mistyped")
            << bands << ok(R"({"bands":[{}, 3, {"name":20,"freqKhz":"14078","txFreqHz":null}]})")
            << QByteArray("3 band(s):\n"
                          "                     0.000 kHz  TX +0 Hz\n"
                          "                     0.000 kHz  TX +0 Hz\n"
                          "                     0.000 kHz  TX +0 Hz\n")
            << QByteArray();
        QTest::newRow("no bands") << bands << ok(R"({"bands":"20m"})") << QByteArray("0 band(s):\n")
                                  << QByteArray();
        QTest::newRow("list failed") << bands << kFailed << QByteArray()
                                     << QByteArray("Error: read-only\n");
        QTest::newRow("set ok") << QStringList{"bands", "set", "20m", "abc"} << ok("{}")
                                << QByteArray("OK\n") << QByteArray();
        QTest::newRow("set failed") << QStringList{"bands", "set", "20m", "1"} << kFailed
                                    << QByteArray() << QByteArray("Error: read-only\n");
        QTest::newRow("reset ok") << QStringList{"bands", "reset"} << ok("{}") << QByteArray("OK\n")
                                  << QByteArray();
        QTest::newRow("reset failed") << QStringList{"bands", "reset"} << kFailed << QByteArray()
                                      << QByteArray("Error: read-only\n");

        const QStringList solar{"solar"};
        QTest::newRow("solar full")
            << solar
            << ok(R"({"sfi":152,"a_index":8,"k_index":3,"r_scale":1,)"
                  R"("band_conditions":"Good – 20m open","updated_utc":"2024-05-01 12:00Z"})")
            << QByteArray("SFI  : 152\nA    : 8\nK    : 3\nR    : R1\n"
                          "Band : Good – 20m open\nUTC  : 2024-05-01 12:00Z\n")
            << QByteArray();
        QTest::newRow("solar mistyped")
            << solar
            << ok(R"({"sfi":152.5,"a_index":"8","k_index":-1,"r_scale":3e9,)"
                  R"("band_conditions":{"20m":"good"},"updated_utc":7})")
            << QByteArray("SFI  : 0\nA    : 0\nK    : -1\nR    : R0\nBand : \nUTC  : \n")
            << QByteArray();
        QTest::newRow("solar empty") << solar << QByteArray(R"({"type":"reply","ok":true})")
                                     << QByteArray("SFI  : 0\nA    : 0\nK    : 0\nR    : R0\nBand : \nUTC  : \n")
                                     << QByteArray();
        QTest::newRow("solar failed") << solar << kFailed << QByteArray()
                                      << QByteArray("Error: read-only\n");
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
        const QByteArray needs("bands set requires NAME FREQ_KHZ\n");
        QTest::newRow("set alone") << QStringList{"bands", "set"} << needs;
        QTest::newRow("set without frequency") << QStringList{"bands", "set", "20m"} << needs;
        QTest::newRow("case matters") << QStringList{"bands", "Set", "20m", "14078"}
                                      << QByteArray("bands: unknown subcommand 'Set'\n");
        QTest::newRow("empty word") << QStringList{"bands", ""}
                                    << QByteArray("bands: unknown subcommand ''\n");
        QTest::newRow("option-like") << QStringList{"bands", "--list"}
                                     << QByteArray("bands: unknown subcommand '--list'\n");
    }
    void rejected()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        checkRejected(args, err);
    }
};

QTEST_GUILESS_MAIN(BandsTest)
#include "test_bands.moc"
