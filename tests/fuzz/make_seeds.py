#!/usr/bin/env python3
"""Writes the hand-made seeds of the data path fuzz target into corpus/datapath, and those of
the oracle target into corpus/oracle.

Each data path seed is one request (address, direction, count, limits, host link model) and the
answers a device gives to it; each oracle seed is one case of the oracle's fault menu: a tag, its
options, a link model and a fault. The layouts are described at the top of fuzz_datapath.cpp and
fuzz_oracle.cpp. Run again after changing it.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "datapath")
OUT_ORACLE = os.path.join(HERE, "corpus", "oracle")

PATCH_ID, PATCH_LEN, PATCH_FC, FULL, EXCEPTION, IN_TURN, ECHO = \
    0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02
STREAM, EXACT, FRAME, FLUSH, PARTIAL = range(5)
PENDINGS = [1, 2, 3, 4, 8, 12, 15, 16]
NO_BIT = 0xFF


def addr(station, access, area, a24, bit=NO_BIT, area_type=0):
    return bytes([station, ord(access), area_type, bit, ord(area),
                  a24 & 0xFF, (a24 >> 8) & 0xFF, (a24 >> 16) & 0xFF])


def header(a, direction, count, max_read=127, attempts=1, delta=False, pending=1, model=STREAM):
    flags = ((attempts + 2) & 7) | (8 if delta else 0) | (PENDINGS.index(pending) << 5)
    return a + struct.pack("<bhBBB", direction, count, max_read, flags, model)


def answer(pdu_after_fc, flags=PATCH_ID | PATCH_LEN | PATCH_FC):
    """A record of the whole answer frame: header and function code patched, then the rest."""
    body = bytes(8) + bytes(pdu_after_fc)
    n = len(body)
    assert n < 512
    return bytes([flags | (n >> 8), n & 0xFF]) + body


def in_turn(pdu_after_fc, cut=0):
    """The answer of the oldest request no in-turn record has answered yet (a window's answers in
    turn), cut short by `cut` bytes: the next record's bytes complete it."""
    rec = answer(pdu_after_fc, PATCH_ID | PATCH_LEN | PATCH_FC | IN_TURN)
    body = rec[2:len(rec) - cut]
    return bytes([rec[0], len(body)]) + body


def exception_then(code, tail, flags=IN_TURN):
    """An exception answer of code `code` ahead of the bytes `tail` (the code is their first)."""
    body = bytes([code]) + bytes(tail)
    return bytes([EXCEPTION | flags, len(body)]) + body


def echo():
    """A write answer: the request's function code, address and quantity or value."""
    return answer(bytes(4), PATCH_ID | PATCH_LEN | PATCH_FC | ECHO)


def regs(values):
    data = b"".join(struct.pack(">H", v & 0xFFFF) for v in values)
    return bytes([len(data)]) + data


def bits(n, pattern=0xA5):
    nbytes = (n + 7) // 8
    return bytes([nbytes]) + bytes([pattern] * nbytes)


def exception(code, fc=0x03):
    """An exception answer: the function code with its high bit set, and the code."""
    return bytes([PATCH_ID | PATCH_LEN, 9]) + bytes(7) + bytes([fc | 0x80, code])


