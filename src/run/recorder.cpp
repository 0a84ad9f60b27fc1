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

} // namespace

QString receiverName(const Args &args)
{
    const QUrl &url = args.endpoint.url;
    const QString host = url.isEmpty() ? args.host : url.host();
    const int port = url.isEmpty() ? args.port
                                   : url.port(url.scheme() == QLatin1String("wss") ? 443 : 80);
    const bool bare = host.contains(':') && !host.startsWith('[');
    const QString hostPort = (bare ? '[' + host + ']' : host) + ':' + QString::number(port);
    return args.endpoint.profile.isEmpty() ? hostPort : args.endpoint.profile;
}

QByteArray rowJson(const history::Row &r)
{
    return QJsonDocument(history::rowFields(r)).toJson(QJsonDocument::Compact);
}

qint64 rowBytes(const history::Row &r)
{
    // The row itself, each text's characters (two bytes each) with the
    // header of its buffer, the raw JSON's bytes with its own.
    constexpr qint64 kBuffer = 32;
    qint64 n = qint64(sizeof(history::Row)) + r.rawJson.size() + kBuffer;
    for (const QString *s : {&r.receiver, &r.band, &r.call, &r.to, &r.submode, &r.grid, &r.text})
        n += 2 * qint64(s->size()) + kBuffer;
    return n;
}

Recorder::Recorder(std::unique_ptr<history::Store> s, LiveOut *j, Limits l)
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
    pendingBytes += rowBytes(row);
    pending.push_back(std::move(row));
    if (away) {
        ++waitedRows;
        checkBound();
        return;
    }
    if (qint64(pending.size()) >= limits.batchRows)
        write();
    else if (!timer.isActive())
        timer.start(limits.batchMs);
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

bool Recorder::writeBatch(std::size_t n, history::Error *err)
{
    std::vector<history::Row> batch;
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        batch.push_back(pending[i]);
    std::vector<char> isNew;
    const qint64 added = store->insert(batch, err, json ? &isNew : nullptr);
    if (added < 0)
        return false;
    rowsStored += added;
    if (json)
        printRows(n, isNew);
    for (std::size_t i = 0; i < n; ++i) {
        pendingBytes -= rowBytes(pending.front());
        pending.pop_front();
    }
    return true;
}

void Recorder::write()
{
    if (closed || pending.empty())
        return;
    timer.stop();
    const std::size_t n = std::min<std::size_t>(pending.size(), std::size_t(limits.batchRows));
    history::Error err;
    if (!writeBatch(n, &err)) {
        if (err.kind != history::Error::Kind::Retry) {
            fail(err.message);
            return;
        }
        if (!away) {
            away = true;
            waitedRows = qint64(pending.size());
            writeAll(stderr, "record: " + err.message + "; keeping the rows in memory (at most "
                                 + boundText(limits.maxPendingBytes) + ") and trying again\n");
        }
        if (!checkBound())
            return;
        const int step = std::min<int>(retryStep, int(std::size(kRetrySeconds)) - 1);
        ++retryStep;
        writeLater(timerMillis(kRetrySeconds[step] * limits.backoffScale));
        return;
    }
    retryStep = 0;
    if (away) {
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
    if (qint64(pending.size()) >= limits.batchRows)
        writeLater(0);
    else if (!pending.empty())
        writeLater(limits.batchMs);
}

bool Recorder::close()
{
    if (closed)
        return pending.empty();
    timer.stop();
    history::Error err;
    while (!pending.empty()) {
        const std::size_t n = std::min<std::size_t>(pending.size(), std::size_t(limits.batchRows));
        if (!writeBatch(n, &err)) {
            closed = true;
            writeAll(stderr, "record: " + rowsText(qint64(pending.size()))
                                 + " were not written: " + err.message + '\n');
            return false;
        }
    }
    closed = true;
    if (away)
        writeAll(stderr, "record: the history database is back: " + rowsText(waitedRows)
                             + " that waited are written\n");
    return true;
}

void Recorder::fail(const QByteArray &why)
{
    closed = true;
    timer.stop();
    writeAll(stderr, "record: " + rowsText(qint64(pending.size())) + " were not written: " + why
                         + '\n');
    if (whenFailed)
        whenFailed(0);
}

void Recorder::printRows(std::size_t n, const std::vector<char> &isNew)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (i < isNew.size() && !isNew[i])
            continue;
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

} // namespace record
