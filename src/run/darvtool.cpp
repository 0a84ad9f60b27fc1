#include "run/darvtool.h"

#include "cli/stations.h"
#include "commands/family.h"
#include "jsonread.h"
#include "link/admission.h"
#include "link/tls.h"
#include "numbers.h"
#include "output.h"
#include "run/run.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QUuid>

namespace {

// The request identifier: the first 8 hexadecimal digits of a random UUID.
constexpr int kRequestIdDigits = 8;

// A reconnecting run without --idle-timeout still notices a dead link.
constexpr double kReconnectIdleSeconds = 30;

// Test-only: the test suite shortens the back-off delays with this factor
// (tests/support/live.h). The announced delays stay as they are.
double backoffScaleForTests()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("DARV_TOOL_TEST_BACKOFF_SCALE").toDouble(&ok);
    return ok && scale > 0 && scale <= 1 ? scale : 1;
}

// The runs that say "Cannot connect to Vorlen at ..." for a socket error
// whenever it comes, as they always have: the one-shot commands, monitor
// and stream. The others (batch and the shell, the other live modes,
// record, radio ptt on --for, send --wait-sent) have lines of their own.
bool hasOwnLossLine(const Args &args, const Family &family)
{
    switch (family.kind) {
    case Family::Kind::Request:
        return args.pttForSeconds > 0 || args.waitSent;
    case Family::Kind::Live:
        return qstrcmp(family.word, "monitor") != 0 && qstrcmp(family.word, "stream") != 0;
    case Family::Kind::Batch:
    case Family::Kind::Record:
    case Family::Kind::Mqtt:
        return true;
    case Family::Kind::Check:   // its line is its own, made from the loss's
    case Family::Kind::Local:
        break;
    }
    return false;
}

}   // namespace

Connection::Options connectionOptions(const Args &args, const Family *family)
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
    // check's own deadline bounds its whole run (run/checkrun.cpp): the
    // connection's limits lie past it, so that the deadline is what ends it.
    o.timeoutSeconds = family && family->kind == Family::Kind::Check ? 2 * args.timeoutSeconds
                                                                     : args.timeoutSeconds;
    o.idleSeconds = args.idleTimeout > 0 ? args.idleTimeout
                  : args.reconnect       ? kReconnectIdleSeconds
                                         : 0;
    o.backoffScale = backoffScaleForTests();
    o.greetedLossLine = family && hasOwnLossLine(args, *family);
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
      link(connection ? connection : new Connection(connectionOptions(runArgs, &f))),
      ownStatus([this](int status) {
          link->close();
          QCoreApplication::exit(status);
      }),
      runStatus(ownStatus)
{
    connectLink();
    run = makeRun(RunContext{runArgs, f, *this, runStatus});
}

DarvTool::DarvTool(Args a, const Family &f, RunStatus &status, const MakeDriver &makeDriver,
                   QObject *parent)
    : QObject(parent),
      runArgs(std::move(a)),
      link(new Connection(connectionOptions(runArgs))),
      runStatus(status)
{
    connectLink();
    run = makeDriver(RunContext{runArgs, f, *this, runStatus});
}

void DarvTool::connectLink()
{
    link->setParent(this);
    connect(link, &Connection::greeted, this, &DarvTool::onGreeted);
    connect(link, &Connection::message, this, &DarvTool::onMessage);
    connect(link, &Connection::replyTimedOut, this, &DarvTool::onReplyTimeout);
    connect(link, &Connection::lost, this, &DarvTool::onLost);
}

DarvTool::~DarvTool() = default;

void DarvTool::start()
{
    if (runStatus.finished() || !run->begin())
        return;
    link->open();
}

void DarvTool::signalled(int signo)
{
    run->signalled(signo);
}

// --- the session -------------------------------------------------------------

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

void DarvTool::ask(const QString &method, const QJsonObject &params, ReplyHandler onReply)
{
    pendingId = QUuid::createUuid().toString(QUuid::WithoutBraces).left(kRequestIdDigits);
    awaited = std::move(onReply);
    link->send(requestFrame(method, params, pendingId));
    link->startReplyTimer();
}

bool DarvTool::ready() const
{
    return !runStatus.finished() && pendingId.isEmpty()
        && link->state() == Connection::State::Ready;
}

void DarvTool::dropReply()
{
    endWait();
    runStatus.oweReply(false);
}

void DarvTool::reconnectLater(const Connection::Loss &loss)
{
    const int delay = link->reconnectLater();
    run->notice("Connection lost: " + loss.reason() + ". Reconnecting in "
                + QByteArray::number(delay) + " s.");
}

void DarvTool::followEvents()
{
    link->boundReceiveBuffer();
    link->startIdleWatch();
}

QByteArray DarvTool::shownStation() const
{
    return link->options().shownUrl;
}

void DarvTool::forgetCredentials()
{
    link->forgetCredentials();
}

// --- what the connection tells -----------------------------------------------

void DarvTool::onGreeted()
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
        && !runStatus.finished()) {
        ++retries;
        const int delay = link->reconnectLater();
        run->notice(loss.reason() + "; retrying in " + QByteArray::number(delay) + " s (attempt "
                    + QByteArray::number(retries) + " of " + QByteArray::number(runArgs.retry)
                    + ").");
        return;
    }
    run->lost(loss);
}

void DarvTool::onMessage(const QString &text)
{
    const Admitted m = admitMessage(text.toUtf8());
    if (m.kind == Admitted::Unreadable) {
        if (pendingId.isEmpty() || m.type != "reply" || m.id != pendingId.toLatin1())
            return;
        const ReplyHandler onReply = endWait();
        missingReply = "Reply from Vorlen could not be read: " + m.why + '.';
        onReply(nullptr);
        return;
    }
    if (m.kind != Admitted::Object)
        return;
    const QJsonObject &obj = m.object;
    if (pendingId.isEmpty() || readText(obj, QLatin1String("type")) != QLatin1String("reply")
        || readText(obj, QLatin1String("id")) != pendingId) {
        run->streamEvent(obj);
        return;
    }
    const ReplyHandler onReply = endWait();
    onReply(&obj);
}

void DarvTool::onReplyTimeout()
{
    const ReplyHandler onReply = endWait();
    missingReply = "Timed out waiting for reply (" + secondsText(runArgs.timeoutSeconds) + " s).";
    onReply(nullptr);
}

Session::ReplyHandler DarvTool::endWait()
{
    link->stopReplyTimer();
    pendingId.clear();
    ReplyHandler onReply = std::move(awaited);
    awaited = nullptr;
    return onReply;
}
