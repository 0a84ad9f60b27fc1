// A command family: its grammar, the request it sends and how its reply is
// printed. main, DarvTool::dispatch and DarvTool::handleReply all look the
// command word up in one table (table.cpp), so a new family is one source
// file and one row there.
#pragma once

#include "args.h"
#include "output.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

using ArgList = QList<QByteArray>;

// What dispatch sends for a command.
struct Request {
    QString method;
    QJsonObject data;   // empty: the request carries no "data" member
    QByteArray stop;    // non-empty: print this on stderr, send nothing, end with 1
};

// A matching reply, with its two common members already read.
struct Reply {
    const QJsonObject &obj;
    bool ok;
    QJsonObject data;
};

struct Family {
    const char *word;
    // Reads argv[pos..] (the words after the command word) into args.
    // Returns false after writing its message line(s) to *err.
    bool (*parse)(const ArgList &argv, int pos, Args &args, QByteArray *err);
    // Builds the one request. Null for the live modes (monitor, stream),
    // which send nothing.
    Request (*build)(const Args &args);
    // Prints the reply. Null for the live modes.
    void (*render)(const Args &args, const Reply &reply, Out &out);
};

// The family whose word is `word` (exact, case-sensitive), or null.
const Family *findFamily(const QString &word);

// --- helpers shared by the grammars -------------------------------------

// Matches the valued option `name` at argv[i], in both forms: "NAME VALUE"
// (only when a word follows) and "NAME=VALUE". On a match stores the value,
// moves i past the words it used and returns true.
bool takeOption(const ArgList &argv, int &i, const char *name, QByteArray *value);

// A grammar that reads nothing: every word after the command is ignored.
bool parseNothing(const ArgList &argv, int pos, Args &args, QByteArray *err);

// Command-line text, decoded from UTF-8.
inline QString word(const QByteArray &w) { return QString::fromUtf8(w); }

// --- the two common reply outcomes ---------------------------------------

// "Error: TEXT" on stderr with the reply's "error" text; exit code 1.
void printError(const Reply &reply, Out &out);
// "OK" on stdout when the reply's "ok" is true, else printError.
void printOkOrError(const Reply &reply, Out &out);
// A render function for the families whose reply is just OK or an error.
void renderOkOrError(const Args &args, const Reply &reply, Out &out);

// A JSON value for display: a number as "%f", a string unchanged, else "—".
QString valueText(const QJsonValue &v);
