#include "term/lineeditor.h"

#include "cli/words.h"
#include "output.h"
#include "scopedfd.h"
#include "signalpipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// Only for the declarations: the program does not link libedit.
#include <editline/readline.h>

// The library loaded for the first editor. The test suite builds a second
// program from this file with a name that cannot be loaded, to run the
// plain reader.
#ifndef DARV_LINE_EDITOR_LIBRARY
#define DARV_LINE_EDITOR_LIBRARY "libedit.so.2"
#endif

// What the editor uses of libedit: functions and variables, each looked up
// by its name and held as a pointer of the type its declaration gives.
#define DARV_EDIT_LIBRARY_SYMBOLS(X)                                                               \
    X(rl_initialize)                                                                               \
    X(rl_add_defun)                                                                                \
    X(rl_callback_handler_install)                                                                 \
    X(rl_callback_handler_remove)                                                                  \
    X(rl_callback_read_char)                                                                       \
    X(rl_insert_text)                                                                              \
    X(rl_delete_text)                                                                              \
    X(rl_replace_line)                                                                             \
    X(rl_redisplay)                                                                                \
    X(rl_forced_update_display)                                                                    \
    X(using_history)                                                                               \
    X(stifle_history)                                                                              \
    X(add_history)                                                                                 \
    X(read_history)                                                                                \
    X(write_history)                                                                               \
    X(rl_readline_name)                                                                            \
    X(rl_instream)                                                                                 \
    X(rl_outstream)                                                                                \
    X(rl_catch_signals)                                                                            \
    X(rl_attempted_completion_function)                                                            \
    X(rl_attempted_completion_over)                                                                \
    X(rl_basic_word_break_characters)                                                              \
    X(rl_completer_word_break_characters)                                                          \
    X(rl_line_buffer)                                                                              \
    X(rl_point)                                                                                    \
    X(rl_end)                                                                                      \
    X(rl_done)

struct EditLibrary {
#define DARV_EDIT_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
    DARV_EDIT_LIBRARY_SYMBOLS(DARV_EDIT_LIBRARY_MEMBER)
#undef DARV_EDIT_LIBRARY_MEMBER
};

