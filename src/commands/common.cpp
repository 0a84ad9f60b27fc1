#include "commands/family.h"
#include "jsonread.h"

#include <cstring>

bool takeOption(const ArgList &argv, int &i, const char *name, QByteArray *value)
{
    const QByteArray &w = argv[i];
    const qsizetype len = qsizetype(std::strlen(name));
    if (w == name) {
        if (i + 1 >= argv.size())
            return false;
        *value = argv[i + 1];
        i += 2;
        return true;
    }
    if (w.size() > len && w.startsWith(name) && w[len] == '=') {
        *value = w.mid(len + 1);
        i += 1;
        return true;
    }
    return false;
}

bool parseNothing(const ArgList &, int, Args &, QByteArray *)
{
    return true;
}

void printOkOrError(const Family &family, const Args &args, const Reply &reply, Out &out)
{
    if (reply.ok)
        family.render(args, reply, out);
    else
        printError(reply, out);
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
