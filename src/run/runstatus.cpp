#include "run/runstatus.h"

#include "quitsignals.h"

#include <utility>

RunStatus::RunStatus(std::function<void(int status)> end) : onEnd(std::move(end))
{
    setQuitStatus(0);
}

void RunStatus::fail()
{
    exitCode = 1;
    if (!ended)
        setQuitStatus(1);
}

void RunStatus::oweReply(bool owed)
{
    setQuitStatus(owed ? owedStatus : exitCode);
}

bool RunStatus::finish(int status)
{
    if (ended)
        return false;
    ended = true;
    // A signal that comes after this, before the event loop has returned,
    // must not change the status.
    setQuitStatus(status);
    if (onEnd)
        onEnd(status);
    return true;
}

void RunStatus::finishAsQuit()
{
    finish(quitStatus());
}

int RunStatus::quitStatus() const
{
    return ::quitStatus();
}

void RunStatus::takeQuitSignal()
{
    quitRequested = 0;
}
