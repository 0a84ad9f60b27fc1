// The shell's line editor: line editing, history and Tab completion on the
// terminal, through libedit's readline interface in its callback form, so
// that the event loop goes on serving the connection and the signals while
// a line is typed. The owner watches standard input and calls readChar when
// it is readable; a line (or the end of input) is then taken with take.
//
// libedit is loaded (dlopen) when the first editor opens, so that a run
// that reads no terminal line does not load it, nor the libraries it
// needs. When it cannot be loaded, open() says so in one line on standard
// error and the editor reads plain lines: the terminal's own editing
// (erase, kill, word erase), no history, Tab a blank like any other.
//
// libedit keeps its state in globals: there is one editor at a time.
#pragma once

#include "cmdline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct EditLibrary;

class LineEditor {
public:
    // The words Tab may offer after `before`, the complete words that come
    // before the one being typed.
    using Offers = std::function<QStringList(const ArgList &before)>;

    // Null unless standard input and standard error are both terminals.
    // The history is read from historyFile (when it exists and libedit
    // could be loaded) and saved there after each line. A history file
    // that is no regular file of the user's (a link, a FIFO, a directory)
    // is said in one line and left alone: the shell keeps no history.
    // Lines over kMaxBatchLineBytes are skipped, read or saved.
    static std::unique_ptr<LineEditor> open(const QString &historyFile, Offers offers);
    ~LineEditor();   // the terminal is left as it was found
    LineEditor(const LineEditor &) = delete;
    LineEditor &operator=(const LineEditor &) = delete;

    // Shows the prompt and takes keys for a new line (readChar), unless a
    // line is being typed or waits to be taken.
    void prompt(const QByteArray &text);
    bool prompting() const { return state == State::Typing; }
    bool atEnd() const { return state == State::AtEnd; }
    // Standard input is readable: one key (or a byte of one) to the line.
    void readChar();

    enum class Taken { Nothing, Line, End };
    // The line entered (its words not split yet), or the end of input
    // (Ctrl-D on an empty line); Nothing while a line is being typed.
    Taken take(QByteArray *line);

    // Ctrl-C on the line being typed: "^C" is shown, the line is dropped.
    // With again, a fresh prompt is shown for the next line.
    void cancelLine(bool again);
    // A line entered but not taken yet is dropped.
    void dropLine();

    // Writes `text` (whole lines) on standard error above the line being
    // typed, which is shown again below it (plain lines: the prompt alone;
    // what was typed is still the terminal's and still part of the line).
    void printAbove(const QByteArray &text);

    // Called before the process stops for Ctrl-Z (the terminal is to be
    // given back), and once it is continued in the foreground.
    void onStopAndContinue(std::function<void()> stopping, std::function<void()> continued)
    {
        beforeStop = std::move(stopping);
        afterContinue = std::move(continued);
    }

private:
    // Ctrl-Z (SIGTSTP) and "fg" (SIGCONT) while a line is typed: the
    // terminal goes back to its normal mode before the process stops, and
    // the editor's mode, the prompt and the line come back once it is
    // continued in the foreground.
    void stopOrContinue(bool stop);
    // The line typed so far (libedit).
    QByteArray lineSoFar() const;
    LineEditor(const EditLibrary *lib, QString historyFile, Offers offers);
    static void lineEntered(char *line);
    static char **complete(const char *text, int start, int end);
    static int endOrDelete(int count, int key);
    void saveHistory();
    // Without libedit: the bytes the terminal has for the line read, and
    // the line taken from them once its break is there.
    void readPlain();
    bool takePlain();

    enum class State { Idle, Typing, Entered, AtEnd };
    const EditLibrary *el;   // libedit's functions and variables; null: plain lines
    State state = State::Idle;
    QByteArray promptText;
    QByteArray entered;
    QString historyPath;
    Offers offers;
    bool endAsked = false;   // Ctrl-D on an empty line
    bool keysRead = false;   // since the prompt was shown
    QByteArray typed;        // plain lines: the bytes read and not taken as a line yet
    int stopWatch = 0;       // the SIGTSTP/SIGCONT watch (signalpipe.h)
    bool stopped = false;    // stopped while typing: the line waits to be shown again
    QByteArray stoppedLine;
    std::function<void()> beforeStop;
    std::function<void()> afterContinue;
    bool hooksStopped = false;   // beforeStop called, afterContinue not yet
};

// The history file: $XDG_STATE_HOME/darv-tool/history, by default
// ~/.local/state/darv-tool/history.
QString shellHistoryPath();

// The most lines the history keeps.
constexpr int kHistoryLines = 1000;
