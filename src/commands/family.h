// A command family: its grammar and what a run of it does. There are four
// kinds of run (Kind): a request family builds the one request and prints
// its reply; a live family sends nothing and hands every pushed event to
// the handler its start hook makes; batch reads request command lines and
// runs each of them as a request; a local family (stations) contacts no
// station, and main runs it without a DarvTool. parseCommandLine looks the command word
// up in the one table (table.cpp) and hands the row to DarvTool. A new
// family is a source file (src/commands/, or src/events/ for a live mode:
// the build takes every file there), its declaration in families.h and its
// row in table.cpp, with the command's help (CommandHelp, below).
#pragma once

#include "args.h"
#include "cmdline.h"
#include "output.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

class LiveHandler;   // events/live.h
class LiveOut;       // events/live.h

// What the request path (run/request.h) sends for a command.
struct Reply;

struct Request {
    QString method;
    QJsonObject data;   // empty: the request carries no "data" member
    QByteArray error;   // non-empty: the request cannot be built; this is printed
                        // on stderr, nothing is sent and the request fails

    // A command of several steps (bands use): when set, a successful reply
    // is not printed but handed to `next`, which builds the step after it
    // (or refuses, with its error); a refused reply ends the command there,
    // printed as every refusal is. Only the last step's reply is printed.
    std::function<Request(const QJsonObject &replyData)> next = nullptr;
    // The last step's rendering of its reply, in place of printOkOrError
    // and the family's (which know nothing of the steps before): a refusal
    // and --json included.
    std::function<void(const Reply &reply, Out &out)> render = nullptr;
};

// A matching reply, with its two common members already read.
struct Reply {
    const QJsonObject &obj;
    bool ok;
    QJsonObject data;
};

struct Family {
    enum class Kind {
        Request,   // one request, its reply printed
        Live,      // no request: pushed events until a signal or the end of the connection
        Batch,     // many request command lines, read from a file or standard input
        Local,     // contacts no station: runLocal does it all
        Record,    // record: a live run into the history, over a session per station
                   // (run/record.cpp makes its driver and handlers)
        Mqtt,      // mqtt: a live run bridged to an MQTT broker, whose link is made
                   // before the station is contacted (run/mqtt.cpp)
        Check,     // check: the watchdog, several requests and one verdict line
                   // (run/checkrun.cpp makes its driver)
    };

    const char *word;
    Kind kind;
    // Reads argv[pos..] (the words after the command word) into args and
    // sets *end to the position after the last word it read. Every grammar
    // reads a run of words from pos on and ignores the rest, so the words
    // from *end on are the ones it left unread (parseFamilyWords, cli/cli.h,
    // refuses a global option among them). *end comes in as pos: nothing
    // read. Returns false after writing its message line(s) to *err; a
    // grammar that accepts may leave warning lines there, which are
    // printed before the run goes on.
    bool (*parse)(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err);

    // Request families: builds the one request, and prints a successful
    // reply (its "ok" true; printOkOrError handles the others).
    Request (*build)(const Args &args);
    void (*render)(const Args &args, const Reply &reply, Out &out);

    // Live families: called once the greeting is over; makes the handler
    // that every pushed event goes to. Null after printing why the run
    // cannot start (status 1).
    std::unique_ptr<LiveHandler> (*startLive)(const Args &args, LiveOut &out);

    // Local families: the whole run, its output into `out`; the exit status.
    int (*runLocal)(const Args &args, Out &out) = nullptr;

    // The exit status of a command line that the grammar refuses: 1, or 3
    // for check (a monitoring plugin's UNKNOWN).
    int badLineStatus = 1;
    // Non-null: what a refused command line prints on standard output, made
    // from its message lines, and nothing on standard error (check's UNKNOWN
    // line, which a monitoring system reads from standard output).
    QByteArray (*badLineText)(const QByteArray &err) = nullptr;
};

constexpr Family requestFamily(const char *word,
                               bool (*parse)(const ArgList &, int, Args &, int *, QByteArray *),
                               Request (*build)(const Args &),
                               void (*render)(const Args &, const Reply &, Out &))
{
    return {word, Family::Kind::Request, parse, build, render, nullptr};
}

constexpr Family liveFamily(const char *word,
                            bool (*parse)(const ArgList &, int, Args &, int *, QByteArray *),
                            std::unique_ptr<LiveHandler> (*startLive)(const Args &, LiveOut &))
{
    return {word, Family::Kind::Live, parse, nullptr, nullptr, startLive};
}

