/*
 * Puts Modbus TCP frames into words for a trace. DecodeFrame handles one frame: it checks that
 * header and function code are there, prints the header fields and leaves the rest to the
 * exception branch or to DecodePdu. TrackFrames handles a stream, where a receive need not match a
 * frame: it finds the start of the next frame from the length in the header, has DecodeFrame
 * describe what has arrived, and keeps in the tracker how much is still to come. A tracker
 * therefore belongs to one stream, whose receives have to be passed in order.
 */
#include "tools/mbhost/trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "modbus/modbus.h"

namespace {

uint16_t Be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

const char* FunctionName(uint8_t fc) {
    switch (fc) {
        case kFcReadCoils:
            return "read coils";
        case kFcReadDiscreteInputs:
            return "read discrete inputs";
        case kFcReadHoldingRegisters:
            return "read holding registers";
        case kFcReadInputRegisters:
            return "read input registers";
        case kFcWriteSingleCoil:
            return "write single coil";
        case kFcWriteSingleRegister:
            return "write single register";
        case kFcWriteMultipleCoils:
            return "write multiple coils";
        case kFcWriteMultipleRegisters:
            return "write multiple registers";
        case kFcMaskWriteRegister:
            return "mask write register";
        default:
            return nullptr;
    }
}

// Text beyond 95 characters is cut off, so longer lines are joined outside it. The attribute lets
// the compiler check the arguments against the format.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* fmt, ...) {
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

// The fields of a PDU after its function code; "" when the PDU is too short for them.
std::string DecodePdu(uint8_t fc, const uint8_t* d, int32_t n, bool bRequest) {
    switch (fc) {
        case kFcReadCoils:
        case kFcReadDiscreteInputs:
        case kFcReadHoldingRegisters:
        case kFcReadInputRegisters:
            // A read request carries address and quantity, its answer a byte count and the data,
            // so the same bytes mean different things by direction.
            if (bRequest)
                return n >= 4 ? Printf(" addr=%u qty=%u", Be16(d), Be16(d + 2)) : "";
            return n >= 1 ? Printf(" bytes=%u", d[0]) : "";
        case kFcWriteSingleCoil:
            return n >= 4 ? Printf(" addr=%u value=0x%04X", Be16(d), Be16(d + 2)) : "";
        case kFcWriteSingleRegister:
            return n >= 4 ? Printf(" addr=%u value=%u", Be16(d), Be16(d + 2)) : "";
        case kFcWriteMultipleCoils:
        case kFcWriteMultipleRegisters:
            // Only the request has a byte count after the quantity. The written data is not looked
            // at, so a request cut off after its byte count still decodes.
            if (bRequest)
                return n >= 5 ? Printf(" addr=%u qty=%u bytes=%u", Be16(d), Be16(d + 2), d[4]) : "";
            return n >= 4 ? Printf(" addr=%u qty=%u", Be16(d), Be16(d + 2)) : "";
        case kFcMaskWriteRegister:
            return n >= 6
                       ? Printf(" addr=%u and=0x%04X or=0x%04X", Be16(d), Be16(d + 2), Be16(d + 4))
                       : "";
        default:
            return "";
    }
}

} // namespace

std::string HexBytes(const uint8_t* p, int32_t n) {
    std::string s;
    char buf[4];
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

const char* ExceptionName(uint8_t nCode) {
    switch (nCode) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "server device failure";
        case 5:
            return "acknowledge";
        case 6:
            return "server device busy";
        case 8:
            return "memory parity error";
        case 10:
            return "gateway path unavailable";
        case 11:
            return "gateway target device failed to respond";
        default:
            return "";
    }
}

std::string DecodeFrame(const uint8_t* p, int32_t n, bool bRequest) {
    if (n <= 0)
        return "nothing";
    // Past this test p[6] and the function code at p[kMbapSize] can be read.
    if (n < kMbapSize + 1)
        return Printf("short frame: %u bytes, no function code", unsigned(n));
    std::string s = Printf("tid=%u unit=%u", Be16(p), p[6]);
    if (Be16(p + 2) != 0)
        s += Printf(" protocol=%u", Be16(p + 2));
    const uint8_t fc = p[kMbapSize];
    const uint8_t* d = p + kMbapSize + 1;
    const int32_t nData = n - kMbapSize - 1;
    // An exception answer repeats the function code with the top bit set: 0x83 is a refused
    // function 3. In a request the bit has no such meaning, and the code is printed as it stands.
    if (!bRequest && (fc & kFcExceptionFlag)) {
        s += Printf(" fc=%u exception", fc & ~kFcExceptionFlag & 0xFF);
        if (nData < 1)
            return s + " (code missing)";
        const char* name = ExceptionName(d[0]);
        s += Printf(" %u", d[0]);
        if (*name)
            s += std::string(" (") + name + ")";
        return s;
    }
    s += Printf(" fc=%u", fc);
    const char* name = FunctionName(fc);
    if (!name)
        return s + " (unknown function)";
    s += std::string(" ") + name;
    const std::string fields = DecodePdu(fc, d, nData, bRequest);
    if (fields.empty())
        return s + " (truncated)";
    return s + fields;
}

