#include "commands/family.h"
#include "commands/globals.h"
#include "jsonread.h"

#include <QLocale>

bool parseNothing(const ArgList &, int, Args &, int *, QByteArray *)
{
    return true;
}

bool parseOptions(const ArgList &argv, int pos, const char *where, int *end, QByteArray *err,
                  const std::function<OptionRead(int &i)> &take)
{
    for (int i = pos; i < argv.size();) {
        const OptionRead read = take(i);
        if (read == OptionRead::Bad)
            return false;
        if (read == OptionRead::NotOne) {
            // A global option is not the command's: the command line says
            // where it goes (parseFamilyWords), not "unknown option". Not
            // an option name as the last word, which no valued option
            // takes ("radio connect --port" lacks its own option's value).
            bool last = false;
            for (const GlobalOption &o : globalOptions())
                last = last || (o.help.value && i + 1 == argv.size() && argv[i] == o.help.name);
            if (!last && stopsAtGlobalOption(argv, i, end))
                return true;
            *err += where + QByteArray(": unknown option: ") + argv[i] + '\n';
            return false;
        }
    }
    *end = int(argv.size());
    return true;
}

namespace {

// The lowest frequency of any band, in kHz: the lowest amateur band begins
// at 135.7 kHz.
constexpr double kLowestKhz = 100;

// A number as a line shows it: the shortest text that reads back the same,
// once rounded to the Hz (a thousandth).
QByteArray khzText(double khz)
{
    QByteArray text = QByteArray::number(khz, 'f', 3);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text == "-0" ? QByteArray("0") : text;
}

}   // namespace

bool khzInBands(double khz, const char *where, QByteArray *err)
{
    if (khz >= kLowestKhz)
        return true;
    *err += QByteArray(where) + ": " + QByteArray::number(khz, 'g', QLocale::FloatingPointShortest)
          + " kHz is below any band";
    if (khz * 1000 >= kLowestKhz)
        *err += "; in kHz that is " + khzText(khz * 1000);
    *err += '\n';
    return false;
}

void printOkOrError(const Family &family, const Args &args, const Reply &reply, Out &out)
{
    if (!reply.ok)
        printError(reply, out);
    else if (args.json)
        printData(reply, out);
    else
        family.render(args, reply, out);
}

void printData(const Reply &reply, Out &out)
{
    out.stdoutText += out.jsonLineForStdout(reply.data);
}

void printError(const Reply &reply, Out &out)
{
    out.err("Error: %s\n", out.forStderr(readText(reply.obj, QLatin1String("error"))).constData());
    out.exitCode = 1;
}

void renderOk(const Args &, const Reply &, Out &out)
{
    out.out("OK\n");
}

QString valueText(const QJsonValue &v)
{
    if (v.isDouble()) {
        // The C library's "%f" (LC_NUMERIC is "C" for the whole run), which
        // rounds the exact binary value, halfway cases to even; the
        // framework's own formatting rounds decimal halves away from zero.
        QByteArray text;
        appendf(text, "%f", v.toDouble());
        return QString::fromLatin1(text);
    }
    if (v.isString())
        return v.toString();
    return dash();
}
