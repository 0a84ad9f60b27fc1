// config, end to end against the scripted station.
#include "commands/families.h"
#include "support/runtable.h"

namespace {

// Runs the tool's config commands against a scripted station and checks the request it sends, its
// output, its error text and its exit status. Most cases are table rows: each gives a command
// line, the station's reply, the one frame expected (empty when nothing may be sent) and the
// expected results, which runs() checks row by row. Two cases stand apart, because one needs a
// port with no station behind it and the other needs terminal rendering.
const char kFailed[] = R"({"ok":false,"error":"unknown key"})";
const QByteArray kUnknownKey = "Error: unknown key\n";
// The first newline after the brace ends the JSON text, the second is the empty line that follows
// it.
const QByteArray kEmptyObject = "{\n}\n\n";

QString get()
{
    return requestFrame("config.get");
}
// Rows write the members of data sorted by key, as QJsonObject keeps them, not in the order typed.
QString set(const char *data)
{
    return requestFrame("config.set", data);
}

}   // namespace

class ConfigTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before runs(), then calls runs() once for each row added here.
    void runs_data();
    void runs() { verifyRun(); }
    void badPairWaitsForTheStation();
    void getOnTerminal();
};

void ConfigTest::runs_data()
{
    addRunColumns();

    // get: the indented JSON text and one empty line.
    addRun("get nested", {"config", "get"},
           R"({"ok":true,"data":{"grid":"DM79AA","callsign":"W5XYZ","bands":[],)"
           R"("audio":{"rate":48000,"gain":0.5,"on":true,"dev":null}}})",
           get(),
           "{\n"
           "    \"audio\": {\n"
           "        \"dev\": null,\n"
           "        \"gain\": 0.5,\n"
           "        \"on\": true,\n"
           "        \"rate\": 48000\n"
           "    },\n"
           "    \"bands\": [\n"
           "    ],\n"
           "    \"callsign\": \"W5XYZ\",\n"
           "    \"grid\": \"DM79AA\"\n"
           "}\n\n");
    // The surplus argument leaves the request unchanged. On a pipe U+007F passes through raw,
    // while the tab appears as \t because JSON text must escape it.
    addRun("get non-ASCII and control characters on a pipe", {"config", "get", "extra"},
           R"({"ok":true,"data":{"qth":"K\u00f8benhavn\u007f\ttab"}})", get(),
           "{\n    \"qth\": \"K\u00f8benhavn\x7f\\ttab\"\n}\n\n");
    addRun("get empty data", {"config", "get"}, R"({"ok":true,"data":{}})", get(), kEmptyObject);
    addRun("get data not an object", {"config", "get"}, R"({"ok":true,"data":[1,2]})", get(),
           kEmptyObject);
    addRun("get failed", {"config", "get"}, kFailed, get(), {}, kUnknownKey, 1);

    // set: one member per key, typed from its text.
    addRun("set strings", {"config", "set", "callsign=W5XYZ", "grid=DM79AA"}, kOk,
           set(R"({"callsign":"W5XYZ","grid":"DM79AA"})"), "OK\n");
    // Booleans match in any letter case and numbers may have spaces around them, so "h= 42 " gives
    // 42 and 1e3 gives 1000. Hex, "yes" and empty values stay strings. 2147483648 is one more than
    // a signed 32-bit integer holds and must still arrive exact.
    addRun("set typing",
           {"config", "set", "a=1", "b=2.5", "c=TRUE", "d=false", "e=", "f=3000000000", "g=FaLsE",
            "h= 42 ", "i=1e3", "j=0x10", "k=-7", "l=2147483648", "m=yes"},
           kOk,
           set(R"({"a":1,"b":2.5,"c":true,"d":false,"e":"","f":3000000000,"g":false,"h":42,)"
               R"("i":1000,"j":"0x10","k":-7,"l":2147483648,"m":"yes"})"),
           "OK\n");
    // JSON holds no infinities or NaN: such words stay the text typed.
    addRun("set inf and nan stay text", {"config", "set", "a=inf", "b=-INF", "c=nan", "d=1e999"},
           kOk, set(R"({"a":"inf","b":"-INF","c":"nan","d":"1e999"})"), "OK\n");
    // The pair splits at its first =, so the key is a and the value b=c.
    addRun("set value holding =", {"config", "set", "a=b=c"}, kOk, set(R"({"a":"b=c"})"), "OK\n");
    addRun("set last pair for a key wins", {"config", "set", "x=1", "y=a", "x=2"}, kOk,
           set(R"({"x":2,"y":"a"})"), "OK\n");
    // A pair needs an = but not a key, unlike the empty argument further down, which has no = and
    // is rejected.
    addRun("set empty key", {"config", "set", "=5"}, kOk, set(R"({"":5})"), "OK\n");
    addRun("set UTF-8 key and value", {"config", "set", "n\u00e4me=\u00d8Z1AB"}, kOk,
           set("{\"n\u00e4me\":\"\u00d8Z1AB\"}"), "OK\n");
    addRun("set pair beginning with -", {"config", "set", "-x=1"}, kOk, set(R"({"-x":1})"), "OK\n");
    // The pair is well formed, so the request goes out and the refusal comes from the station.
    addRun("set failed", {"config", "set", "bogus=1"}, kFailed, set(R"({"bogus":1})"), {},
           kUnknownKey, 1);

    // --text: every pair after it is a string, as typed; those before it
    // are typed as always.
    addRun("set --text",
           {"config", "set", "--text", "station_info=73", "b=true", "c=2.5", "d=", "e=\"73\""}, kOk,
           set(R"({"b":"true","c":"2.5","d":"","e":"\"73\"","station_info":"73"})"), "OK\n");
    addRun("set pairs before --text are typed",
           {"config", "set", "a=1", "b=TRUE", "--text", "c=1", "x=false"}, kOk,
           set(R"({"a":1,"b":true,"c":"1","x":"false"})"), "OK\n");
    // The second --text neither switches typing back on nor counts as a bad pair.
    addRun("set --text twice is once", {"config", "set", "--text", "a=1", "--text", "b=2"}, kOk,
           set(R"({"a":"1","b":"2"})"), "OK\n");
    // The later pair replaces the type too: the number 1 becomes the string "1".
    addRun("set --text, last pair for a key wins", {"config", "set", "a=1", "--text", "a=1"}, kOk,
           set(R"({"a":"1"})"), "OK\n");
    // Only the bare word is the switch. Here 5 is still typed as a number under the key "--text".
    addRun("set --text= is a pair", {"config", "set", "--text=5"}, kOk, set(R"({"--text":5})"),
           "OK\n");
    addRun("set --text, bad pair after it", {"config", "set", "--text", "a=1", "callsign"}, kOk, "",
           {}, "Bad key=value pair: callsign\n", 1);

    // A bad pair is found after the greeting: nothing is sent, not even the
    // good pairs before it.
    addRun("set bad pair after good", {"config", "set", "a=1", "callsign", "b=2"}, kOk, "", {},
           "Bad key=value pair: callsign\n", 1);
    addRun("set empty pair", {"config", "set", ""}, kOk, "", {}, "Bad key=value pair: \n", 1);
    addRun("set bad non-ASCII pair", {"config", "set", "gr\u00fc\u00dfe"}, kOk, "", {},
           "Bad key=value pair: gr\u00fc\u00dfe\n", 1);

    // Command-line errors.
    addRejected("no subcommand", {"config"}, "config requires a subcommand: get, set\n");
    addRejected("subcommand case", {"config", "GET"}, "config: unknown subcommand 'GET'\n");
    addRejected("unknown subcommand", {"config", "show"}, "config: unknown subcommand 'show'\n");
    addRejected("set without pairs", {"config", "set"},
                "config set requires at least one key=value pair\n");
    addRejected("set --text alone", {"config", "set", "--text"},
                "config set requires at least one key=value pair\n");
    // This message needs a pair before --text; with none at all, the general message is used.
    addRejected("set --text with nothing after it", {"config", "set", "a=1", "--text"},
                "config set --text requires a key=value pair after it\n");
    addRejected("set --text twice with nothing after", {"config", "set", "--text", "--text"},
                "config set requires at least one key=value pair\n");
}

// With no station to reach, the connection error is reported and the pairs
// are never looked at.
void ConfigTest::badPairWaitsForTheStation()
{
    quint16 port = 0;
    {
        // The station lives only in this block, so its port is read before it goes and nothing
        // listens there afterwards.
        ScriptedStation gone;
        port = gone.port();
    }
    const RunResult r = runTool({"--port", QString::number(port), "config", "set", "callsign"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.startsWith("Cannot connect to Vorlen at ws://localhost:"
                              + QByteArray::number(port) + " \u2014 "),
             r.err.constData());
    QVERIFY(!r.err.contains("Bad key=value pair"));
}

// On a terminal the server's control characters are escaped, but the line
// breaks of the indented text stay line breaks.
void ConfigTest::getOnTerminal()
{
    const QJsonObject data{{"qth", QStringLiteral("a\u009b2Jb\x7f")}};
    QCOMPARE(renderedOnTerminal(kConfig, "get", data),
             QByteArray("{\n    \"qth\": \"a\\x9b2Jb\\x7f\"\n}\n\n"));
}

QTEST_GUILESS_MAIN(ConfigTest)
#include "test_config.moc"
