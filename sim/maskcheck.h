// A client's frames must be masked; the WebSocket layer does not check it.
// MaskCheck follows the headers of the frames a client sends, in the bytes
// its socket holds before the WebSocket layer reads them, and reports the
// first frame that is not masked (the server then closes with 1002). What
// it knows of the frames also tells how large the socket's read buffer must
// be for the frame under way to be whole (bytesToFinishFrame), which the
// peer's reading by slices needs.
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
    // Once the WebSocket layer has read what it could (after the socket's
    // readyRead): how many bytes the socket's buffer must hold for the
    // frame that the layer is in to be whole, counted from the first byte
    // the buffer holds (0 between frames); -1 when it is not known (the
    // frames are not followed, or not yet).
    qint64 bytesToFinishFrame() const;
    // How many bytes of its frames the socket has read from the kernel so far.
    qint64 streamEnd() const { return front + seen; }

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
    qint64 front = 0;   // stream offset of the socket's first buffered byte (frames start at 0)
    qint64 seen = 0;    // bytes the socket held when last looked at
    qint64 pos = 0;     // stream offset up to which the bytes have been looked at
    qint64 payloadEnd = 0;   // where the payload of the last header ends
    QByteArray header;       // the bytes so far of a header not yet whole
};
