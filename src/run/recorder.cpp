/*
 * Decoded rows are queued on the run's thread and stored in batches by one worker thread, which
 * opens, uses and closes the database. add() queues a row, and write() posts a copy of the front
 * of the queue as a job. The job's notice comes back through the event loop to written(). A batch
 * that went in is then dropped from the queue; one that failed stays there for a later attempt.
 * One batch at most is in flight, and its rows stay at the front of pending until its result is
 * taken.
 */
#include "run/recorder.h"

#include "args.h"
#include "events/live.h"
#include "numbers.h"
#include "output.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace record {

namespace {

// The delays between attempts while the database is away, as the link's
// reconnection has them.
const int kRetrySeconds[] = {1, 2, 4, 8, 16, 30};

QByteArray rowsText(qint64 n)
{
    return QByteArray::number(n) + (n == 1 ? " row" : " rows");
}

// "64 MiB"; a bound that is no whole number of MiB (tests) in bytes.
QByteArray boundText(qint64 bytes)
{
    if (bytes % (qint64(1) << 20) == 0)
        return QByteArray::number(bytes >> 20) + " MiB";
    return QByteArray::number(bytes) + " bytes";
}

}   // namespace

QString receiverName(const Args &args)
{
    const QUrl &url = args.endpoint.url;
    const QString host = url.isEmpty() ? args.host : url.host();
    // A URL without a port of its own counts as 443 for wss and 80 for other schemes, so the name
    // has a port either way.
    const int port = url.isEmpty() ? args.port
                                   : url.port(url.scheme() == QLatin1String("wss") ? 443 : 80);
    // A bare IPv6 address needs brackets to keep its colons apart from the port's: ::1 with port
    // 8080 gives [::1]:8080.
    const bool bare = host.contains(':') && !host.startsWith('[');
    const QString hostPort = (bare ? '[' + host + ']' : host) + ':' + QString::number(port);
    return args.endpoint.profile.isEmpty() ? hostPort : args.endpoint.profile;
}

QByteArray rowJson(const history::Row &r)
{
    return QJsonDocument(history::rowFields(r)).toJson(QJsonDocument::Compact);
}

// --- the store's thread ------------------------------------------------------

std::unique_ptr<StoreThread> StoreThread::open(const history::DbSpec &target, history::Error *err)
{
    std::unique_ptr<StoreThread> t(new StoreThread);
    t->thread = std::thread([p = t.get()] { p->loop(); });
    auto opened = std::make_shared<Ticket<history::Error>::Slot>();
    // target is captured by reference, so open() must wait for this job before it returns, even
    // when opening fails.
    t->post([p = t.get(), &target, opened] {
        history::Error e;
        p->store = history::openStore(target, history::Access::Write, &e);
        opened->set(e);
    });
    *err = Ticket<history::Error>(opened).get();
    if (!t->store)
        return nullptr;   // the destructor ends the thread
    return t;
}

StoreThread::~StoreThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable())
        thread.join();
}

void StoreThread::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void StoreThread::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            // Woken with no jobs means stopping is set. Jobs still queued at that point are run
            // first, so the destructor drops none of them.
            if (jobs.empty())
                break;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // Run without the lock, so that post() does not have to wait for a database transaction to
        // end.
        job();
    }
    store.reset();   // closed on the thread it was opened on
}

Ticket<StoreThread::Result> StoreThread::insert(std::vector<history::Row> rows, bool wantNew,
                                                std::function<void()> done)
{
    auto slot = std::make_shared<Ticket<Result>::Slot>();
    post([this, slot, rows = std::move(rows), wantNew, done = std::move(done)] {
        Result r;
        r.added = store->insert(rows, &r.err, wantNew ? &r.isNew : nullptr);
        // Before the value: once a waiting caller has it, nothing of this
        // job touches the caller's objects any more.
        if (done)
            done();
        slot->set(std::move(r));
    });
    return Ticket<Result>(slot);
}

// --- the writer ----------------------------------------------------------------

Recorder::Recorder(std::unique_ptr<StoreThread> s, LiveOut *j, Limits l)
    : store(std::move(s)), json(j), limits(l)
{
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this] { write(); });
}

Recorder::~Recorder()
{
    close();
}

void Recorder::add(history::Row row)
{
    if (closed)
        return;
    ++rowsAdded;
    pendingBytes += history::rowBytes(row);
    pending.push_back(std::move(row));
    // While the database is away the retry timer alone decides when to write; a full batch here
    // must not cut the delay short.
    if (away) {
        ++waitedRows;
        checkBound();
        return;
    }
    // A running timer is not restarted: the delay counts from the first waiting row, so a steady
    // trickle of rows cannot put the write off for ever.
    if (qint64(pending.size()) < limits.batchRows) {
        if (!timer.isActive())
            timer.start(limits.batchMs);
        return;
    }
    if (!inFlight.valid()) {
        write();
        return;
    }
    // The database is slower than the stations: wait for it here, so that
    // the rows wait in the station's socket rather than in memory.
    if (qint64(pending.size()) >= std::max<qint64>(kMaxAheadRows, 2 * limits.batchRows))
        written(inFlight.get());
}

bool Recorder::checkBound()
{
    if (pendingBytes <= limits.maxPendingBytes)
        return true;
    fail("the rows waiting for the history database passed " + boundText(limits.maxPendingBytes));
    return false;
}

void Recorder::writeLater(int ms)
{
    timer.start(ms);
}

