// record: every decoded message the station hears goes into the history
// (history/store.h), through record's writer (events/recorder.h). On every
// connection the station's status gives the dial frequency and the own
// locator, and its message log is read first, so that what was heard while
// the link was down is not lost; the natural key of a row keeps anything
// from going in twice. The dial frequency follows the station's retunes:
// the pushed "status" (and "config.changed", "radio.connected") events.
// The run reconnects by default.
//   record [--station NAME]... [--db DB] [--json]
//          [--wait SECONDS] [--idle-timeout SECONDS]

#include "commands/families.h"
#include "events/live.h"
#include "events/runlimits.h"
#include "history/store.h"
#include "jsonread.h"
#include "locator.h"
#include "output.h"
#include "run/recorder.h"

#include <QDateTime>

#include <cmath>

namespace {

// A page of the message log asked for at a time.
constexpr int kLogPage = 500;
// The log is read up to the count its first page gives, and never beyond
// this many entries (a station whose log has no end).
constexpr int kMaxLogEntries = 100000;

bool parseRecord(const ArgList &argv, int pos, Args &args, int *end, QByteArray *err)
{
    QStringList stations;
    if (!args.station.isEmpty())
        stations << args.station;   // darv-tool --station NAME record
    const bool ok = parseOptions(argv, pos, "record", end, err, [&](int &i) {
        QByteArray value;
        if (takeOption(argv, i, "--station", &value)) {
            if (value.isEmpty()) {
                *err += "record: --station needs a station name\n";
                return OptionRead::Bad;
            }
            if (!stations.contains(word(value)))
                stations << word(value);
            return OptionRead::Taken;
        }
        if (takeOption(argv, i, "--db", &value)) {
            history::DbSpec spec;
            QByteArray why;
            if (!history::parseDbSpec(word(value), &spec, &why)) {
                *err += "record: --db: " + why + '\n';
                return OptionRead::Bad;
            }
            args.db = word(value);
            return OptionRead::Taken;
        }
        if (takeFlag(argv, i, "--json")) {
            args.json = true;
            return OptionRead::Taken;
        }
        // It records until it is stopped: --count has nothing to count.
        if (argv[i] == "--count" || argv[i].startsWith("--count="))
            return OptionRead::NotOne;
        const OptionRead limit = takeRunLimit(argv, i, "record", args, err);
        return limit != OptionRead::NotOne ? limit
                                           : takeUnattendedOption(argv, i, "record", args, err);
    });
    if (!ok)
        return false;
    args.reconnect = true;   // always: an unattended recording carries on
    args.recordStations = stations;
    if (!stations.isEmpty())
        args.station = stations.first();
    return true;
}

// "HOST:PORT" of the station, as a receiver that has no profile name.
// A bare IPv6 address in brackets.
QString hostPort(const Args &args)
{
    const QUrl &url = args.endpoint.url;
    const QString host = url.isEmpty() ? args.host : url.host();
    const int port = url.isEmpty() ? args.port
                                   : url.port(url.scheme() == QLatin1String("wss") ? 443 : 80);
    const bool bare = host.contains(':') && !host.startsWith('[');
    return (bare ? '[' + host + ']' : host) + ':' + QString::number(port);
}

QString receiverName(const Args &args)
{
    return args.endpoint.profile.isEmpty() ? hostPort(args) : args.endpoint.profile;
}

// Test-only: the test suite shortens the retry delays with the back-off
// factor of the link (DARV_TOOL_TEST_BACKOFF_SCALE), and sets a smaller
// bound for the rows that wait (DARV_TOOL_TEST_RECORD_MAX_BYTES).
record::Recorder::Limits limitsForTests()
{
    record::Recorder::Limits limits;
    bool ok = false;
    const double scale = qEnvironmentVariable("DARV_TOOL_TEST_BACKOFF_SCALE").toDouble(&ok);
    if (ok && scale > 0 && scale <= 1)
        limits.backoffScale = scale;
    const qint64 bound = qEnvironmentVariable("DARV_TOOL_TEST_RECORD_MAX_BYTES").toLongLong(&ok);
    if (ok && bound > 0)
        limits.maxPendingBytes = bound;
    return limits;
}

// "Error: TEXT" of a failed reply, "no reply" of none.
QByteArray failureText(const QJsonObject *reply)
{
    if (!reply)
        return "no reply";
    return "Error: " + stderrField(readText(*reply, QLatin1String("error")));
}

} // namespace

namespace record {

// One station's part of a recording: its status, its message log on every
// connection, its decoded messages, as rows for the writer.
class Station : public LiveHandler {
public:
    Station(QString receiver, std::shared_ptr<Recorder> recorder)
        : receiver(std::move(receiver)), recorder(std::move(recorder))
    {
    }

    void greeted(LiveLink &l) override
    {
        link = &l;
        ++connection;
        readStatus();
    }

    EventResult onEvent(const LiveEvent &event, LiveOut &) override
    {
        if (event.name == QLatin1String("message.decoded")) {
            addRow(event.data, nowMs());
        } else if (event.name == QLatin1String("status")) {
            followStatus(event.data);
        } else if (event.name == QLatin1String("config.changed")) {
            followStatus(event.data);
        } else if (event.name == QLatin1String("radio.connected")) {
            followDial(event.data.value(QLatin1String("freq_khz")));
        }
        return EventResult::Ignored;
    }

