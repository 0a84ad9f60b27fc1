// qso (the QSO log page) and qso adif (the export), end to end against the
// scripted station; the export's terminal escaping through the renderer.

#include "commands/families.h"
#include "support/familycases.h"

namespace {
QByteArray qsos(const QByteArray &entries)
{
    return R"({"type":"reply","ok":true,"data":{"qsos":)" + entries + "}}";
}
const QByteArray kFailed = R"({"type":"reply","ok":false,"error":"no log"})";
} // namespace

class QsoTest : public QObject {
    Q_OBJECT
private slots:
    void requests_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("data");
        const QString get = "qso.log.get";
        QTest::newRow("defaults") << QStringList{"qso"} << get
                                  << QByteArray(R"({"limit":50,"offset":0})");
        QTest::newRow("both forms") << QStringList{"qso", "--limit", "20", "--offset=40"} << get
                                    << QByteArray(R"({"limit":20,"offset":40})");
        QTest::newRow("last wins") << QStringList{"qso", "--limit", "5", "--limit=7"} << get
                                   << QByteArray(R"({"limit":7,"offset":0})");
        QTest::newRow("negative, leading number")
            << QStringList{"qso", "--offset", "-10", "--limit", "0x9"} << get
            << QByteArray(R"({"limit":0,"offset":-10})");
        QTest::newRow("adif") << QStringList{"qso", "adif"} << "qso.log.adif" << QByteArray();
        QTest::newRow("adif ignores the rest")
            << QStringList{"qso", "adif", "--limit", "5", "junk"} << "qso.log.adif" << QByteArray();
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
        const QStringList list{"qso"};
        QTest::newRow("full entries")
            << list
            << qsos(R"([{"time":"2024-05-01 12:00","callsign":"W4ABC","grid":"EM73","snr_db":-12,)"
                    R"("notes":"first contact","band":"20m"},)"
                    R"({"time":"13:00","callsign":"DL1ÄB","grid":"JO62QM7","snr_db":7,"notes":"ü"}])")
            << QByteArray("2 QSO(s):\n"
                          "  [2024-05-01 12:00] W4ABC       EM73    SNR-12  first contact\n"
                          "  [13:00] DL1ÄB      JO62QM7  SNR+7  ü\n")
            << QByteArray();
        QTest::newRow("members missing or mistyped")
            << list << qsos(R"([{"callsign":"K1AB"},{"time":5,"callsign":[],"grid":1,"snr_db":7.5,)"
                            R"("notes":null},"x"])")
            << QByteArray("3 QSO(s):\n"
                          "  [] K1AB                SNR+0  \n"
                          "  []                     SNR+0  \n"
                          "  []                     SNR+0  \n")
            << QByteArray();
        QTest::newRow("empty log") << list << qsos("[]") << QByteArray("0 QSO(s):\n") << QByteArray();
        QTest::newRow("qsos not an array") << list << qsos(R"({"a":1})") << QByteArray("0 QSO(s):\n")
                                           << QByteArray();
        QTest::newRow("list failed") << list << kFailed << QByteArray() << QByteArray("Error: no log\n");

        const QStringList adif{"qso", "adif"};
        QTest::newRow("adif as received")
            << adif
            << QByteArray(R"({"type":"reply","ok":true,"data":{"adif":"<EOH>\r\n<CALL:5>W4ABC <EOR>"}})")
            << QByteArray("<EOH>\r\n<CALL:5>W4ABC <EOR>") << QByteArray();
        // A JSON string may hold U+0000; "%s" would silently cut the export there.
        QTest::newRow("adif keeps NUL")
            << adif
            << QByteArray(R"({"type":"reply","ok":true,"data":{"adif":"<A:1>x\u0000<B:1>ä\n"}})")
            << QByteArray("<A:1>x\0<B:1>ä\n", 15) << QByteArray();
        QTest::newRow("adif missing") << adif << QByteArray(R"({"type":"reply","ok":true,"data":{}})")
                                      << QByteArray() << QByteArray();
        QTest::newRow("adif not a string")
            << adif << QByteArray(R"({"type":"reply","ok":true,"data":{"adif":12}})") << QByteArray()
            << QByteArray();
        QTest::newRow("adif failed") << adif << kFailed << QByteArray() << QByteArray("Error: no log\n");
    }
    void rendering()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        checkRendering(args, reply, out, err);
    }

    void largeAdif()
    {
        QByteArray text;
        for (int i = 0; text.size() < 8 * 1024 * 1024; ++i)
            text += "<CALL:6>W" + QByteArray::number(100000 + i).right(5) + " <QSO_DATE:8>20240501 <EOR>\n";
        ScriptedStation st;
        st.replyWith(QJsonObject{{"adif", QString::fromLatin1(text)}});
        const RunResult r = runTool({"qso", "adif"}, &st);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.size(), text.size());
        QVERIFY(r.out == text);
    }

    // On a terminal the export's control characters are escaped like every
    // server text, but its line breaks stay line breaks.
    void adifOnTerminal()
    {
        Args args;
        args.subcommand = QStringLiteral("adif");
        // (a plain literal: moc misreads some raw strings holding escapes)
        const QJsonObject obj = jsonObject(
            "{\"ok\":true,\"data\":{\"adif\":\"<EOH>\\r\\n<CALL:5>\\u001b[2J<EOR>\\n\\u0000\\r\"}}");
        Out out(true, true);
        kQso.render(args, Reply{obj, true, obj.value("data").toObject()}, out);
        QCOMPARE(out.stdoutText, QByteArray("<EOH>\r\n<CALL:5>\\x1b[2J<EOR>\n\\x00\\x0d"));
    }

    void rejected_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("limit without value") << QStringList{"qso", "--limit"}
                                             << QByteArray("qso: unknown option: --limit\n");
        QTest::newRow("adif not first") << QStringList{"qso", "--limit", "5", "adif"}
                                        << QByteArray("qso: unknown option: adif\n");
        QTest::newRow("case matters") << QStringList{"qso", "ADIF"}
                                      << QByteArray("qso: unknown option: ADIF\n");
        QTest::newRow("messages words are not qso words")
            << QStringList{"qso", "clear"} << QByteArray("qso: unknown option: clear\n");
        QTest::newRow("empty value") << QStringList{"qso", "--limit="}
                                     << QByteArray("qso: --limit: not a number: ''\n");
        QTest::newRow("not a number") << QStringList{"qso", "--offset", "ten"}
                                      << QByteArray("qso: --offset: not a number: 'ten'\n");
        QTest::newRow("out of range") << QStringList{"qso", "--limit", "-2147483649"}
                                      << QByteArray("qso: --limit: number out of range: '-2147483649'\n");
    }
    void rejected()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        checkRejected(args, err);
    }
};

QTEST_GUILESS_MAIN(QsoTest)
#include "test_qso.moc"
