#!/usr/bin/python3
"""A station for `darv-tool heard`'s memory bound: it greets each client,
answers "status.get" (own locator FN42) and "messages.get" (an empty log),
pushes N decoded messages from CALLS different callsigns (in turn, each
with a locator), and closes. darv-sim's flood cycles through 256 messages
only, too few callsigns to reach the table's bound.

    heard_feed.py N CALLS     (prints "listening on PORT", serves until killed)
"""
import asyncio
import json
import sys

import websockets

GRIDS = ["FN42", "JO65", "DM79", "IO91", "PM95", "QF56", "GG66", "KP20"]


def message(i, calls):
    c = i % calls
    return json.dumps({"type": "event", "event": "message.decoded", "data": {
        "from": "K%dX" % c, "grid": GRIDS[c % len(GRIDS)], "snr_db": (i % 37) - 24,
        "freq_hz": 500 + (i % 200) * 10, "time": "12:00:00",
        "utc_iso": "2026-12-21T12:00:00Z", "body": "CQ CQ CQ"}}, separators=(",", ":"))


async def serve(ws, n, calls):
    await ws.send('{"type":"hello","server":"heard-feed","version":"1"}')
    await ws.send('{"type":"event","event":"status","data":{"grid":"FN42"}}')

    async def answer():
        async for frame in ws:
            req = json.loads(frame)
            data = {"grid": "FN42", "callsign": "N0CALL"}
            if req.get("cmd") == "messages.get":
                data = {"messages": [], "count": 0}
            await ws.send(json.dumps({"type": "reply", "id": req.get("id"), "ok": True,
                                      "data": data}))

    answering = asyncio.ensure_future(answer())
    for i in range(n):
        await ws.send(message(i, calls))
    await ws.close()
    answering.cancel()


async def main(n, calls):
    async with websockets.serve(lambda ws, *_: serve(ws, n, calls), "127.0.0.1", 0,
                                compression=None, max_size=None) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        print("listening on %d" % port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