constexpr Family localFamily(const char *word,
                             bool (*parse)(const ArgList &, int, Args &, int *, QByteArray *),
                             int (*runLocal)(const Args &, Out &))
{
    return {word, Family::Kind::Local, parse, nullptr, nullptr, nullptr, runLocal};
}

// The watchdog's family: its grammar; the run is run/checkrun.cpp's.
constexpr Family checkFamily(const char *word,
                             bool (*parse)(const ArgList &, int, Args &, int *, QByteArray *),
                             int badLineStatus, QByteArray (*badLineText)(const QByteArray &))
{
    return {word,    Family::Kind::Check, parse,      nullptr, nullptr, nullptr,
            nullptr, badLineStatus,       badLineText};
}

// --- help: what the usage text lists, `darv-tool help WORD` prints and
// a shell's Tab offers, all read from the command table -----------------

// One entry of the usage text: "radio freq KHZ", "Set VFO frequency (kHz)".
struct HelpForm {
    // A '\n' continues the synopsis on the next line, under its second word.
    const char *synopsis;
    // A '\n' starts another line, under the first.
    const char *description;
    // Where the description begins (0-based). It goes on a line of its own
    // when the synopsis leaves fewer than two blanks before it.
    int column = 38;
};

// One option of a command, or a global option.
struct HelpOption {
    const char *name;          // "--filter"
    const char *value;         // "EVENT"; null: a flag
    const char *description;   // one line
    // The words that stand between the command word and the option, as in
    // the synopsis: "connect" (radio connect --model), "TEXT" (send TEXT
    // --submode); a word in capitals stands for any word. Empty: none.
    const char *after = "";
    // Null-terminated: the words a shell offers as its value; null: none.
    const char *const *values = nullptr;
};

struct CommandHelp {
    std::initializer_list<HelpForm> forms;   // in the usage text's order
    std::initializer_list<HelpOption> options;
    const char *example;   // a command line, after "darv-tool "
};

// A row of the command table. The subcommands are the second words of the
// forms' synopses that are words of small letters ("radio get"); a third
// such word, or a choice of them ("radio ptt on|off"), is a word that
// follows its subcommand.
struct Command {
    const char *word;
    const Family *family;   // null: no run of its own (help: the command line answers it)
    CommandHelp help;
};

// Every row, in the order of the usage text (table.cpp).
const std::initializer_list<Command> &commandTable();

// The row whose word is `word` (exact, case-sensitive), or null.
const Command *findCommand(const QString &word);

// The family whose word is `word` (exact, case-sensitive), or null.
const Family *findFamily(const QString &word);

// --- helpers shared by the grammars (with takeOption and word, cmdline.h) -

// A grammar that reads nothing: every word after the command is ignored.
bool parseNothing(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err);

// What the reader of an option (takePageOption, takeLiveOption, ...) made of
// the word at argv[i]: not its option (i is left alone), read (i is past
// the option's words), or refused after writing why to *err.
enum class OptionRead { NotOne, Taken, Bad };

// A grammar of options in any order up to the last word: `take` reads the
// option at argv[i]. A word that it does not take is refused with
// "WHERE: unknown option: WORD", except a global option, where it stops
// (stopsAtGlobalOption). Sets *end to where it stopped: the end of argv.
bool parseOptions(const ArgList &argv, int pos, const char *where, int *end, QByteArray *err,
                  const std::function<OptionRead(int &i)> &take);

// A frequency in kHz that a station is to tune to (radio freq, bands set):
// one below 100 kHz lies below every band, and is most likely MHz typed
// for kHz ("radio freq 14.078"). False after writing "WHERE: 14.078 kHz is
// below any band; in kHz that is 14078" to *err (the hint only where the
// figure times 1000 would be a frequency).
bool khzInBands(double khz, const char *where, QByteArray *err);

// --- the outcome of a reply ---------------------------------------------

// What a matching reply prints: printError when its "ok" is not true, else
// printData under --json, else the family's rendering. The one place where
// a failed reply is handled.
void printOkOrError(const Family &family, const Args &args, const Reply &reply, Out &out);
// --json: the reply's "data" object ({} when it has none) as one compact
// JSON line, members in key order, whatever the family.
void printData(const Reply &reply, Out &out);
// "Error: TEXT" on stderr with the reply's "error" text; exit code 1.
void printError(const Reply &reply, Out &out);
// "OK": the rendering of the replies that carry nothing else to show.
void renderOk(const Args &args, const Reply &reply, Out &out);

// A JSON value for display: a number as "%f", a string unchanged, else "—".
QString valueText(const QJsonValue &v);
