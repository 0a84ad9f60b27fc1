#include "run/darvtool.h"

#include "cli/stations.h"
#include "commands/family.h"
#include "jsonread.h"
#include "link/tls.h"
#include "numbers.h"
#include "output.h"
#include "quitsignals.h"
#include "run/run.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QUuid>

namespace {

// The request identifier: the first 8 hexadecimal digits of a random UUID.
constexpr int kRequestIdDigits = 8;

// A reconnecting run without --idle-timeout still notices a dead link.
constexpr double kReconnectIdleSeconds = 30;

// What a message may hold for the JSON parser. It keeps 16 bytes for each
// value, object key and container, up to twice that while its lists grow,
// and about 190 bytes for each object or array that is not empty, so a
// message at the connection's limit made of small ones ("[0],[0],...")
// would take 3 GiB. Real replies are far below both bounds: an entry of a
// log (an object of a dozen members) is a hundred bytes or more. The
// bounds hold a message to the limit under 1 GiB (bench/README.md); a
// message too small to pass them is not looked at.
constexpr qsizetype kMaxValues = qsizetype(8) << 20;       // values, keys, containers
constexpr qsizetype kMaxContainers = qsizetype(512) << 10;  // objects and arrays
constexpr qsizetype kOutlineFrom = 2 * kMaxContainers;

// A look at a JSON text without parsing it: the values it holds (counted
// by the commas, colons and brackets that go with them), the objects and
// arrays it opens, and the top-level object's "type" and "id" when they
// are strings without escapes (raw bytes, empty otherwise). Enough to tell
// whether a message that cannot be parsed was the awaited reply.
struct Outline {
    qsizetype values = 0;
    qsizetype containers = 0;
    QByteArray type;
    QByteArray id;
};

Outline outline(const QByteArray &json)
{
    Outline o;
    const char *p = json.constData();
    const char *const end = p + json.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    const bool topObject = p < end && *p == '{';
    qsizetype depth = 0;
    bool atKey = false;    // the top-level object's next string is a key
    QByteArray key;
    while (p < end) {
        switch (*p++) {
        case '{':
            ++o.containers;
            atKey = ++depth == 1;
            break;
        case '[':
            ++o.containers;
            ++depth;
            break;
        case '}':
        case ']':
            --depth;
            break;
        case ',':
            ++o.values;
            atKey = depth == 1;
            break;
        case ':':
            ++o.values;
            atKey = false;
            break;
        case '"': {
            const char *const start = p;
            bool plain = true;
            while (p < end && *p != '"') {
                if (*p == '\\') {
                    plain = false;
                    ++p;
                }
                ++p;
            }
            if (p > end)
                p = end;
            if (depth == 1 && topObject) {
                const QByteArray text(start, p - start);
                if (atKey)
                    key = plain ? text : QByteArray();
                else if (plain && key == "type")
                    o.type = text;
                else if (plain && key == "id")
                    o.id = text;
            }
            if (p < end)
                ++p;   // the closing quote
            break;
        }
        default:
            break;
        }
    }
    o.values += o.containers;
    return o;
}

// Test-only: the test suite shortens the back-off delays with this factor
// (tests/support/live.h). The announced delays stay as they are.
double backoffScaleForTests()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("DARV_TOOL_TEST_BACKOFF_SCALE").toDouble(&ok);
    return ok && scale > 0 && scale <= 1 ? scale : 1;
}

} // namespace

Connection::Options connectionOptions(const Args &args)
{
    Connection::Options o;
    // The station's URL and how the lines that name it show it: --url or
    // a profile's, else ws://HOST:PORT with the host as typed (a URL holds
    // no user info: stationUrl refuses it).
    if (args.endpoint.url.isEmpty()) {
        o.url = hostPortUrl(args.host, args.port, &o.refused);
        o.shownUrl = hostPortText(args.host, args.port);
    } else {
        o.url = args.endpoint.url;
        o.shownUrl = args.endpoint.url.toString(QUrl::FullyEncoded).toUtf8();
    }
    o.endpoint = args.endpoint;
    o.timeoutSeconds = args.timeoutSeconds;
    o.idleSeconds = args.idleTimeout > 0 ? args.idleTimeout
        : args.reconnect                 ? kReconnectIdleSeconds
                                         : 0;
    o.backoffScale = backoffScaleForTests();
    return o;
}

