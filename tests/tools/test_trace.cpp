// The frame decoding of --trace and explain.
#include <gtest/gtest.h>

#include <vector>

#include "tools/mbhost/trace.h"

namespace {

// Checks the text made from Modbus TCP bytes at three levels: single frames decoded on their own,
// a byte stream handed over in receives of different sizes, and a plain hex dump. The single-frame
// table goes through a helper that passes a vector's data and size on together with the direction,
// which matters because a request and its answer can share a function code but not a layout. The
// stream test instead keeps one tracker across successive calls, so the lines of a receive depend
// on what the receives before it left open.
std::string Decode(std::vector<uint8_t> f, bool bRequest) {
    return DecodeFrame(f.data(), int32_t(f.size()), bRequest);
}

TEST(TraceDecode, RequestsAndAnswers) {
    const struct {
        std::vector<uint8_t> frame;
        bool bRequest;
        // The first row reads as 00 01 transaction, 00 00 protocol, 00 06 length, 01 unit, 03
        // function, then 00 64 = 100 and 00 0A = 10. A function byte with its top bit set is an
        // exception: 0x83 shows as fc=3. Code 0x63 has no name, so its number 99 stands alone, and
        // the protocol is shown only where it isn't 0.
        const char* expected;
    } cases[] = {
        {{0x00, 0x01, 0, 0, 0, 6, 1, 0x03, 0x00, 0x64, 0x00, 0x0A},
         true,
         "tid=1 unit=1 fc=3 read holding registers addr=100 qty=10"},
        {{0x12, 0x34, 0, 0, 0, 5, 7, 0x03, 0x02, 0x04, 0xD2},
         false,
         "tid=4660 unit=7 fc=3 read holding registers bytes=2"},
        {{0, 2, 0, 0, 0, 6, 1, 0x01, 0x00, 0x13, 0x00, 0x08},
         true,
         "tid=2 unit=1 fc=1 read coils addr=19 qty=8"},
        {{0, 3, 0, 0, 0, 6, 1, 0x02, 0x00, 0x20, 0x00, 0x0A},
         true,
         "tid=3 unit=1 fc=2 read discrete inputs addr=32 qty=10"},
        {{0, 4, 0, 0, 0, 6, 1, 0x04, 0x00, 0x00, 0x00, 0x01},
         true,
         "tid=4 unit=1 fc=4 read input registers addr=0 qty=1"},
        {{0, 5, 0, 0, 0, 6, 1, 0x05, 0x00, 0x13, 0xFF, 0x00},
         true,
         "tid=5 unit=1 fc=5 write single coil addr=19 value=0xFF00"},
        {{0, 6, 0, 0, 0, 6, 1, 0x06, 0x00, 0x10, 0x04, 0xD2},
         false,
         "tid=6 unit=1 fc=6 write single register addr=16 value=1234"},
        {{0, 7, 0, 0, 0, 8, 1, 0x16, 0x00, 0x10, 0xFF, 0xF7, 0x00, 0x08},
         true,
         "tid=7 unit=1 fc=22 mask write register addr=16 and=0xFFF7 or=0x0008"},
        {{0, 7, 0, 0, 0, 9, 1, 0x0F, 0x00, 0x20, 0x00, 0x0A, 0x02, 0xFF, 0x03},
         true,
         "tid=7 unit=1 fc=15 write multiple coils addr=32 qty=10 bytes=2"},
        {{0, 8, 0, 0, 0, 6, 1, 0x10, 0x00, 0x10, 0x00, 0x02},
         false,
         "tid=8 unit=1 fc=16 write multiple registers addr=16 qty=2"},
        {{0, 9, 0, 0, 0, 3, 1, 0x83, 0x02},
         false,
         "tid=9 unit=1 fc=3 exception 2 (illegal data address)"},
        {{0, 9, 0, 0, 0, 3, 1, 0x86, 0x04},
         false,
         "tid=9 unit=1 fc=6 exception 4 (server device failure)"},
        {{0, 9, 0, 0, 0, 3, 1, 0x83, 0x63}, false, "tid=9 unit=1 fc=3 exception 99"},
        {{0, 9, 0, 0, 0, 2, 1, 0x83}, false, "tid=9 unit=1 fc=3 exception (code missing)"},
        {{0, 1, 0, 5, 0, 6, 1, 0x03, 0, 0, 0, 1},
         true,
         "tid=1 unit=1 protocol=5 fc=3 read holding registers addr=0 qty=1"},
        {{0, 1, 0, 0, 0, 4, 1, 0x03, 0x00, 0x64},
         true,
         "tid=1 unit=1 fc=3 read holding registers (truncated)"},
        {{0, 1, 0, 0, 0, 2, 1, 0x2B}, true, "tid=1 unit=1 fc=43 (unknown function)"},
        {{0, 1, 0, 0, 0}, false, "short frame: 5 bytes, no function code"},
        {{}, false, "nothing"},
    };
    // The last row is an empty vector, whose data pointer may be null, so it also covers length 0.
    // A mismatch prints the frame in hex.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Decode(c.frame, c.bRequest))
            << HexBytes(c.frame.data(), int32_t(c.frame.size()));
}

// A stream's receives as the trace tells them: frames decoded where they begin, in whatever
// pieces the receives bring them.
TEST(TraceDecode, FramesOfAStreamInPieces) {
    using S = std::vector<std::string>;
    const std::vector<uint8_t> e = {0, 1, 0, 0, 0, 3, 1, 0x83, 0x02};
    const std::vector<uint8_t> a = {0, 2, 0, 0, 0, 5, 1, 3, 2, 0x12, 0x34};
    // The stream is the 9-byte exception followed by the 11-byte answer, 20 bytes in all; the cuts
    // of every case add up to that.
    std::vector<uint8_t> s = e;
    s.insert(s.end(), a.begin(), a.end());
    const std::string kE = "tid=1 unit=1 fc=3 exception 2 (illegal data address)";
    const std::string kA = "tid=2 unit=1 fc=3 read holding registers bytes=2";
    const struct {
        std::vector<int32_t> cuts; // the receives' sizes
        // A frame is decoded in the receive that brings its function code, even if its end is
        // still to come: with cuts 19 and 1 the second frame is told at 10 of 11 bytes. If a
        // receive ends inside the header, the rest is only counted: cuts 4, 3 and 13 give 4 header
        // bytes, 3 more, then the last 2 of the first frame before the second is decoded.
        std::vector<S> lines;      // the lines of each
    } cases[] = {
        {{20}, {{kE, kA}}},
        {{9, 11}, {{kE}, {kA}}},
        {{11, 9}, {{kE, "(2 bytes of a frame header)"}, {"(9 more bytes of the frame before)"}}},
        {{19, 1}, {{kE, kA + " (10 of 11 bytes)"}, {"(1 more byte of the frame before)"}}},
        {{4, 3, 13},
         {{"(4 bytes of a frame header)"},
          {"(3 more bytes of the frame before)"},
          {"(2 more bytes of the frame before)", kA}}},
    };
    for (const auto& c : cases) {
        // Each case needs its own tracker, since it carries the open frame from one receive to the
        // next.
        FrameTracker t;
        int32_t nAt = 0;
        for (size_t i = 0; i < c.cuts.size(); ++i) {
            EXPECT_EQ(c.lines[i], TrackFrames(&t, s.data() + nAt, c.cuts[i]))
                << "receive " << i << " of " << c.cuts.size();
            // Moves on by the size just handed over, so the receives cover the stream without gap
            // or overlap.
            nAt += c.cuts[i];
        }
    }
    // bytes that are no frame end the following; the next receive begins afresh
    FrameTracker t;
    // The length of 3 would end a frame after 9 bytes, but with protocol 5 it isn't trusted to
    // find a next frame: all 10 bytes, the 0xAA included, are reported as one lump.
    const std::vector<uint8_t> junk = {0, 1, 0, 5, 0, 3, 1, 0x83, 0x02, 0xAA};
    EXPECT_EQ((S{"10 bytes that are no Modbus TCP frame (protocol 5, length 3)"}),
              TrackFrames(&t, junk.data(), int32_t(junk.size())));
    // This must use the same tracker as the junk, or it wouldn't show that nothing is left
    // pending.
    EXPECT_EQ((S{kA}), TrackFrames(&t, a.data(), int32_t(a.size())));
}

TEST(TraceDecode, HexDump) {
    const uint8_t f[] = {0x00, 0x0A, 0xFF};
    // Two upper-case digits per byte, with a space between bytes and none at the end.
    EXPECT_EQ("00 0A FF", HexBytes(f, 3));
    EXPECT_EQ("", HexBytes(f, 0));
}

} // namespace
