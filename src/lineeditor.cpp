#include "lineeditor.h"

#include "batchinput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <editline/readline.h>

namespace {

LineEditor *current = nullptr;   // libedit's callbacks reach the editor through this

// Only blanks end a word for completion: options and values hold '-', '=', '.'.
char kWordBreaks[] = " \t";

QByteArray fileName(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

QString shellHistoryPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is to be ignored, as the XDG rules say.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/darv-tool/history");
}

std::unique_ptr<LineEditor> LineEditor::open(const QString &historyFile, Offers offers)
{
    if (current || !isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
        return nullptr;
    return std::unique_ptr<LineEditor>(new LineEditor(historyFile, std::move(offers)));
}

LineEditor::LineEditor(QString historyFile, Offers o)
    : historyPath(std::move(historyFile)), offers(std::move(o))
{
    current = this;
    rl_readline_name = "darv-tool";
    rl_instream = stdin;
    // The prompt and the line go where batch's prompt always went: a
    // reply written to a file or a pipe holds only the reply.
    rl_outstream = stderr;
    // SIGINT and SIGTERM are the tool's (quitsignals.h); libedit must not
    // take them over while it reads a key.
    rl_catch_signals = 0;
    rl_attempted_completion_function = complete;
    rl_completer_word_break_characters = kWordBreaks;
    rl_initialize();
    using_history();
    stifle_history(kHistoryLines);
    // Ctrl-D: the end on an empty line, else the key under the cursor
    // deleted. libedit's own would echo the ^D after the prompt.
    rl_add_defun("darv-eof", endOrDelete, 4);
    if (!historyPath.isEmpty())
        read_history(fileName(historyPath).constData());
}

LineEditor::~LineEditor()
{
    if (state == State::Typing)
        rl_callback_handler_remove();   // the terminal as it was
    current = nullptr;
}

void LineEditor::prompt(const QByteArray &text)
{
    if (state != State::Idle)
        return;
    promptText = text;
    state = State::Typing;
    keysRead = false;
    rl_callback_handler_install(promptText.constData(), lineEntered);
}

void LineEditor::readChar()
{
    if (state != State::Typing)
        return;
    keysRead = true;
    rl_callback_read_char();
    if (endAsked) {
        endAsked = false;
        rl_done = 0;
        rl_callback_handler_remove();
        state = State::AtEnd;
    }
}

int LineEditor::endOrDelete(int, int)
{
    if (rl_end == 0) {
        current->endAsked = true;
        rl_done = 1;
    } else if (rl_point < rl_end) {
        rl_delete_text(rl_point, rl_point + 1);
        rl_redisplay();
    }
    return 0;
}

void LineEditor::lineEntered(char *line)
{
    LineEditor *self = current;
    // Taken off at once: libedit would show the prompt again while the
    // line runs. The terminal is back in its normal mode for the run.
    rl_callback_handler_remove();
    if (!line) {
        self->state = State::AtEnd;
        return;
    }
    self->entered = line;
    std::free(line);
    self->state = State::Entered;
    if (!self->entered.trimmed().isEmpty()) {
        add_history(self->entered.constData());
        self->saveHistory();
    }
}

LineEditor::Taken LineEditor::take(QByteArray *line)
{
    if (state == State::AtEnd)
        return Taken::End;
    if (state != State::Entered)
        return Taken::Nothing;
    *line = std::move(entered);
    entered.clear();
    state = State::Idle;
    return Taken::Line;
}

void LineEditor::cancelLine(bool again)
{
    if (state != State::Typing)
        return;
    std::fputs("^C\n", stderr);
    rl_callback_handler_remove();
    // libedit keeps the line across a new handler; it replaces a line only
    // with a text that is not empty, which is then deleted.
    rl_replace_line(" ", 0);
    rl_delete_text(0, 1);
    state = State::Idle;
    if (again)
        prompt(promptText);
}

void LineEditor::dropLine()
{
    if (state == State::Entered) {
        entered.clear();
        state = State::Idle;
    }
}

void LineEditor::printAbove(const QByteArray &text)
{
    if (state != State::Typing) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        return;
    }
    // The prompt and the line typed so far are shown again below the text.
    // rl_line_buffer holds the line before until a key has been read.
    const QByteArray typed = keysRead ? QByteArray(rl_line_buffer, rl_end) : QByteArray();
    rl_callback_handler_remove();
    std::fputs("\r\x1b[K", stderr);
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    rl_callback_handler_install(promptText.constData(), lineEntered);
    if (!typed.isEmpty()) {
        // libedit draws the line from where it thinks the prompt began:
        // the row is cleared and drawn whole.
        rl_insert_text(typed.constData());
        std::fputs("\r\x1b[K", stderr);
        rl_forced_update_display();
    }
}

void LineEditor::saveHistory()
{
    if (historyPath.isEmpty())
        return;
    // The directory and the file are the user's alone: the lines may name
    // stations and hold messages.
    const QFileInfo info(historyPath);
    const QString dir = info.absolutePath();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    const QByteArray path = fileName(historyPath);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;   // the shell goes on without a history file
    ::fchmod(fd, 0600);
    ::close(fd);
    write_history(path.constData());
}

char **LineEditor::complete(const char *text, int start, int)
{
    // Never file names: only the words the command table offers.
    rl_attempted_completion_over = 1;
    LineEditor *self = current;
    ArgList before;
    if (!self || splitLine(QByteArray(rl_line_buffer, start), &before) != SplitResult::Ok)
        return nullptr;
    const QByteArray typed(text);
    QList<QByteArray> matches;
    for (const QString &w : self->offers(before)) {
        const QByteArray word = w.toUtf8();
        if (word.startsWith(typed))
            matches.append(word);
    }
    if (matches.isEmpty())
        return nullptr;
    // The readline form: the common prefix first, then every match, then null.
    QByteArray common = matches.first();
    for (const QByteArray &m : matches) {
        qsizetype n = 0;
        while (n < common.size() && n < m.size() && common[n] == m[n])
            ++n;
        common.truncate(n);
    }
    char **list = static_cast<char **>(std::calloc(size_t(matches.size()) + 2, sizeof(char *)));
    list[0] = strdup(matches.size() == 1 ? matches.first().constData() : common.constData());
    if (matches.size() > 1) {
        for (qsizetype i = 0; i < matches.size(); ++i)
            list[i + 1] = strdup(matches[i].constData());
    }
    return list;
}