SEEDS = {
    # Reads of every area kind.
    "read-holding-10": header(addr(1, "W", "4", 100), 0, 10) + answer(regs(range(10))),
    "read-input-5": header(addr(1, "W", "3", 7), 0, 5) + answer(regs([1, 2, 3, 4, 5])),
    "read-coils-20": header(addr(1, "X", "0", 0x20), 0, 20) + answer(bits(20)),
    "read-inputs-10": header(addr(2, "X", "1", 0x20), 0, 10) + answer(bits(10)),
    "read-coils-5": header(addr(1, "X", "5", 3), 0, 9) + answer(bits(9)),
    "read-coils-F": header(addr(1, "X", "F", 3), 0, 9) + answer(bits(9)),
    "read-bits-in-reg": header(addr(1, "X", "4", 0x123), 0, 4) + answer(regs([0x0078])),
    "read-bits-in-reg-span": header(addr(1, "X", "3", 0x12F), 0, 14) + answer(regs([1, 2])),
    "read-bits-in-R": header(addr(1, "X", "R", 0x10), 0, 20) + answer(regs([0xFFFF, 1])),
    "read-coil-words": header(addr(1, "W", "0", 5), 0, 2) + answer(bits(32)),
    "read-input-words": header(addr(1, "W", "1", 5), 0, 3) + answer(bits(48)),
    "read-R-4": header(addr(1, "W", "R", 10), 0, 4) + answer(regs([1, 2, 3, 4])),
    "read-R-3": header(addr(1, "W", "R", 10), 0, 3) + answer(regs([1, 2, 3])),
    "read-6": header(addr(1, "W", "6", 10), 0, 2) + answer(regs([1, 2])),
    "read-G": header(addr(1, "W", "G", 10), 0, 2) + answer(regs([1, 2])),
    "read-H-D-delta": header(addr(1, "D", "H", 0xFC04), 0, 4, delta=True)
    + answer(regs([1, 2, 3, 4])),
    "read-H-D-delta-odd": header(addr(1, "D", "H", 0xFC04), 0, 3, delta=True)
    + answer(regs([1, 2, 3])),
    "read-H-D-plain": header(addr(1, "D", "H", 0xFC04), 0, 4) + answer(regs([1, 2, 3, 4])),
    "read-dword-4": header(addr(1, "D", "4", 0), 0, 2) + answer(regs([1, 2])),
    # Chunking: three register chunks, three bit chunks, a small limit, the 24-bit top.
    "read-300-chunks": header(addr(1, "W", "4", 0), 0, 300)
    + answer(regs(range(127))) + answer(regs(range(127))) + answer(regs(range(46))),
    "read-bits-4100": header(addr(1, "X", "0", 0), 0, 4100)
    + answer(bits(2040)) + answer(bits(2040)) + answer(bits(20)),
    "read-limit-3": header(addr(1, "W", "4", 0), 0, 7, max_read=3)
    + answer(regs([1, 2, 3])) + answer(regs([4, 5, 6])) + answer(regs([7])),
    "read-limit-0": header(addr(1, "W", "4", 0), 0, 5, max_read=0) + answer(regs([1])),
    "read-limit-255": header(addr(1, "W", "4", 0), 0, 255, max_read=255)
    + answer(regs(range(127))),
    "read-wrap-24bit": header(addr(1, "W", "4", 0xFFFFFE), 0, 6, max_read=3)
    + answer(regs([1, 2, 3])) + answer(regs([4, 5, 6])),
    "read-station-255": header(addr(255, "W", "4", 0), 0, 2) + answer(regs([1, 2])),
    # Writes of every kind; echoes as a device gives them.
    "write-register": header(addr(1, "W", "4", 100), 1, 1) + echo(),
    "write-registers-10": header(addr(1, "W", "4", 100), 1, 10) + echo(),
    "write-registers-300": header(addr(1, "W", "4", 0), 1, 300) + echo() + echo() + echo(),
    "write-coil": header(addr(1, "X", "0", 3), 1, 1) + echo(),
    "write-coils-20": header(addr(1, "X", "0", 3), 1, 20) + echo(),
    "write-coils-4100": header(addr(1, "X", "0", 0), 1, 4100) + echo() + echo() + echo(),
    "write-coil-words": header(addr(1, "W", "0", 2), 1, 2) + echo(),
    "write-bits-in-reg": header(addr(1, "X", "4", 0x123), 1, 4)
    + answer(regs([0x00FF])) + echo(),
    "write-bits-in-reg-span": header(addr(1, "X", "4", 0x12C), 1, 20)
    + answer(regs([0, 0])) + echo(),
    "write-bit-of-word": header(addr(1, "W", "4", 0x40, bit=3), 1, 1)
    + answer(regs(range(20))) + echo(),
    "write-bit-of-word-16": header(addr(1, "W", "4", 0x40, bit=15), 1, 5)
    + answer(regs(range(20))) + echo(),
    "write-R-4": header(addr(1, "W", "R", 10), 1, 4) + echo(),
    "write-R-3": header(addr(1, "W", "R", 10), 1, 3) + echo(),
    "write-H-D-delta": header(addr(1, "D", "H", 0xFC04), 1, 4, delta=True) + echo(),
    "write-H-D-delta-1": header(addr(1, "D", "H", 0xFC04), 1, 1, delta=True) + echo(),
    "write-6": header(addr(1, "W", "6", 1), 1, 2) + echo(),
    "write-coils-5": header(addr(1, "X", "5", 1), 1, 2) + echo(),
    # Faults: exceptions, a late answer, a wrong identifier, short answers, silence, garbage.
    "exception-2-then-good": header(addr(1, "W", "4", 0), 0, 2, attempts=2)
    + exception(2) + answer(regs([1, 2])),
    "exception-only": header(addr(1, "W", "4", 0), 1, 1, attempts=1) + exception(4),
    "late-answer": header(addr(1, "W", "4", 0), 0, 2, attempts=2)
    + bytes([PATCH_LEN | PATCH_FC, 13]) + bytes([0x12, 0x34]) + bytes(6) + regs([9, 9])
    + answer(regs([1, 2])),
    "wrong-protocol": header(addr(1, "W", "4", 0), 0, 1, attempts=1)
    + bytes([PATCH_LEN | PATCH_FC, 11]) + bytes([0, 0, 0, 1]) + bytes(4) + regs([7]),
    "short-then-good": header(addr(1, "W", "4", 0), 0, 2, attempts=3)
    + bytes([PATCH_ID | PATCH_LEN | PATCH_FC, 10]) + bytes(8) + bytes([4, 0])
    + answer(regs([1, 2])),
    "split-answer": header(addr(1, "W", "4", 0), 0, 2)
    + bytes([PATCH_ID, 5]) + bytes(5) + bytes([0, 8]) + bytes([7, 1, 3, 4, 0, 1, 0, 2]),
    "wrong-byte-count": header(addr(1, "W", "4", 0), 0, 2) + answer(bytes([5]) + bytes(4)),
    "silent-3": header(addr(1, "W", "4", 0), 0, 2, attempts=3),
    "oversized-answer": header(addr(1, "W", "4", 0), 0, 1)
    + bytes([PATCH_ID | PATCH_LEN | PATCH_FC | 1, 44]) + bytes(8) + bytes([255]) + bytes(291),
    "garbage": header(addr(1, "W", "4", 0), 0, 3) + bytes(range(0, 256, 7)) * 3,
    # Refused requests.
    "no-address": bytes([0xFF] * 8) + struct.pack("<bhBBB", 0, 3, 127, 3, 0),
    "count-0": header(addr(1, "W", "4", 0), 0, 0),
    "count-negative": header(addr(1, "W", "4", 0), 1, -5),
    "direction-2": header(addr(1, "W", "4", 0), 2, 1),
    "area-refused-G-bits": header(addr(1, "X", "G", 0), 0, 3),
    "area-refused-5-words": header(addr(1, "W", "5", 0), 0, 3),
    "area-unknown": header(addr(1, "W", "Z", 0), 1, 3),
    # Windows and the host link models: answers in turn, a cut answer completed by the next
    # answer's bytes, a fault on the window's last request, exceptions followed by bytes.
    "window-3": header(addr(1, "W", "4", 0), 0, 24, max_read=8, pending=3)
    + in_turn(regs(range(8))) * 3,
    "window-cut-then-next": header(addr(1, "W", "4", 0), 0, 20, max_read=8, pending=2)
    + in_turn(regs(range(8)), cut=4) + exception(2),
    "window-last-silent": header(addr(1, "W", "4", 0), 0, 20, max_read=8, pending=3, attempts=2)
    + in_turn(regs(range(8))) * 2 + bytes([PATCH_ID, 0]) + answer(regs(range(4))),
    "window-last-exception": header(addr(1, "W", "4", 0), 0, 20, max_read=8, pending=3,
                                    attempts=2)
    + in_turn(regs(range(8))) * 2 + exception_then(2, b"") + answer(regs(range(4))),
    "exception-twice": header(addr(1, "W", "4", 100), 0, 1)
    + exception_then(2, b"", 0) + exception_then(2, b"", 0),
    "exception-then-bytes": header(addr(1, "W", "4", 100), 0, 1) + exception_then(2, b"\x05\x84"),
    "exception-then-frame": header(addr(1, "X", "0", 0x20), 0, 9)
    + exception_then(2, b"\x05\x84\x00\x00\x00\x05\x01\x01\x02\xff\x01", 0),
    "exception-twice-bit-write": header(addr(1, "W", "4", 0x40, bit=3), 1, 1)
    + exception_then(2, b"", 0) + exception_then(2, b"", 0) + echo(),
}

