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
//   record --mqtt URL[#TOPIC]... [--station NAME]... [--db DB] [--json]
//          [--broker-cacert FILE] [--broker-insecure] [--broker-password-file FILE]
//          [--wait SECONDS]
// With --mqtt the spots that MQTT bridges publish on a broker go in as
// well (run/spotfeed.h); with --mqtt alone (no --station, --host, --port
// or --url), only they: no station is contacted.

#include "cli/stations.h"
#include "commands/families.h"
#include "events/live.h"
#include "events/runlimits.h"
#include "history/command.h"
#include "history/row.h"
#include "history/store.h"
#include "jsonread.h"
#include "locator.h"
#include "numbers.h"
#include "output.h"
#include "run/brokeroptions.h"
#include "run/darvtool.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/runstatus.h"
#include "run/spotfeed.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLibraryInfo>
#include <QTimer>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <vector>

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
        const OptionRead db = history::takeDbOption(argv, i, "record", args, err);
        if (db != OptionRead::NotOne)
            return db;
        if (takeFlag(argv, i, "--json")) {
            args.json = true;
            return OptionRead::Taken;
        }
        if (takeOption(argv, i, "--mqtt", &value)) {
            BrokerUrl url;
            QByteArray topic, why;
            if (!record::parseSpotSource(word(value), &url, &topic, &why)) {
                *err += "record: --mqtt: " + why + '\n';
                return OptionRead::Bad;
            }
            args.recordMqtt << word(value);
            return OptionRead::Taken;
        }
        const OptionRead broker = takeBrokerOption(argv, i, "record", args.mqtt, err);
        if (broker != OptionRead::NotOne)
            return broker;
        // It records until it is stopped: --count has nothing to count.
        if (argv[i] == "--count" || argv[i].startsWith("--count="))
            return OptionRead::NotOne;
        const OptionRead limit = takeRunLimit(argv, i, "record", args, err);
        return limit != OptionRead::NotOne ? limit
                                           : takeUnattendedOption(argv, i, "record", args, err);
    });
    if (!ok)
        return false;
    QList<BrokerUrl> brokers;
    for (const QString &source : args.recordMqtt) {
        QByteArray topic, why;
        record::parseSpotSource(source, &brokers.emplace_back(), &topic, &why);   // checked above
    }
    if (!checkBrokerOptions(args.mqtt, brokers, "record", "--mqtt", err))
        return false;
    args.reconnect = true;   // always: an unattended recording carries on
    args.recordStations = stations;
    if (!stations.isEmpty())
        args.station = stations.first();
    return true;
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

}   // namespace

namespace record {

class Station;

// The run's recording: the writer, and the sessions of the stations after
// the first (record --station A --station B), each with a Station of its
// own. The first station's Station owns it.
struct Recording {
    std::unique_ptr<Recorder> recorder;
    std::vector<Station *> stations;   // each holds rows until its status answers; outlives them
    std::vector<std::unique_ptr<DarvTool>> others;   // gone before the writer
    std::vector<std::unique_ptr<SpotFeed>> feeds;    // record --mqtt; gone before the writer
    bool several = false;                            // more than one station
    bool closed = false;

