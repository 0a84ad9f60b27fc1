#include "maskcheck.h"

#include <QTcpSocket>

namespace {

// A frame this long is refused from its header by the WebSocket layer; its
// bytes are not followed further.
constexpr quint64 kLongestFollowed = 1 << 20;

// The length of a whole header that starts with these two bytes (of a
// masked frame: with its 4-byte key).
int headerLength(const QByteArray &first)
{
    const int len7 = quint8(first[1]) & 0x7f;
    return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
}

quint64 payloadLength(const QByteArray &h)
{
    const int len7 = quint8(h[1]) & 0x7f;
    if (len7 < 126)
        return quint64(len7);
    const int n = len7 == 126 ? 2 : 8;
    quint64 len = 0;
    for (int i = 0; i < n; ++i)
        len = len << 8 | quint8(h[2 + i]);
    return len;
}

}   // namespace

MaskCheck::MaskCheck(QTcpSocket *s) : QObject(s), socket(s)
{
    connect(socket, &QTcpSocket::readyRead, this, &MaskCheck::before);
}

void MaskCheck::accepted()
{
    if (phase == Frozen) {
        // What is left of the bytes looked at is at the end of the buffer.
        const qint64 avail = socket->bytesAvailable();
        if (avail > seen) {
            phase = Done;
        } else {
            front += seen - avail;
            seen = avail;
            phase = Open;
        }
        socket->setReadBufferSize(0);
    }
    connect(socket, &QTcpSocket::readyRead, this, &MaskCheck::after);
}

qint64 MaskCheck::bytesToFinishFrame() const
{
    if (phase != Open)
        return -1;
    // A header not yet whole is at most 14 bytes.
    const qint64 frameEnd = header.isEmpty() ? payloadEnd : pos + 14;
    return qMax<qint64>(0, frameEnd - front);
}

void MaskCheck::before()
{
    if (!socket->isOpen())
        return;
    const qint64 avail = socket->bytesAvailable();
    switch (phase) {
    case Head: {
        // The handshake takes exactly the request head; frames follow it.
        const qsizetype end = socket->peek(avail).indexOf("\r\n\r\n");
        if (end < 0)
            return;
        front = -qint64(end + 4);
        seen = avail;
        // Nothing more is read until the WebSocket is open (accepted()).
        socket->setReadBufferSize(1);
        phase = Frozen;
        look(avail);
        return;
    }
    case Frozen:
        // Only reading has happened since the last look.
        if (avail > seen) {
            phase = Done;
            return;
        }
        front += seen - avail;
        seen = avail;
        return;
    case Open:
        seen = avail;
        look(avail);
        return;
    case Done:
        return;
    }
}

void MaskCheck::after()
{
    if (phase != Open)
        return;
    const qint64 avail = socket->bytesAvailable();
    // Bytes that came in between the looks were not looked at.
    if (avail > seen) {
        phase = Done;
        return;
    }
    front += seen - avail;
    seen = avail;
}

void MaskCheck::look(qint64 avail)
{
    const qint64 end = front + avail;
    // The buffer's bytes, copied once when a header is first looked at (a
    // copy per header was a copy of the whole buffer for each small frame
    // in it); payloads are skipped without being copied.
    QByteArray held;
    while (pos < end && phase != Done) {
        if (pos < payloadEnd) {
            pos = qMin(end, payloadEnd);
            continue;
        }
        if (pos < front) {   // (cannot be: the layer read what was not looked at)
            phase = Done;
            return;
        }
        const int need = header.size() < 2 ? 2 : headerLength(header);
        const qint64 take = qMin<qint64>(need - header.size(), end - pos);
        if (held.size() < pos - front + take)
            held = socket->peek(avail);
        header += held.mid(pos - front, take);
        pos += take;
        if (header.size() >= 2 && !(quint8(header[1]) & 0x80)) {
            unmasked = true;
            phase = Done;
            emit unmaskedFrame();
            return;
        }
        if (header.size() < 2 || header.size() < headerLength(header))
            continue;
        const quint64 len = payloadLength(header);
        header.clear();
        if (len > kLongestFollowed)
            phase = Done;
        else
            payloadEnd = pos + qint64(len);
    }
}