std::vector<history::Row> Recorder::nextBatch() const
{
    // Copied, not moved: pending keeps the rows until the store has them, which is what makes a
    // retry possible.
    const std::size_t n = std::min<std::size_t>(pending.size(), std::size_t(limits.batchRows));
    return std::vector<history::Row>(pending.begin(), pending.begin() + qsizetype(n));
}

void Recorder::write()
{
    if (closed || pending.empty())
        return;
    if (inFlight.valid()) {
        due = true;   // once it is over
        return;
    }
    timer.stop();
    due = false;
    std::vector<history::Row> batch = nextBatch();
    inFlightRows = batch.size();
    // Numbers the batch, so that a late notice can be told from that of the batch now in flight.
    const quint64 mine = ++serial;
    // The callback runs on the store's thread, so it only queues a call to onReady() and touches
    // no queue or counter itself.
    inFlight = store->insert(std::move(batch), json != nullptr, [this, mine] {
        QMetaObject::invokeMethod(
            &notifier, [this, mine] { onReady(mine); }, Qt::QueuedConnection);
    });
}

// Example: add() waits for batch 7 itself and written() starts batch 8. The queued notice of 7
// then finds serial at 8 and does nothing; otherwise it would block on a batch still being
// written.
void Recorder::onReady(quint64 which)
{
    // The run's thread may have waited for it already.
    if (which == serial && inFlight.valid() && !closed)
        written(inFlight.get());
}

void Recorder::taken(std::size_t n, const StoreThread::Result &r)
{
    rowsStored += r.added;
    // Printed before the rows are removed, since printRows() reads them by index from the front of
    // pending.
    if (json)
        printRows(n, r.isNew);
    for (std::size_t i = 0; i < n; ++i) {
        pendingBytes -= history::rowBytes(pending.front());
        pending.pop_front();
    }
}

void Recorder::written(StoreThread::Result r)
{
    const std::size_t n = inFlightRows;
    inFlightRows = 0;
    if (r.added < 0) {
        if (r.err.kind != history::Error::Kind::Retry) {
            fail(r.err.message);
            return;
        }
        if (!away) {
            away = true;
            // Starts with the whole queue, the failed batch included; add() counts those that come
            // later.
            waitedRows = qint64(pending.size());
            writeAll(stderr, "record: " + r.err.message + "; keeping the rows in memory (at most "
                                 + boundText(limits.maxPendingBytes) + ") and trying again\n");
        }
        if (!checkBound())
            return;
        // Failures in a row wait 1, 2, 4, 8, 16 and then 30 seconds, before scaling; from the
        // seventh on the index stays at the last entry.
        const int step = std::min<int>(retryStep, int(std::size(kRetrySeconds)) - 1);
        ++retryStep;
        writeLater(timerMillis(kRetrySeconds[step] * limits.backoffScale));
        return;
    }
    taken(n, r);
    retryStep = 0;
    if (away) {
        // away stays set until the queue is empty, so add() keeps leaving the writes to the timer.
        if (!pending.empty()) {
            writeLater(0);   // catching up, a transaction at a time
            return;
        }
        away = false;
        writeAll(stderr, "record: the history database is back: " + rowsText(waitedRows)
                             + " that waited are written\n");
        waitedRows = 0;
        return;
    }
    // Rows that came in while the batch was out: a full batch, or a timer that fired meanwhile, is
    // written at once.
    if (qint64(pending.size()) >= limits.batchRows || due)
        write();
    else if (!pending.empty() && !timer.isActive())
        writeLater(limits.batchMs);
}

bool Recorder::close()
{
    // A repeated call gives the outcome again: rows still in pending are those that were not
    // written.
    if (closed)
        return pending.empty();
    timer.stop();
    closed = true;
    // Must come before the loop: the rows in flight are still at the front of pending and would be
    // sent a second time.
    finishInFlight();
    // The rest, a transaction at a time: one more attempt.
    while (!pending.empty()) {
        std::vector<history::Row> batch = nextBatch();
        const std::size_t n = batch.size();
        const StoreThread::Result r = store->insert(std::move(batch), json != nullptr).get();
        if (r.added < 0) {
            writeAll(stderr, "record: " + rowsText(qint64(pending.size()))
                                 + " were not written: " + r.err.message + '\n');
            return false;
        }
        taken(n, r);
    }
    if (away)
        writeAll(stderr, "record: the history database is back: " + rowsText(waitedRows)
                             + " that waited are written\n");
    return true;
}

void Recorder::finishInFlight()
{
    if (!inFlight.valid())
        return;
    const StoreThread::Result r = inFlight.get();
    // A failure needs nothing here, as the rows stay in pending: close() tries them again, fail()
    // counts them as not written.
    if (r.added >= 0)
        taken(inFlightRows, r);
    inFlightRows = 0;
}

void Recorder::fail(const QByteArray &why)
{
    closed = true;
    timer.stop();
    finishInFlight();   // its rows may have gone in
    writeAll(stderr,
             "record: " + rowsText(qint64(pending.size())) + " were not written: " + why + '\n');
    if (whenFailed)
        whenFailed(0);
}

void Recorder::printRows(std::size_t n, const std::vector<char> &isNew)
{
    for (std::size_t i = 0; i < n; ++i) {
        // A row the history already had is not printed; one without a flag is.
        if (i < isNew.size() && !isNew[i])
            continue;
        // errno is saved first, before the callback can change it. With json null, later batches
        // are stored without printing.
        if (!json->writeJsonText(rowJson(pending[i]))) {
            // The rows still go into the store; the run ends.
            const int error = errno;
            json = nullptr;
            if (whenFailed)
                whenFailed(error);
            return;
        }
    }
}

}   // namespace record
