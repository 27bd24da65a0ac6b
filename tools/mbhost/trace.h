// Modbus TCP frames in words: the hex dump and a one-line decoding of what a frame carries.
#pragma once

#include <cstdint>
#include <string>

// "00 01 00 00 00 06 01 03 00 64 00 0A"
std::string HexBytes(const uint8_t* p, int32_t n);

// The name of a Modbus exception code ("illegal data address"), or "" for an unknown code.
const char* ExceptionName(uint8_t nCode);

// One line that decodes a frame: transaction id, unit, function and, by function, address,
// quantity or value, byte count or exception code. bRequest tells whether the frame went to
// the device (a request) or came from it (an answer). A frame too short for its header or
// for its function's fields says so.
std::string DecodeFrame(const uint8_t* p, int32_t n, bool bRequest);
