#!/usr/bin/python3
"""`darv-tool stream` as a user would script it in Python with websockets:
decoded messages as text lines (or compact JSON with --json), appended to
FILE, one flush per line.

    py_stream.py PORT FILE [--json]
"""
import asyncio
import json
import sys

import websockets


def number(v, default=0):
    return v if isinstance(v, (int, float)) and not isinstance(v, bool) else default


def text(v, default=""):
    return v if isinstance(v, str) else default


def line_of(msg):
    snr = number(msg.get("snr_db"))
    snr = int(snr) if float(snr).is_integer() and -2**31 <= snr < 2**31 else 0
    to = text(msg.get("to"))
    body = msg.get("body")
    if not isinstance(body, str):
        body = msg.get("raw")
    if not isinstance(body, str):
        body = text(msg.get("assembled_text"))
    return "[%s] +%.0fHz  SNR%+d  RX  %s%s  %s" % (
        text(msg.get("time")), number(msg.get("freq_hz")), snr,
        text(msg.get("from"), "?"), " \u2192 " + to if to else "", body)


async def main(port, path, as_json):
    with open(path, "a", encoding="utf-8") as out:
        async with websockets.connect(f"ws://localhost:{port}", compression=None,
                                      max_size=None, max_queue=None) as ws:
            await ws.recv()
            await ws.recv()
            try:
                async for frame in ws:
                    try:
                        event = json.loads(frame)
                    except ValueError:
                        continue
                    if not isinstance(event, dict) or event.get("type") != "event" \
                            or event.get("event") != "message.decoded":
                        continue
                    data = event.get("data")
                    data = data if isinstance(data, dict) else {}
                    if as_json:
                        out.write(json.dumps(data, sort_keys=True, separators=(",", ":"),
                                             ensure_ascii=False) + "\n")
                    else:
                        out.write(line_of(data) + "\n")
                    out.flush()
            except websockets.ConnectionClosed:
                pass
    return 0


sys.exit(asyncio.run(main(sys.argv[1], sys.argv[2], "--json" in sys.argv[3:])))
