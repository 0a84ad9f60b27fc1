// The heard table without a socket: decoded messages in, rows, JSON rows,
// the tab-separated table and the terminal screen out.
//
// Distances and bearings were computed apart from the code, with python3
// (3-D unit vectors: 6371 km * atan2(|a x b|, a . b), and the bearing in the
// tangent plane at the own square), then rounded to a tenth:
//   FN42 -> JO65 5904.432 km 44.782 deg    FN42 -> JN58td 6171.699 km 53.408 deg
//   FN42 -> DM79 2853.420 km 274.873 deg   FN42 -> FN42ab 92.640 km 238.647 deg
//   DM79 -> JO65 7938.878 km 31.849 deg

#include "events/heard_table.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// The literals need a zone such as the closing Z: Qt::ISODate reads a text without one as local
// time, and the expected values would then depend on the machine's time zone.
qint64 utcMs(const char *iso)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    Q_ASSERT(t.isValid());
    return t.toMSecsSinceEpoch();
}

// A fixed arrival time, so that a message without a usable time of its own gives the same row on
// every run: 2026-12-21T12:00:00Z as first and last.
const qint64 kNow = utcMs("2026-12-21T12:00:00Z");

// Messages written as a JSON array, fed in order; each "at" member (not one
// the server sends) is the time it arrives, else kNow; one with "log" N is
// an entry of the message log as read for the N-th time.
void feed(heard::Table &table, const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // A failed check here leaves only feed(), not the test that called it. The test is marked as
    // failed but runs on, with nothing fed to its table.
    QVERIFY2(doc.isArray(), json.constData());
    // How many readings of the log have been begun. The "log" numbers have to rise through the
    // array, because an entry with a lower number joins the reading that is already open.
    int readings = 0;
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject msg = v.toObject();
        const QString at = msg.value(QLatin1String("at")).toString();
        const qint64 now = at.isEmpty() ? kNow : utcMs(at.toLatin1().constData());
        const int log = msg.value(QLatin1String("log")).toInt();
        // Entries numbered 1, 1, 2 begin a reading before the first and before the third. The
        // second belongs to the open reading, since 1 > 1 is false.
        while (log > readings) {
            table.beginLogReading();
            ++readings;
        }
        // The whole object goes in, "at" and "log" included. The result is not looked at, so a
        // message the table refuses shows only as a missing row or a lower count.
        if (log > 0)
            table.addLogged(msg, now);
        else
            table.add(msg, now);
    }
}

// One line of JSON for each row, in the order of the key. A table without rows gives an empty
// text, which is what the case with no usable sender expects.
QByteArray rowsText(const heard::Table &table, heard::SortKey key)
{
    QByteArray out;
    for (const heard::Row *row : table.sorted(key))
        out += heard::rowJson(*row) + '\n';
    return out;
}

}   // namespace

// Lets a SortKey travel in a QVariant, which is how test columns are stored and fetched. It has to
// stand outside any namespace and before the first addColumn with this type.
Q_DECLARE_METATYPE(heard::SortKey)

class HeardTableTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order they are declared. One ending in _data is not a test of
    // its own but fills the table for the slot of the same name. Each test builds its own
    // heard::Table, so none depends on what another one left.
    void rows_data();
    void rows();
    void jsonAsTheWriterWritesIt_data();
    void jsonAsTheWriterWritesIt();
    void order_data();
    void order();
    void heardAt_data();
    void heardAt();
    void bound();
    void recentWindow();
    void boundInBytes();
    void ownGridLater();
    void tsv();
    void screen_data();
    void screen();
};

