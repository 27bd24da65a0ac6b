#!/usr/bin/python3
"""A short Modbus TCP server built on pymodbus, an independent peer for the driver's tests.

It serves coils, discrete inputs, holding and input registers (65536 of each, addresses
counted from 0) to any unit id, on 127.0.0.1, and keeps to the protocol's quantity limits as
pymodbus does (a read of more than 125 registers or 2000 bits is refused with exception 3).
Holding register n holds 0x1000 + n and input register n 0x2000 + n (both modulo 65536), coil
n is set when n is a multiple of 3, discrete input n when it is a multiple of 5.

  --port PORT             TCP port; 0 (the default) picks a free one
  --refuse FC             answer every request of function FC with exception 1 (illegal
                          function); may be given several times
  --busy N                answer each request N times with exception 6 (server device busy)
                          before carrying it out, counted per connection
  --input-float ADDR:VAL  the 32-bit float VAL in input registers ADDR and ADDR + 1, high word
                          first; may be given several times

Prints "pymodbus_server: listening on 127.0.0.1:PORT" when it is ready; stops on SIGTERM or
SIGINT.
"""

import argparse
import asyncio
import logging
import signal
import struct
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.pdu import ExceptionResponse, ModbusExceptions
from pymodbus.server.async_io import ModbusConnectedRequestHandler, ModbusTcpServer

TABLE_SIZE = 65536


def parse_args():
    p = argparse.ArgumentParser(description="pymodbus test server")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--refuse", type=int, action="append", default=[])
    p.add_argument("--busy", type=int, default=0)
    p.add_argument("--input-float", action="append", default=[])
    return p.parse_args()


def make_context(floats):
    inputs = [(0x2000 + n) & 0xFFFF for n in range(TABLE_SIZE)]
    for spec in floats:
        addr, value = spec.split(":", 1)
        high, low = struct.unpack(">HH", struct.pack(">f", float(value)))
        inputs[int(addr)] = high
        inputs[int(addr) + 1] = low
    store = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [n % 3 == 0 for n in range(TABLE_SIZE)]),
        di=ModbusSequentialDataBlock(0, [n % 5 == 0 for n in range(TABLE_SIZE)]),
        hr=ModbusSequentialDataBlock(0, [(0x1000 + n) & 0xFFFF for n in range(TABLE_SIZE)]),
        ir=ModbusSequentialDataBlock(0, inputs),
        zero_mode=True,
    )
    return ModbusServerContext(slaves=store, single=True)


def make_handler(refused, busy):
    class Handler(ModbusConnectedRequestHandler):
        """Refuses the functions given, and is busy with each request a number of times."""

        def connection_made(self, transport):
            super().connection_made(transport)
            self.busy_given = 0

        def execute(self, request, *addr):
            code = None
            if self.busy_given < busy:
                self.busy_given += 1
                code = ModbusExceptions.SlaveBusy
            else:
                self.busy_given = 0
                if request.function_code in refused:
                    code = ModbusExceptions.IllegalFunction
            if code is None:
                super().execute(request, *addr)
                return
            response = ExceptionResponse(request.function_code, code)
            response.transaction_id = request.transaction_id
            response.unit_id = request.unit_id
            self.send(response, *addr)

    return Handler


async def serve(args):
    # pymodbus reports each client that goes away as an error: not one of this server's
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL + 1)
    server = ModbusTcpServer(
        make_context(args.input_float),
        address=("127.0.0.1", args.port),
        handler=make_handler(set(args.refuse), args.busy),
        allow_reuse_address=True,
    )
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"pymodbus_server: listening on 127.0.0.1:{port}", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    await server.shutdown()
    task.cancel()


def main():
    args = parse_args()
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