    // The run ends: the rows that wait are written. False when some could
    // not be (that has been said).
    bool close();
};

// One station's part of a recording: its status, its message log on every
// connection, its decoded messages, as rows for the writer.
class Station : public LiveHandler {
public:
    Station(QString receiver, Recording &recording)
        : receiver(std::move(receiver)), recording(recording)
    {
        recording.stations.push_back(this);
    }
    // The first station's, which holds the recording.
    Station(QString receiver, std::unique_ptr<Recording> own)
        : receiver(std::move(receiver)), recording(*own), ownRecording(std::move(own))
    {
        recording.stations.push_back(this);
    }
    ~Station() override
    {
        std::vector<Station *> &all = recording.stations;
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    void greeted(LiveLink &l) override
    {
        link = &l;
        ++connection;
        readStatus();
    }

    // What came before the status's reply is still the station's (with what
    // is known of its dial).
    void stationLost() override { releaseHeld(); }

    // The rows that wait for the status go to the writer, in order, placed
    // on the dial frequency and locator known by now.
    void releaseHeld()
    {
        if (!awaitingStatus)
            return;
        awaitingStatus = false;
        for (history::Row &row : held.take()) {
            history::placeRow(row, dialKhz, ownGrid);
            recording.recorder->add(std::move(row));
        }
    }

    EventResult onEvent(const LiveEvent &event, LiveOut &) override
    {
        take(event);
        return EventResult::Ignored;
    }

    void take(const LiveEvent &event)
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
    }

    bool lastWords(LiveOut &out) override
    {
        if (!recording.close())
            out.fail();
        return true;
    }

    QByteArray noticePrefix() const override
    {
        return recording.several ? "record: " + receiver.toUtf8() + ": " : QByteArray();
    }

private:
    static qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

    // Until this connection's status has answered, the dial frequency (and
    // so the band) is not known: the row waits for it (HeldRows).
    void addRow(const QJsonObject &msg, qint64 now)
    {
        const history::Context ctx = awaitingStatus
                                       ? history::Context{receiver, std::nullopt, QString(), now}
                                       : history::Context{receiver, dialKhz, ownGrid, now};
        std::optional<history::Row> row = history::rowFromMessage(msg, ctx);
        if (!row)
            return;
        if (!awaitingStatus) {
            recording.recorder->add(std::move(*row));
            return;
        }
        // Beyond the bound the oldest go in as they are: never lost.
        for (history::Row &early : held.push(std::move(*row))) {
            history::placeRow(early, dialKhz, ownGrid);
            recording.recorder->add(std::move(early));
        }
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
        awaitingStatus = true;
        const bool sent = link->ask(QStringLiteral("status.get"), {},
                                    [this, asked](const QJsonObject *reply) {
            if (asked != connection)
                return;
            if (reply && readFlag(*reply, QLatin1String("ok"))) {
                followStatus(readObject(*reply, QLatin1String("data")));
            } else {
                writeAll(stderr, "record: " + receiver.toUtf8() + ": no status from the station ("
                                     + failureText(reply) + "): no dial frequency yet\n");
            }
            releaseHeld();
            readLog(0);
        });
        if (!sent)
            releaseHeld();   // no status is coming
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
                                     + ": the message log could not be read (" + failureText(reply)
                                     + ")\n");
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
            const bool more = taken < entries.size()
                           || (entries.size() == kLogPage && next < total);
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
    Recording &recording;
    std::unique_ptr<Recording> ownRecording;
    LiveLink *link = nullptr;
    int connection = 0;   // greetings so far: a reply of an earlier one is dropped
    std::optional<double> dialKhz;
    QString ownGrid;    // valid, or empty
    QString seenGrid;   // the last locator the station gave
    bool toldNoGrid = false;
    bool awaitingStatus = false;   // this connection's status has not answered yet
    history::HeldRows held;        // the rows of the messages decoded meanwhile
};

bool Recording::close()
{
    if (closed)
        return true;
    closed = true;
    for (Station *s : stations)
        s->releaseHeld();
    for (const std::unique_ptr<SpotFeed> &f : feeds)
        f->close();
    return recorder->close();
}

}   // namespace record

namespace {

// The driver of a station after the first: its events to its Station, its
// lost connections reconnected (the run ends with the first station's
// driver). Its lines name it.
class OtherStationRun : public Run, public LiveLink {
public:
    OtherStationRun(const RunContext &context, const QString &receiver,
                    record::Recording &recording)
        : Run(context), station(receiver, recording), recording(recording)
    {
    }

    void greeted() override
    {
        session.followEvents();
        station.greeted(*this);
    }

