// config: print the station's whole configuration, or change fields of it.
// The tool knows no configuration keys; the station decides what exists.

#include "commands/families.h"
#include "commands/globals.h"

#include <QJsonDocument>

#include <cmath>

namespace {

// Among the pairs of config set: every pair after it is sent as a string.
// Only the word itself; "--text=x" is a pair.
const char kTextOption[] = "--text";

bool parseConfig(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos >= argv.size()) {
        *err += "config requires a subcommand: get, set\n";
        return false;
    }
    const QByteArray &sub = argv[pos];
    args.subcommand = word(sub);
    *end = pos + 1;
    if (sub == "get")
        return true;
    if (sub != "set") {
        if (stopsAtGlobalOption(argv, pos, end))
            return true;   // a global option in its place: misplaced
        *err += "config: unknown subcommand '" + sub + "'\n";
        return false;
    }
    // Pairs are kept as typed, the word --text among them; they are looked
    // at when the request is built.
    int pairs = 0;
    bool pairAfterText = false;
    bool text = false;
    for (int i = pos + 1; i < argv.size(); ++i) {
        args.configPairs.append(word(argv[i]));
        if (argv[i] == kTextOption) {
            text = true;
        } else {
            ++pairs;
            pairAfterText = pairAfterText || text;
        }
    }
    *end = int(argv.size());
    if (pairs == 0) {
        *err += "config set requires at least one key=value pair\n";
        return false;
    }
    if (text && !pairAfterText) {
        *err += "config set --text requires a key=value pair after it\n";
        return false;
    }
    return true;
}

// The JSON value a typed VALUE stands for: a boolean, an integer, a
// double, or else the text itself.
QJsonValue typedValue(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("true"))
        return true;
    if (lower == QLatin1String("false"))
        return false;
    bool ok = false;
    const int i = text.toInt(&ok, 10);
    if (ok)
        return i;
    const double d = text.toDouble(&ok);
    // "inf" and "nan" convert, but JSON has no such numbers (they would be
    // written as null), so they stay the text the user typed.
    if (ok && std::isfinite(d))
        return d;
    return text;
}

Request buildConfigSet(const Args &args)
{
    QJsonObject data;
    bool asText = false;
    for (const QString &pair : args.configPairs) {
        if (pair == QLatin1String(kTextOption)) {
            asText = true;
            continue;
        }
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq < 0)   // also the empty pair
            return {{}, {}, "Bad key=value pair: " + pair.toUtf8() + '\n'};
        const QString value = pair.mid(eq + 1);
        data.insert(pair.left(eq), asText ? QJsonValue(value) : typedValue(value));
    }
    return {QStringLiteral("config.set"), data, {}};
}

Request buildConfig(const Args &args)
{
    if (args.subcommand == QLatin1String("get"))
        return {QStringLiteral("config.get"), {}, {}};
    return buildConfigSet(args);
}

void renderConfig(const Args &args, const Reply &reply, Out &o)
{
    if (args.subcommand != QLatin1String("get")) {
        renderOk(args, reply, o);
        return;
    }
    // The indented text ends with its own newline; one more leaves an
    // empty line.
    o.stdoutText += o.linesForStdout(QJsonDocument(reply.data).toJson(QJsonDocument::Indented));
    o.out("\n");
}

}   // namespace

const Family kConfig = requestFamily("config", parseConfig, buildConfig, renderConfig);