    bool lastWords(LiveOut &out) override
    {
        if (!recorder.unique())
            return true;   // the run's other stations still write
        if (!recorder->close())
            out.fail();
        return true;
    }

private:
    static qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

    void addRow(const QJsonObject &msg, qint64 now)
    {
        const history::Context ctx{receiver, dialKhz, ownGrid, now};
        if (std::optional<history::Row> row = history::rowFromMessage(msg, ctx))
            recorder->add(std::move(*row));
    }

    // The status (a reply or a pushed event) and config.changed: the dial
    // frequency and the own locator, those of its members that are there.
    void followStatus(const QJsonObject &data)
    {
        followDial(data.value(QLatin1String("frequency_khz")));
        const QJsonValue grid = data.value(QLatin1String("grid"));
        if (!grid.isUndefined())
            followGrid(readText(grid));
    }

    void followDial(const QJsonValue &khz)
    {
        if (khz.isDouble() && std::isfinite(khz.toDouble()) && khz.toDouble() > 0)
            dialKhz = khz.toDouble();
    }

    void followGrid(const QString &grid)
    {
        if (grid == seenGrid)
            return;
        seenGrid = grid;
        if (locator::isValid(grid)) {
            ownGrid = grid;
            return;
        }
        ownGrid.clear();
        say(grid.isEmpty() ? QByteArray("the station has no locator of its own")
                           : "the station's locator '" + stderrField(grid) + "' is not one");
    }

    // Said once in a run.
    void say(const QByteArray &why)
    {
        if (toldNoGrid)
            return;
        toldNoGrid = true;
        writeAll(stderr, "record: " + receiver.toUtf8() + ": " + why + ": no distances\n");
    }

    void readStatus()
    {
        const int asked = connection;
        link->ask(QStringLiteral("status.get"), {}, [this, asked](const QJsonObject *reply) {
            if (asked != connection)
                return;
            if (reply && readFlag(*reply, QLatin1String("ok"))) {
                followStatus(readObject(*reply, QLatin1String("data")));
            } else {
                writeAll(stderr, "record: " + receiver.toUtf8() + ": no status from the station ("
                                     + failureText(reply) + "): no dial frequency yet\n");
            }
            readLog(0);
        });
    }

    void readLog(int offset, int announced = 0)
    {
        const int asked = connection;
        const QJsonObject page{{QStringLiteral("offset"), offset},
                               {QStringLiteral("limit"), kLogPage}};
        link->ask(QStringLiteral("messages.get"), page,
                  [this, asked, offset, announced](const QJsonObject *reply) {
            if (asked != connection)
                return;
            if (!reply || !readFlag(*reply, QLatin1String("ok"))) {
                writeAll(stderr, "record: " + receiver.toUtf8()
                                     + ": the message log could not be read ("
                                     + failureText(reply) + ")\n");
                return;
            }
            const QJsonObject data = readObject(*reply, QLatin1String("data"));
            const QJsonArray entries = readArray(data, QLatin1String("messages"));
            const int taken = int(std::min<qsizetype>(entries.size(), kMaxLogEntries - offset));
            const qint64 now = nowMs();
            for (int i = 0; i < taken; ++i)
                addRow(readObject(entries[i]), now);
            const int next = offset + taken;
            const int total = readInt(data, QLatin1String("count"), next);
            const bool more = taken < entries.size() || (entries.size() == kLogPage && next < total);
            const int until = offset == 0 ? total : announced;   // what the first page announced
            if (more && next >= kMaxLogEntries) {
                writeAll(stderr, "record: " + receiver.toUtf8() + ": the message log was cut after "
                                     + QByteArray::number(kMaxLogEntries) + " entries\n");
            } else if (more && next < until) {
                readLog(next, until);
            }
        });
    }

    const QString receiver;
    std::shared_ptr<Recorder> recorder;
    LiveLink *link = nullptr;
    int connection = 0;          // greetings so far: a reply of an earlier one is dropped
    std::optional<double> dialKhz;
    QString ownGrid;             // valid, or empty
    QString seenGrid;            // the last locator the station gave
    bool toldNoGrid = false;
};

} // namespace record

namespace {

// The history, opened before any station is contacted. Null after saying why.
std::shared_ptr<record::Recorder> openRecorder(const Args &args, LiveOut &out)
{
    history::DbSpec spec;
    QByteArray why;
    if (!history::parseDbSpec(args.db, &spec, &why)) {
        writeAll(stderr, "record: --db: " + why + '\n');
        return nullptr;
    }
    history::Error err;
    std::unique_ptr<history::Store> store = history::openStore(spec, history::Access::Write, &err);
    if (!store) {
        writeAll(stderr, "record: " + err.message + '\n');
        return nullptr;
    }
    auto recorder = std::make_shared<record::Recorder>(std::move(store), args.json ? &out : nullptr,
                                                       limitsForTests());
    recorder->whenFailed = [&out](int error) {
        if (error != 0)
            out.lost(error);
        else
            out.fail();
    };
    return recorder;
}

std::unique_ptr<LiveHandler> startRecord(const Args &args, LiveOut &out)
{
    std::shared_ptr<record::Recorder> recorder = openRecorder(args, out);
    if (!recorder)
        return nullptr;
    return std::make_unique<record::Station>(receiverName(args), std::move(recorder));
}

} // namespace

// The history is opened before the station is contacted.
const Family kRecord = liveFamilyFromStart("record", parseRecord, startRecord);