    void streamEvent(const QJsonObject &obj) override
    {
        if (status.finished() || readText(obj, QLatin1String("type")) != QLatin1String("event"))
            return;
        station.take(LiveEvent{obj, readText(obj, QLatin1String("event")),
                               readObject(obj, QLatin1String("data"))});
    }

    void lost(const Connection::Loss &loss) override
    {
        station.stationLost();
        session.dropReply();
        if (loss.retryable) {
            session.reconnectLater(loss);
            return;
        }
        // A station that can never be reached ends the recording.
        notice(loss.line);
        recording.close();
        status.finish(1);
    }

    void signalled(int) override {}   // the first station's driver has them
    void outputLost() override {}     // the rows' lines are the first driver's

    void notice(const QByteArray &line) override { Run::notice(station.noticePrefix() + line); }

    // --- LiveLink ---

    bool ask(const QString &method, const QJsonObject &params, ReplyHandler onReply) override
    {
        if (!session.ready())
            return false;
        session.ask(method, params, std::move(onReply));
        return true;
    }
    void printed() override {}
    bool over() const override { return status.finished(); }

private:
    record::Station station;
    record::Recording &recording;
};

// The history, opened before any station is contacted. Null after saying why.
std::unique_ptr<record::Recorder> openRecorder(const Args &args, LiveOut &out)
{
    history::DbSpec target;
    QByteArray why;
    if (!history::runDbSpec(args, &target, &why)) {
        writeAll(stderr, why);
        return nullptr;
    }
    history::Error err;
    std::unique_ptr<record::StoreThread> store = record::StoreThread::open(target, &err);
    if (!store) {
        writeAll(stderr, "record: " + err.message + '\n');
        return nullptr;
    }
    auto recorder = std::make_unique<record::Recorder>(std::move(store), args.json ? &out : nullptr,
                                                       limitsForTests());
    recorder->whenFailed = [&out](int error) {
        if (error != 0)
            out.lost(error);
        else
            out.fail();
    };
    return recorder;
}

// The command line of another station of the run: the first one's, with
// the station's own profile in place of the first one's. False after
// writing why.
bool otherStationArgs(const Args &first, const QString &name, Args *args)
{
    *args = first;
    const Args defaults;
    if (!first.hostGiven)
        args->host = defaults.host;
    if (!first.portGiven)
        args->port = defaults.port;
    args->station = name;
    QByteArray err;
    if (!resolveStation(*args, &err)) {
        writeAll(stderr, err);
        return false;
    }
    // A wss:// station needs Qt's plugins (its TLS backend) and the
    // certificates it is checked against.
    if (args->endpoint.tls()) {
        QCoreApplication::addLibraryPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
        QByteArray warning;
        if (!prepareLink(*args, &err, &warning)) {
            writeAll(stderr, err);
            return false;
        }
        writeAll(stderr, warning);
    }
    return true;
}

// The brokers of --mqtt, reading into the recording's writer. False after
// saying why.
bool startFeeds(const Args &args, const BrokerAccess &access, record::Recording &recording)
{
    if (args.recordMqtt.isEmpty())
        return true;
    QByteArray why;
    const double scale = limitsForTests().backoffScale;
    for (const QString &source : args.recordMqtt) {
        BrokerOptions o;
        QByteArray topic;
        record::parseSpotSource(source, &o.url, &topic, &why);   // checked by the grammar
        access.applyTo(o);
        o.backoffScale = scale;
        record::Recorder *recorder = recording.recorder.get();
        recording.feeds.push_back(std::make_unique<record::SpotFeed>(std::move(o), topic,
                                                                     [recorder](history::Row row) {
            recorder->add(std::move(row));
        }));
        recording.feeds.back()->start();
    }
    return true;
}

// The --mqtt brokers' CA and password read (one that will not do is refused
// before the history is opened), then the history opened and the brokers
// started. False after saying why.
bool openRecording(const Args &args, LiveOut &out, record::Recording &recording)
{
    BrokerAccess access;
    if (!args.recordMqtt.isEmpty() && !readBrokerAccess(args, "record", &access))
        return false;
    recording.recorder = openRecorder(args, out);
    return recording.recorder && startFeeds(args, access, recording);
}

// record --mqtt alone: the brokers' spots into the history, and no
// station. It ends on a signal (its rows written), after --wait, or when
// the writer fails.
class BrokerOnlyRun : public Run {
public:
    explicit BrokerOnlyRun(const RunContext &context) : Run(context)
    {
        waitTimer.setSingleShot(true);
        QObject::connect(&waitTimer, &QTimer::timeout, [this] { end(0); });
        out.whenLost = [this](int error) {
            errno = error;
            QMetaObject::invokeMethod(
                &waitTimer, [this] { outputLost(); }, Qt::QueuedConnection);
        };
        out.whenFailed = [this] {
            QMetaObject::invokeMethod(
                &waitTimer, [this] { end(1); }, Qt::QueuedConnection);
        };
    }

