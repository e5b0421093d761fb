#!/usr/bin/env python3
"""Wraps a pair of Annex B views (each access unit opening with a delimiter,
type 9 or 24) in MPEG-2 transport streams, the way a 3D Blu-ray carries them:
the base view on PID 0x1011 (stream_type 0x1B), the dependent view on PID
0x1012 (stream_type 0x20), one PES per access unit with PTS and DTS, in
192-byte source packets (a 4-byte arrival stamp before each 188-byte packet).

    bench/wrap_ts.py BASE.264 DEP.mvc OUT.m2ts            # both views in one file
    bench/wrap_ts.py BASE.264 DEP.mvc BASE.m2ts DEP.m2ts  # one file each

Both views are read and written front to back, one access unit at a time.
Stamps: 23.976 frames a second, decode order, DTS one frame behind PTS.
"""
import sys

PACKET = 188
FRAME = 3754  # 90 kHz ticks of a frame at 24000/1001


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def access_units(path, chunk=1 << 24):
    """Yields the access units of an Annex B file, each from its delimiter."""
    with open(path, "rb") as f:
        buf = b""
        while True:
            more = f.read(chunk)
            buf += more
            cut = 0
            pos = 1
            while True:
                at = buf.find(b"\x00\x00\x01", pos)
                if at < 0 or at + 3 >= len(buf):
                    break
                if buf[at + 3] & 0x1F in (9, 24):
                    start = at - 1 if at > 0 and buf[at - 1] == 0 else at
                    if start > cut:
                        yield buf[cut:start]
                        cut = start
                pos = at + 3
            buf = buf[cut:]
            if not more:
                if buf:
                    yield buf
                return


class Writer:
    def __init__(self, out):
        self.out = out
        self.cc = {}
        self.arrival = 0

    def packet(self, pid, start, payload):
        self.arrival = (self.arrival + 2000) & 0x3FFFFFFF
        cc = self.cc.get(pid, 0)
        self.cc[pid] = (cc + 1) & 0x0F
        stuffing = PACKET - 4 - len(payload)
        head = self.arrival.to_bytes(4, "big") + bytes(
            [0x47, (0x40 if start else 0) | (pid >> 8), pid & 0xFF,
             (0x30 if stuffing else 0x10) | cc])
        if stuffing == 1:
            head += b"\x00"
        elif stuffing > 1:
            head += bytes([stuffing - 1, 0x00]) + b"\xff" * (stuffing - 2)
        self.out.write(head + payload)

    def section(self, pid, body):
        body += crc32_mpeg(body).to_bytes(4, "big")
        self.packet(pid, True, b"\x00" + body)

    def tables(self, streams):
        self.section(0, bytes([0x00, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00]))
        body = bytearray([0x02, 0xB0, 0, 0, 1, 0xC1, 0, 0, 0xE0 | (streams[0][0] >> 8),
                          streams[0][0] & 0xFF, 0xF0, 0])
        for pid, stream_type in streams:
            body += bytes([stream_type, 0xE0 | (pid >> 8), pid & 0xFF, 0xF0, 0])
        body[2] = len(body) - 3 + 4
        self.section(0x100, bytes(body))

    def pes(self, pid, payload, pts, dts):
        def stamp(prefix, t):
            t &= (1 << 33) - 1
            return bytes([(prefix << 4) | ((t >> 29) & 0x0E) | 1, (t >> 22) & 0xFF,
                          ((t >> 14) & 0xFE) | 1, (t >> 7) & 0xFF, ((t << 1) & 0xFE) | 1])
        header = stamp(3, pts) + stamp(1, dts)
        length = 3 + len(header) + len(payload)
        length = length if length <= 0xFFFF else 0
        data = bytes([0, 0, 1, 0xE0, length >> 8, length & 0xFF, 0x80, 0xC0, len(header)]) + header
        data += payload
        for at in range(0, len(data), PACKET - 4):
            self.packet(pid, at == 0, data[at:at + PACKET - 4])


def main():
    args = sys.argv[1:]
    if len(args) not in (3, 4):
        sys.exit(__doc__)
    views = [access_units(args[0]), access_units(args[1])]
    outs = [open(path, "wb") for path in args[2:]]
    writers = [Writer(out) for out in outs]
    streams = [(0x1011, 0x1B), (0x1012, 0x20)]
    if len(writers) == 1:
        writers[0].tables(streams)
    else:
        for writer, stream in zip(writers, streams):
            writer.tables([stream])
    start = 90000
    for index, (base, dep) in enumerate(zip(*views)):
        if index % 240 == 0 and index > 0:
            for writer, stream in zip(writers, [streams] if len(writers) == 1 else [[s] for s in streams]):
                writer.tables(stream)
        dts = start + index * FRAME
        pts = dts + FRAME
        for view, (pid, _) in enumerate(streams):
            writers[view % len(writers)].pes(pid, base if view == 0 else dep, pts, dts)
    for out in outs:
        out.close()


if __name__ == "__main__":
    main()
