/*
 * Turns the command table into the places where Tab has something to offer: each is a run of
 * earlier words with the words that may come next. completionPoints fills the points for an empty
 * line and for "help", then has addCommand read each command's synopsis forms and option rows.
 * pointFor finds or appends a point and offer skips duplicates, so forms that share their first
 * words merge. A reference from pointFor holds only until a later call appends, because the list
 * may then move its elements.
 */
#include "cli/completion.h"

#include "cli/cli.h"
#include "commands/globals.h"

#include <QRegularExpression>

namespace {

bool isLowerWord(const QString &w)
{
    static const QRegularExpression lower(QStringLiteral("^[a-z]+$"));
    return lower.match(w).hasMatch();
}

QStringList wordsOf(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The point for `before`, made when it is not there yet.
CompletionPoint &pointFor(QList<CompletionPoint> &points, const QStringList &before)
{
    for (CompletionPoint &p : points) {
        if (p.before == before)
            return p;
    }
    points.append({before, {}});
    return points.last();
}

void offer(CompletionPoint &p, const QString &w)
{
    if (!p.offered.contains(w))
        p.offered.append(w);
}

void addCommand(QList<CompletionPoint> &points, const Command &c)
{
    const QString cmd = QLatin1String(c.word);
    for (const HelpForm &f : c.help.forms) {
        // The words of the synopsis, its continuation lines too.
        const QStringList w = QString::fromUtf8(f.synopsis).simplified().split(QLatin1Char(' '));
        // A second word of plain a-z letters counts as a subcommand; TEXT or an option ends the
        // form here. From "radio ptt on|off", "radio" offers "ptt", and "radio ptt" offers "on"
        // and "off".
        if (w.size() < 2 || !isLowerWord(w.at(1)))
            continue;
        offer(pointFor(points, {cmd}), w.at(1));
        if (w.size() < 3)
            continue;
        const QStringList choice = w.at(2).split(QLatin1Char('|'));
        if (std::all_of(choice.begin(), choice.end(), isLowerWord)) {
            for (const QString &v : choice)
                offer(pointFor(points, {cmd, w.at(1)}), v);
        }
    }
    for (const HelpOption &o : c.help.options) {
        const QStringList before = QStringList{cmd} + wordsOf(o.after);
        offer(pointFor(points, before), QLatin1String(o.name));
        if (!o.values)
            continue;
        // Taken after the option itself was offered: this call may append a point, which would
        // leave an earlier reference dangling.
        CompletionPoint &values = pointFor(points, before + QStringList{QLatin1String(o.name)});
        for (const char *const *v = o.values; *v; ++v)
            offer(values, QLatin1String(*v));
    }
}

}   // namespace

QList<CompletionPoint> completionPoints()
{
    QList<CompletionPoint> points;
    CompletionPoint &top = pointFor(points, {});
    QStringList commands;
    for (const Command &c : commandTable())
        commands.append(QLatin1String(c.word));
    top.offered = commands;
    for (const HelpOption &o : globalOptionHelp())
        top.offered.append(QLatin1String(o.name));
    for (const HelpOption &o : standAloneOptionHelp())
        top.offered.append(QLatin1String(o.name));
    top.offered << QStringLiteral("-h");
    pointFor(points, {QStringLiteral("help")}).offered = commands;
    for (const Command &c : commandTable())
        addCommand(points, c);
    return points;
}