    // No station is contacted: false, with the run going on.
    bool begin() override
    {
        stdoutIsTerminal();
        stderrIsTerminal();
        if (!openRecording(args, out, recording)) {
            status.finish(1);
            return false;
        }
        if (args.waitSeconds > 0)
            waitTimer.start(timerMillis(args.waitSeconds));
        return false;
    }

    void greeted() override {}

    void signalled(int signo) override
    {
        status.takeQuitSignal();
        if (!recording.close()) {
            status.finish(1);
            return;
        }
        Run::signalled(signo);
    }

    void outputLost() override
    {
        if (status.finished())
            return;
        recording.close();
        if (errno == EPIPE && !out.toFile()) {
            status.finish(0);
            return;
        }
        reportWriteError();
        status.finish(1);
    }

private:
    void end(int code)
    {
        if (status.finished())
            return;
        const bool written = recording.close();
        status.finish(written && !out.failed() ? code : 1);
    }

    LiveOut out;
    record::Recording recording;
    QTimer waitTimer;
};

}   // namespace

std::unique_ptr<Run> makeRecordRun(const RunContext &context)
{
    const Args &args = context.args;
    RunStatus &status = context.status;
    const Family &family = context.family;
    const bool stationNamed = !args.recordStations.isEmpty() || args.hostGiven || args.portGiven
                           || !args.url.isEmpty();
    if (!args.recordMqtt.isEmpty() && !stationNamed)
        return std::make_unique<BrokerOnlyRun>(context);
    return makeLiveRun(context,
                       [&args, &status, &family](LiveOut &out) -> std::unique_ptr<LiveHandler> {
                           auto recording = std::make_unique<record::Recording>();
                           if (!openRecording(args, out, *recording))
                               return nullptr;
                           recording->several = args.recordStations.size() > 1;
                           for (qsizetype i = 1; i < args.recordStations.size(); ++i) {
                               Args other;
                               if (!otherStationArgs(args, args.recordStations[i], &other))
                                   return nullptr;
                               const QString receiver = record::receiverName(other);
                               record::Recording &r = *recording;
                               auto session = std::make_unique<DarvTool>(std::move(other), family,
                                                                         status,
                                                                         [&receiver,
                                                                          &r](const RunContext &c) {
                return std::make_unique<OtherStationRun>(c, receiver, r);
                               });
                               QTimer::singleShot(0, session.get(), &DarvTool::start);
                               recording->others.push_back(std::move(session));
                           }
                           return std::make_unique<record::Station>(record::receiverName(args),
                                                                    std::move(recording));
                       });
}

// Its driver and handlers are made in run/ (makeRecordRun): a live run into
// the history, the history opened before any station is contacted.
const Family kRecord = {"record", Family::Kind::Record, parseRecord, nullptr, nullptr, nullptr};
