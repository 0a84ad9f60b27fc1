/*
 * Starts the simulator as a child process and talks to it through two kinds of client.
 * SimProcess::start() learns the port from the child's first line, and the clients then open that
 * port. RawClient needs no event loop: fill() appends socket bytes to `in`, from which open() cuts
 * the response head and readFrame() whole frames. SimClient receives in a signal handler that
 * sorts frames into lists, and its waits run the event loop until a list grows or the connection
 * closes. Its requests therefore note the length of `replies` before sending.
 */
#include "support/sim.h"
#include "support/runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QWebSocket>

#include <cerrno>
#include <csignal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QString simPath()
{
    return QStringLiteral(DARV_SIM_PATH);
}

SimProcess::~SimProcess()
{
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(2000);
    }
}

bool SimProcess::start(const QStringList &args)
{
    proc.start(simPath(), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    if (!proc.waitForStarted(5000))
        return false;
    while (!proc.canReadLine()) {
        // The 5 seconds apply to each wait for more output, not to the whole line.
        if (!proc.waitForReadyRead(5000))
            return false;
    }
    firstLine = proc.readLine();
    if (!firstLine.startsWith("listening on "))
        return false;
    // The prefix is 13 characters long, so "listening on 40123" leaves 40123; text that is no
    // number gives 0, which counts as a failed start.
    port = quint16(firstLine.mid(13).trimmed().toUInt());
    return port != 0;
}

int SimProcess::stop(int sig)
{
    ::kill(pid_t(proc.processId()), sig);
    // Dying from the signal itself is a crash exit and gives -1; a simulator that catches the
    // signal and exits gives its own status.
    if (!proc.waitForFinished(5000) || proc.exitStatus() == QProcess::CrashExit)
        return -1;
    return proc.exitCode();
}

namespace {

qint64 statusKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:    5120 kB" loses the field name and the padding, and its first word,
    // 5120, is the result.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

}   // namespace

qint64 SimProcess::residentKiB() const
{
    return statusKiB(proc.processId(), "VmRSS:");
}

qint64 SimProcess::peakKiB() const
{
    return statusKiB(proc.processId(), "VmHWM:");
}

RawClient::~RawClient()
{
    close();
}

void RawClient::close()
{
    if (fd >= 0)
        ::close(fd);
    // Forgetting the descriptor makes a second close(), such as the destructor's, do nothing
    // instead of closing a number the system may have given out again.
    fd = -1;
}

bool RawClient::connectOnly(quint16 port, int recvBuffer)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // The buffer size has to be set before connecting, because TCP settles its window scaling
    // during the connection handshake.
    if (recvBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBuffer, sizeof recvBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection is made while the socket still blocks, so its outcome is known here. Only
    // then does the socket become non-blocking, which sendSome() and fill() count on.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool RawClient::open(quint16 port, const QByteArray &origin, int recvBuffer)
{
    if (!connectOnly(port, recvBuffer))
        return false;
    QByteArray hs =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // A null origin sends no header, while an empty one that is not null sends "Origin: " with no
    // value.
    if (!origin.isNull())
        hs += "Origin: " + origin + "\r\n";
    hs += extraHeaders;
    if (!sendAll(hs + "\r\n" + afterHead))
        return false;
    while (!in.contains("\r\n\r\n"))
        if (!fill(5000))
            return false;
    // The first frames can arrive together with the head; whatever follows the blank line stays in
    // `in` for readFrame().
    const qsizetype end = in.indexOf("\r\n\r\n") + 4;
    response = in.left(end);
    in.remove(0, end);
    return true;
}

qint64 RawClient::sendSome(const QByteArray &bytes, qint64 from)
{
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // by default end the test process; this way it is an error return.
    const ssize_t n = ::send(fd, bytes.constData() + from, size_t(bytes.size() - from),
                             MSG_NOSIGNAL);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return n;
}

bool RawClient::sendAll(const QByteArray &bytes, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = sendSome(bytes, done);
        if (n < 0)
            return false;
        done += n;
        // The clock is looked at only when the socket takes nothing; the short poll then avoids a
        // busy loop.
        if (n == 0) {
            if (t.elapsed() > timeoutMs)
                return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    return true;
}

bool RawClient::fill(int timeoutMs)
{
    if (eof)
        return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buf[1 << 16];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
        // `eof` stays set once the server ends the connection or a read fails for good. A mere
        // time-out leaves it clear, which is how callers tell the two apart.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            eof = true;
        return false;
    }
    in.append(buf, n);
    return true;
}

bool RawClient::readFrame(int timeoutMs, int *opcode, QByteArray *payload)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Frames from the server are not masked.
        if (in.size() >= 2) {
            const auto b = reinterpret_cast<const unsigned char *>(in.constData());
            quint64 len = b[1] & 0x7f;
            qsizetype head = 2;
            // Length 126 means two more bytes hold the size: 0x01 0x2c is 300, so 304 bytes are
            // needed in all. While those bytes are missing, `len` is a placeholder 0 and the test
            // against `head` below keeps the frame waiting.
            if (len == 126) {
                head = 4;
                len = in.size() >= 4 ? (quint64(b[2]) << 8 | b[3]) : 0;
            } else if (len == 127) {
                head = 10;
                len = 0;
                for (int i = 0; i < 8 && in.size() >= 10; ++i)
                    len = len << 8 | b[2 + i];
            }
            // Subtracting the header from the buffered size, rather than adding it to `len`, keeps
            // a huge announced length from overflowing.
            if (in.size() >= head && quint64(in.size() - head) >= len) {
                *opcode = b[0] & 0x0f;
                *payload = in.mid(head, qsizetype(len));
                in.remove(0, head + qsizetype(len));
                return true;
            }
        }
        // A partial frame stays in `in` for a later call. With no time left, fill() still gets a
        // poll that does not wait, so bytes that are already there are taken.
        const qint64 left = timeoutMs - t.elapsed();
        if (left < 0 || (!fill(int(left)) && (eof || left == 0)))
            return false;
    }
}

