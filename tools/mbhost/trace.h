// Modbus TCP frames in words: the hex dump and a one-line decoding of what a frame carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modbus/modbus.h"

// "00 01 00 00 00 06 01 03 00 64 00 0A"
std::string HexBytes(const uint8_t* p, int32_t n);

// The name of a Modbus exception code ("illegal data address"), or "" for an unknown code.
const char* ExceptionName(uint8_t nCode);

// One line that decodes a frame: transaction id, unit, function and, by function, address,
// quantity or value, byte count or exception code. bRequest tells whether the frame went to
// the device (a request) or came from it (an answer). A frame too short for its header or
// for its function's fields says so.
std::string DecodeFrame(const uint8_t* p, int32_t n, bool bRequest);

// Where the frames of a received byte stream begin, followed by their MBAP lengths: a receive
// of a stream may end inside a frame or hold several, and the trace decodes each frame where
// it begins. Bytes whose header is no Modbus TCP frame (protocol identifier not 0, a length
// beyond any frame) end the following for the rest of their receive.
struct FrameTracker {
    uint8_t aHead[kMbapSize] = {}; // the header of the frame under way, as far as it came
    int32_t nHead = 0;
    int32_t nLeft = 0; // bytes of the frame under way after its header, still to come
};

// The lines that tell what the n received bytes at p hold, in order: "tid=... fc=..." for each
// frame that begins among them (with "(N of M bytes)" where it does not end among them), and
// first a line for the bytes that continue a frame of an earlier receive.
std::vector<std::string> TrackFrames(FrameTracker* pTracker, const uint8_t* p, int32_t n);
