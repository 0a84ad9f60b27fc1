// qso: one page of the station's QSO log, or the whole log as ADIF.

#include "commands/families.h"
#include "commands/page.h"
#include "jsonread.h"

namespace {

bool isAdif(const Args &args)
{
    return args.subcommand == QLatin1String("adif");
}

// "adif" counts only as the first word; after it every word is ignored.
bool parseQso(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    if (pos < argv.size() && argv[pos] == "adif") {
        args.subcommand = QStringLiteral("adif");
        *end = pos + 1;
        return true;
    }
    return parseOptions(argv, pos, "qso", end, err,
                        [&](int &i) { return takePageOption(argv, i, "qso", args, err); });
}

Request buildQso(const Args &args)
{
    if (isAdif(args))
        return {QStringLiteral("qso.log.adif"), {}, {}};
    return {QStringLiteral("qso.log.get"), pageData(args), {}};
}

void printQsoLine(const QJsonObject &q, Out &o)
{
    o.out("  [%s] %-10s  %-6s  SNR%+d  %s\n",
          o.forStdout(readText(q, QLatin1String("time"))).constData(),
          o.forStdout(readText(q, QLatin1String("callsign"))).constData(),
          o.forStdout(readText(q, QLatin1String("grid"))).constData(),
          readInt(q, QLatin1String("snr_db")),
          o.forStdout(readText(q, QLatin1String("notes"))).constData());
}

// The ADIF text is written whole, NUL characters included: going through
// "%s" would silently drop everything after the first one. On a terminal
// control characters are escaped as everywhere else, except the line
// breaks (LF and CR LF) that give the export its shape.
QByteArray adifBytes(const QString &adif, const Out &o)
{
    QByteArray bytes;
    const QStringList lines = adif.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const bool crlf = i + 1 < lines.size() && line.endsWith(QLatin1Char('\r'));
        if (crlf)
            line.chop(1);
        bytes += o.documentForStdout(line);
        if (crlf)
            bytes += '\r';
        if (i + 1 < lines.size())
            bytes += '\n';
    }
    return bytes;
}

void renderQso(const Args &args, const Reply &reply, Out &o)
{
    if (isAdif(args)) {
        o.stdoutText += adifBytes(readText(reply.data, QLatin1String("adif")), o);
        return;
    }
    const QJsonArray qsos = readArray(reply.data, QLatin1String("qsos"));
    o.out("%d QSO(s):\n", int(qsos.size()));
    for (const QJsonValue &q : qsos)
        printQsoLine(readObject(q), o);
}

}   // namespace

const Family kQso = requestFamily("qso", parseQso, buildQso, renderQso);
