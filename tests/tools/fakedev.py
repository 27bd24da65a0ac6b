#!/usr/bin/env python3
"""A Modbus TCP device on 127.0.0.1 that answers every request wrongly in one way, so that the
tests can see each failure named: fakedev.py MODE, on a free port, printing
"fakedev: listening on 127.0.0.1:PORT" when it is ready. It serves one connection after the
other, until it is killed.

Modes, each for every request:
  bytecount  a read's answer of the right length whose byte count is another
  function   the answer of another function code (3 becomes 4, 4 becomes 3)
  others     only frames of other transactions, three of them
  notaframe  an answer whose protocol identifier is 5
  echo       a write's echo with another value
  short      the answer's first 8 bytes, then nothing
  close      the connection closed at once
"""
import socket
import struct
import sys


def answer(mode, req):
    tid, _, _, unit, fc = struct.unpack(">HHHBB", req[:8])
    pdu = req[7:]
    if fc in (1, 2, 3, 4):
        qty = struct.unpack(">H", pdu[3:5])[0]
        n = 2 * qty if fc in (3, 4) else (qty + 7) // 8
        body = bytes([fc, n]) + bytes(n)
    else:
        body = pdu[:5]  # the echo of a write: function, address, value or quantity
    if mode == "bytecount" and fc in (1, 2, 3, 4):
        body = bytes([fc, body[1] ^ 2]) + body[2:]
    elif mode == "function":
        body = bytes([{3: 4, 4: 3}.get(fc, fc ^ 1)]) + body[1:]
    elif mode == "echo" and fc not in (1, 2, 3, 4):
        body = body[:3] + bytes([body[3] ^ 0xFF, body[4] ^ 0xFF])
    frame = lambda t, p=0: struct.pack(">HHHB", t, p, len(body) + 1, unit) + body
    if mode == "others":
        return b"".join(frame((tid + k) & 0xFFFF) for k in (1000, 2000, 3000))
    if mode == "notaframe":
        return frame(tid, 5)
    if mode == "short":
        return frame(tid)[:8]
    return frame(tid)


def serve(conn, mode):
    buf = b""
    while True:
        data = conn.recv(4096)
        if not data:
            return
        buf += data
        while len(buf) >= 6 and len(buf) >= 6 + struct.unpack(">H", buf[4:6])[0]:
            n = 6 + struct.unpack(">H", buf[4:6])[0]
            req, buf = buf[:n], buf[n:]
            if mode == "close":
                return
            conn.sendall(answer(mode, req))


def main():
    mode = sys.argv[1]
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(4)
    print("fakedev: listening on 127.0.0.1:%d" % lsock.getsockname()[1], flush=True)
    while True:
        conn, _ = lsock.accept()
        with conn:
            try:
                serve(conn, mode)
            except OSError:
                pass


if __name__ == "__main__":
    main()