bool prepareLink(Args &args, QByteArray *err, QByteArray *warning)
{
    if (!args.endpoint.tls())
        QCoreApplication::setLibraryPaths(QStringList());
    else if (!loadTrustedCertificates(args, err))
        return false;
    *warning = insecureWarning(args);
    return true;
}

DarvTool::DarvTool(Args a, const Family &f, QObject *parent, Connection *connection)
    : QObject(parent),
      runArgs(std::move(a)),
      runFamily(&f),
      link(connection ? connection : new Connection(connectionOptions(runArgs)))
{
    link->setParent(this);
    connect(link, &Connection::greeted, this, &DarvTool::dispatch);
    connect(link, &Connection::message, this, &DarvTool::handleMessage);
    connect(link, &Connection::replyTimedOut, this, &DarvTool::onReplyTimeout);
    connect(link, &Connection::lost, this, &DarvTool::onLost);
    oweReply(false);
    run = makeRun(*this, f);
}

DarvTool::~DarvTool() = default;

void DarvTool::start()
{
    if (finished || !run->begin())
        return;
    link->open();
}

bool DarvTool::ready() const
{
    return !finished && pendingId.isEmpty() && link->state() == Connection::State::Ready;
}

void DarvTool::dispatch()
{
    // A first connection made by --retry is no reconnection.
    if (link->takeReconnected() && (everGreeted || retries == 0))
        run->notice("Reconnected to " + link->options().shownUrl + '.');
    everGreeted = true;
    run->greeted();
}

void DarvTool::onLost(const Connection::Loss &loss)
{
    // --retry: the first connection is tried again, up to N times, when it
    // could not be opened or was lost before it was greeted, so before any
    // request went out (a request run sends its request on the greeting).
    // A run that reconnects on its own (--reconnect) does that without a limit.
    if (!everGreeted && loss.retryable && retries < runArgs.retry && !runArgs.reconnect
        && !finished) {
        ++retries;
        const int delay = link->reconnectLater();
        run->notice(loss.reason() + "; retrying in " + QByteArray::number(delay) + " s (attempt "
                    + QByteArray::number(retries) + " of " + QByteArray::number(runArgs.retry)
                    + ").");
        return;
    }
    run->lost(loss);
}

void DarvTool::handleMessage(const QString &text)
{
    const QByteArray json = text.toUtf8();
    // A message that cannot be parsed is dropped, except the awaited reply
    // in two cases that must not look like a time-out: more values than
    // the parser should be given, and deeper than it goes.
    if (json.size() >= kOutlineFrom) {
        const Outline o = outline(json);
        if (o.values > kMaxValues || o.containers > kMaxContainers) {
            unreadable(o.type, o.id, "too many values");
            return;
        }
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error == QJsonParseError::DeepNesting) {
        const Outline o = outline(json);
        unreadable(o.type, o.id, "nested too deep");
        return;
    }
    if (!doc.isObject())
        return;
    const QJsonObject obj = doc.object();
    if (pendingId.isEmpty() || readText(obj, QLatin1String("type")) != QLatin1String("reply")
        || readText(obj, QLatin1String("id")) != pendingId) {
        handleStreamEvent(obj);
        return;
    }
    const ReplyHandler onReply = endWait();
    onReply(&obj);
}

void DarvTool::unreadable(const QByteArray &type, const QByteArray &id, const QByteArray &why)
{
    if (pendingId.isEmpty() || type != "reply" || id != pendingId.toLatin1())
        return;
    const ReplyHandler onReply = endWait();
    missingReply = "Reply from Vorlen could not be read: " + why + '.';
    onReply(nullptr);
}

void DarvTool::handleStreamEvent(const QJsonObject &obj)
{
    run->streamEvent(obj);
}

void DarvTool::onReplyTimeout()
{
    const ReplyHandler onReply = endWait();
    missingReply = "Timed out waiting for reply (" + secondsText(runArgs.timeoutSeconds) + " s).";
    onReply(nullptr);
}

void DarvTool::dropReply()
{
    endWait();
    oweReply(false);
}

DarvTool::ReplyHandler DarvTool::endWait()
{
    link->stopReplyTimer();
    pendingId.clear();
    ReplyHandler onReply = std::move(awaited);
    awaited = nullptr;
    return onReply;
}

