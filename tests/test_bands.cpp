// bands and solar, end to end against the scripted station.
#include "support/runtable.h"

namespace {

const char kFailed[] = R"({"ok":false,"error":"read-only"})";
const QByteArray kReadOnly = "Error: read-only\n";

QString set(const char *data) { return requestFrame("bands.set", data); }

} // namespace

class BandsTest : public QObject {
    Q_OBJECT
private slots:
    void bands_data();
    void bands() { verifyRun(); }
    void solar_data();
    void solar() { verifyRun(); }
};

void BandsTest::bands_data()
{
    addRunColumns();
    const QString get = requestFrame("bands.get");

    // The list. The name is padded to 12 bytes of UTF-8 and never cut.
    addRun("list", {"bands"},
           ok(R"({"bands":[{"name":"20m","freqKhz":14078,"txFreqHz":1500},)"
              R"({"name":"Ä-band","freqKhz":7078.4567,"txFreqHz":999.5},)"
              R"({"name":"a-very-long-name","freqKhz":1234567.5,"txFreqHz":-20}]})"),
           get,
           "3 band(s):\n"
           "  20m            14078.000 kHz  TX +1500 Hz\n"
           "  Ä-band         7078.457 kHz  TX +1000 Hz\n"
           "  a-very-long-name  1234567.500 kHz  TX +-20 Hz\n");
    addRun("entries missing or mistyped", {"bands"},
           ok(R"({"bands":[{}, 3, {"name":20,"freqKhz":"14078","txFreqHz":null}]})"), get,
           "3 band(s):\n"
           "                     0.000 kHz  TX +0 Hz\n"
           "                     0.000 kHz  TX +0 Hz\n"
           "                     0.000 kHz  TX +0 Hz\n");
    addRun("bands not an array", {"bands"}, ok(R"({"bands":"20m"})"), get, "0 band(s):\n");
    addRun("no data", {"bands"}, kOk, get, "0 band(s):\n");
    addRun("list failed", {"bands"}, kFailed, get, {}, kReadOnly, 1);

    // Reset is an empty list; later words are ignored.
    addRun("reset", {"bands", "reset", "extra"}, kOk, set(R"({"bands":[]})"), "OK\n");
    addRun("reset failed", {"bands", "reset"}, kFailed, set(R"({"bands":[]})"), {}, kReadOnly, 1);

    // Set: one entry; the numbers are read whole, what does not convert is 0.
    addRun("set, default TX", {"bands", "set", "20m", "14078"}, kOk,
           set(R"({"bands":[{"freqKhz":14078,"name":"20m","txFreqHz":1500}]})"), "OK\n");
    addRun("set, all given", {"bands", "set", "40M", "7078.5", "1200", "ignored"}, kOk,
           set(R"({"bands":[{"freqKhz":7078.5,"name":"40M","txFreqHz":1200}]})"), "OK\n");
    addRun("set, empty TX word", {"bands", "set", "Ünter Band", " 1.4078e4 ", ""}, kOk,
           set(R"({"bands":[{"freqKhz":14078,"name":"Ünter Band","txFreqHz":1500}]})"), "OK\n");
    // JSON has no such numbers: they would reach the station as null.
    addRun("set, not finite", {"bands", "set", "20m", "inf", "1e999"}, kOk,
           set(R"({"bands":[{"freqKhz":0,"name":"20m","txFreqHz":0}]})"), "OK\n");
    addRun("set, nan", {"bands", "set", "20m", "-5", "nan"}, kOk,
           set(R"({"bands":[{"freqKhz":-5,"name":"20m","txFreqHz":0}]})"), "OK\n");
    addRun("set failed", {"bands", "set", "20m", "abc"}, kFailed,
           set(R"({"bands":[{"freqKhz":0,"name":"20m","txFreqHz":1500}]})"), {}, kReadOnly, 1);

    // Refused before connecting.
    const QByteArray needs = "bands set requires NAME FREQ_KHZ\n";
    addRejected("set alone", {"bands", "set"}, needs);
    addRejected("set without frequency", {"bands", "set", "20m"}, needs);
    addRejected("case matters", {"bands", "Set", "20m", "14078"}, "bands: unknown subcommand 'Set'\n");
    addRejected("empty word", {"bands", ""}, "bands: unknown subcommand ''\n");
    addRejected("option-like", {"bands", "--list"}, "bands: unknown subcommand '--list'\n");
}

void BandsTest::solar_data()
{
    addRunColumns();
    const QString frame = requestFrame("solar.get");
    const QByteArray zeros = "SFI  : 0\nA    : 0\nK    : 0\nR    : R0\nBand : \nUTC  : \n";

    addRun("full", {"solar", "now"},
           ok(R"({"sfi":152,"a_index":8,"k_index":3,"r_scale":1,)"
              R"("band_conditions":"Good – 20m open","updated_utc":"2024-05-01 12:00Z"})"),
           frame,
           "SFI  : 152\nA    : 8\nK    : 3\nR    : R1\n"
           "Band : Good – 20m open\nUTC  : 2024-05-01 12:00Z\n");
    addRun("mistyped", {"solar"},
           ok(R"({"sfi":152.5,"a_index":"8","k_index":-1,"r_scale":3e9,)"
              R"("band_conditions":{"20m":"good"},"updated_utc":7})"),
           frame, "SFI  : 0\nA    : 0\nK    : -1\nR    : R0\nBand : \nUTC  : \n");
    addRun("no data", {"solar"}, kOk, frame, zeros);
    addRun("failed", {"solar"}, kFailed, frame, {}, kReadOnly, 1);
}

QTEST_GUILESS_MAIN(BandsTest)
#include "test_bands.moc"
