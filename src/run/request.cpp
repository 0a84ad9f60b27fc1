// The driver of a one-shot command: once greeted, its one request through
// the tool's request path; the run ends when that is over, with the
// status it left.

#include "output.h"
#include "run/darvtool.h"
#include "run/run.h"

namespace {

class RequestRun : public Run {
public:
    explicit RequestRun(DarvTool &tool) : Run(tool)
    {
        // A request run owes its reply from the outset: interrupted while it
        // connects or is greeted, it has not done what it was asked either.
        tool.oweReply(true);
    }

    void greeted() override
    {
        if (!tool.startRequest(tool.family(), tool.args()))
            tool.finish(tool.status());
    }

    void requestDone() override { tool.finish(tool.status()); }

    void outputLost() override
    {
        reportWriteError();
        tool.fail();
    }
};

} // namespace

std::unique_ptr<Run> makeRequestRun(DarvTool &tool)
{
    return std::make_unique<RequestRun>(tool);
}
