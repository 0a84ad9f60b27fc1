// The one place that picks a run's driver from the command's row, and
// what every driver does unless it does otherwise.

#include "run/run.h"

#include "args.h"
#include "commands/family.h"
#include "output.h"
#include "run/runstatus.h"

void Run::lost(const Connection::Loss &loss)
{
    writeAll(stderr, loss.line + '\n');
    status.finish(1);
}

void Run::signalled(int)
{
    status.finishAsQuit();
}

void Run::notice(const QByteArray &line)
{
    writeAll(stderr, line + '\n');
}

std::unique_ptr<Run> makeRun(const RunContext &context)
{
    switch (context.family.kind) {
    case Family::Kind::Request:
        if (context.args.pttForSeconds > 0)
            return makePttGuardRun(context);
        return context.args.waitSent ? makeSendWaitRun(context) : makeRequestRun(context);
    case Family::Kind::Live:
        return makeLiveRun(context);
    case Family::Kind::Record:
        return makeRecordRun(context);
    case Family::Kind::Mqtt:
        return makeMqttRun(context);
    case Family::Kind::Batch:
        return makeBatchRun(context);
    case Family::Kind::Check:
        return makeCheckRun(context);
    case Family::Kind::Local:   // main runs these without a session
        break;
    }
    return nullptr;
}
