#!/usr/bin/env python3
"""A station that sends one big message, for the tool's peak memory.

    bench/big_message.py MODE BYTES   (prints its port, then serves one client)

MODE: header    a text frame header announcing BYTES, and nothing more;
      fragments a text message of BYTES in 1 MiB fragments (a third
                argument: in fragments of that many bytes);
      adif      the reply to the tool's request (qso adif) holding an ADIF
                export of about BYTES;
      objects   the reply to the tool's request as a frame of BYTES made of
                small JSON values (a third argument, the value: {} by
                default; 0, [], {"a":1} ...), the parser's worst case; a
                fourth: that many values, and one long string after them;
      pings     pings with no payload without end, for BYTES seconds at
                most, and nothing of the tool's ever read (a station that
                does not read its pongs);
      deep      the reply to the tool's request with its data nested BYTES
                arrays deep;
      close     a close frame with the code BYTES (and the reason of a
                third argument) in answer to the request.
Measure with: /usr/bin/time -f %M darv-tool --port PORT qso adif > /dev/null
"""
import base64, hashlib, json, socket, struct, sys, time

mode, size = sys.argv[1], int(sys.argv[2])
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0))
srv.listen(1)
print(srv.getsockname()[1], flush=True)
c, _ = srv.accept()
head = b''
while b'\r\n\r\n' not in head:
    head += c.recv(4096)
key = [l.split(b':', 1)[1].strip() for l in head.split(b'\r\n')
       if l.lower().startswith(b'sec-websocket-key')][0]
accept = base64.b64encode(hashlib.sha1(key + b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest())
c.sendall(b'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n'
          b'Connection: Upgrade\r\nSec-WebSocket-Accept: ' + accept + b'\r\n\r\n')


def header(first, n):
    if n < 126:
        return struct.pack('!BB', first, n)
    if n < 65536:
        return struct.pack('!BBH', first, 126, n)
    return struct.pack('!BBQ', first, 127, n)


def frame(payload):
    return header(0x81, len(payload)) + payload


c.sendall(frame(b'{"type":"hello"}') + frame(b'{"type":"status"}'))
try:
    if mode == 'header':
        c.sendall(header(0x81, size) + b'{' * 4096)
    elif mode == 'fragments':
        chunk = b'x' * (1 << 20)
        count = max(1, size // len(chunk))
        for i in range(count):
            first = (0x01 if i == 0 else 0x00) | (0x80 if i == count - 1 else 0)
            c.sendall(header(first, len(chunk)) + chunk)
    elif mode == 'pings':
        end = time.time() + size
        burst = b'\x89\x00' * 65536
        while time.time() < end:
            c.sendall(burst)
    elif mode == 'fragments' and len(sys.argv) > 3:
        step = int(sys.argv[3])
        count = max(1, size // step)
        for i in range(count):
            first = (0x01 if i == 0 else 0x00) | (0x80 if i == count - 1 else 0)
            c.sendall(header(first, step) + b'x' * step)
    else:
        d = c.recv(4096)
        n = d[1] & 0x7f
        at = 2 if n < 126 else 4
        mask, payload = d[at:at + 4], d[at + 4:]
        req = json.loads(bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        rid = req['id'].encode()
        if mode == 'objects':
            value = (sys.argv[3] if len(sys.argv) > 3 else '{}').encode() + b','
            head = b'{"type":"reply","id":"' + rid + b'","ok":true,"data":{"qsos":['
            if len(sys.argv) > 4:   # that many, and a string for the rest
                n = int(sys.argv[4])
                pad = size - len(head) - len(value) * n - len(b'0],"pad":""}}')
                c.sendall(frame(head + value * n + b'0],"pad":"' + b'p' * pad + b'"}}'))
            else:
                n = (size - len(head) - 4) // len(value)
                c.sendall(frame(head + value * n + b'0]}}'))
            time.sleep(5)
            sys.exit(0)
        if mode == 'deep':
            c.sendall(frame(b'{"type":"reply","id":"' + rid + b'","ok":true,"data":{"v":'
                            + b'[' * size + b']' * size + b'}}'))
            time.sleep(5)
            sys.exit(0)
        if mode == 'close':
            reason = sys.argv[3].encode() if len(sys.argv) > 3 else b''
            c.sendall(header(0x88, 2 + len(reason)) + struct.pack('!H', size) + reason)
            time.sleep(5)
            sys.exit(0)
        line = b'<CALL:5>W4ABC <QSO_DATE:8>20240101 <EOR>\\n'
        body = line * (size // (len(line) - 1))
        c.sendall(frame(b'{"type":"reply","id":"' + req['id'].encode()
                        + b'","ok":true,"data":{"adif":"' + body + b'"}}'))
    time.sleep(5)
except OSError:
    pass   # the tool hung up
