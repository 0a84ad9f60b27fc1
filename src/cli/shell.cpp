// The shell's prompt and what its Tab offers (its row is in
// commands/batch.cpp, its driver in run/batch.cpp).

#include "cli/shell.h"

#include "cli/completion.h"
#include "commands/families.h"

#include <termios.h>
#include <unistd.h>

namespace {

// Whether a word of the table stands for any word (a word in capitals).
bool isPlaceholder(const QString &w)
{
    return !w.isEmpty() && w == w.toUpper() && w.at(0).isLetter();
}

bool matches(const QStringList &pattern, const ArgList &words, qsizetype n)
{
    if (pattern.size() != n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        if (!isPlaceholder(pattern[i]) && pattern[i] != QString::fromUtf8(words[i]))
            return false;
    }
    return true;
}

}   // namespace

QByteArray shellPrompt(const QByteArray &shownUrl, const Endpoint &endpoint)
{
    QByteArray station = shownUrl;
    if (endpoint.url.isEmpty()) {
        station.remove(0, station.indexOf("://") + 3);   // ws://HOST:PORT
    } else {
        const QUrl &url = endpoint.url;
        station = url.host(QUrl::FullyEncoded).toUtf8();
        if (station.contains(':'))
            station = '[' + station + ']';
        if (url.port() >= 0)
            station += ':' + QByteArray::number(url.port());
    }
    return "darv " + station + "> ";
}

QStringList shellOffers(const ArgList &before)
{
    if (before.isEmpty()) {
        QStringList words;
        for (const Command &c : commandTable()) {
            // The commands a batch line refuses are not offered.
            if (!c.family || c.family->kind == Family::Kind::Request)
                words.append(QLatin1String(c.word));
        }
        words << QStringLiteral("quit") << QStringLiteral("exit");
        return words;
    }
    const QList<CompletionPoint> points = completionPoints();
    for (const CompletionPoint &p : points) {
        if (matches(p.before, before, before.size()))
            return p.offered;
    }
    // An option's values after other options: the option's point, without them.
    if (before.last().startsWith('-')) {
        for (qsizetype n = before.size() - 2; n >= 1; --n) {
            ArgList shorter = before.mid(0, n);
            shorter.append(before.last());
            for (const CompletionPoint &p : points) {
                if (matches(p.before, shorter, shorter.size()))
                    return p.offered;
            }
        }
    }
    // An option that takes a value of no list: its value is typed, not offered.
    const Command *command = findCommand(QString::fromUtf8(before.first()));
    const auto given = [&](const QString &w) {
        if (command) {
            for (const HelpOption &o : command->help.options) {
                if (w == QLatin1String(o.name))
                    return o.value ? 1 : 2;   // 1: an option with a value, 2: a flag
            }
        }
        return 0;
    };
    if (before.size() > 1 && given(QString::fromUtf8(before.last())) == 1)
        return {};
    // Past an option and its value: the options of the words before them,
    // but for a flag already given.
    for (qsizetype n = before.size() - 1; n >= 1; --n) {
        for (const CompletionPoint &p : points) {
            if (!matches(p.before, before, n))
                continue;
            QStringList options;
            for (const QString &w : p.offered) {
                if (w.startsWith(QLatin1Char('-'))
                    && !(given(w) == 2 && before.contains(w.toUtf8())))
                    options.append(w);
            }
            if (!options.isEmpty())
                return options;
        }
    }
    return {};
}

QByteArray interruptedLine()
{
    // The terminal has echoed the Ctrl-C as ^C: the line starts below it.
    termios t = {};
    const bool echoed = tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ECHO)
                     && (t.c_lflag & ECHOCTL);
    return echoed ? "\nInterrupted.\n" : "Interrupted.\n";
}
