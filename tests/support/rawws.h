// The server side of WebSocket written by hand, for the test peers on a
// plain TCP server that do what a QWebSocketServer will not (frames that
// break the protocol, pings left unanswered): the answer to the upgrade
// request, the frames a server sends, and the client's masked frames read
// off the front of a buffer.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QTcpSocket>

namespace rawws {

// "101 Switching Protocols" for the request head `head` (up to its blank line).
inline void answerUpgrade(QTcpSocket *c, const QByteArray &head)
{
    QByteArray key;
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith("sec-websocket-key:"))
            key = line.mid(line.indexOf(':') + 1).trimmed();
    }
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    c->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
             "Connection: Upgrade\r\nSec-WebSocket-Accept: "
             + accept + "\r\n\r\n");
}

// A frame header: the first byte (FIN, opcode) and the payload length.
inline QByteArray frameHeader(char first, quint64 n)
{
    QByteArray f(1, first);
    if (n < 126) {
        f += char(n);
    } else if (n < 65536) {
        f += char(126);
        f += char(n >> 8);
        f += char(n & 0xff);
    } else {
        f += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += char((n >> shift) & 0xff);
    }
    return f;
}

inline QByteArray textFrame(const QByteArray &payload)
{
    return frameHeader(char(0x81), quint64(payload.size())) + payload;   // FIN + text
}

// One masked client frame off the front of buf, its payload unmasked and
// its opcode in *opcode when asked for; false while buf holds no whole
// frame. The tool's frames are small (under 64 KiB) and never fragmented.
inline bool takeClientFrame(QByteArray &buf, QByteArray *payload, int *opcode = nullptr)
{
    if (buf.size() < 2)
        return false;
    quint64 n = quint8(buf[1]) & 0x7f;
    int at = 2;
    if (n == 126) {
        if (buf.size() < 4)
            return false;
        n = (quint64(quint8(buf[2])) << 8) | quint8(buf[3]);
        at = 4;
    } else if (n == 127) {
        return false;   // the tool never sends that much
    }
    if (quint64(buf.size()) < at + 4 + n)
        return false;
    if (opcode)
        *opcode = quint8(buf[0]) & 0x0f;
    const QByteArray mask = buf.mid(at, 4);
    *payload = buf.mid(at + 4, qsizetype(n));
    for (qsizetype i = 0; i < payload->size(); ++i)
        (*payload)[i] = char((*payload)[i] ^ mask[i % 4]);
    buf.remove(0, qsizetype(at + 4 + n));
    return true;
}

}   // namespace rawws