# The same reads on each of the other host link models.
for _name in ("window-3", "window-cut-then-next", "window-last-silent", "exception-twice",
              "read-300-chunks", "short-then-good"):
    for _model, _label in ((EXACT, "exact"), (FRAME, "frame"), (FLUSH, "flush"),
                           (PARTIAL, "partial")):
        _seed = bytearray(SEEDS[_name])
        _seed[13] = _model
        SEEDS[_name + "-" + _label] = bytes(_seed)


# The oracle target: the fault menu's kinds, in the order of OracleFault::Kind.
FAULTS = ["silence", "short", "late", "exception", "exception-twice", "exception-frame",
          "exception-bytes", "garbage", "stale", "send-short", "send-short-served"]
ACCESS = "WXDB"
AREAS = "013456FGHRZ"
MODELS = ["stream", "exact", "frame", "flush", "partial"]


def oracle_case(access, area, count, max_read=8, pending=3, model=STREAM, attempts=2,
                fault=0, chunk=0, code=0, arg=4, every=False, bit=None, seed=0x5EED):
    """One case: the tag's letters and bit, its options, the link model and the fault."""
    return bytes([ACCESS.index(access) | AREAS.index(area) << 2,
                  0x10 if bit is None else bit, 0, max_read, pending - 1]) \
        + struct.pack("<HI", count - 1, seed) \
        + bytes([model | (attempts - 1) << 3 | (0x20 if every else 0), fault, chunk & 0xFF,
                 code, arg])


