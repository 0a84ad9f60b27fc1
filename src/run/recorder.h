// record's writer: the rows of every station the run records go into one
// store (history/store.h) in batches, one transaction a second or per
// kBatchRows rows, whichever comes first, so that a killed run loses at
// most the last second.
//
// The store lives on a thread of its own (StoreThread): it is opened,
// written and closed there, while the run's thread reads the stations and
// makes the next batch's rows. One transaction is in flight at a time; when
// the rows ahead of it pass kMaxAheadRows, the run's thread waits for it,
// so that a station faster than the database is slowed down (by TCP) rather
// than held in memory.
//
// While the database is away (a server restarting, a full disk, a file
// locked for long: Error::Kind::Retry) the rows wait in memory and the
// write is tried again with growing delays (1, 2, 4 ... 30 s, as the link
// reconnects); that is said once on standard error, and again once every
// row that waited is in. Past kMaxPendingBytes of waiting rows, or on a
// refusal for good, the run ends with status 1 and a line that says how
// many rows were not written. No row is dropped without a line.
#pragma once

#include "history/store.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class LiveOut;
struct Args;

namespace record {

// The most rows in one transaction.
constexpr int kBatchRows = 1000;
// The longest a row waits before its transaction.
constexpr int kBatchMs = 1000;
// What the rows waiting for a database that is away may take.
constexpr qint64 kMaxPendingBytes = qint64(64) << 20;
// The most rows that wait behind the transaction in flight while the
// database is there.
constexpr int kMaxAheadRows = 8 * kBatchRows;

// The result of a job on another thread, waited for where it was asked
// (std::future would have the program link the dynamic loader itself,
// for the thread-local state of std::call_once).
template <typename T>
class Ticket {
public:
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        T value{};
        void set(T v)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                value = std::move(v);
                done = true;
            }
            ready.notify_all();
        }
    };

    Ticket() = default;
    explicit Ticket(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
    bool valid() const { return bool(slot); }
    // Waits for the value and hands it over; the ticket is then used up.
    T get()
    {
        std::shared_ptr<Slot> s = std::move(slot);
        std::unique_lock<std::mutex> lock(s->mutex);
        s->ready.wait(lock, [&s] { return s->done; });
        return std::move(s->value);
    }

private:
    std::shared_ptr<Slot> slot;
};

// A store on a thread of its own: every call of it runs there, in order.
class StoreThread {
public:
    // Opens the store on a new thread; null with *err set when it does not open.
    static std::unique_ptr<StoreThread> open(const history::DbSpec &target, history::Error *err);
    ~StoreThread();   // the store closed on its thread, the thread ended
    StoreThread(const StoreThread &) = delete;
    StoreThread &operator=(const StoreThread &) = delete;

    struct Result {
        qint64 added = -1;         // -1: failed, err says why
        std::vector<char> isNew;   // with wantNew
        history::Error err;
    };
    // Starts an insert of `rows`; `done`, when given, is called on the
    // store's thread once the result is ready.
    Ticket<Result> insert(std::vector<history::Row> rows, bool wantNew,
                          std::function<void()> done = nullptr);

private:
    StoreThread() = default;
    void post(std::function<void()> job);
    void loop();

    std::unique_ptr<history::Store> store;   // used on the thread alone
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;
};

class Recorder {
public:
    struct Limits {
        int batchRows = kBatchRows;
        int batchMs = kBatchMs;
        qint64 maxPendingBytes = kMaxPendingBytes;
        double backoffScale = 1;   // shortens the retry delays (tests)
    };

    // `json`, when given, gets each row that went in as a compact JSON
    // line (--json).
    Recorder(std::unique_ptr<StoreThread> store, LiveOut *json, Limits limits);
    Recorder(std::unique_ptr<StoreThread> store, LiveOut *json)
        : Recorder(std::move(store), json, Limits())
    {
    }
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // A row for the store: in the next transaction.
    void add(history::Row row);

    // The run ends: what waits is written now, in one more attempt. False
    // when rows could not be written; the line that says how many has been
    // printed. Nothing is written after this.
    bool close();

    // The run cannot go on: the database refused for good, or the rows
    // waiting for it grew past the bound, or the --json output failed
    // (`outputError` then holds errno, and nothing has been said about it;
    // the rows still go into the store, --json stops). Otherwise the line
    // has been printed, and `outputError` is 0.
    std::function<void(int outputError)> whenFailed;

    // For tests and the bench: rows added, rows the store took as new.
    qint64 added() const { return rowsAdded; }
    qint64 stored() const { return rowsStored; }
    qint64 pendingRows() const { return qint64(pending.size()); }

private:
    void write();                          // starts a transaction of what waits
    void written(StoreThread::Result r);   // it is over
    void onReady(quint64 serial);          // the store's thread says it is over
    void writeLater(int ms);
    bool checkBound();   // false: past the bound, the run fails
    std::vector<history::Row> nextBatch() const;
    void taken(std::size_t n, const StoreThread::Result &r);   // rows that went in
    void finishInFlight();   // waits for it; its rows taken if they went in
    void fail(const QByteArray &why);
    void printRows(std::size_t n, const std::vector<char> &isNew);

    std::unique_ptr<StoreThread> store;
    LiveOut *json;
    Limits limits;
    std::deque<history::Row> pending;   // oldest first
    qint64 pendingBytes = 0;
    QTimer timer;                           // the next transaction (or retry)
    QObject notifier;                       // on the run's thread: the store's word arrives here
    Ticket<StoreThread::Result> inFlight;   // the transaction under way
    std::size_t inFlightRows = 0;           // the rows of pending it holds (at the front)
    quint64 serial = 0;                     // of the transaction in flight
    bool due = false;                       // the timer ran out while one was in flight
    bool away = false;                      // the database is away: retrying
    int retryStep = 0;
    qint64 waitedRows = 0;   // rows that came while it was away
    bool closed = false;
    qint64 rowsAdded = 0;
    qint64 rowsStored = 0;
};

// The receiver of a station's rows: its profile name, else its HOST:PORT
// (a bare IPv6 address in brackets).
QString receiverName(const Args &args);

// The row as record --json prints it.
QByteArray rowJson(const history::Row &row);

}   // namespace record
