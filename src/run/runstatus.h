// The status a run ends with, and the one writer of the quit status and
// the quit flag (quitsignals.h): the status so far, a failure, a reply
// owed, and the end, which comes once. A quit signal (SIGINT, SIGTERM)
// ends the run with the quit status: 1 while a reply is owed (a request
// interrupted has not done what it was asked; check's 3), otherwise the
// status so far, and the status the run ended with once it has. A status
// is any of 0 to 3 (check ends with 2, CRITICAL, and 3, UNKNOWN).
#pragma once

#include <functional>

class RunStatus {
public:
    // `onEnd` is called once, by finish, after the quit status is set:
    // the session closes its connection and leaves the event loop.
    explicit RunStatus(std::function<void(int status)> onEnd = {});
    RunStatus(const RunStatus &) = delete;
    RunStatus &operator=(const RunStatus &) = delete;

    // The status the run ends with so far.
    int status() const { return exitCode; }
    // Something failed: the status is 1, and so is the quit status, unless
    // the run has ended (it keeps the status it ended with).
    void fail();
    // Whether a reply (or a confirmation, such as the PTT guard's unkey) is
    // still owed: the quit status is 1 while it is, else the status so far.
    void oweReply(bool owed);
    // The quit status while a reply is owed: 1 unless the run says
    // otherwise (check: 3, UNKNOWN, as an interrupted plugin reports).
    void setOwedStatus(int status) { owedStatus = status; }

    // Ends the run with `status`, once; later calls do nothing. False when
    // it had ended already.
    bool finish(int status);
    bool finished() const { return ended; }
    // Ends the run as a quit signal does: with the quit status.
    void finishAsQuit();
    // The status a quit signal would end the run with now.
    int quitStatus() const;

    // The quit signal that came is acted on by the driver, which goes on
    // writing (the handler's last words, the unkey): a later write must not
    // end the process for it (WritingOutput, output.h).
    void takeQuitSignal();

private:
    std::function<void(int)> onEnd;
    int exitCode = 0;
    int owedStatus = 1;
    bool ended = false;
};