namespace {

// The whole length of a frame whose header is at p, or 0 for a header that no Modbus TCP
// frame has: protocol identifier not 0, a length below a function code or beyond any frame.
int32_t FrameLength(const uint8_t* p) {
    // The length field counts the unit identifier and all that follows, while kMbapSize includes
    // the unit: hence the minus 1. A length of 6 gives 6 + 6 = 12 bytes.
    const int32_t nLen = p[4] << 8 | p[5];
    if (p[2] != 0 || p[3] != 0 || nLen < 2 || kMbapSize - 1 + nLen > kMbMaxFrame)
        return 0;
    return kMbapSize - 1 + nLen;
}

// A fresh tracker counts as being at an end too, which is why the loop over new frames takes a
// step before it asks.
bool AtFrameEnd(const FrameTracker& t) {
    return t.nHead == 0 || (t.nHead == kMbapSize && t.nLeft == 0);
}

// Takes bytes of the frame under way from p[*pI], up to the end of its header, or of the
// frame, or of the n bytes.
void TrackStep(FrameTracker& t, const uint8_t* p, int32_t n, int32_t* pI) {
    int32_t& i = *pI;
    if (t.nHead < kMbapSize) {
        const int32_t nTake = std::min(kMbapSize - t.nHead, n - i);
        std::copy(p + i, p + i + nTake, t.aHead + t.nHead);
        t.nHead += nTake;
        i += nTake;
        // The body can be counted only now that the length is known. A header that no frame has
        // leaves nothing to wait for, so AtFrameEnd holds at once.
        if (t.nHead == kMbapSize) {
            const int32_t nFrame = FrameLength(t.aHead);
            t.nLeft = nFrame ? nFrame - kMbapSize : 0;
        }
        return;
    }
    const int32_t nTake = std::min(t.nLeft, n - i);
    t.nLeft -= nTake;
    i += nTake;
}

} // namespace

std::vector<std::string> TrackFrames(FrameTracker* pTracker, const uint8_t* p, int32_t n) {
    FrameTracker& t = *pTracker;
    std::vector<std::string> lines;
    int32_t i = 0;
    if (!AtFrameEnd(t)) {
        // The last receive may have ended inside the header; one step then completes it and the
        // next takes the body.
        while (i < n && !AtFrameEnd(t))
            TrackStep(t, p, n, &i);
        lines.push_back(Printf("(%d more byte%s of the frame before)", int(i), i == 1 ? "" : "s"));
    }
    while (i < n) {
        t = FrameTracker(); // a frame begins at p[i]
        const uint8_t* f = p + i;
        // Too few bytes to know the length. The do loop below stores them in the tracker, and the
        // next receive completes the header.
        if (n - i < kMbapSize) {
            lines.push_back(Printf("(%d bytes of a frame header)", int(n - i)));
        } else if (const int32_t nFrame = FrameLength(f)) {
            const int32_t nHere = std::min(nFrame, n - i);
            std::string s = DecodeFrame(f, nHere, false);
            if (nHere < nFrame)
                s += Printf(" (%d of %d bytes)", int(nHere), int(nFrame));
            lines.push_back(s);
        } else {
            lines.push_back(Printf("%d bytes that are no Modbus TCP frame (protocol %u, length %u)",
                                   int(n - i), unsigned(f[2] << 8 | f[3]),
                                   unsigned(f[4] << 8 | f[5])));
            // Without a usable length the next frame cannot be found, so the remaining bytes are
            // dropped and the next receive starts afresh.
            t = FrameTracker();
            return lines;
        }
        do
            TrackStep(t, p, n, &i);
        while (i < n && !AtFrameEnd(t));
    }
    return lines;
}
