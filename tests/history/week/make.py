#!/usr/bin/env python3
"""Writes the seeded week of receptions in this folder: one stream --json
file per band (BAND.jsonl), each to be imported with --dial at that band's
dial frequency. The same files come out on every run (own generator, fixed
seed); they are committed, and this is how they were made.

Usage: make.py [FOLDER]   (default: the folder of this script)
"""
import datetime
import json
import math
import os
import sys

OWN = (52.5, 13.0)  # JO62, roughly
# call, locator
STATIONS = [
    ("K1ABC", "FN42"), ("W2XY", "FN20"), ("N4QQ", "EM73"), ("W6XX", "CM87"), ("VE7AB", "CN89"),
    ("VE3KP", "FN03"), ("KH6AB", "BL11"), ("KL7RA", "BP51"), ("XE1AB", "EK09"), ("PY2AA", "GG66"),
    ("LU1AA", "GF05"), ("CE3AB", "FF46"), ("ZS6ZZ", "KG33"), ("5Z4AB", "KI88"), ("EA8XY", "IL18"),
    ("CT1AB", "IM58"), ("G4ABC", "IO91"), ("GM3AB", "IO85"), ("EI2AB", "IO63"), ("TF3AB", "HP94"),
    ("LA2AB", "JO59"), ("SM5AB", "JO89"), ("OH2AB", "KP20"), ("OZ1AB", "JO55"), ("PA3AB", "JO22"),
    ("ON4AB", "JO20"), ("F5AB", "JN18"), ("DL2CD", "JO31"), ("DK4GH", "JO64"), ("DL3EF", "JO62"),
    ("OK1AB", "JO70"), ("SP5AB", "KO02"), ("HA5AB", "JN97"), ("I2AB", "JN45"), ("IT9AB", "JM77"),
    ("SV1AB", "KM18"), ("LZ1AB", "KN22"), ("YO3AB", "KN34"), ("UR5AB", "KO50"), ("UA3AB", "KO85"),
    ("UA9ABC", "MO05"), ("4X1AB", "KM72"), ("A71AB", "LL55"), ("VU2AB", "MK82"), ("HS0AB", "OK03"),
    ("BV2AB", "PL05"), ("JA1AA", "PM95"), ("JA6AB", "PM53"), ("VK2XYZ", "QF56"), ("VK6AB", "OF78"),
    ("ZL1AB", "RF72"), ("9V1AB", "OJ11"),
]
# band, dial kHz, the UTC hour it is best open, how wide (hours), reach (km)
BANDS = [
    ("80m", 3578, 1, 5, 4000), ("40m", 7078, 22, 7, 9000), ("20m", 14078, 14, 8, 20000),
    ("15m", 21078, 12, 5, 18000), ("10m", 28078, 12, 3, 15000),
]


class Lcg:
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return self.s >> 33

    def below(self, n):
        return self.next() % n


def centre(loc):
    lon = (ord(loc[0]) - 65) * 20 - 180 + int(loc[2]) * 2 + 1
    lat = (ord(loc[1]) - 65) * 10 - 90 + int(loc[3]) + 0.5
    return lat, lon


def km(a, b):
    la1, lo1, la2, lo2 = map(math.radians, (a[0], a[1], b[0], b[1]))
    h = math.sin((la2 - la1) / 2) ** 2 + math.cos(la1) * math.cos(la2) * math.sin((lo2 - lo1) / 2) ** 2
    return 2 * 6371 * math.asin(min(1, math.sqrt(h)))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    g = Lcg(20270101)
    start = datetime.datetime(2027, 1, 1, tzinfo=datetime.timezone.utc)
    for band, dial, best_hour, width, reach in BANDS:
        lines = []
        for call, loc in STATIONS:
            d = km(OWN, centre(loc))
            if d > reach or g.below(3) == 0:
                continue
            for _ in range(1 + g.below(6)):
                day = g.below(7)
                hour = (best_hour + g.below(2 * width + 1) - width) % 24
                t = start + datetime.timedelta(days=day, hours=hour, seconds=g.below(3600))
                snr = max(-26, min(15, int(8 - d / 900) - g.below(10) + 3))
                text = "CQ %s %s" % (call, loc) if g.below(2) else "%s: SNR %+d %s" % (call, snr, loc)
                lines.append((t, {
                    "from": call, "to": "", "grid": loc, "snr_db": snr,
                    "freq_hz": 500 + g.below(2000), "submode_name": "normal",
                    "utc_iso": t.strftime("%Y-%m-%dT%H:%M:%SZ"), "body": text,
                }))
        lines.sort(key=lambda x: x[0])
        with open(os.path.join(out_dir, band + ".jsonl"), "w") as f:
            for _, msg in lines:
                f.write(json.dumps(msg, sort_keys=True, separators=(",", ":")) + "\n")


main()
