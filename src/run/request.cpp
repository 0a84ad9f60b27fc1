// The request path (request.h), and the driver of a one-shot command: once
// greeted, its one request; the run ends when that is over, with the
// status it left.

#include "run/request.h"

#include "args.h"
#include "commands/family.h"
#include "jsonread.h"
#include "output.h"
#include "run/run.h"
#include "run/runstatus.h"

#include <utility>

namespace {

// The reply printed as the command prints it.
Outcome printReply(const Family &family, const Args &args, const RequestOptions &options,
                   RunStatus &status, const QJsonObject &obj, const Request &step)
{
    Outcome outcome;
    const Reply reply{obj, readFlag(obj, QLatin1String("ok")),
                      readObject(obj, QLatin1String("data"))};
    Out out(stdoutIsTerminal(), stderrIsTerminal());
    if (step.render)
        step.render(reply, out);
    else
        printOkOrError(family, args, reply, out);
    outcome.ok = reply.ok;
    if (reply.ok)
        outcome.data = reply.data;
    else
        outcome.error = readText(obj, QLatin1String("error")).toUtf8();
    const bool written = (!reply.ok || !args.json || options.printJsonData)
                           ? writeAll(stdout, out.stdoutText)
                           : true;
    writeAll(stderr, namingLine(out.stderrText, options.batchLine));
    if (out.exitCode != 0)
        status.fail();
    if (!written && !status.finished()) {
        reportWriteError();
        status.fail();
        outcome.outputLost = true;
    }
    return outcome;
}

}   // namespace

QByteArray namingLine(const QByteArray &text, const QByteArray &where)
{
    if (where.isEmpty() || text.isEmpty())
        return text;
    static const QByteArray tool = "darv-tool: ";
    const QByteArray named = where + ": ";
    QByteArray out;
    for (QByteArray line : text.split('\n')) {
        if (!line.isEmpty() && !line.startsWith(named) && !line.startsWith(tool + named))
            line.insert(line.startsWith(tool) ? tool.size() : 0, named);
        out += line + '\n';
    }
    out.chop(1);   // the split's last piece: after the last break
    return out;
}

namespace {

// The step `req` of a command's request asked; its reply printed, or
// handed to the next step (Request::next).
void askStep(Session &session, RunStatus &status, const Family &family, const Args &args,
             const RequestOptions &options, const RequestDone &done, Request req)
{
    const QString method = req.method;
    const QJsonObject data = req.data;
    session.ask(method, data,
                [&session, &status, &family, &args, options, done,
                 req = std::move(req)](const QJsonObject *reply) {
        Outcome outcome;
        if (reply && req.next && readFlag(*reply, QLatin1String("ok"))) {
            if (status.finished())
                return;
            Request following = req.next(readObject(*reply, QLatin1String("data")));
            if (following.error.isEmpty()) {
                askStep(session, status, family, args, options, done, std::move(following));
                return;
            }
            outcome.error = firstLine(following.error);
            writeAll(stderr, namingLine(following.error, options.batchLine));
            status.fail();
        } else if (reply) {
            outcome = printReply(family, args, options, status, *reply, req);
        } else {
            outcome.error = session.missingReplyLine();
            writeAll(stderr, namingLine(outcome.error + '\n', options.batchLine));
            status.fail();
        }
        status.oweReply(false);
        if (!status.finished())
            done(outcome);
    });
}

}   // namespace

bool sendRequest(Session &session, RunStatus &status, const Family &family, const Args &args,
                 const RequestOptions &options, RequestDone done, QByteArray *refusal)
{
    status.oweReply(true);
    Request req = family.build(args);
    if (!req.error.isEmpty()) {
        if (refusal)
            *refusal = firstLine(req.error);
        writeAll(stderr, namingLine(req.error, options.batchLine));
        status.fail();
        status.oweReply(false);
        return false;
    }
    askStep(session, status, family, args, options, done, std::move(req));
    return true;
}

namespace {

class RequestRun : public Run {
public:
    explicit RequestRun(const RunContext &context) : Run(context)
    {
        // A request run owes its reply from the outset: interrupted while it
        // connects or is greeted, it has not done what it was asked either.
        status.oweReply(true);
    }

    void greeted() override
    {
        // Greeted, the run opens no other connection.
        session.forgetCredentials();
        if (!sendRequest(session, status, family, args, {},
                         [this](const Outcome &) { status.finish(status.status()); }))
            status.finish(status.status());
    }

    void outputLost() override
    {
        reportWriteError();
        status.fail();
    }
};

}   // namespace

std::unique_ptr<Run> makeRequestRun(const RunContext &context)
{
    return std::make_unique<RequestRun>(context);
}
