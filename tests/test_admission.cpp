// The admission check of a message from the station (link/admission.h):
// what the pre-scanner counts and reads without parsing, and which
// messages reach the parser.

#include "link/admission.h"

#include <QtTest>

class AdmissionTest : public QObject {
    Q_OBJECT
private slots:
    void outline_data();
    void outline();
    void admit_data();
    void admit();
};

void AdmissionTest::outline_data()
{
    // values: the commas and colons, and one for each container.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("values");
    QTest::addColumn<int>("containers");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("id");
    // Three colons, three commas and two containers make the 8 values. The blank before the brace
    // does not hide the top object.
    QTest::newRow("a reply") << QByteArray(R"( {"type":"reply","id":"ab12","data":[1,2]})") << 8
                             << 2 << QByteArray("reply") << QByteArray("ab12");
    QTest::newRow("nested type and id are not the top's")
        << QByteArray(R"({"data":{"type":"reply","id":"x"}})") << 6 << 2 << QByteArray()
        << QByteArray();
    // The id comes out empty, not half read, while the type is still found.
    QTest::newRow("an escaped id is not read") << QByteArray(R"({"type":"reply","id":"a\"b"})") << 4
                                               << 1 << QByteArray("reply") << QByteArray();
    QTest::newRow("brackets inside strings are text")
        << QByteArray(R"({"type":"[{,:}]"})") << 2 << 1 << QByteArray("[{,:}]") << QByteArray();
    // The words are elements here and not a key with its value, so no type is read.
    QTest::newRow("an array at the top")
        << QByteArray(R"(["type","reply"])") << 2 << 1 << QByteArray() << QByteArray();
}

void AdmissionTest::outline()
{
    QFETCH(QByteArray, json);
    QFETCH(int, values);
    QFETCH(int, containers);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, id);
    // The leading :: is needed because the slot of the same name hides the function under test.
    const Outline o = ::outline(json);
    // QCOMPARE wants both sides of one type, hence the casts to int.
    QCOMPARE(int(o.values), values);
    QCOMPARE(int(o.containers), containers);
    QCOMPARE(o.type, type);
    QCOMPARE(o.id, id);
}

void AdmissionTest::admit_data()
{
    // Left open after "data": so that each row adds its own value and the closing brace. The id
    // comes before the data, and the rows refused as Unreadable must still report it.
    const QByteArray reply = R"({"type":"reply","id":"ab12","data":)";
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("why");
    QTest::addColumn<QByteArray>("id");
    QTest::newRow("an object") << reply + "{}}" << int(Admitted::Object) << QByteArray()
                               << QByteArray();
    QTest::newRow("not an object")
        << QByteArray("[1]") << int(Admitted::Other) << QByteArray() << QByteArray();
    // A message cut off in the middle ends up as Other without a reason, just like a well-formed
    // array.
    QTest::newRow("not JSON") << QByteArray("{\"type\":") << int(Admitted::Other) << QByteArray()
                              << QByteArray();
    // Over a million small arrays: never parsed, but known as the reply.
    QByteArray many = reply + '[';
    // Each turn adds one container and one comma, which count as two values: 614,400 turns make
    // 1,228,800.
    for (int i = 0; i < 600 * 1024; ++i)
        many += "[],";
    many += "[]]}";
    QTest::newRow("too many containers")
        << many << int(Admitted::Unreadable) << QByteArray("too many values") << QByteArray("ab12");
    // Nine million numbers: more values than the parser is given.
    QByteArray values = reply + '[';
    // Two bytes for each of the 9,437,184 turns, reserved at once so that the array does not grow
    // step by step.
    values.reserve(values.size() + 2 * 9 * 1024 * 1024);
    for (int i = 0; i < 9 * 1024 * 1024; ++i)
        values += "0,";
    // The last number has no comma after it, so the text is valid JSON and is refused for its size
    // alone.
    values += "0]}";
    QTest::newRow("too many values") << values << int(Admitted::Unreadable)
                                     << QByteArray("too many values") << QByteArray("ab12");
    // Small, but deeper than the parser goes.
    QTest::newRow("nested too deep")
        << reply + QByteArray(5000, '[') + QByteArray(5000, ']') + '}' << int(Admitted::Unreadable)
        << QByteArray("nested too deep") << QByteArray("ab12");
}

void AdmissionTest::admit()
{
    QFETCH(QByteArray, json);
    QFETCH(int, kind);
    QFETCH(QByteArray, why);
    QFETCH(QByteArray, id);
    const Admitted m = admitMessage(json);
    // The kind is compared first, as the other fields depend on it: why and id are filled for the
    // Unreadable rows and empty for the rest.
    QCOMPARE(int(m.kind), kind);
    QCOMPARE(m.why, why);
    QCOMPARE(m.id, id);
    // For an accepted message the id is read from the parsed object, since m.id is empty there.
    if (kind == Admitted::Object)
        QCOMPARE(m.object.value("id").toString(), QString("ab12"));
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(AdmissionTest)
#include "test_admission.moc"