// In the expected JSON the members stand in alphabetical order. An unknown grid, km or bearing is
// null, while a missing SNR or offset is 0. Distances and bearings are the figures at the top of
// the file, rounded to a tenth.
void HeardTableTest::rows_data()
{
    QTest::addColumn<QString>("own");
    QTest::addColumn<QByteArray>("messages");
    QTest::addColumn<QByteArray>("rows");   // by last heard
    // The second message has no grid member and its last word, 73, is no locator, so JO65 stays.
    // SNR and offset follow to -12 and 1530.5, while the best SNR remains 5, the higher of 5 and
    // -12.
    QTest::newRow("grid member, then a weaker message: best stays, last follows")
        << "FN42"
        << QByteArray(
               R"([{"from":"DL1ABC","grid":"JO65","snr_db":5,"freq_hz":1520,"utc_iso":"2026-12-21T11:00:00Z","body":"HELLO"},
                         {"from":"DL1ABC","snr_db":-12,"freq_hz":1530.5,"utc_iso":"2026-12-21T11:05:30Z","body":"TNX 73"}])")
        << QByteArray(
               R"({"bearing":44.8,"best_snr":5,"call":"DL1ABC","count":2,"first":"2026-12-21T11:00:00Z","grid":"JO65","km":5904.4,"last":"2026-12-21T11:05:30Z","offset_hz":1530.5,"snr":-12})"
               "\n");
    // The distance shows which locator was used: 2853.4 km is DM79, where JO65 would have given
    // 5904.4.
    QTest::newRow("grid member wins over the text's last word")
        << "FN42" << QByteArray(R"([{"from":"W5XYZ","grid":"DM79","body":"CQ DE W5XYZ JO65"}])")
        << QByteArray(
               R"({"bearing":274.9,"best_snr":0,"call":"W5XYZ","count":1,"first":"2026-12-21T12:00:00Z","grid":"DM79","km":2853.4,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    // ZZ99 has the shape of a locator, but its first two letters may only run from A to R. The own
    // locator is in small letters here and has to be accepted as well.
    QTest::newRow("a grid member that is no locator: the last word, normalized")
        << "fn42" << QByteArray(R"([{"from":"K1AB","grid":"ZZ99","body":"CQ CQ DE K1AB fn42AB"}])")
        << QByteArray(
               R"({"bearing":238.6,"best_snr":0,"call":"K1AB","count":1,"first":"2026-12-21T12:00:00Z","grid":"FN42ab","km":92.6,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    // The blanks at the end must not count as an empty last word, or JN58td would be missed.
    QTest::newRow("raw text when there is no body; trailing blanks")
        << "FN42" << QByteArray(R"([{"from":"K1AB","raw":"K1AB: @HB HEARTBEAT JN58td  "}])")
        << QByteArray(
               R"({"bearing":53.4,"best_snr":0,"call":"K1AB","count":1,"first":"2026-12-21T12:00:00Z","grid":"JN58td","km":6171.7,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    // What decides is whether the body member is there, not whether it holds text. So JO65 in raw
    // is ignored and the grid stays null.
    QTest::newRow("an empty body ends the text: raw is not read")
        << "FN42" << QByteArray(R"([{"from":"K1AB","body":"","raw":"K1AB: GRID JO65"}])")
        << QByteArray(
               R"({"bearing":null,"best_snr":0,"call":"K1AB","count":1,"first":"2026-12-21T12:00:00Z","grid":null,"km":null,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    // RR73 fits the pattern of a four-character locator but is a common sign-off, so it needs an
    // exception of its own. The first three messages have no SNR and read as 0, which is why the
    // best is 0 although the last is -5.
    QTest::newRow(
        "the last locator seen stays; RR73, a word before the end and a grid number are none")
        << "FN42"
        << QByteArray(R"([{"from":"G4XYZ","body":"GRID JO65","utc_iso":"2026-12-21T10:00:00Z"},
                         {"from":"G4XYZ","body":"RR73","utc_iso":"2026-12-21T10:01:00Z"},
                         {"from":"G4XYZ","body":"DM79 QSL","utc_iso":"2026-12-21T10:02:00Z"},
                         {"from":"G4XYZ","grid":42,"body":"SNR -5","utc_iso":"2026-12-21T10:03:00Z","snr_db":-5}])")
        << QByteArray(
               R"({"bearing":44.8,"best_snr":0,"call":"G4XYZ","count":4,"first":"2026-12-21T10:00:00Z","grid":"JO65","km":5904.4,"last":"2026-12-21T10:03:00Z","offset_hz":0,"snr":-5})"
               "\n");
    // Both messages arrive at kNow. With equal times the later arrival counts as the newer one, so
    // JO65 replaces FN42.
    QTest::newRow("a station that moves: the newer locator")
        << "DM79" << QByteArray(R"([{"from":"VE3A","grid":"FN42"},{"from":"VE3A","grid":"JO65"}])")
        << QByteArray(
               R"({"bearing":31.8,"best_snr":0,"call":"VE3A","count":2,"first":"2026-12-21T12:00:00Z","grid":"JO65","km":7938.9,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    // An own locator that is refused costs only km and bearing; the station's grid is still kept
    // and shown.
    QTest::newRow("no own locator: the grid without distance")
        << "ZZ00" << QByteArray(R"([{"from":"VE3A","grid":"FN42"}])")
        << QByteArray(
               R"({"bearing":null,"best_snr":0,"call":"VE3A","count":1,"first":"2026-12-21T12:00:00Z","grid":"FN42","km":null,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    // The direction to the same point is undefined, yet the row has to say 0 and not null, because
    // both locators are known. The comparison is made after fn42 has been normalized.
    QTest::newRow("same square as the own: 0 km")
        << "FN42" << QByteArray(R"([{"from":"N1X","grid":"fn42"}])")
        << QByteArray(
               R"({"bearing":0,"best_snr":0,"call":"N1X","count":1,"first":"2026-12-21T12:00:00Z","grid":"FN42","km":0,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    // A number as sender is not turned into the text "7". None of the four messages may leave a
    // row behind.
    QTest::newRow("no sender, a sender that is a number or empty: nothing")
        << "FN42"
        << QByteArray(
               R"([{"grid":"JO65"},{"from":7,"grid":"JO65"},{"from":"","grid":"JO65"},{"from":null}])")
        << QByteArray();
    // -7.5 is neither cut to -7 nor rounded to -8. It reads as 0, which becomes the last SNR and
    // also beats -20 as the best.
    QTest::newRow("an SNR that is no whole number reads as 0; first SNR is the best so far")
        << "FN42" << QByteArray(R"([{"from":"AB1C","snr_db":-20},{"from":"AB1C","snr_db":-7.5}])")
        << QByteArray(
               R"({"bearing":null,"best_snr":0,"call":"AB1C","count":2,"first":"2026-12-21T12:00:00Z","grid":null,"km":null,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    // 09:00 at +01:00 is 08:00 UTC, three hours before the first message. Only the first time and
    // the count change; SNR 3 and offset 900 belong to the newest message and stay.
    QTest::newRow("an older message widens first heard, keeps last heard, SNR and offset")
        << "FN42"
        << QByteArray(R"([{"from":"AB1C","utc_iso":"2026-12-21T11:00:00Z","snr_db":3,"freq_hz":900},
                         {"from":"AB1C","utc_iso":"2026-12-21T09:00:00+01:00","snr_db":-9,"freq_hz":1000}])")
        << QByteArray(
               R"({"bearing":null,"best_snr":3,"call":"AB1C","count":2,"first":"2026-12-21T08:00:00Z","grid":null,"km":null,"last":"2026-12-21T11:00:00Z","offset_hz":900,"snr":3})"
               "\n");
    // The message of 10:00 fills the empty grid with JO65. The one of 09:00 is older still and
    // finds a grid in place, so DM79 is not taken.
    QTest::newRow("an older message's locator only when there is none yet")
        << "FN42" << QByteArray(R"([{"from":"AB1C","utc_iso":"2026-12-21T11:00:00Z"},
                         {"from":"AB1C","utc_iso":"2026-12-21T10:00:00Z","grid":"JO65"},
                         {"from":"AB1C","utc_iso":"2026-12-21T09:00:00Z","grid":"DM79"}])")
        << QByteArray(
               R"({"bearing":44.8,"best_snr":0,"call":"AB1C","count":3,"first":"2026-12-21T09:00:00Z","grid":"JO65","km":5904.4,"last":"2026-12-21T11:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    // The entry of 10:00 is new and so is the last one, which differs from the live message by its
    // SNR. Only the entry equal to the live message in every member the table compares is left
    // out: 1 + 1 + 0 + 1 = 3.
    QTest::newRow("the log after live messages: the ones already heard are not counted again")
        << "FN42" << QByteArray(R"([{"from":"A","utc_iso":"2026-12-21T11:00:00Z","body":"HI"},
                         {"from":"A","utc_iso":"2026-12-21T10:00:00Z","body":"HI","log":1},
                         {"from":"A","utc_iso":"2026-12-21T11:00:00Z","body":"HI","log":1},
                         {"from":"A","utc_iso":"2026-12-21T11:00:00Z","body":"HI","snr_db":1,"log":1}])")
        << QByteArray(
               R"({"bearing":null,"best_snr":1,"call":"A","count":3,"first":"2026-12-21T10:00:00Z","grid":null,"km":null,"last":"2026-12-21T11:00:00Z","offset_hz":0,"snr":1})"
               "\n");
    // The first reading gives two messages and the live one makes three. The second reading knows
    // all of these, whichever way they came, and adds only 10:07, which makes four.
    QTest::newRow("the log read again: only what came since")
        << "FN42" << QByteArray(R"([{"from":"A","utc_iso":"2026-12-21T10:00:00Z","log":1},
                         {"from":"A","utc_iso":"2026-12-21T10:05:00Z","log":1},
                         {"from":"A","utc_iso":"2026-12-21T10:06:00Z"},
                         {"from":"A","utc_iso":"2026-12-21T10:00:00Z","log":2},
                         {"from":"A","utc_iso":"2026-12-21T10:05:00Z","log":2},
                         {"from":"A","utc_iso":"2026-12-21T10:06:00Z","log":2},
                         {"from":"A","utc_iso":"2026-12-21T10:07:00Z","log":2}])")
        << QByteArray(
               R"({"bearing":null,"best_snr":0,"call":"A","count":4,"first":"2026-12-21T10:00:00Z","grid":null,"km":null,"last":"2026-12-21T10:07:00Z","offset_hz":0,"snr":0})"
               "\n");
    // Entries are checked against what was known before the reading began, not against each other,
    // so two equal entries are two messages. The second entry is older than the first and must
    // still count.
    QTest::newRow("one reading of the log: in any order, twins twice")
        << "FN42" << QByteArray(R"([{"from":"A","utc_iso":"2026-12-21T10:05:00Z","log":1},
                         {"from":"A","utc_iso":"2026-12-21T10:01:00Z","log":1},
                         {"from":"A","utc_iso":"2026-12-21T10:01:00Z","log":1}])")
        << QByteArray(
               R"({"bearing":null,"best_snr":0,"call":"A","count":3,"first":"2026-12-21T10:01:00Z","grid":null,"km":null,"last":"2026-12-21T10:05:00Z","offset_hz":0,"snr":0})"
               "\n");
    // Only log entries are checked for repeats; a live message is counted each time it arrives.
    QTest::newRow("the same live message twice counts twice")
        << "FN42"
        << QByteArray(
               R"([{"from":"A","utc_iso":"2026-12-21T10:00:00Z"},{"from":"A","utc_iso":"2026-12-21T10:00:00Z"}])")
        << QByteArray(
               R"({"bearing":null,"best_snr":0,"call":"A","count":2,"first":"2026-12-21T10:00:00Z","grid":null,"km":null,"last":"2026-12-21T10:00:00Z","offset_hz":0,"snr":0})"
               "\n");
    QTest::newRow("callsigns are kept as sent, control characters too")
        << "FN42" << QByteArray(R"([{"from":"ab1c"},{"from":"AB1C"},{"from":"X\u001b[2J"}])")
        << QByteArray(
               R"({"bearing":null,"best_snr":0,"call":"X\u001b[2J","count":1,"first":"2026-12-21T12:00:00Z","grid":null,"km":null,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n"
               R"({"bearing":null,"best_snr":0,"call":"AB1C","count":1,"first":"2026-12-21T12:00:00Z","grid":null,"km":null,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n"
               R"({"bearing":null,"best_snr":0,"call":"ab1c","count":1,"first":"2026-12-21T12:00:00Z","grid":null,"km":null,"last":"2026-12-21T12:00:00Z","offset_hz":0,"snr":0})"
               "\n");
}

void HeardTableTest::rows()
{
    QFETCH(QString, own);
    QFETCH(QByteArray, messages);
    QFETCH(QByteArray, rows);
    heard::Table table;
    // The own locator is refused in exactly the cases where the locator check says no. It is set
    // before any message here; ownGridLater() covers the other order.
    QCOMPARE(table.setOwnGrid(own), locator::isValid(own));
    feed(table, messages);
    QCOMPARE(rowsText(table, heard::SortKey::LastHeard), rows);
}

// A row's JSON is what the framework's writer makes of it: read back and
// written again, it comes out the same, byte for byte.
void HeardTableTest::jsonAsTheWriterWritesIt_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("plain") << QByteArray(
        R"({"from":"DL1ABC","grid":"JO65","snr_db":-3,"freq_hz":1500})");
    QTest::newRow("quotes and backslashes") << QByteArray(R"({"from":"A\"B\\C/D"})");
    // JSON demands an escape only below U+0020, and some of those have a short form such as \n.
    // The last three characters lie above that border, where the row must do as the writer does.
    QTest::newRow("every kind of control")
        << QByteArray(R"({"from":"\b\f\n\r\t\u0001\u001f\u007f\u0080\u009b"})");
    // Characters that take two, three and four bytes in UTF-8. The last is a surrogate pair in the
    // QString and has to come out as one character.
    QTest::newRow("beyond ASCII") << QByteArray(R"({"from":"\u00e9\u2192\ud83d\ude00"})");
    QTest::newRow("a fraction") << QByteArray(R"({"from":"A","freq_hz":1499.95})");
    // A printer of shortest doubles may write this as 3e+15. The row has to choose the same
    // spelling as the framework's writer.
    QTest::newRow("a whole number past an exponent")
        << QByteArray(R"({"from":"A","freq_hz":3000000000000000})");
    // Far above the largest 64-bit integer, about 9.2e18, so a row that prints whole numbers as
    // integers must not convert this one.
    QTest::newRow("beyond an integer") << QByteArray(R"({"from":"A","freq_hz":1e300})");
    // The smallest double above zero; reading it back must not give 0.
    QTest::newRow("tiny") << QByteArray(R"({"from":"A","freq_hz":5e-324})");
    QTest::newRow("negative") << QByteArray(R"({"from":"A","freq_hz":-0.5,"snr_db":-30})");
}

void HeardTableTest::jsonAsTheWriterWritesIt()
{
    QFETCH(QByteArray, message);
    heard::Table table;
    table.setOwnGrid(QStringLiteral("FN42"));
    const QJsonObject msg = QJsonDocument::fromJson(message).object();
    // A slip in the test data would parse to an empty object; this stops the test before that is
    // blamed on the table.
    QVERIFY(!msg.isEmpty());
    // add() gives back the row the message went into, or null if the message was skipped.
    const heard::Row *row = table.add(msg, kNow);
    QVERIFY(row);
    const QByteArray json = heard::rowJson(*row);
    const QJsonDocument back = QJsonDocument::fromJson(json);
    QVERIFY2(back.isObject(), json.constData());
    // One comparison covers the order of the members, the escapes and the spelling of numbers,
    // since the compact writer decides all three.
    QCOMPARE(back.toJson(QJsonDocument::Compact), json);
    // Needed beside the comparison above: a character lost while writing the row would survive the
    // round trip unnoticed, and only the original name shows it.
    QCOMPARE(back.object().value("call").toString(), msg.value("from").toString());
}

// Stations that are equal under a key fall back to the latest heard. A and D share distance, SNR
// and count, so D, heard later, comes before A under every key but the callsign.
void HeardTableTest::order_data()
{
    QTest::addColumn<heard::SortKey>("key");
    QTest::addColumn<QString>("calls");
    // A: far, strong, once, heard first; B: near, weak, three times;
    // C: no locator, middling, twice, heard last; D: as far as A, as
    // strong, heard in the same second as C but before it.
    QTest::newRow("l: latest first, same second by arrival")
        << heard::SortKey::LastHeard << "C D B A";
    // It is the last SNR that counts: D and A have 10, C has 0 and B has -21 from its third
    // message, although its first two were -20.
    QTest::newRow("s: strongest last SNR first") << heard::SortKey::Snr << "D A C B";
    // C has no locator and therefore no distance. It must not be taken for 0 km, which would put
    // it first.
    QTest::newRow("d: nearest first, unknown last") << heard::SortKey::Distance << "B D A C";
    QTest::newRow("c: A to Z") << heard::SortKey::Callsign << "A B C D";
    QTest::newRow("n: most heard first") << heard::SortKey::Count << "B C D A";
}

void HeardTableTest::order()
{
    QFETCH(heard::SortKey, key);
    QFETCH(QString, calls);
    heard::Table table;
    table.setOwnGrid(QStringLiteral("FN42"));
    feed(table, R"([
        {"from":"A","grid":"JO65","snr_db":10,"utc_iso":"2026-12-21T10:00:00Z"},
        {"from":"B","grid":"FN42ab","snr_db":-20,"utc_iso":"2026-12-21T10:01:00Z"},
        {"from":"B","snr_db":-20,"utc_iso":"2026-12-21T10:02:00Z"},
        {"from":"B","snr_db":-21,"utc_iso":"2026-12-21T10:03:00Z"},
        {"from":"C","snr_db":0,"utc_iso":"2026-12-21T10:04:00Z"},
        {"from":"D","grid":"JO65","snr_db":10,"utc_iso":"2026-12-21T10:05:00Z"},
        {"from":"C","snr_db":0,"utc_iso":"2026-12-21T10:05:00Z"}])");
    QStringList got;
    for (const heard::Row *row : table.sorted(key))
        got << row->call;
    QCOMPARE(got.join(QLatin1Char(' ')), calls);
    // A limit gives the first rows of the same order.
    QStringList first;
    // The limited list may be found without sorting everything, but it has to break ties the same
    // way: by distance it is B D, not B A.
    for (const heard::Row *row : table.sorted(key, 2))
        first << row->call;
    QCOMPARE(first, got.mid(0, 2));
}

void HeardTableTest::heardAt_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("now");
    QTest::addColumn<QByteArray>("heard");
    const QByteArray noon = "2026-12-21T12:00:00Z";
    QTest::newRow("utc_iso with Z") << QByteArray(R"({"utc_iso":"2026-12-21T11:59:58Z"})") << noon
                                    << QByteArray("2026-12-21T11:59:58Z");
    // Left to Qt's own rule this would be local time, and the result would shift with the
    // machine's time zone.
    QTest::newRow("utc_iso without a zone is UTC")
        << QByteArray(R"({"utc_iso":"2026-12-21T11:59:58"})") << noon
        << QByteArray("2026-12-21T11:59:58Z");
    // A zone behind UTC means adding the offset: 01:30 + 5:30 = 07:00.
    QTest::newRow("utc_iso with an offset")
        << QByteArray(R"({"utc_iso":"2026-12-21T01:30:00-05:30"})") << noon
        << QByteArray("2026-12-21T07:00:00Z");
    QTest::newRow("utc_iso with an offset without colon")
        << QByteArray(R"({"utc_iso":"2026-12-21T13:00:00+0100"})") << noon
        << QByteArray("2026-12-21T12:00:00Z");
    // The fraction is cut, not rounded: rounding .999 up would turn the last second of 29th
    // February into 1st March.
    QTest::newRow("utc_iso with a blank and a fraction")
        << QByteArray(R"({"utc_iso":"2024-02-29 23:59:59.999Z"})") << noon
        << QByteArray("2024-02-29T23:59:59Z");
    // 00:30 less one hour falls on the day before, so day, month and year all change.
    QTest::newRow("utc_iso over a new year by offset")
        << QByteArray(R"({"utc_iso":"2027-01-01T00:30:00+01:00"})") << noon
        << QByteArray("2026-12-31T23:30:00Z");
    // A date that does not exist is refused, not moved on to 1st March. The time member then takes
    // its date from now.
    QTest::newRow("no 29th February in 2026: the time member")
        << QByteArray(R"({"utc_iso":"2026-02-29T10:00:00Z","time":"11:00:00"})") << noon
        << QByteArray("2026-12-21T11:00:00Z");
    QTest::newRow("bad utc_iso, a number: the time member")
        << QByteArray(R"({"utc_iso":20261221,"time":"11:00"})") << noon
        << QByteArray("2026-12-21T11:00:00Z");
    // A time without a date is first read as today. That would be 23:59:30, almost a day ahead of
    // 00:00:10, so it belongs to the evening before.
    QTest::newRow("time ahead of now by more than a minute: yesterday")
        << QByteArray(R"({"time":"23:59:30"})") << QByteArray("2026-12-21T00:00:10Z")
        << QByteArray("2026-12-20T23:59:30Z");
    // 40 seconds ahead passes as a small difference between clocks. Without this margin such a
    // message would land a whole day in the past.
    QTest::newRow("time ahead of now by less than a minute: today")
        << QByteArray(R"({"time":"12:00:40"})") << noon << QByteArray("2026-12-21T12:00:40Z");
    QTest::newRow("hour 24: no time, now") << QByteArray(R"({"time":"24:00:00"})") << noon << noon;
    QTest::newRow("time with trailing text: now")
        << QByteArray(R"({"time":"11:00:00 UTC"})") << noon << noon;
    QTest::newRow("time of one digit: now") << QByteArray(R"({"time":"1:00"})") << noon << noon;
    // The whole text has to fit the format; a good beginning is not enough.
    QTest::newRow("utc_iso with trailing garbage, no time: now")
        << QByteArray(R"({"utc_iso":"2026-12-21T11:00:00Zjunk"})") << noon << noon;
    QTest::newRow("utc_iso with month 13: now")
        << QByteArray(R"({"utc_iso":"2026-13-01T11:00:00Z"})") << noon << noon;
    QTest::newRow("nothing: now") << QByteArray("{}") << noon << noon;
}