bool RawClient::greeted(int timeoutMs)
{
    int op = 0;
    QByteArray hello;
    // The frame read is used up even when it turns out not to be the hello.
    return readFrame(timeoutMs, &op, &hello) && op == 1 && hello.contains("\"type\":\"hello\"");
}

bool RawClient::ended(int *code, QByteArray *reason)
{
    int op = 0;
    QByteArray payload;
    // Frames ahead of the close frame (opcode 8) are read and dropped. A close payload starting
    // 0x03 0xe9 gives code 1001, and one shorter than two bytes gives -1.
    while (readFrame(0, &op, &payload)) {
        if (op != 8)
            continue;
        *code = payload.size() >= 2 ? (int(static_cast<unsigned char>(payload[0])) << 8)
                                          | static_cast<unsigned char>(payload[1])
                                    : -1;
        if (reason)
            *reason = payload.mid(2);
        return true;
    }
    *code = 0;
    return eof;
}

bool RawClient::reset()
{
    // The end of the stream shows only after the bytes before it are read, so everything pending
    // is moved into `in`, where readFrame() can still find it.
    while (fill(0)) {
    }
    return eof;
}

QByteArray RawClient::header(int opcode, quint64 length, bool fin)
{
    QByteArray h;
    h += char((fin ? 0x80 : 0) | opcode);
    // The top bit of the second byte says the frame is masked. A length of 5 gives 0x85; 300 gives
    // 0xfe, 0x01, 0x2c.
    if (length < 126) {
        h += char(0x80 | length);
    } else if (length < 65536) {
        h += char(0x80 | 126);
        h += char(length >> 8);
        h += char(length & 0xff);
    } else {
        h += char(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            h += char((length >> (8 * i)) & 0xff);
    }
    return h + QByteArray(4, '\0');   // a zero mask key leaves the payload as it is
}

QByteArray RawClient::frame(int opcode, const QByteArray &payload, bool fin)
{
    return header(opcode, quint64(payload.size()), fin) + payload;
}

QByteArray RawClient::unmaskedFrame(int opcode, const QByteArray &payload)
{
    QByteArray h = header(opcode, quint64(payload.size()));
    // This works for every length form, because header() puts the key in the last four bytes and
    // the mask bit in the second byte.
    h.chop(4);                          // no mask key
    h[1] = char(quint8(h[1]) & 0x7f);   // and no mask bit
    return h + payload;
}

bool bystanderServed(quint16 port, int withinMs)
{
    // The clock starts before the connection, so the greeting counts towards `withinMs` as well as
    // the reply.
    QElapsedTimer t;
    t.start();
    SimClient c;
    return c.open(port) && c.call(QStringLiteral("status.get")).value(QLatin1String("ok")).toBool()
        && t.elapsed() < withinMs;
}

SimClient::SimClient() : socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = o.value(QLatin1String("type")).toString();
        // Counting comes before the early return below, so events that are then dropped are
        // counted too.
        if (type == QLatin1String("event")
            && o.value(QLatin1String("event")).toString() == QLatin1String("message.decoded"))
            ++decodedCount;
        // The first two frames are kept even without keepEvents, because open() waits for `frames`
        // to hold two.
        if (!keepEvents && type == QLatin1String("event") && frames.size() >= 2)
            return;
        frames.append(text);
        if (type == QLatin1String("reply"))
            replies.append(o);
        else if (type == QLatin1String("event"))
            events.append(o);
    });
    connect(socket, &QWebSocket::disconnected, this, [this] { closed = true; });
}