void DarvTool::reconnectLater(const Connection::Loss &loss)
{
    const int delay = link->reconnectLater();
    run->notice("Connection lost: " + loss.reason() + ". Reconnecting in " + QByteArray::number(delay)
                + " s.");
}

void DarvTool::signalled(int signo)
{
    run->signalled(signo);
}

void DarvTool::outputLost()
{
    if (!finished)
        run->outputLost();
}

// --- the request path ------------------------------------------------------

bool DarvTool::startRequest(const Family &family, const Args &args)
{
    oweReply(true);
    outcome = Outcome();
    const Request req = family.build(args);
    if (!req.error.isEmpty()) {
        outcome.error = firstLine(req.error);
        writeAll(stderr, req.error);
        fail();
        oweReply(false);
        return false;
    }
    sendCmd(req.method, req.data, [this, &family, &args](const QJsonObject *reply) {
        if (reply) {
            handleReply(family, args, *reply);
        } else {
            outcome.error = missingReply;
            writeAll(stderr, missingReply + '\n');
            fail();
        }
        requestDone();
    });
    return true;
}

QByteArray DarvTool::requestFrame(const QString &method, const QJsonObject &params,
                                  const QString &id)
{
    // The JSON writer puts members in ascending key order, which is the
    // order the server expects: cmd, data, id, type.
    QJsonObject envelope{
        {QStringLiteral("type"), QStringLiteral("cmd")},
        {QStringLiteral("id"), id},
        {QStringLiteral("cmd"), method},
    };
    if (!params.isEmpty())
        envelope.insert(QStringLiteral("data"), params);
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

void DarvTool::sendCmd(const QString &method, const QJsonObject &params, ReplyHandler onReply)
{
    pendingId = QUuid::createUuid().toString(QUuid::WithoutBraces).left(kRequestIdDigits);
    awaited = std::move(onReply);
    link->send(requestFrame(method, params, pendingId));
    link->startReplyTimer();
}

void DarvTool::handleReply(const Family &family, const Args &args, const QJsonObject &obj)
{
    const Reply reply{obj, readFlag(obj, QLatin1String("ok")), readObject(obj, QLatin1String("data"))};
    Out out(stdoutIsTerminal(), stderrIsTerminal());
    printOkOrError(family, args, reply, out);
    outcome.ok = reply.ok;
    if (reply.ok)
        outcome.data = reply.data;
    else
        outcome.error = readText(obj, QLatin1String("error")).toUtf8();
    const bool written = (!reply.ok || !args.json || printJsonData) ? writeAll(stdout, out.stdoutText)
                                                                      : true;
    writeAll(stderr, out.stderrText);
    if (out.exitCode != 0)
        exitCode = out.exitCode;
    if (!written)
        outputLost();
}

void DarvTool::requestDone()
{
    oweReply(false);
    if (!finished)
        run->requestDone();
}

void DarvTool::fail()
{
    exitCode = 1;
    // A run that has ended keeps the status it ended with.
    if (!finished)
        setQuitStatus(1);
}

void DarvTool::oweReply(bool owed)
{
    setQuitStatus(owed ? 1 : exitCode);
}

// --- the end ---------------------------------------------------------------

void DarvTool::finish(int status)
{
    if (finished)
        return;
    finished = true;
    // A signal that comes after this, before the event loop has returned,
    // must not change the status.
    setQuitStatus(status);
    link->close();
    QCoreApplication::exit(status);
}

// --- what every driver does unless it does otherwise --------------------------

void Run::lost(const Connection::Loss &loss)
{
    writeAll(stderr, loss.line + '\n');
    tool.finish(1);
}

void Run::signalled(int)
{
    tool.finish(quitStatus());
}

void Run::notice(const QByteArray &line)
{
    writeAll(stderr, line + '\n');
}

std::unique_ptr<Run> makeRun(DarvTool &tool, const Family &family)
{
    switch (family.kind) {
    case Family::Kind::Request:
        if (tool.args().pttForSeconds > 0)
            return makePttGuardRun(tool);
        return tool.args().waitSent ? makeSendWaitRun(tool) : makeRequestRun(tool);
    case Family::Kind::Live:
        return makeLiveRun(tool);
    case Family::Kind::Batch:
        return makeBatchRun(tool);
    case Family::Kind::Local:   // main runs these without a tool
        break;
    }
    return nullptr;
}
