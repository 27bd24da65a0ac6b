// Modbus TCP frames in words, in fixed buffers: the names of the function and exception codes
// and a one-line decoding of what a frame carries. The diagnostic log writes them; they need
// nothing of the driver beyond the protocol's constants, so that a tool can show the same words.
#pragma once

#include <cstdint>

// The name of a function code ("read holding registers"), or null for one the driver never
// sends.
const char* MB_FunctionName(uint8_t nFc);
// The standard name of an exception code ("illegal data address"), or "" for an unknown code.
const char* MB_ExceptionName(uint8_t nCode);

// One line that decodes a frame of n bytes: transaction id, unit, function and, by function,
// address, quantity or value, byte count or exception code ("tid=1 unit=1 fc=3 read holding
// registers addr=100 qty=10"); bRequest: the frame went to the device. A frame too short for
// its header or its function's fields says so. Written into pBuf (always terminated, cut at
// nSize); returns the length written.
int32_t MB_DecodeFrame(const uint8_t* p, int32_t n, bool bRequest, char* pBuf, int32_t nSize);
// The same without the header's part: what the PDU of the frame carries ("fc=3 read holding
// registers addr=100 qty=10"); empty for a frame without a function code.
int32_t MB_DecodePdu(const uint8_t* p, int32_t n, bool bRequest, char* pBuf, int32_t nSize);
