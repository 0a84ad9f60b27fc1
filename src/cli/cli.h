// The command line: global options, the command word and the family
// grammars. Parsing writes nothing and contacts no station: it fills the
// Args it is given and returns what to print and the exit status, so that
// tests and the fuzzer drive it without a process. Besides the words, a
// grammar looks only at what would keep its run from starting (waterfall's:
// whether standard output is a terminal).
#pragma once

#include "args.h"
#include "commands/family.h"

struct ParseResult {
    enum Outcome { Run, Exit } outcome = Exit;
    int status = 0;                   // the exit status when outcome is Exit
    QByteArray stdoutText;            // the version line, the usage text or a command's help
    QByteArray stderrText;            // error messages
    const Family *family = nullptr;   // the command's row when outcome is Run
};

// Fills args from argv (argv[0] is the program path).
ParseResult parseCommandLine(const ArgList &argv, Args &args);

// Runs family's grammar on argv[pos..] (the words after its command word)
// and refuses a global option word that the grammar left unread, with
// "darv-tool: --port must come before the command word": such a word
// would otherwise be ignored and the command would act on the station the
// options before the command word name. False after writing the message
// to *err.
bool parseFamilyWords(const Family &family, const ArgList &argv, int pos, Args &args,
                      QByteArray *err);

// One line of a batch, split into words (at least one): a command as typed
// after "darv-tool", without global options; live modes and batch itself
// are refused. `where` ("line 3") begins the batch's own error lines.
// args holds the batch's global options and is filled like argv's.
ParseResult parseBatchLine(const ArgList &words, const QByteArray &where, Args &args);

// "--help" or "-h".
bool isHelpWord(const QByteArray &w);

// A "--help" or "-h" among the words after the command word argv[i], up
// to a "--", asks for the command's help, which is printed instead of
// running anything: "send --help" never queues "--help", nor does
// "radio ptt on -h" key the transmitter. The command's row, or null
// (help, an unknown word, no such word).
const Command *helpAskedFor(const ArgList &argv, int i);

// --version and --help, which stand in place of the command word.
QList<HelpOption> standAloneOptionHelp();

// The usage text: the forms of every command in the table, the global
// options and a few examples (usage.cpp). Made when it is asked for: most
// runs never print it.
QByteArray usageText();

// What `help` alone prints in the shell: the commands that run there, as
// the usage text lists them, and the shell's own quit and exit.
QByteArray shellHelpText(bool console = false);

// What `darv-tool help WORD` prints: the command's forms, its options one
// a line, the words its option values may be, and an example.
QByteArray commandHelp(const Command &command);
