// qso (a page of the QSO log) and qso adif (the export), end to end
// against the scripted station; the export on a terminal through the
// renderer.
#include "commands/families.h"
#include "support/runtable.h"

namespace {

const char kFailed[] = R"({"ok":false,"error":"no log"})";
const QByteArray kNoLog = "Error: no log\n";

QString get(const char *data)
{
    return requestFrame("qso.log.get", data);
}
const char kDefaultPage[] = R"({"limit":50,"offset":0})";

QByteArray qsos(const char *entries)
{
    return ok(R"({"qsos":)" + QByteArray(entries) + "}");
}

QByteArray adif(const char *member)
{
    return ok(R"({"adif":)" + QByteArray(member) + "}");
}

}   // namespace

class QsoTest : public QObject {
    Q_OBJECT
private slots:
    void runs_data();
    void runs() { verifyRun(); }
    void largeAdif();
    void adifOnTerminal();
};

void QsoTest::runs_data()
{
    addRunColumns();
    const QByteArray none = "0 QSO(s):\n";

    // The page options, in both forms; the last one wins.
    addRun("defaults", {"qso"}, kOk, get(kDefaultPage), none);
    addRun("both forms", {"qso", "--limit", "20", "--offset=40"}, kOk,
           get(R"({"limit":20,"offset":40})"), none);
    addRun("last wins", {"qso", "--limit", "5", "--limit=7"}, kOk, get(R"({"limit":7,"offset":0})"),
           none);
    addRun("negative, leading number", {"qso", "--offset", "-10", "--limit", "0x9"}, kOk,
           get(R"({"limit":0,"offset":-10})"), none);

    // The page. Widths count bytes of UTF-8; longer texts are not cut.
    addRun("full entries", {"qso"},
           qsos(R"([{"time":"2024-05-01 12:00","callsign":"W4ABC","grid":"EM73","snr_db":-12,)"
                R"("notes":"first contact","band":"20m"},)"
                R"({"time":"13:00","callsign":"DL1ÄB","grid":"JO62QM7","snr_db":7,"notes":"ü"}])"),
           get(kDefaultPage),
           "2 QSO(s):\n"
           "  [2024-05-01 12:00] W4ABC       EM73    SNR-12  first contact\n"
           "  [13:00] DL1ÄB      JO62QM7  SNR+7  ü\n");
    addRun("members missing or mistyped", {"qso"},
           qsos(R"([{"callsign":"K1AB"},{"time":5,"callsign":[],"grid":1,"snr_db":7.5,)"
                R"("notes":null},"x"])"),
           get(kDefaultPage),
           "3 QSO(s):\n"
           "  [] K1AB                SNR+0  \n"
           "  []                     SNR+0  \n"
           "  []                     SNR+0  \n");
    addRun("empty log", {"qso"}, qsos("[]"), get(kDefaultPage), none);
    addRun("qsos not an array", {"qso"}, qsos(R"({"a":1})"), get(kDefaultPage), none);
    addRun("list failed", {"qso"}, kFailed, get(kDefaultPage), {}, kNoLog, 1);

    // The export: exactly as received, nothing added.
    const QString export_ = requestFrame("qso.log.adif");
    addRun("adif as received", {"qso", "adif"}, adif(R"("<EOH>\r\n<CALL:5>W4ABC <EOR>")"), export_,
           "<EOH>\r\n<CALL:5>W4ABC <EOR>");
    addRun("adif ignores later words", {"qso", "adif", "--limit", "5", "junk"},
           adif(R"("<EOR>\n")"), export_, "<EOR>\n");
    // A JSON string may hold U+0000; "%s" would silently cut the export there.
    addRun("adif keeps NUL", {"qso", "adif"}, adif(R"("<A:1>x\u0000<B:1>ä\n")"), export_,
           QByteArray("<A:1>x\0<B:1>ä\n", 15));
    addRun("adif missing", {"qso", "adif"}, kOk, export_, {});
    addRun("adif not a string", {"qso", "adif"}, adif("12"), export_, {});
    addRun("adif failed", {"qso", "adif"}, kFailed, export_, {}, kNoLog, 1);

    // Refused before connecting.
    addRejected("limit without value", {"qso", "--limit"}, "qso: unknown option: --limit\n");
    addRejected("adif not first", {"qso", "--limit", "5", "adif"}, "qso: unknown option: adif\n");
    addRejected("case matters", {"qso", "ADIF"}, "qso: unknown option: ADIF\n");
    addRejected("no clear here", {"qso", "clear"}, "qso: unknown option: clear\n");
    addRejected("empty value", {"qso", "--limit="}, "qso: --limit: not a number: ''\n");
    addRejected("not a number", {"qso", "--offset", "ten"}, "qso: --offset: not a number: 'ten'\n");
}

// A log export of several MiB arrives and leaves whole.
void QsoTest::largeAdif()
{
    QByteArray text;
    for (int i = 0; text.size() < 8 * 1024 * 1024; ++i)
        text += "<CALL:6>W" + QByteArray::number(100000 + i).right(5)
              + " <QSO_DATE:8>20240501 <EOR>\n";
    ScriptedStation st;
    st.replyWith(QJsonObject{{"adif", QString::fromLatin1(text)}});
    const RunResult r = runTool({"qso", "adif"}, &st);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out.size(), text.size());
    QVERIFY(r.out == text);
}

// On a terminal the export's control characters are escaped like every
// server text, but its line breaks (LF and CR LF) stay line breaks.
void QsoTest::adifOnTerminal()
{
    const QJsonObject data{
        {"adif", QStringLiteral("<EOH>\r\n<CALL:5>\x1b[2J<EOR>\n") + QChar(0) + '\r'}};
    QCOMPARE(renderedOnTerminal(kQso, "adif", data),
             QByteArray("<EOH>\r\n<CALL:5>\\x1b[2J<EOR>\n\\x00\\r"));
}

QTEST_GUILESS_MAIN(QsoTest)
#include "test_qso.moc"