ORACLE_SEEDS = {}
for _m, _model in enumerate(MODELS):
    for _k, _fault in enumerate(FAULTS, start=1):
        # a read of three chunks in one window, the fault on its last request, a second attempt
        ORACLE_SEEDS["%s-%s-last" % (_model, _fault)] = oracle_case(
            "W", "4", 20, model=_m, fault=_k, chunk=-1)
        # one attempt, the fault on the window's second request
        ORACLE_SEEDS["%s-%s-second" % (_model, _fault)] = oracle_case(
            "D", "3", 24, model=_m, attempts=1 if _m != FLUSH else 2, fault=_k, chunk=1)
    # exceptions whose code is the answer's byte count, sent twice: one register, nine coils,
    # and the read of a bit write
    ORACLE_SEEDS["%s-exception-twice-one-register" % _model] = oracle_case(
        "W", "4", 1, max_read=127, pending=1, model=_m, attempts=1, fault=5)
    ORACLE_SEEDS["%s-exception-frame-nine-coils" % _model] = oracle_case(
        "X", "0", 9, max_read=127, pending=1, model=_m, attempts=1, fault=6)
    ORACLE_SEEDS["%s-exception-twice-bit-write" % _model] = oracle_case(
        "W", "4", 1, max_read=127, pending=1, model=_m, attempts=1, fault=5, bit=3)


def main():
    for out, seeds in ((OUT, SEEDS), (OUT_ORACLE, ORACLE_SEEDS)):
        os.makedirs(out, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(out, "seed-" + name), "wb") as f:
                f.write(data)
        print("wrote %d seeds to %s" % (len(seeds), out))


if __name__ == "__main__":
    main()
