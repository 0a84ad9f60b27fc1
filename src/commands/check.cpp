// check: the watchdog's grammar and its verdict (check.h).

#include "commands/check.h"

#include "commands/families.h"
#include "events/heard_table.h"
#include "jsonread.h"
#include "numbers.h"
#include "terminalsafe.h"

#include <QJsonArray>

#include <cmath>

namespace check {

namespace {

// The longest --timeout, as the global option has it: a day.
constexpr double kMaxTimeoutSeconds = 24 * 60 * 60;

// The enum's own values are exit statuses, where Unknown (3) is above Critical (2). Comparing
// those directly would let an unanswered question hide a real fault, so worse() and the sort in
// judge() go by this rank instead.
int rank(State s)
{
    switch (s) {
    case State::Ok:
        return 0;
    case State::Unknown:
        return 1;
    case State::Warning:
        return 2;
    case State::Critical:
        return 3;
    }
    // A value without a case ranks like Ok, so a new state needs its own case above or worse()
    // would drop it in favour of any problem.
    return 0;
}

// "[WARN,]CRIT": the two words of a level; WARN empty when not given.
bool splitLevel(const QByteArray &value, QByteArray *warn, QByteArray *crit)
{
    // "5,10" gives warn "5" and crit "10"; "10" gives crit alone. Only the first comma splits, so
    // in "1,2,3" crit is "2,3" and is left to the number reader.
    const qsizetype comma = value.indexOf(',');
    if (comma < 0) {
        *warn = QByteArray();
        *crit = value;
        return true;
    }
    *warn = value.left(comma);
    *crit = value.mid(comma + 1);
    // ",10" is refused here because an empty warn means "not given" to the callers, which would
    // then quietly ignore the comma.
    return !warn->isEmpty();
}

// Reads and checks both levels into locals first, so a refused value leaves the CheckArgs as they
// were. The levels are in seconds, the unit judge() compares them in.
bool readSilence(const QByteArray &value, CheckArgs &c, QByteArray *err)
{
    const char *where = "check: --max-silence";
    QByteArray warnText, critText;
    if (!splitLevel(value, &warnText, &critText)) {
        *err += QByteArray(where) + ": not DURATION or WARN,CRIT: '" + value + "'\n";
        return false;
    }
    double warn = 0, crit = 0;
    if ((!warnText.isEmpty() && !takeDuration(warnText, where, &warn, err))
        || !takeDuration(critText, where, &crit, err))
        return false;
    // Written as !(x > 0) rather than x <= 0, so that a NaN would be refused as well.
    if (!(crit > 0) || (!warnText.isEmpty() && !(warn > 0))) {
        *err += QByteArray(where) + ": must be above 0: '" + value + "'\n";
        return false;
    }
    if (!warnText.isEmpty() && warn > crit) {
        *err += QByteArray(where) + ": the warning level is above the critical one: '" + value
              + "'\n";
        return false;
    }
    // The option may be given more than once, and the last one replaces both levels: without the
    // reset, a later value with no warning level would keep the warning of an earlier one.
    c.silenceWarn.reset();
    if (!warnText.isEmpty())
        c.silenceWarn = warn;
    c.silenceCrit = crit;
    return true;
}

// A number of frames, read whole ("5x" is refused, not read as 5).
bool takeFrames(const QByteArray &text, const char *where, int *out, QByteArray *err)
{
    double n = 0;
    if (!takeWholeDouble(text, where, "a number of frames", &n, err))
        return false;
    // The range check comes before the cast to int below: 1e9 fits in an int, while converting a
    // double that does not fit is undefined. "2.5" and "-1" are refused here.
    if (n != std::floor(n) || n < 0 || n > 1e9) {
        *err += QByteArray(where) + ": must be a whole number, 0 or more: '" + text + "'\n";
        return false;
    }
    *out = int(n);
    return true;
}

// Unlike a silence, a level of 0 is allowed: judge() compares with "above", so a critical level of
// 0 reports as soon as one frame is queued.
bool readQueue(const QByteArray &value, CheckArgs &c, QByteArray *err)
{
    const char *where = "check: --max-queue";
    QByteArray warnText, critText;
    if (!splitLevel(value, &warnText, &critText)) {
        *err += QByteArray(where) + ": not N or WARN,CRIT: '" + value + "'\n";
        return false;
    }
    int warn = 0, crit = 0;
    if ((!warnText.isEmpty() && !takeFrames(warnText, where, &warn, err))
        || !takeFrames(critText, where, &crit, err))
        return false;
    if (!warnText.isEmpty() && warn > crit) {
        *err += QByteArray(where) + ": the warning level is above the critical one: '" + value
              + "'\n";
        return false;
    }
    c.queueWarn.reset();
    if (!warnText.isEmpty())
        c.queueWarn = warn;
    c.queueCrit = crit;
    return true;
}

bool parseCheck(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    // parseOptions has no increment in its loop; the position moves only through the reference i,
    // by the option readers called here. NotOne leaves the word to parseOptions, which either
    // stops at a misplaced global option or reports an unknown one.
    return parseOptions(argv, pos, "check", end, err, [&](int &i) {
        QByteArray value;
        if (takeFlag(argv, i, "--require-radio")) {
            args.check.requireRadio = true;
            return OptionRead::Taken;
        }
        if (takeFlag(argv, i, "--require-audio")) {
            args.check.requireAudio = true;
            return OptionRead::Taken;
        }
        if (takeFlag(argv, i, "--ptt-off")) {
            args.check.pttOff = true;
            return OptionRead::Taken;
        }
        if (takeOption(argv, i, "--max-silence", &value))
            return readSilence(value, args.check, err) ? OptionRead::Taken : OptionRead::Bad;
        if (takeOption(argv, i, "--max-queue", &value))
            return readQueue(value, args.check, err) ? OptionRead::Taken : OptionRead::Bad;
        // The plugin's own time limit may follow its name, as a monitoring
        // system's command definition usually writes it.
        if (takeOption(argv, i, "--timeout", &value)) {
            args.timeoutGiven = true;
            return takeSeconds(value, "check: --timeout", kMaxTimeoutSeconds, &args.timeoutSeconds,
                               err)
                     ? OptionRead::Taken
                     : OptionRead::Bad;
        }
        return OptionRead::NotOne;
    });
}

// A refused command line: its first line as the plugin's UNKNOWN line.
QByteArray badLineText(const QByteArray &err)
{
    return line(State::Unknown, firstLine(err));
}

QByteArray numberText(double v)
{
    return secondsText(v);
}

// One value of the performance data: 'label'=value[UOM];[warn];[crit];[min];[max],
// with the empty fields at its end left out.
QByteArray perfValue(const char *label, const QByteArray &value, const QByteArray &uom,
                     const QByteArray &warn, const QByteArray &crit, const QByteArray &min)
{
    // Only empty fields at the end go; an empty one in the middle keeps its semicolon, since
    // readers tell the fields apart by position. Value 42, unit s, no warn, crit 600 and min 0
    // give "last_decode=42s;;600;0". "U" marks an undetermined value and takes no unit.
    QList<QByteArray> fields{value == "U" ? value : value + uom, warn, crit, min};
    while (fields.size() > 1 && fields.last().isEmpty())
        fields.removeLast();
    QByteArray text = QByteArray(label) + '=';
    for (int k = 0; k < fields.size(); ++k)
        text += (k ? ";" : "") + fields[k];
    return text;
}

}   // namespace

QByteArray stationText(const QString &text)
{
    return terminalSafe(text);
}

State worse(State a, State b)
{
    return rank(a) >= rank(b) ? a : b;
}

const char *stateName(State s)
{
    switch (s) {
    case State::Ok:
        return "OK";
    case State::Warning:
        return "WARNING";
    case State::Critical:
        return "CRITICAL";
    case State::Unknown:
        return "UNKNOWN";
    }
    return "UNKNOWN";
}

// The replacement works on a copy, as QByteArray::replace changes the array in place. perf is
// added as it is, so it must not contain a '|' or a line break of its own.
QByteArray line(State s, const QByteArray &text, const QByteArray &perf)
{
    // A '|' in the text (a station's own words) would begin the
    // performance data for whoever reads the line.
    QByteArray l = "DARV " + QByteArray(stateName(s)) + " - " + QByteArray(text).replace('|', '/');
    if (!perf.isEmpty())
        l += " | " + perf;
    return l + '\n';
}

QByteArray spanText(double seconds)
{
    // Spans are rounded down and negative ones count as 0: 59.9 gives "59s" and 119 gives "1m".
    // From an hour up a zero second part is left out, so 3900 gives "1h 5m" but 7200 gives "2h";
    // from a day up the minutes are dropped.
    const qint64 s = qint64(std::floor(seconds < 0 ? 0 : seconds));
    if (s < 60)
        return QByteArray::number(s) + 's';
    if (s < 60 * 60)
        return QByteArray::number(s / 60) + 'm';
    if (s < 24 * 60 * 60) {
        const qint64 m = (s / 60) % 60;
        return QByteArray::number(s / 3600) + 'h' + (m ? ' ' + QByteArray::number(m) + 'm' : "");
    }
    const qint64 h = (s / 3600) % 24;
    return QByteArray::number(s / 86400) + 'd' + (h ? ' ' + QByteArray::number(h) + 'h' : "");
}

// Collects facts and problems side by side; the facts are shown only if there is no problem. A
// part that is missing just skips its conditions, and the state becomes Unknown for it only
// through a.refused, so the caller must give the reason there.
Verdict judge(const CheckArgs &c, const Answers &a, qint64 nowMs)
{
    Verdict v;
    // Each problem with its state: the worst come first in the line.
    QList<QPair<State, QByteArray>> problems;
    QList<QByteArray> facts;
    // Problems must be added through this, not to the list directly, so that v.state stays the
    // worst state in the list.
    auto problem = [&](State s, const QByteArray &text) {
        problems.append({s, text});
        v.state = worse(v.state, s);
    };
    if (!a.refused.isEmpty())
        problem(State::Unknown, a.refused);

    QByteArray who;
    bool transmitting = false;
    std::optional<int> queued;
    if (a.status) {
        const QJsonObject &st = *a.status;
        const QString call = readText(st, QLatin1String("callsign"));
        if (!call.isEmpty())
            who = stationText(call) + ": ";
        const bool audio = readFlag(st, QLatin1String("audio_running"));
        const bool radio = readFlag(st, QLatin1String("radio_connected"));
        transmitting = readFlag(st, QLatin1String("transmitting"));
        facts.append(audio ? "audio running" : "audio stopped");
        facts.append(radio ? "radio connected" : "radio not connected");
        if (c.requireAudio && !audio)
            problem(State::Critical, "audio stopped");
        if (c.requireRadio && !radio)
            problem(State::Critical, "radio not connected");
        queued = readInt(st, QLatin1String("tx_queue_size"));
    }
    // Runs after the status was read, so the length of the queue itself takes precedence over the
    // status's tx_queue_size.
    if (a.queue)
        queued = int(readArray(*a.queue, QLatin1String("queue")).size());

    // The message log: the newest time in the page read, and its SNRs.
    std::optional<double> ageSeconds;
    std::optional<double> snrAvg;
    if (a.messages) {
        const QJsonArray page = readArray(*a.messages, QLatin1String("messages"));
        std::optional<qint64> newest;
        double snrSum = 0;
        int snrCount = 0;
        // The newest time is a maximum over the page, so the order of the entries does not matter.
        // An entry without a readable time still counts towards the SNR average.
        for (const QJsonValue &e : page) {
            const QJsonObject m = readObject(e);
            if (const std::optional<qint64> at = heard::messageTimeMs(m, nowMs))
                newest = newest ? std::max(*newest, *at) : *at;
            // A missing or null SNR must not count as 0: -10, null and -14 average to -12, not -8.
            if (m.value(QLatin1String("snr_db")).isDouble()) {
                snrSum += m.value(QLatin1String("snr_db")).toDouble();
                ++snrCount;
            }
        }
        if (snrCount > 0)
            snrAvg = snrSum / snrCount;
        // A message time ahead of nowMs, as from clocks that differ, counts as age 0. Dividing by
        // 1000.0 keeps the fraction for the comparisons below.
        if (newest)
            ageSeconds = std::max<qint64>(0, nowMs - *newest) / 1000.0;
        if (ageSeconds)
            facts.append("last decode " + spanText(*ageSeconds) + " ago");
        else if (page.isEmpty())
            facts.append("no decoded message in the log");
        else
            facts.append("no time in the message log");
        // readSilence never sets a warning level without a critical one, so testing the critical
        // one is enough. With levels 300 and 600, an age of 450 is a warning and exactly 600 still
        // is; 601 is critical. Without an age, an empty log is critical, but entries that carry no
        // time only leave the answer unknown.
        if (c.silenceCrit) {
            if (ageSeconds && *ageSeconds > *c.silenceCrit)
                problem(State::Critical, "no decoded message for " + spanText(*ageSeconds)
                                             + " (critical above " + spanText(*c.silenceCrit)
                                             + ')');
            else if (ageSeconds && c.silenceWarn && *ageSeconds > *c.silenceWarn)
                problem(State::Warning, "no decoded message for " + spanText(*ageSeconds)
                                            + " (warning above " + spanText(*c.silenceWarn) + ')');
            else if (!ageSeconds && page.isEmpty())
                problem(State::Critical, "no decoded message in the log");
            else if (!ageSeconds)
                problem(State::Unknown, "no time in the newest decoded messages");
        }
    }

    if (queued) {
        facts.append("queue " + QByteArray::number(*queued));
        // Critical is tested first so that a queue above both levels is reported once, at the
        // worse one.
        if (c.queueCrit && *queued > *c.queueCrit)
            problem(State::Critical, "queue " + QByteArray::number(*queued)
                                         + " frames (critical above "
                                         + QByteArray::number(*c.queueCrit) + ')');
        else if (c.queueWarn && *queued > *c.queueWarn)
            problem(State::Warning, "queue " + QByteArray::number(*queued)
                                        + " frames (warning above "
                                        + QByteArray::number(*c.queueWarn) + ')');
    }
    // Needs a known count of exactly 0; if neither the status nor the queue gave one, the
    // condition is passed over.
    if (c.pttOff && a.status && transmitting && queued && *queued == 0)
        problem(State::Critical, "transmitter keyed with nothing queued");

    QByteArray text;
    if (problems.isEmpty()) {
        for (const QByteArray &f : facts)
            text += (text.isEmpty() ? "" : ", ") + f;
    } else {
        // A stable sort keeps problems of equal rank in the order they were found above.
        std::stable_sort(problems.begin(), problems.end(), [](const auto &x, const auto &y) {
            return rank(x.first) > rank(y.first);
        });
        for (const auto &p : problems)
            text += (text.isEmpty() ? "" : ", ") + p.second;
    }
    // Each part that came adds at least one fact, so this is reached only when none came and
    // nothing was refused.
    if (text.isEmpty())
        text = "station answering";

    QList<QByteArray> perf;
    // A value is written whenever its part was read, as "U" if it could not be worked out, so the
    // labels do not come and go with the content of the log.
    if (a.messages) {
        perf.append(perfValue("last_decode",
                              ageSeconds ? QByteArray::number(qint64(*ageSeconds)) : "U", "s",
                              c.silenceWarn ? numberText(*c.silenceWarn) : QByteArray(),
                              c.silenceCrit ? numberText(*c.silenceCrit) : QByteArray(), "0"));
        perf.append(perfValue("snr_avg", snrAvg ? QByteArray::number(*snrAvg, 'f', 1) : "U", "", {},
                              {}, {}));
    }
    // Three queued frames with levels 2 and 5 give "queue=3;2;5;0".
    if (queued)
        perf.append(perfValue("queue", QByteArray::number(*queued), "",
                              c.queueWarn ? QByteArray::number(*c.queueWarn) : QByteArray(),
                              c.queueCrit ? QByteArray::number(*c.queueCrit) : QByteArray(), "0"));
    v.line = line(v.state, who + text, perf.join(' '));
    return v;
}

}   // namespace check

// The cast passes 3, so the numbers of State must remain the plugin exit statuses.
const Family kCheck = checkFamily("check", check::parseCheck, int(check::State::Unknown),
                                  check::badLineText);