void HeardTableTest::heardAt()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, now);
    // A variable named like the namespace does no harm: a name before :: is looked up among
    // namespaces and types only, so heard::isoUtc below still resolves.
    QFETCH(QByteArray, heard);
    const QJsonObject msg = QJsonDocument::fromJson(message).object();
    const qint64 at = heard::heardAtMs(msg, utcMs(now.constData()));
    QCOMPARE(heard::isoUtc(at), heard);
    // Compared in whole seconds because heardAtMs() may keep a fraction, as in 23:59:59.999, which
    // the expected text cannot hold.
    QCOMPARE(at / 1000, utcMs(heard.constData()) / 1000);
}

void HeardTableTest::bound()
{
    // Three calls at most: the least recently heard go, and a call heard
    // again is recent again.
    heard::Table table(3);
    // After A B C A the least recent is B. D pushes out B and E pushes out C, which leaves A, D
    // and E and two dropped calls. All arrive at kNow, so it is the order of arrival that decides.
    feed(table,
         R"([{"from":"A"},{"from":"B"},{"from":"C"},{"from":"A"},{"from":"D"},{"from":"E"}])");
    QCOMPARE(table.size(), 3);
    QCOMPARE(table.droppedCalls(), qint64(2));
    QStringList calls;
    for (const heard::Row *row : table.sorted(heard::SortKey::Callsign))
        calls << row->call;
    QCOMPARE(calls, QStringList({"A", "D", "E"}));
    // A dropped call heard again starts a new row.
    feed(table, R"([{"from":"B"}])");
    QCOMPARE(table.sorted(heard::SortKey::LastHeard).front()->call, QStringLiteral("B"));
    // Nothing is remembered of a dropped call, so B starts again at 1 instead of going on to 2.
    // Its return pushes out another call, and the size stays at 3.
    QCOMPARE(table.sorted(heard::SortKey::LastHeard).front()->count, 1);
    QCOMPARE(table.size(), 3);
    QCOMPARE(heard::Table::kMaxCalls, 10000);
}

