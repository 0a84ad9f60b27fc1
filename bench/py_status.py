#!/usr/bin/python3
"""The status exchange as a user would script it in Python with websockets.

    py_status.py PORT
"""
import asyncio
import json
import sys
import uuid

import websockets


async def main(port):
    async with websockets.connect(f"ws://localhost:{port}", compression=None) as ws:
        await ws.recv()
        await ws.recv()
        rid = uuid.uuid4().hex[:8]
        await ws.send(json.dumps({"cmd": "status.get", "id": rid, "type": "cmd"}))
        while True:
            reply = json.loads(await ws.recv())
            if reply.get("type") == "reply" and reply.get("id") == rid:
                break
    data = reply.get("data", {})
    print(f"Callsign   : {data.get('callsign', '—')}")
    print(f"Grid       : {data.get('grid', '—')}")
    return 0 if reply.get("ok") is True else 1


sys.exit(asyncio.run(main(sys.argv[1])))
