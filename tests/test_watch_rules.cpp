// watch's pure parts: call patterns, locator prefixes, the rules against a
// message, the sender locators a run remembers and the --once-per limit.

#include "events/watch.h"
#include "events/watchrules.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Test JSON is written with single quotes to avoid escaping, so no value may hold an apostrophe:
// it would become a double quote and end the string. The array comes by value because replace()
// changes it in place. Text that does not parse gives an empty object.
QJsonObject obj(QByteArray json)
{
    return QJsonDocument::fromJson(json.replace('\'', '"')).object();
}

// A rule set as the command line would give it, from a few words:
// "call=K1* call=W? grid=FN within=500 snr=-5 tome text=CQ+DX" ('+' is a blank).
WatchArgs rulesFrom(const QString &words)
{
    WatchArgs w;
    // Empty parts are skipped, so an empty rule string gives no words and the rule set keeps its
    // defaults.
    for (const QString &word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = word.section(QLatin1Char('='), 0, 0);
        // Everything after the first "=" is the value, so it may hold a further "=". Blanks are
        // put in only after the split, or "text=CQ+DX" would fall apart into two words. A word
        // without "=", such as "tome", has an empty value.
        const QString value =
            word.section(QLatin1Char('='), 1).replace(QLatin1Char('+'), QLatin1Char(' '));
        if (key == QLatin1String("call"))
            w.calls.append(value);
        else if (key == QLatin1String("grid"))
            w.gridPrefix = value;
        else if (key == QLatin1String("within"))
            w.withinKm = value.toDouble();
        else if (key == QLatin1String("snr"))
            w.snrAboveDb = value.toDouble();
        else if (key == QLatin1String("tome"))
            w.toMe = true;
        else if (key == QLatin1String("text"))
            w.text = value;
    }
    return w;
}

}   // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class WatchRulesTest : public QObject {
    Q_OBJECT