void HeardTableTest::recentWindow()
{
    // The log is checked against the last kRecent messages only: one that
    // has left them counts again, one still among them does not.
    heard::Table table;
    auto msg = [](int i) { return QJsonObject{{"from", "A"}, {"body", QString::number(i)}}; };
    // The loop includes kRecent, so it adds kRecent + 1 messages, one more than are remembered.
    // Message 0 has been pushed out and message 1 is the oldest left.
    for (int i = 0; i <= heard::Table::kRecent; ++i)
        QVERIFY(table.add(msg(i), kNow));
    table.beginLogReading();
    QVERIFY(table.addLogged(msg(0), kNow));
    // Message 2 and not 1: message 1 stands at the very edge once message 0 has been added again,
    // while 2 is still remembered.
    QVERIFY(!table.addLogged(msg(2), kNow));
    // kRecent + 1 live messages and the one log entry that was counted again.
    QCOMPARE(table.sorted(heard::SortKey::LastHeard).front()->count, heard::Table::kRecent + 2);
}

void HeardTableTest::boundInBytes()
{
    // A name longer than any real one is no callsign: its message is
    // skipped, live or logged, and counted.
    heard::Table table;
    const QString longest(heard::kMaxNameChars, QLatin1Char('L'));
    const QString over(heard::kMaxNameChars + 1, QLatin1Char('X'));
    // The limit itself is still allowed, in each of the three members. A grid of that length is no
    // locator, but that alone does not make the table refuse the message.
    QVERIFY(table.add(QJsonObject{{"from", longest}, {"to", longest}, {"grid", longest}}, kNow));
    QVERIFY(!table.add(QJsonObject{{"from", over}}, kNow));
    QVERIFY(!table.add(QJsonObject{{"from", "A"}, {"to", over}}, kNow));
    table.beginLogReading();
    QVERIFY(!table.addLogged(QJsonObject{{"from", "A"}, {"grid", over}}, kNow));
    // Only the first message has left a row. The three refused ones were too long in from, to and
    // grid in turn, and A has no row although its own name is short.
    QCOMPARE(table.size(), 1);
    QCOMPARE(table.skippedMessages(), qint64(3));

    // Every call the table holds, with the longest names, and more recent
    // messages of 64 KB than the ring keeps: the table stays far below
    // 16 MiB (the texts alone came to 64 MiB).
    const QString text(64 * 1024, QLatin1Char('t'));
    for (int i = 0; i < heard::Table::kMaxCalls; ++i) {
        // Padded with zeros to the full width, so that every call is different and as long as
        // allowed.
        const QString call = QStringLiteral("%1").arg(i, heard::kMaxNameChars, 10,
                                                      QLatin1Char('0'));
        QVERIFY(table.add(QJsonObject{{"from", call},
                                      {"to", longest},
                                      {"grid", "FN42ab12"},
                                      {"body", i < 2 * heard::Table::kRecent ? text : QString()}},
                          kNow));
    }
    // One call more than the limit has been added, counting the row of L's from above. That one
    // was heard least recently and had to go.
    QCOMPARE(table.size(), heard::Table::kMaxCalls);
    QVERIFY2(table.keptBytes() < (qsizetype(16) << 20), QByteArray::number(table.keptBytes()));

    // A long text is still told apart from another and known again.
    heard::Table recent;
    // The two texts agree in their first 65536 characters and differ only in the last, so a
    // comparison of the beginnings would take b for a.
    const QJsonObject a{{"from", "A"}, {"body", text + 'a'}};
    const QJsonObject b{{"from", "A"}, {"body", text + 'b'}};
    QVERIFY(recent.add(a, kNow));
    recent.beginLogReading();
    QVERIFY(!recent.addLogged(a, kNow));
    QVERIFY(recent.addLogged(b, kNow));
    QCOMPARE(recent.sorted(heard::SortKey::LastHeard).front()->count, 2);
}

