// check: the watchdog, in the convention of monitoring plugins. Its
// grammar (kCheck, families.h) and its verdict: from what the station
// said (its status, the newest entries of its message log, its TX queue),
// one line "DARV STATE - WHAT | PERFDATA" and the exit status of STATE.
// The run that asks is run/checkrun.cpp's.
#pragma once

#include "args.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace check {

// The exit statuses, and the order in which they are worse.
enum class State { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// Worse: CRITICAL above WARNING above UNKNOWN above OK. A condition that
// could not be looked at does not hide one that was found wrong.
State worse(State a, State b);

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char *stateName(State s);

// The one line, with its break: "DARV STATE - TEXT", and " | PERF" when
// there is performance data. A '|' in TEXT is written as '/'.
QByteArray line(State s, const QByteArray &text, const QByteArray &perf = QByteArray());

// How many entries of the message log the check reads: the newest ones.
constexpr int kMessagesRead = 20;

// What the station said. A part that is missing was refused (or did not
// come): its reason is in `refused`, and the conditions that need it are
// UNKNOWN.
struct Answers {
    std::optional<QJsonObject> status;     // status.get's data
    std::optional<QJsonObject> messages;   // messages.get's data (the newest kMessagesRead)
    std::optional<QJsonObject> queue;      // tx.queue.get's data
    QByteArray refused;                    // "status.get refused: WHY", each one, ", " apart
};

struct Verdict {
    State state = State::Ok;
    QByteArray line;   // line()
};

// The verdict on `answers` under the conditions of `c`, at UTC time nowMs.
Verdict judge(const CheckArgs &c, const Answers &answers, qint64 nowMs);

// A text of the station's in the line: every control escaped, as on a
// terminal (the line goes to a monitoring system's screen, a log or a mail).
QByteArray stationText(const QString &text);

// A span of seconds as the line shows it: "45s", "12m", "1h 5m", "2d 3h".
QByteArray spanText(double seconds);

}   // namespace check