private slots:
    void callPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << "K1ABC"
                               << "K1ABC" << true;
        QTest::newRow("either case") << "k1abc/p"
                                     << "K1ABC/P" << true;
        QTest::newRow("longer call") << "K1ABC"
                                     << "K1ABCD" << false;
        QTest::newRow("shorter call") << "K1ABC"
                                      << "K1AB" << false;
        QTest::newRow("star at end") << "K1*"
                                     << "K1ABC" << true;
        QTest::newRow("star matches none") << "K1ABC*"
                                           << "K1ABC" << true;
        QTest::newRow("star at start") << "*ABC"
                                       << "W1ABC" << true;
        QTest::newRow("star at start, more after") << "*ABC"
                                                   << "W1ABCD" << false;
        // The first star takes "5X" and the second takes "Y".
        QTest::newRow("two stars") << "W*1*"
                                   << "W5X1Y" << true;
        // If the star takes nothing, "AB" fits the first half but leaves "AB" over. The match is
        // found only by going back and letting the star take the first "AB".
        QTest::newRow("star needs a second try") << "*AB"
                                                 << "ABAB" << true;
        QTest::newRow("question is one") << "K?ABC"
                                         << "K1ABC" << true;
        QTest::newRow("question is not two") << "K?ABC"
                                             << "K12ABC" << false;
        QTest::newRow("question is not none") << "K1ABC?"
                                              << "K1ABC" << false;
        QTest::newRow("only a star") << "*"
                                     << "" << true;
        QTest::newRow("question against empty") << "?"
                                                << "" << false;
        // The text has no B, so this can only fail. Plain backtracking could try every way to
        // place five A's among forty, 658008 of them, before giving up.
        QTest::newRow("many stars, no match")
            << "*A*A*A*A*A*B" << QString(40, QLatin1Char('A')) << false;
        // The case folding has to cover letters beyond ASCII: the pattern has a small a-umlaut,
        // the call a capital one.
        QTest::newRow("non-ASCII case") << "\u00e4*"
                                        << "\u00c4X" << true;
    }
    void callPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, call);
        QFETCH(bool, matches);
        // The pattern goes first. Both arguments are QStrings, so swapping them would still
        // compile.
        QCOMPARE(callMatches(pattern, call), matches);
    }

    void locatorPrefixes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("prefix");
        // A locator is built in pairs: letters A to R, digits, letters A to X, digits. A prefix
        // may stop inside a pair, as "fn4" and "FN42ab0" do, and letters count in either case.
        for (const char *yes :
             {"F", "FN", "fn4", "FN42", "FN42a", "FN42AX", "FN42ab0", "RR99XX99", "AA00aa00"})
            QTest::newRow(yes) << QString::fromLatin1(yes) << true;
        // Each text breaks one rule: S is past R, Y is past X, a letter stands where a digit
        // belongs or the reverse, a ninth character follows, or a blank is present, since nothing
        // is trimmed. The empty text is no prefix either and needs a row name of its own.
        for (const char *no : {"", "S", "FS", "F1", "FNA", "FN4A", "FN42Y", "FN42a9", "FN42ab0x",
                               "FN42ab012", " FN", "FN 4"})
            QTest::newRow(*no ? no : "empty") << QString::fromLatin1(no) << false;
    }
    void locatorPrefixes()
    {
        QFETCH(QString, text);
        QFETCH(bool, prefix);
        QCOMPARE(isLocatorPrefix(text), prefix);
    }

    // A message meets all the rules given, and fails on any one it misses.
    void rules_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("matches");
        // The sighting: K1ABC in FN42 sends "CQ DX" to W5XYZ at -7 dB, 300 km away.
        QTest::newRow("no rule") << "" << true;
        QTest::newRow("call") << "call=k1*" << true;
        QTest::newRow("call, other") << "call=W*" << false;
        // Several call patterns are alternatives, so K1ABC passes although "W*" misses. Rules of
        // different kinds must all hold.
        QTest::newRow("calls are any of") << "call=W* call=K1ABC" << true;
        QTest::newRow("grid prefix") << "grid=FN4" << true;
        QTest::newRow("grid prefix, lower case") << "grid=fn" << true;
        QTest::newRow("grid prefix, other") << "grid=FN3" << false;
        // The distance limit is inclusive: 300 km meets "within=300" but not 299.9.
        QTest::newRow("within") << "within=300" << true;
        QTest::newRow("within, nearer") << "within=299.9" << false;
        // The SNR limit is strict: -7 is above -8 but not above -7.
        QTest::newRow("snr above") << "snr=-8" << true;
        QTest::newRow("snr not above itself") << "snr=-7" << false;
        QTest::newRow("to me, either case") << "tome" << true;
        QTest::newRow("text, either case") << "text=cq" << true;
        // The rule becomes "Q D", which is found inside "CQ DX" across the blank.
        QTest::newRow("text across words") << "text=Q+D" << true;
        QTest::newRow("text, other") << "text=QRZ" << false;
        QTest::newRow("all of them") << "call=K1* grid=FN within=500 snr=-10 tome text=DX" << true;
        // Only the SNR rule fails here, as -7 is not above 0.
        QTest::newRow("all but one") << "call=K1* grid=FN within=500 snr=0 tome text=DX" << false;
    }
    void rules()
    {
        QFETCH(QString, rules);
        QFETCH(bool, matches);
        Sighting s;
        s.from = QStringLiteral("K1ABC");
        // Lower case on purpose: the station's own call below is in capitals, so "tome" is met
        // only if case is ignored.
        s.to = QStringLiteral("w5xyz");
        s.text = QStringLiteral("CQ DX");
        s.snrDb = -7;
        s.grid = QStringLiteral("FN42");
        s.km = 300;
        QCOMPARE(meetsRules(rulesFrom(rules), s, {QStringLiteral("W5XYZ"), QStringLiteral("EM10")}),
                 matches);
    }

    // What a rule does when the message, or the station, does not tell
    // what it looks at: it is not met.
    void unknownsMissRules_data()
    {
        // The limits are so loose that nearly any known value would meet them, so a miss can only
        // come from the value being unknown. "?*" asks for at least one character, which an empty
        // sender lacks, whereas "*" alone would match it.
        QTest::addColumn<QString>("rules");
        QTest::newRow("grid") << "grid=F";
        QTest::newRow("within") << "within=20000";
        QTest::newRow("snr") << "snr=-99";
        QTest::newRow("to me, own call unknown") << "tome";
        QTest::newRow("call") << "call=?*";
    }
    void unknownsMissRules()
    {
        QFETCH(QString, rules);
        Sighting s;   // no sender, grid, distance, SNR or addressee
        QVERIFY(!meetsRules(rulesFrom(rules), s, {}));
    }

    // The sender's locator: the "grid" member, else the text's last word,
    // else the one last seen for that call (either case).
    void senderGrids()
    {
        // The memory lasts through the whole test, so the order of the calls below matters.
        SenderGrids grids(2);
        auto resolve = [&](const char *from, const char *json) {
            const QJsonObject m = obj(json);
            return grids.resolve(QLatin1String(from), m);
        };
        // The member wins over JO01 in the text, and the result is normalized: capitals first, the
        // third pair in lower case.
        QCOMPARE(resolve("K1ABC", "{'grid':'fn42ab','body':'CQ K1ABC JO01'}"),
                 QStringLiteral("FN42ab"));
        QCOMPARE(resolve("K1ABC", "{'body':'SNR -5'}"), QStringLiteral("FN42ab"));
        // An empty member counts as absent and blanks at the end are skipped. JO01 then replaces
        // FN42ab, though the call is now in lower case.
        QCOMPARE(resolve("k1abc", "{'grid':'','body':'@HB HEARTBEAT JO01  '}"),
                 QStringLiteral("JO01"));
        // Neither XX99 nor ZZ is a locator, as X and Z are past R, so the remembered JO01 stays.
        QCOMPARE(resolve("K1ABC", "{'grid':'XX99','body':'GRID ZZ'}"), QStringLiteral("JO01"));
        QCOMPARE(resolve("W5XYZ", "{'grid':7,'body':'HELLO'}"), QString());
        QCOMPARE(resolve("W5XYZ", "{'body':'GRID EM10'}"), QStringLiteral("EM10"));
        // A message without a sender still gets its locator from the text, but must not take one
        // of the two places: W5XYZ would then be forgotten before the last check.
        QCOMPARE(resolve("", "{'body':'GRID IO91'}"), QStringLiteral("IO91"));
        // Two calls kept: a third forgets the one heard longest ago.
        QCOMPARE(resolve("G4XYZ", "{'body':'QTH IO91'}"), QStringLiteral("IO91"));
        // K1ABC was heard before W5XYZ, so G4XYZ pushed it out. Asking for it without a locator
        // must not store it again, or W5XYZ would be lost on the next line.
        QCOMPARE(resolve("K1ABC", "{'body':'73'}"), QString());
        QCOMPARE(resolve("W5XYZ", "{'body':'73'}"), QStringLiteral("EM10"));
    }

    void sightings()
    {
        SenderGrids grids;
        // The body is preferred to "raw". The own locator is the sender's square in lower case,
        // which makes the distance exactly 0, and a bearing is still set.
        const Sighting s = sightingOf(
            obj("{'from':'K1ABC','to':'W5XYZ','body':'GRID FN42','raw':'x','snr_db':-7}"), grids,
            {QStringLiteral("W5XYZ"), QStringLiteral("fn42")});
        QCOMPARE(s.from, QStringLiteral("K1ABC"));
        QCOMPARE(s.to, QStringLiteral("W5XYZ"));
        QCOMPARE(s.text, QStringLiteral("GRID FN42"));
        QCOMPARE(s.snrDb, std::optional<int>(-7));
        QCOMPARE(s.grid, QStringLiteral("FN42"));
        QCOMPARE(s.km, std::optional<double>(0));
        QVERIFY(s.bearing);

        // No own locator: no distance; an SNR that is no whole number is unknown.
        const Sighting t = sightingOf(obj("{'from':'K1ABC','raw':'HI','snr_db':-7.5}"), grids, {});
        QCOMPARE(t.text, QStringLiteral("HI"));
        // The second message names no locator. FN42 comes from the first one, through the shared
        // grids.
        QCOMPARE(t.grid, QStringLiteral("FN42"));
        QVERIFY(!t.km && !t.bearing && !t.snrDb);
    }

    // Every option read; the command's words are its own up to a lone ";".
    void grammarReads()
    {
        // "--count" appears twice: before the ";" it is a word of the command, after it watch's
        // own option. "-10.5" must be read as a value despite its dash.
        const ArgList argv{"--call",
                           "K1*",
                           "--call=w?",
                           "--grid",
                           "fn",
                           "--within",
                           "500",
                           "--snr-above",
                           "-10.5",
                           "--to-me",
                           "--text",
                           "CQ DX",
                           "--exec",
                           "echo",
                           "--count",
                           "$(x)",
                           ";",
                           "--once-per",
                           "0",
                           "--hook-timeout=2.5",
                           "--my-grid",
                           "jo01",
                           "--json",
                           "--count",
                           "3",
                           "--wait",
                           "60",
                           "--reconnect",
                           "--idle-timeout",
                           "90"};
        Args a;
        int end = 0;
        QByteArray err;
        QVERIFY(parseWatch(argv, 0, a, &end, &err));
        QCOMPARE(err, QByteArray());
        QCOMPARE(end, int(argv.size()));
        const WatchArgs &w = a.watch;
        // Call patterns keep the case they were typed in, while both locators are turned to
        // capitals.
        QCOMPARE(w.calls, (QStringList{"K1*", "w?"}));
        QCOMPARE(w.gridPrefix, QStringLiteral("FN"));
        QCOMPARE(w.withinKm, 500.0);
        QCOMPARE(w.snrAboveDb, std::optional<double>(-10.5));
        QVERIFY(w.toMe);
        QCOMPARE(w.text, QStringLiteral("CQ DX"));
        QCOMPARE(w.exec, (QStringList{"echo", "--count", "$(x)"}));
        // A given 0 is kept as a value, distinct from the option being absent, which leaves
        // nullopt as checked further down.
        QCOMPARE(w.oncePerSeconds, std::optional<double>(0));
        QCOMPARE(w.hookTimeoutSeconds, 2.5);
        QCOMPARE(w.ownGrid, QStringLiteral("JO01"));
        QVERIFY(a.json && a.reconnect);
        QCOMPARE(a.count, 3);
        QCOMPARE(a.waitSeconds, 60.0);
        QCOMPARE(a.idleTimeout, 90.0);

        // Without a ";" the command ends at an option that may follow it.
        Args b;
        // "--call" and "--grid=y" stay with the command, because they are not among the options
        // that end it. "--count=2" is, also in its "=" form.
        QVERIFY(parseWatch({"--to-me", "--exec", "echo", "--call", "x", "--grid=y", "--count=2",
                            "--json"},
                           0, b, &end, &err));
        QCOMPARE(b.watch.exec, (QStringList{"echo", "--call", "x", "--grid=y"}));
        QCOMPARE(b.count, 2);
        QVERIFY(b.json);
        QCOMPARE(b.watch.oncePerSeconds, std::nullopt);
        QCOMPARE(b.watch.hookTimeoutSeconds, 30.0);
        Args c;
        // Only a whole option name ends the command: "--countx" merely begins like "--count" and
        // stays a word of it, while "--reconnect" ends it.
        QVERIFY(
            parseWatch({"--to-me", "--exec", "echo", "--countx", "--reconnect"}, 0, c, &end, &err));
        QCOMPARE(c.watch.exec, (QStringList{"echo", "--countx"}));
        QVERIFY(c.reconnect);
    }

    void oncePer()
    {
        // The time is passed to allow() as a number, so the test needs no waiting.
        OncePer limit(600'000);
        QVERIFY(limit.allow(QStringLiteral("K1ABC"), 0));
        QVERIFY(limit.allow(QStringLiteral("W5XYZ"), 1000));   // per station
        QVERIFY(!limit.allow(QStringLiteral("k1abc"), 599'999));
        // The limit is over once exactly 600,000 has passed; one less was refused above.
        QVERIFY(limit.allow(QStringLiteral("K1ABC"), 600'000));
        QVERIFY(!limit.allow(QStringLiteral("K1ABC"), 700'000));   // a refusal is no firing
        QVERIFY(!limit.allow(QStringLiteral("K1ABC"), 1'199'999));
        // Counted from the firing at 600,000. Had the refusal at 700,000 restarted the limit, this
        // would have to wait until 1,300,000.
        QVERIFY(limit.allow(QStringLiteral("K1ABC"), 1'200'000));

        // Two calls kept: a third forgets the one that fired longest ago.
        OncePer bounded(600'000, 2);
        // All three fire at time 0, so the order of the calls decides which is oldest: C1C pushes
        // out A1A.
        for (const char *call : {"A1A", "B1B", "C1C"})
            QVERIFY(bounded.allow(QLatin1String(call), 0));
        // Only 1 after its last firing, A1A is allowed because it was forgotten. Storing it again
        // pushes out B1B, so C1C is still known and refused.
        QVERIFY(bounded.allow(QStringLiteral("A1A"), 1));
        QVERIFY(!bounded.allow(QStringLiteral("C1C"), 2));

        // With an interval of 0 even a second firing at the same time is allowed.
        OncePer always(0);
        QVERIFY(always.allow(QStringLiteral("K1ABC"), 0));
        QVERIFY(always.allow(QStringLiteral("K1ABC"), 0));
    }
};

QTEST_GUILESS_MAIN(WatchRulesTest)
#include "test_watch_rules.moc"
