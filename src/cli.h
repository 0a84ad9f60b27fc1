// The command line: global options, the command word and the family
// grammars. Pure, so that tests can drive it without a process.
#pragma once

#include "args.h"
#include "commands/family.h"

struct ParseResult {
    enum Outcome { Run, Exit } outcome = Exit;
    int status = 0;         // the exit status when outcome is Exit
    bool usage = false;     // print the usage text
    QByteArray stdoutText;  // the version line
    QByteArray stderrText;  // error messages
    const Family *family = nullptr;   // the command's row when outcome is Run
};

// Fills args from argv (argv[0] is the program path).
ParseResult parseCommandLine(const ArgList &argv, Args &args);

// The usage text, byte for byte.
extern const char kUsageText[];
