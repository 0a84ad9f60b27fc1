// The request path: a family's request built from a command line, asked
// on the session, its reply printed as the command prints it (or its
// failure reported), and what it came to handed back. Every driver that
// runs a command's request takes it: the one-shot run, send --wait-sent,
// each line of a batch.
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <functional>

struct Args;
struct Family;
class RunStatus;
class Session;

// What a request came to: ok with the reply's data, or failed with the
// first line it printed on standard error (the build's refusal, the
// reply's "Error: ..." text, the time-out).
struct Outcome {
    bool ok = false;
    QJsonObject data;
    QByteArray error;
    // The reply could not be written to standard output: said, and the
    // status failed; nothing more is to be written there.
    bool outputLost = false;
};

struct RequestOptions {
    // Whether a successful reply's --json data line goes to standard output
    // (the default), or only to the outcome: batch --json prints it inside
    // an envelope of its own.
    bool printJsonData = true;
    // A batch line's name ("line 3"), which every line the request prints
    // on standard error then names (namingLine); empty: none.
    QByteArray batchLine;
};

// Text for standard error with each of its lines naming the batch line
// `where` ("line 3"): "line 3: " in front, or after a leading "darv-tool: "
// ("darv-tool: line 3: ..."); a line that names it already is left alone.
// `where` empty: the text unchanged.
QByteArray namingLine(const QByteArray &text, const QByteArray &where);

using RequestDone = std::function<void(const Outcome &outcome)>;

// Builds family's request from args and asks it; the reply is owed
// (status.oweReply) until it is printed. `done` follows, unless the run
// ended meanwhile. False when nothing could be sent: the reason has been
// printed (its first line in *refusal, when given), the status failed, and
// `done` is not called. args and family must last until done.
bool sendRequest(Session &session, RunStatus &status, const Family &family, const Args &args,
                 const RequestOptions &options, RequestDone done, QByteArray *refusal = nullptr);
