// A client's frames must be masked; the WebSocket layer does not check it.
// MaskCheck follows the headers of the frames a client sends, in the bytes
// its socket holds before the WebSocket layer reads them, and reports the
// first frame that is not masked (the server then closes with 1002).
//
// It must see every byte before the WebSocket layer does, and know how many
// the layer has read: before() is connected to the socket's readyRead ahead
// of everything else (so before the handshake), after() once the
// WebSocket's own handler is connected (accepted()), behind it. Between the
// request head and accepted() the socket reads nothing more from the
// kernel, so that what the handshake and the WebSocket layer took in that
// time is known too. Should bytes ever arrive where none can, it stops
// checking that client rather than guess.
#pragma once

#include <QByteArray>
#include <QObject>

class QTcpSocket;

class MaskCheck : public QObject {
    Q_OBJECT
public:
    // A child of `socket`; connects before() to its readyRead.
    explicit MaskCheck(QTcpSocket *socket);

    // The WebSocket is open: from now on after() follows its reading.
    void accepted();
    // A frame without a mask was seen.
    bool failed() const { return unmasked; }

signals:
    void unmaskedFrame();

private:
    // Looks at the bytes that arrived since the last look.
    void before();
    // Takes note of what the WebSocket layer read.
    void after();
    void look(qint64 avail);

    QTcpSocket *socket;
    enum { Head, Frozen, Open, Done } phase = Head;
    bool unmasked = false;
    qint64 front = 0;         // stream offset of the socket's first buffered byte (frames start at 0)
    qint64 seen = 0;          // bytes the socket held when last looked at
    qint64 pos = 0;           // stream offset up to which the bytes have been looked at
    qint64 payloadEnd = 0;    // where the payload of the last header ends
    QByteArray header;        // the bytes so far of a header not yet whole
};