SimClient::~SimClient() = default;

bool SimClient::open(quint16 port)
{
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    return waitUntil([this] { return frames.size() >= 2 || closed; }, 5000) && frames.size() >= 2;
}

QJsonObject SimClient::nextReply(int before)
{
    waitUntil([&] { return replies.size() > before || closed; }, 5000);
    // Takes the first reply past the noted count, even if more have come in since.
    return replies.size() > before ? replies[before] : QJsonObject();
}

QJsonObject SimClient::call(const QString &method, const QJsonObject &data)
{
    static int counter = 0;
    // The counter is shared by all clients in the process, so no two calls use the same id.
    const QString id = QStringLiteral("t%1").arg(++counter);
    QJsonObject req{{"type", "cmd"}, {"id", id}, {"cmd", method}};
    // Empty data leaves the member out; a request with "data":{} has to go through sendRaw().
    if (!data.isEmpty())
        req.insert(QLatin1String("data"), data);
    const int before = int(replies.size());
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(req).toJson(QJsonDocument::Compact)));
    QJsonObject r = nextReply(before);
    // A late reply to an earlier request that timed out can land in this place; its id differs, so
    // the result is an empty object.
    return r.value(QLatin1String("id")).toString() == id ? r : QJsonObject();
}

QJsonObject SimClient::sendRaw(const QString &frame)
{
    const int before = int(replies.size());
    socket->sendTextMessage(frame);
    // Unlike call(), this accepts the next reply whatever its id.
    return nextReply(before);
}

QJsonObject SimClient::sendBinary(const QByteArray &bytes)
{
    const int before = int(replies.size());
    socket->sendBinaryMessage(bytes);
    return nextReply(before);
}

QJsonObject SimClient::waitEvent(const QString &name, int timeoutMs, int from)
{
    QJsonObject found;
    waitUntil(
        [&] {
        // Each pass searches again from `from`, so an event that came before the call is found
        // too. Passing an earlier events.size() skips the older ones.
        for (qsizetype i = from; i < events.size(); ++i)
            if (events[i].value(QLatin1String("event")).toString() == name) {
                found = events[i];
                return true;
            }
        return closed;
        },
        timeoutMs);
    return found;
}