namespace {

LineEditor *current = nullptr;   // libedit's callbacks reach the editor through this

// Only blanks end a word for completion: options and values hold '-', '=', '.'.
char kWordBreaks[] = " \t";

QByteArray fileName(const QString &path)
{
    return QFile::encodeName(path);
}

QByteArray loadError()
{
    QByteArray why = dlerror();
    why.replace('\n', ' ');
    return why;
}

bool load(EditLibrary *lib, QByteArray *why)
{
    void *handle = dlopen(DARV_LINE_EDITOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *why = loadError();
        return false;
    }
#define DARV_EDIT_LIBRARY_RESOLVE(name)                                                            \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name));                       \
    if (!lib->name) {                                                                              \
        *why = loadError();                                                                        \
        *lib = EditLibrary();                                                                      \
        dlclose(handle);                                                                           \
        return false;                                                                              \
    }
    DARV_EDIT_LIBRARY_SYMBOLS(DARV_EDIT_LIBRARY_RESOLVE)
#undef DARV_EDIT_LIBRARY_RESOLVE
    return true;   // kept loaded to the end of the process
}

// The longest line of the history file, as libedit stores an entry: a
// longer one is skipped when the file is read (libedit fails on lines of
// tens of MB), and an entry that could be stored longer is not kept.
constexpr qsizetype kMaxHistoryLineBytes = kMaxBatchLineBytes;

// The most bytes libedit may store an entry in: every byte but printable
// ASCII (a blank, a backslash, a control, each byte of a UTF-8 character)
// is written as an escape of up to four characters.
qsizetype storedBytes(const QByteArray &entry)
{
    qsizetype n = 0;
    for (const char c : entry) {
        const auto u = uchar(c);
        n += u > ' ' && u < 0x7f && u != '\\' ? 1 : 4;
    }
    return n;
}

bool writeFd(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

QByteArray notRegular(mode_t mode)
{
    const char *what = S_ISDIR(mode)                  ? "a directory"
                     : S_ISFIFO(mode)                 ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                     : S_ISLNK(mode)                  ? "a symbolic link"
                                                      : "not a file";
    return QByteArray(what) + ", not a regular file";
}

// The history file at `path` for libedit to read: when it is a regular
// file of the user's, a copy of it without its lines over the limit, in
// *copy (which stays empty when there is no file). Anything else is never
// read nor written: a link (its target is not the shell's), a FIFO (it
// would block), a device, a directory. Why it cannot be, or empty.
QByteArray openHistory(const QByteArray &path, ScopedFd *copy)
{
    ScopedFd fd(
        ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return QByteArray();   // none yet: the first line makes it
        if (errno == ELOOP)
            return notRegular(S_IFLNK);
        return QByteArray("cannot read: ") + std::strerror(errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return QByteArray("cannot read: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    if (st.st_uid != ::geteuid())
        return "owned by another user";
    ScopedFd out(::memfd_create("darv-tool-history", MFD_CLOEXEC));
    if (!out.valid())
        return QByteArray("cannot read: ") + std::strerror(errno);
    QByteArray line;   // the line so far, when it is not too long
    bool tooLong = false;
    bool ok = true;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        char *const buf = chunk.data();
        const ssize_t n = ::read(fd.get(), buf, size_t(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const char *at = buf;
        const char *const end = buf + n;
        while (at < end) {
            const char *nl = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
            const char *stop = nl ? nl : end;
            if (!tooLong) {
                line.append(at, stop - at);
                if (line.size() > kMaxHistoryLineBytes) {
                    tooLong = true;
                    line = QByteArray();
                }
            }
            if (nl) {
                if (!tooLong) {
                    line.append('\n');
                    ok = ok && writeFd(out.get(), line.constData(), line.size());
                }
                line.clear();
                tooLong = false;
            }
            at = stop + (nl ? 1 : 0);
        }
    }
    if (!tooLong)
        ok = ok && writeFd(out.get(), line.constData(), line.size());
    if (ok)
        *copy = std::move(out);
    return QByteArray();
}

// A Ctrl-D typed on an empty line while the last line ran, with the
// terminal in its usual mode: the terminal holds it as the end of input
// (standard input is readable and holds no byte), which the editor's own
// mode would turn into a NUL byte. It is read here, as the end it is. A
// Ctrl-D after type-ahead is the terminal's, as it would be for any program.
bool endTypedAhead()
{
    termios mode = {};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0 || !(mode.c_lflag & ICANON))
        return false;
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    int waiting = 0;
    if (::poll(&in, 1, 0) != 1 || !(in.revents & POLLIN)
        || ::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 || waiting != 0)
        return false;
    char byte;
    return ::read(STDIN_FILENO, &byte, 1) == 0;
}

// libedit, loaded on the first call; null when it cannot be, which the
// first call says on standard error.
const EditLibrary *editLibrary()
{
    static EditLibrary lib;
    static const EditLibrary *const loaded = [] {
        QByteArray why;
        if (load(&lib, &why))
            return &lib;
        writeAll(stderr, "darv-tool: no line editing, history or Tab completion: " + why + '\n');
        return static_cast<EditLibrary *>(nullptr);
    }();
    return loaded;
}

}   // namespace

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
    return std::unique_ptr<LineEditor>(
        new LineEditor(editLibrary(), historyFile, std::move(offers)));
}

LineEditor::LineEditor(const EditLibrary *lib, QString historyFile, Offers o)
    : el(lib), historyPath(std::move(historyFile)), offers(std::move(o))
{
    current = this;
    if (!el)
        return;
    *el->rl_readline_name = "darv-tool";
    *el->rl_instream = stdin;
    // The prompt and the line go where batch's prompt always went: a
    // reply written to a file or a pipe holds only the reply.
    *el->rl_outstream = stderr;
    // SIGINT and SIGTERM are the tool's (quitsignals.h); libedit must not
    // take them over while it reads a key.
    *el->rl_catch_signals = 0;
    // libedit decodes the keys in the locale's character set, and in one
    // that is not UTF-8 (the C locale of an unset LANG) it drops every
    // character beyond ASCII. The tool reads and writes UTF-8 whatever the
    // locale, and so does its editor.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    *el->rl_attempted_completion_function = complete;
    // libedit's Tab splits the line at its basic break characters (the
    // readline default holds '=' and the quotes); set both.
    *el->rl_basic_word_break_characters = kWordBreaks;
    *el->rl_completer_word_break_characters = kWordBreaks;
    el->rl_initialize();
    el->using_history();
    el->stifle_history(kHistoryLines);
    // Ctrl-D: the end on an empty line, else the key under the cursor
    // deleted. libedit's own would echo the ^D after the prompt.
    el->rl_add_defun("darv-eof", endOrDelete, 4);
    if (!historyPath.isEmpty()) {
        ScopedFd copy;
        const QByteArray why = openHistory(fileName(historyPath), &copy);
        if (!why.isEmpty()) {
            writeAll(stderr, "darv-tool: " + terminalSafe(historyPath) + ": " + why
                                 + "; the shell keeps no history\n");
            historyPath.clear();
        } else if (copy.valid()) {
            // libedit reads a file by its name.
            el->read_history(("/proc/self/fd/" + QByteArray::number(copy.get())).constData());
        }
    }
    stopWatch = watchSignals({SIGTSTP, SIGCONT}, [this](const SignalSet &came) {
        if (came.contains(SIGTSTP))
            stopOrContinue(true);
        stopOrContinue(false);
    });
}

LineEditor::~LineEditor()
{
    if (el && state == State::Typing && !stopped)
        el->rl_callback_handler_remove();   // the terminal as it was
    if (stopWatch)
        unwatchSignals(stopWatch);
    current = nullptr;
}

QByteArray LineEditor::lineSoFar() const
{
    // rl_line_buffer holds the line before until a key has been read.
    return keysRead ? QByteArray(*el->rl_line_buffer, *el->rl_end) : QByteArray();
}

void LineEditor::stopOrContinue(bool stop)
{
    if (stop) {
        if (state == State::Typing && !stopped) {
            stoppedLine = lineSoFar();
            el->rl_callback_handler_remove();
            std::fputs("\n", stderr);
            stopped = true;
        }
        if (beforeStop && !hooksStopped) {
            beforeStop();
            hooksStopped = true;
        }
        stopAsTerminalStop();   // on from here once continued
        return;
    }
    if (hooksStopped && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) {
        hooksStopped = false;
        if (afterContinue)
            afterContinue();
    }
    // Continued in the background ("bg"), the terminal is not ours yet:
    // the next SIGCONT ("fg") comes.
    if (!stopped || state != State::Typing || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp())
        return;
    stopped = false;
    el->rl_callback_handler_install(promptText.constData(), lineEntered);
    if (!stoppedLine.isEmpty()) {
        el->rl_insert_text(stoppedLine.constData());
        std::fputs("\r\x1b[K", stderr);
        el->rl_forced_update_display();
    }
    stoppedLine.clear();
}

void LineEditor::prompt(const QByteArray &text)
{
    if (state != State::Idle)
        return;
    promptText = text;
    state = State::Typing;
    keysRead = false;
    if (el) {
        if (endTypedAhead()) {
            writeAll(stderr, promptText);
            state = State::AtEnd;
            return;
        }
        el->rl_callback_handler_install(promptText.constData(), lineEntered);
        return;
    }
    writeAll(stderr, promptText);
    takePlain();   // a line read with the one before
}

void LineEditor::readChar()
{
    if (state != State::Typing)
        return;
    if (!el) {
        readPlain();
        return;
    }
    keysRead = true;
    el->rl_callback_read_char();
    if (endAsked) {
        endAsked = false;
        *el->rl_done = 0;
        el->rl_callback_handler_remove();
        state = State::AtEnd;
    }
}

void LineEditor::readPlain()
{
    // The terminal hands over a line at a time once Enter is pressed (in
    // its usual mode), and nothing at the end of input (Ctrl-D on an empty
    // line); an error (the terminal gone) ends the input too.
    char bytes[4096];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // Ctrl-D twice after some text: that text is a line, and what it
        // prints starts on a line of its own.
        if (typed.isEmpty()) {
            state = State::AtEnd;
        } else {
            entered = std::move(typed);
            typed.clear();
            state = State::Entered;
            writeAll(stderr, "\n");
        }
        return;
    }
    typed.append(bytes, n);
    if (takePlain())
        return;
    // No line break yet: a line too long to run (BatchInput says so) is not
    // held beyond that.
    if (typed.size() > kMaxBatchLineBytes + 1)
        typed.truncate(kMaxBatchLineBytes + 1);
}

bool LineEditor::takePlain()
{
    const qsizetype at = typed.indexOf('\n');
    if (at < 0)
        return false;
    const qsizetype length = at > 0 && typed[at - 1] == '\r' ? at - 1 : at;
    entered = typed.left(length);
    typed.remove(0, at + 1);
    state = State::Entered;
    return true;
}

int LineEditor::endOrDelete(int, int)
{
    const EditLibrary *el = current->el;
    if (*el->rl_end == 0) {
        current->endAsked = true;
        *el->rl_done = 1;
    } else if (*el->rl_point < *el->rl_end) {
        el->rl_delete_text(*el->rl_point, *el->rl_point + 1);
        el->rl_redisplay();
    }
    return 0;
}

void LineEditor::lineEntered(char *line)
{
    LineEditor *self = current;
    // Taken off at once: libedit would show the prompt again while the
    // line runs. The terminal is back in its normal mode for the run.
    self->el->rl_callback_handler_remove();
    if (!line) {
        self->state = State::AtEnd;
        return;
    }
    self->entered = line;
    std::free(line);
    self->state = State::Entered;
    if (!self->entered.trimmed().isEmpty() && storedBytes(self->entered) <= kMaxHistoryLineBytes) {
        self->el->add_history(self->entered.constData());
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
    if (el) {
        std::fputs("^C\n", stderr);
        el->rl_callback_handler_remove();
        // libedit keeps the line across a new handler; it replaces a line
        // only with a text that is not empty, which is then deleted.
        el->rl_replace_line(" ", 0);
        el->rl_delete_text(0, 1);
    } else {
        // The terminal has shown the ^C itself when it echoes control keys,
        // and dropped what was typed as it sent the signal; whatever it
        // still holds goes too.
        termios mode = {};
        const bool echoed = tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_lflag & ISIG)
                         && (mode.c_lflag & ECHO) && (mode.c_lflag & ECHOCTL);
        tcflush(STDIN_FILENO, TCIFLUSH);
        typed.clear();
        writeAll(stderr, echoed ? "\n" : "^C\n");
    }
    state = State::Idle;
    stopped = false;
    stoppedLine.clear();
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
    if (state != State::Typing || stopped) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        return;
    }
    if (!el) {
        writeAll(stderr, "\r\x1b[K" + text + promptText);
        return;
    }
    // The prompt and the line typed so far are shown again below the text.
    const QByteArray line = lineSoFar();
    el->rl_callback_handler_remove();
    std::fputs("\r\x1b[K", stderr);
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    el->rl_callback_handler_install(promptText.constData(), lineEntered);
    if (!line.isEmpty()) {
        // libedit draws the line from where it thinks the prompt began:
        // the row is cleared and drawn whole.
        el->rl_insert_text(line.constData());
        std::fputs("\r\x1b[K", stderr);
        el->rl_forced_update_display();
    }
}

void LineEditor::saveHistory()
{
    if (historyPath.isEmpty())   // called with libedit only
        return;
    // The directory and the file are the user's alone: the lines may name
    // stations and hold messages.
    const QFileInfo info(historyPath);
    const QString dir = info.absolutePath();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    // Written whole to a file of its own (0600) that then takes the
    // history's place: a crash never leaves half a history, and whatever
    // took the name meanwhile is replaced, never written through.
    const QByteArray path = fileName(historyPath);
    QByteArray temp = path + ".XXXXXX";
    const ScopedFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid())
        return;   // the shell goes on without a history file
    // libedit writes a file by its name.
    if (el->write_history(temp.constData()) != 0 || ::fsync(fd.get()) != 0
        || ::rename(temp.constData(), path.constData()) != 0)
        ::unlink(temp.constData());
}

char **LineEditor::complete(const char *text, int start, int)
{
    // Never file names: only the words the command table offers.
    LineEditor *self = current;
    *self->el->rl_attempted_completion_over = 1;
    ArgList before;
    if (splitLine(QByteArray(*self->el->rl_line_buffer, start), &before) != SplitResult::Ok)
        return nullptr;
    QByteArray typed(text);
    // "--opt=VALUE": the values offered after "--opt", behind its "=".
    QByteArray valueOf;
    const qsizetype eq = typed.indexOf('=');
    if (typed.startsWith("--") && eq > 2) {
        before.append(typed.left(eq));
        valueOf = typed.left(eq + 1);
        typed.remove(0, eq + 1);
    }
    QList<QByteArray> matches;
    for (const QString &w : self->offers(before)) {
        const QByteArray word = w.toUtf8();
        if (!valueOf.isEmpty() && word.startsWith('-'))
            continue;   // an option, no value
        if (word.startsWith(typed))
            matches.append(valueOf + word);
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
