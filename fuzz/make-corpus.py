#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus (fuzz/corpus/) and dictionary
(fuzz/frames.dict): one seed per command form with a reply that holds
every member any renderer reads, hostile texts in the strings, and a
failed reply; and seeds of the live events for monitor, stream,
waterfall and heard."""
import json, os, pathlib, re

here = pathlib.Path(__file__).parent
evil = "\x1b]0;X\x07\u009b\r\n\u202e\u2067"

commands = [
    "status", "version", "audio devices", "audio restart",
    "config get", "config set callsign=W5XYZ grid=DM79 n=3 x=1.5 b=true",
    "radio get", "radio connect --model 3073 --port /dev/ttyUSB0 --baud 9600 --ptt 1",
    "radio disconnect", "radio freq 14078.0", "radio ptt on", "radio tune",
    "radio power", "radio power 50", "radio volume", "radio volume 30",
    "radio mute", "radio unmute",
    "messages", "messages --offset 5 --limit 20", "messages clear", "spectrum",
    "send HELLO --submode fast", "tx hb", "tx snr W4ABC", "tx info W4ABC",
    "tx grid W4ABC", "tx status W4ABC", "tx hearing W4ABC", "tx enable",
    "tx disable", "tx queue", "tx clear",
    "bands", "bands set 20m 14078 1500", "bands reset", "solar",
    "qso", "qso --limit 2", "qso adif",
    "inbox", "inbox send W4ABC HELLO", "inbox store W4ABC HELLO",
    "inbox delete 3", "inbox markread 3",
    "--json status", "--json qso adif", "--timeout 2.5 --json config get",
    # also batch lines: quotes, escapes and a comment
    "send 'W4ABC  HI' --submode \"fa\"st # 73", "inbox store W4ABC \\'QSL\\ RCVD\\'",
]

members = [
    "version", "major", "minor", "patch", "release", "callsign", "grid",
    "submode", "submode_name", "frequency_khz", "tx_freq_hz", "transmitting",
    "audio_running", "radio_connected", "radio_freq_khz", "radio_mode",
    "tx_queue_size", "heartbeat_enabled", "heartbeat_interval_periods",
    "auto_reply", "ws_clients", "input", "output", "config", "connected",
    "freq_khz", "mode", "ptt", "ptt_type", "rig_model", "port", "baud",
    "power_pct", "volume", "muted", "messages", "count", "offset", "limit",
    "total", "bins", "hz_per_bin", "peak_hz", "peak_db", "queue", "queue_size",
    "payload", "text", "frame_type", "txEnabled", "bands", "name", "freqKhz",
    "txFreqHz", "sfi", "a_index", "k_index", "r_scale", "band_conditions",
    "updated_utc", "qsos", "time", "snr_db", "notes", "adif", "id", "utc_iso",
    "from", "to", "body", "raw", "read", "freq_hz", "assembled_text",
    "message", "error",
]

# Members of list entries (messages, QSOs, bands, queue items, devices).
item_members = ["time", "from", "to", "body", "raw", "id", "utc_iso", "read",
                "callsign", "grid", "snr_db", "notes", "name", "freqKhz",
                "txFreqHz", "freq_hz", "text", "payload", "submode",
                "frame_type", "day", "night"]

def entry():
    return {m: [evil, evil, 14078.5, -7, True, "42"][i % 6] for i, m in enumerate(item_members)}

def sink():
    d = {m: evil for m in members}
    d.update({k: [entry(), evil] for k in
              ("messages", "qsos", "bands", "queue", "input", "output", "bins")})
    d["config"] = {"callsign": evil, "n": 3, "list": [1, evil]}
    d["band_conditions"] = {"80m-40m": {"day": evil, "night": "Good"}}
    d["adif"] = evil + "\n<call:5>W4ABC<eor>\n"
    return d

def line(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))

greeting = ['{"type":"hello","server":"seed"}', '{"type":"status"}']
corpus = here / "corpus"
corpus.mkdir(exist_ok=True)

def write(name, cmd, frames):
    text = "\n".join([cmd] + greeting + frames) + "\n"
    (corpus / name).write_text(text, encoding="utf-8")

for cmd in commands:
    base = re.sub(r"[^A-Za-z0-9._-]", "_", cmd).lstrip("-")[:40]
    ok = {"type": "reply", "id": "@ID", "ok": True, "data": sink()}
    bad = {"type": "reply", "id": "@ID", "ok": False, "error": evil}
    write(base + ".ok", cmd, [line(ok)])
    write(base + ".fail", cmd, ['{"type":"event","event":"status"}', line(bad)])

msg = {"time": "12:30:15", "freq_hz": 1520, "snr_db": -7, "from": "W4ABC" + evil,
       "to": "W5XYZ", "body": evil, "raw": "raw", "assembled_text": "HEL"}
frame = {"time": "12:30:15", "freq_hz": 1520.4, "snr_db": 3, "frame_type": 1,
         "assembled_text": evil}
events = [
    ("message.decoded", msg), ("message.frame", frame), ("tx.started", {}),
    ("tx.finished", {}), ("tx.queued", {"queue_size": 3}),
    ("radio.connected", {"freq_khz": 14078, "mode": evil}),
    ("radio.disconnected", {}), ("config.changed", {"callsign": evil}),
    ("error", {"message": evil}), ("status", {}), ("spectrum", {"bins": [1, 2]}),
    ("other." + evil, {"x": evil}),
]
ev_lines = [line({"type": "event", "event": n, "data": d}) for n, d in events]
ev_lines += ['{"type":"event","event":"message.decoded","data":[1]}', '[1,2]', '{"type":"reply"}']
for cmd in ["monitor", "monitor --filter TX", "stream", "stream --frames",
            "stream --json --frames", "stream --frames --output /tmp/x.log",
            "monitor --json", "monitor --json --filter tx --count 3 --wait 60",
            "--json stream --frames --count 4", "--timeout 1 monitor --count=20"]:
    write(cmd.replace(" ", "_").replace("/", "_").replace("=", "_").lstrip("-")[:40] + ".live",
          cmd, ev_lines)

spectra = [line({"type": "event", "event": "spectrum", "data": d}) for d in [
    {"bins": [-110, -60, -105, -98, "x", None, 1e300], "hz_per_bin": 10},
    {"bins": [-100] * 64, "hz_per_bin": 46.875},
    {"bins": [-90, -80], "hz_per_bin": 0},
    {"bins": [], "hz_per_bin": 10},
]]
decoded = line({"type": "event", "event": "message.decoded",
                "data": dict(msg, freq_hz=120)})
for cmd in ["waterfall", "waterfall --min -120 --max -40 --span 50-400"]:
    write(cmd.replace(" ", "_")[:40] + ".live", cmd, spectra + [decoded] + ev_lines)

# Spectra at and past the edges of what can be drawn: bin widths from the
# smallest double to the largest, one bin and many, levels at the ends of
# a double, marks far off the band; under spans at the edges too.
extreme = ["1e-307", "5e-324", "2.2250738585072014e-308", "1.7976931348623157e308", "1e308",
           "0.0005", "5e11", "6e11", "-0", "1e999"]
edges = ['{"type":"event","event":"spectrum","data":{"bins":[-100,-60],"hz_per_bin":%s}}' % hz
         for hz in extreme] + [
    '{"type":"event","event":"spectrum","data":{"bins":[%s],"hz_per_bin":0.000001}}'
    % ",".join(["-9"] * 1000),
    '{"type":"event","event":"spectrum","data":{"bins":[1.7e308,-1.7e308,5e-324,1e38],"hz_per_bin":1e11}}',
    '{"type":"event","event":"message.decoded","data":{"freq_hz":1e308,"from":"W4ABC"}}',
    '{"type":"event","event":"message.decoded","data":{"freq_hz":-1e308,"from":"W4ABC"}}',
    spectra[1],
]
for cmd in ["waterfall", "waterfall --span 999999999999-1000000000000",
            "waterfall --span 1.5-1.501", "waterfall --min -1e308 --max 1e308 --span 0-1000000000000"]:
    write("edges_" + re.sub(r"[^A-Za-z0-9._-]", "_", cmd)[:40] + ".live", cmd, edges)

# Replies the JSON parser does not take whole: nested deeper than it goes,
# with the identifier before or after the deep part, and deep frames that
# are not the reply, in a request run and a live one.
deep = "[" * 1100 + "1" + "]" * 1100
write("deep_reply.ok", "version", ['{"type":"reply","id":"@ID","ok":true,"data":{"version":' + deep + '}}'])
write("deep_reply_id_after.ok", "status",
      ['{"ok":true,"data":{"a":' + deep + '},"id":"@ID","type":"reply"}'])
write("deep_other.ok", "version", ['{"type":"reply","id":"0","data":' + deep + '}',
                                   '{"type":"event","event":"x","data":' + deep + '}',
                                   '{"type":"reply","id":"@ID","ok":true,"data":{"version":"1"}}'])
write("deep_event.live", "monitor", ['{"type":"event","event":"tx.started","data":' + deep + '}']
      + ev_lines)

# heard: its status and log replies (whatever the id of the request they
# answer), decoded messages with locators and times at and past their edges.
heard_msgs = [dict(msg, grid=g, utc_iso=t) for g, t in [
    ("FN42", "2026-12-21T10:00:00Z"), ("rr99xx99", "2026-02-29T10:00:00Z"),
    (evil, "9999-12-31T23:59:60.999+23:59"), ("AA00", "0000-01-01T00:00:00-23:59"),
    ("JO65ab", evil)]] + [{"from": evil, "body": "CQ DE X " + g, "time": t}
                          for g, t in [("RR73", "23:59:59"), ("JN58td25", "24:00"), ("fn42", evil)]]
heard_frames = [
    line({"type": "reply", "id": "@ID", "ok": True, "data": {"grid": "FN42ab"}}),
    line({"type": "reply", "id": "@ID", "ok": True,
          "data": {"messages": heard_msgs + [evil, 7], "count": 1e308}}),
] + [line({"type": "event", "event": "message.decoded", "data": m}) for m in heard_msgs] + [
    line({"type": "reply", "id": "@ID", "ok": False, "error": evil}),
    line({"type": "reply", "id": "@ID", "ok": True, "data": {"grid": evil}}),
]
for cmd in ["heard", "heard --json", "heard --grid fn42 --count 7", "--json heard --wait 30"]:
    write(re.sub(r"[^A-Za-z0-9._-]", "_", cmd).lstrip("-")[:40] + ".live", cmd, heard_frames)

# send --wait-sent: the reply, the wait's own replies (the transmit enable,
# the queue listings) and the transmit events in between, aborted and
# disabled ones among them.
def tx_event(name, data):
    return line({"type": "event", "event": name, "data": data})
wait_frames = [
    line({"type": "reply", "id": "@ID", "ok": True, "data": {"queue_size": 4, "frames": evil}}),
    tx_event("tx.started", {"payload": evil}), tx_event("tx.finished", {"queue_size": evil}),
    line({"type": "reply", "id": "@ID", "ok": True, "data": {"txEnabled": evil}}),
    line({"type": "reply", "id": "@ID", "ok": True, "data": {"queue": [{}, evil, 3]}}),
    tx_event("tx.queued", {"queue_size": 1e308}), tx_event("tx.finished", []),
    tx_event("config.changed", {"txEnabled": "false"}),
    line({"type": "reply", "id": "@ID", "ok": False, "error": evil}),
    tx_event("tx.finished", {"aborted": 1}), tx_event("config.changed", {"txEnabled": False}),
    tx_event("tx.finished", {"aborted": True}),
]
for cmd in ["send HELLO --wait-sent", "--json send HELLO --submode fast --wait-sent",
            "--timeout 0.5 send HELLO --wait-sent"]:
    write("wait_" + re.sub(r"[^A-Za-z0-9._-]", "_", cmd).lstrip("-")[:40] + ".ok", cmd, wait_frames)

words = sorted(set(members + ["aborted", "type", "reply", "event", "data", "ok", "cmd", "@ID"]
                   + [n for n, _ in events]))
with open(here / "frames.dict", "w") as f:
    for w in words:
        esc = "".join(c if 32 <= ord(c) < 127 and c not in '"\\' else
                      "".join("\\x%02x" % b for b in c.encode()) for c in w)
        f.write('"%s"\n' % esc)
    for w in extreme + ["--span", "1000000000000"]:
        f.write('"%s"\n' % w)
    for w in ['"\\x1b["', '"\\xc2\\x9b"', '"\\\\u001b"', '"\\\\ud800"', '":{"', '":["', '"\\x0a"']:
        f.write(w + "\n")
