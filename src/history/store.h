// The station history's store: one SQLite file or one PostgreSQL database
// with the same schema, written in batches and read by the history
// queries.
//
// Using it (a writer such as `record`):
//
//     history::DbSpec target;
//     QByteArray why;
//     if (!history::parseDbSpec(dbValue, &target, &why)) ...     // dbspec.h
//     history::Error err;
//     std::unique_ptr<history::Store> store =
//         history::openStore(target, history::Access::Write, &err);
//     if (!store) ...   // err.message: one line, no newline; err.kind says
//                       // whether to try again
//     std::vector<history::Row> batch = ...;                     // row.h
//     const qint64 added = store->insert(batch, &err);   // -1: failed
//
// - openStore loads the store's module (darv-tool-history.so, with Qt's
//   SQL module and its drivers) on first use: a run that never opens a
//   store does not load them. It makes the SQLite file (0600, its folder
//   0700 when it is the default one), turns WAL on, and creates or
//   migrates the schema.
// - insert() writes the whole batch in one transaction and returns how many
//   rows were new: a row whose natural key (row.h) is there already is
//   skipped. The per-hour summary that `history heard` reads is updated in
//   the same transaction. On failure nothing of the batch is written: keep
//   it and try again.
// - Error::Kind::Retry: the database is gone for now (the server is down
//   or restarting, the connection broke, the file is locked past the busy
//   time-out, the disk is full). Keep the rows and call insert() again
//   later; the store reconnects by itself on the next call.
//   Error::Kind::Refused: it will not work however long one waits (not a
//   history database, a newer schema, a read-only file, no permission, a
//   bad password). Stop with the message.
// - Every value goes in as a bound parameter: no text from a station is
//   ever part of an SQL statement.
// - A Store is not thread-safe: use it from one thread. Two processes may
//   write into one SQLite file (they take turns, with a busy time-out of
//   kBusyTimeoutMs) or one PostgreSQL database.
#pragma once

#include "history/dbspec.h"
#include "history/row.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace history {

// The schema this build writes and reads.
constexpr int kSchemaVersion = 1;
// How long an SQLite writer waits for another one.
constexpr int kBusyTimeoutMs = 5000;

struct Error {
    enum class Kind {
        None,
        Retry,     // gone for now: keep the rows, try again later
        Refused,   // for good
    };
    Kind kind = Kind::None;
    QByteArray message;   // one line, without newline; names the database
    explicit operator bool() const { return kind != Kind::None; }
};

enum class Access {
    Read,    // the queries: nothing is created; a missing file is Refused
    Write,   // made when missing, schema created or migrated
};

// What the queries select; every filter given must hold (AND).
struct Filter {
    std::optional<qint64> fromMs;   // heard at or after
    std::optional<qint64> toMs;     // heard before
    QString band;                   // a band plan name; empty: any
    QString callPattern;            // * and ?, any case; empty: any
    QString gridPrefix;             // the sender's locator begins with it (any case)
    QString receiver;               // empty: any
};

// A row of `history heard`: one call over every reception selected.
struct HeardRow {
    QString call;
    QString grid;               // the latest known; empty: none
    std::optional<double> km;   // with the latest locator
    std::optional<double> bearing;
    qint64 count = 0;
    std::optional<int> bestSnr;
    QStringList bands;   // low to high; "" stands for none
    qint64 firstMs = 0;
    qint64 lastMs = 0;
};

// A cell of `history hours`: distinct calls heard in one UTC hour of the
// day (0-23) on one band ("" for outside the band plan or unknown).
struct HourCell {
    int hour = 0;
    QString band;
    qint64 stations = 0;
};

struct ReceiverStats {
    QString receiver;
    qint64 rows = 0;
    qint64 calls = 0;
    qint64 firstMs = 0;
    qint64 lastMs = 0;
};

class Store {
public:
    virtual ~Store() = default;

    virtual const DbSpec &target() const = 0;

    // One transaction: the rows that were new, or -1 with *err set.
    // With `isNew`, it gets one flag a row: whether that row went in (a
    // row already there, or given twice in the batch, is not new).
    virtual qint64 insert(const std::vector<Row> &rows, Error *err,
                          std::vector<char> *isNew = nullptr) = 0;

    // One row per call, in no particular order.
    virtual bool heard(const Filter &filter, std::vector<HeardRow> *out, Error *err) = 0;
    // Every distinct (hour of the day, band, call) counted.
    virtual bool hours(const Filter &filter, std::vector<HourCell> *cells,
                       std::vector<HourCell> *allBands, Error *err) = 0;
    // The receptions selected, oldest first; with `best`, one per call and
    // band, the one with the best SNR (the earliest of equal ones), by call
    // and band. `each` returning false stops the reading (no error).
    virtual bool receptions(const Filter &filter, bool best,
                            const std::function<bool(const Row &)> &each, Error *err) = 0;
    virtual bool stats(std::vector<ReceiverStats> *out, Error *err) = 0;

    // The query plan of the statement that `what` ("heard", "call") runs
    // for `filter`, a line per step (EXPLAIN QUERY PLAN / EXPLAIN): for
    // the benchmarks.
    virtual QStringList plan(const QString &what, const Filter &filter, Error *err) = 0;
};

// Opens (for Write: makes) the store. Null with *err set.
std::unique_ptr<Store> openStore(const DbSpec &target, Access access, Error *err);

// What the module exports, and what openStore calls through; in-process
// tests link the module's code and call it directly.
std::unique_ptr<Store> openSqlStore(const DbSpec &target, Access access, Error *err);

}   // namespace history

// The module's one entry point (found with dlsym); the version guards
// against a module of another build.
extern "C" history::Store *darvHistoryOpenStore(int apiVersion, const history::DbSpec *target,
                                                int access, history::Error *err);
constexpr int kDarvHistoryApiVersion = 1;