void HeardTableTest::ownGridLater()
{
    // Rows heard before the own locator was known get their distances
    // once it is; a bad one takes them away again.
    heard::Table table;
    feed(table, R"([{"from":"A","grid":"JO65"}])");
    // The grid is kept even while no distance can be worked out; otherwise there would be nothing
    // to calculate from later.
    QVERIFY(!table.sorted(heard::SortKey::LastHeard).front()->km);
    QVERIFY(table.setOwnGrid(QStringLiteral("FN42")));
    QCOMPARE(table.ownGrid(), QStringLiteral("FN42"));
    const heard::Row *row = table.sorted(heard::SortKey::LastHeard).front();
    QVERIFY(row->km && row->bearing);
    // The row holds the unrounded distance, and rounding belongs to the output: 5904.432 * 10
    // rounds to 59044, which gives 5904.4.
    QCOMPARE(std::round(*row->km * 10) / 10, 5904.4);
    // A bad locator does not leave the earlier FN42 in force: the own locator is cleared, and the
    // distances go with it.
    QVERIFY(!table.setOwnGrid(QStringLiteral("FN4")));
    QVERIFY(table.ownGrid().isEmpty());
    QVERIFY(!table.sorted(heard::SortKey::LastHeard).front()->km);
}

void HeardTableTest::tsv()
{
    heard::Table table;
    table.setOwnGrid(QStringLiteral("FN42"));
    // A tab or line feed inside a callsign would break the table into wrong fields and lines, so
    // the output has to write them as \t and \n, and the control character 7f as \x7f.
    feed(table, R"([
        {"from":"DL1ABC","grid":"JO65","snr_db":-3,"freq_hz":1499.5,"utc_iso":"2026-12-21T11:00:00Z"},
        {"from":"BAD\tCALL\nX\u007f","snr_db":4,"freq_hz":800,"utc_iso":"2026-12-21T11:30:00Z"}])");
    // Unknown values are empty fields, not null or 0, so every line has the same number of tabs:
    // the four in a row after the callsign enclose grid, km and bearing.
    QCOMPARE(
        heard::tsvTable(table, heard::SortKey::LastHeard),
        QByteArray(
            "call\tgrid\tkm\tbearing\tcount\tsnr\tbest_snr\toffset_hz\tfirst\tlast\n"
            "BAD\\tCALL\\nX\\x7f\t\t\t\t1\t4\t4\t800\t2026-12-21T11:30:00Z\t2026-12-21T11:30:00Z\n"
            "DL1ABC\tJO65\t5904.4\t44.8\t1\t-3\t-3\t1499.5\t2026-12-21T11:00:00Z\t2026-12-21T11:00:00Z\n"));
    // Without any row the column names are still written.
    QCOMPARE(heard::tsvTable(heard::Table(), heard::SortKey::LastHeard),
             QByteArray("call\tgrid\tkm\tbearing\tcount\tsnr\tbest_snr\toffset_hz\tfirst\tlast\n"));
    // heard --date: a first field with when the table was written.
    QCOMPARE(
        heard::tsvTable(table, heard::SortKey::LastHeard, "2026-12-21T12:00:00Z"),
        QByteArray(
            "date\tcall\tgrid\tkm\tbearing\tcount\tsnr\tbest_snr\toffset_hz\tfirst\tlast\n"
            "2026-12-21T12:00:00Z\tBAD\\tCALL\\nX\\x7f\t\t\t\t1\t4\t4\t800\t2026-12-21T11:30:00Z\t2026-12-21T11:30:00Z\n"
            "2026-12-21T12:00:00Z\tDL1ABC\tJO65\t5904.4\t44.8\t1\t-3\t-3\t1499.5\t2026-12-21T11:00:00Z\t2026-12-21T11:00:00Z\n"));
}

void HeardTableTest::screen_data()
{
    QTest::addColumn<QString>("own");
    QTest::addColumn<heard::SortKey>("key");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QByteArrayList>("expected");
    const QByteArray head = "CALL   GRID         KM  BRG     N  SNR BEST OFFSET FIRST    LAST    ";
    // Whole numbers on the screen: 5904.432 becomes 5904, 44.782 becomes 45 and 1499.6 becomes
    // 1500. The SNRs carry a sign, and the times are shown without their date.
    const QByteArray dl = "DL1ABC JO65       5904   45     2   -3   +5   1500 11:00:00 11:30:00";
    // The escape character must not reach the terminal as such. Written as \x1b it takes four
    // columns, which makes this call six wide, just like DL1ABC.
    const QByteArray w5 = "W5\\x1b -             -    -     1   +7   +7    700 11:10:00 11:10:00";
    // Two stations need four lines. The fifth comes out empty, so the list is always as long as
    // the screen is high.
    QTest::newRow("wide, by last heard")
        << "FN42" << heard::SortKey::LastHeard << QString() << 120 << 5
        << QByteArrayList{
               "2 stations heard, by last heard - from FN42 - times UTC  |  sort: l s d c n   quit: q",
               head, dl, w5, ""};
    // The notice may hold a line feed, which would upset the layout of the screen, so it is
    // written as \n.
    QTest::newRow("by SNR, a notice in place of the keys")
        << "FN42" << heard::SortKey::Snr << QStringLiteral("Connection lost: x\ny") << 120 << 4
        << QByteArrayList{
               "2 stations heard, by SNR - from FN42 - times UTC  |  Connection lost: x\\ny", head,
               w5, dl};
    // Title and headings leave room for one row. Neither station has a distance, so the one heard
    // last, DL1ABC, comes first. The replacement is as wide as what it replaces, nine characters,
    // and keeps the columns in line.
    QTest::newRow("no own locator; too few lines for every row")
        << "" << heard::SortKey::Distance << QString() << 120 << 3
        << QByteArrayList{
               "2 stations heard, by distance - no own locator: no distances - times UTC  |  sort: l s d c n   quit: q",
               head, QByteArray(dl).replace("5904   45", "   -    -")};
    QTest::newRow("narrow: every line cut")
        << "FN42" << heard::SortKey::Callsign << QString() << 20 << 4
        << QByteArrayList{"2 stations heard, by", head.left(20), dl.left(20), w5.left(20)};
    // The title comes before everything else: with a single line even the headings are left out,
    // and the title is cut after 30 characters.
    QTest::newRow("one line") << "FN42" << heard::SortKey::Count << QString() << 30 << 1
                              << QByteArrayList{"2 stations heard, by count - f"};
}

void HeardTableTest::screen()
{
    QFETCH(QString, own);
    QFETCH(heard::SortKey, key);
    QFETCH(QString, notice);
    QFETCH(int, columns);
    QFETCH(int, lines);
    QFETCH(QByteArrayList, expected);
    heard::Table table;
    table.setOwnGrid(own);
    feed(table, R"([
        {"from":"DL1ABC","grid":"JO65","snr_db":5,"freq_hz":1520,"utc_iso":"2026-12-21T11:00:00Z"},
        {"from":"W5\u001b","snr_db":7,"freq_hz":700,"utc_iso":"2026-12-21T11:10:00Z"},
        {"from":"DL1ABC","snr_db":-3,"freq_hz":1499.6,"utc_iso":"2026-12-21T11:30:00Z"}])");
    const std::vector<QByteArray> got = heard::screenLines(table, heard::ScreenInfo{key, notice},
                                                           columns, lines);
    // Turned into a list type Qt Test knows, so that a failure names the first line that differs.
    QCOMPARE(QByteArrayList(got.begin(), got.end()), expected);
}

// No application object is created: these tests need neither an event loop nor a socket.
QTEST_APPLESS_MAIN(HeardTableTest)
#include "test_heard_table.moc"
