// The protocol's frames in words: the names of the function and exception codes and the
// one-line decoding of a frame, in fixed buffers (the diagnostic log's, or a tool's).
#include "modbus/decode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "modbus/modbus.h"
#include "modbus/packing.h"

namespace {

// Appends to a buffer of fixed size, cutting at its end.
struct Out {
    char* p;
    // Characters written so far without the terminator; Put keeps it at nSize - 1 or below.
    int32_t n;
    int32_t nSize;
};

// A full buffer makes further calls do nothing, so callers chain appends without checking for
// room.
__attribute__((format(printf, 2, 3))) void Put(Out& o, const char* pszFmt, ...) {
    if (o.n >= o.nSize - 1)
        return;
    va_list ap;
    va_start(ap, pszFmt);
    const int k = std::vsnprintf(o.p + o.n, size_t(o.nSize - o.n), pszFmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, not what fitted, so the sum is
    // capped: with nSize 160, n 150 and k 20, n becomes 159, the place of the terminator.
    if (k > 0)
        o.n = o.n + k < o.nSize - 1 ? o.n + k : o.nSize - 1;
}

// The fields of a PDU after its function code, each with a leading blank; false when the PDU is
// too short for them.
bool PutFields(Out& o, uint8_t nFc, const uint8_t* d, int32_t n, bool bRequest) {
    // The length is checked before each field is read, since d may point at the end of the frame
    // with n 0.
    switch (nFc) {
        case kFcReadCoils:
        case kFcReadDiscreteInputs:
        case kFcReadHoldingRegisters:
        case kFcReadInputRegisters:
            if (bRequest) {
                if (n < 4)
                    return false;
                Put(o, " addr=%u qty=%u", GetBe16(d), GetBe16(d + 2));
                return true;
            }
            if (n < 1)
                return false;
            // The count as the answer states it; it is not compared with the bytes that follow.
            Put(o, " bytes=%u", unsigned(d[0]));
            return true;
        // For the single writes and the mask write, request and answer have the same layout, so
        // bRequest plays no part.
        case kFcWriteSingleCoil:
            if (n < 4)
                return false;
            Put(o, " addr=%u value=0x%04X", GetBe16(d), GetBe16(d + 2));
            return true;
        case kFcWriteSingleRegister:
            if (n < 4)
                return false;
            Put(o, " addr=%u value=%u", GetBe16(d), GetBe16(d + 2));
            return true;
        case kFcWriteMultipleCoils:
        case kFcWriteMultipleRegisters:
            // Only the request carries a byte count, in d[4]; the answer ends after the quantity.
            if (bRequest) {
                if (n < 5)
                    return false;
                Put(o, " addr=%u qty=%u bytes=%u", GetBe16(d), GetBe16(d + 2), unsigned(d[4]));
                return true;
            }
            if (n < 4)
                return false;
            Put(o, " addr=%u qty=%u", GetBe16(d), GetBe16(d + 2));
            return true;
        case kFcMaskWriteRegister:
            if (n < 6)
                return false;
            Put(o, " addr=%u and=0x%04X or=0x%04X", GetBe16(d), GetBe16(d + 2), GetBe16(d + 4));
            return true;
        // PutPdu stops earlier at codes without a name. A code added to MB_FunctionName needs a
        // case here too, or its frames are shown as truncated.
        default:
            return false;
    }
}

// What a frame carries after its header (fc=..., the name, the fields), with a leading blank.
void PutPdu(Out& o, const uint8_t* p, int32_t n, bool bRequest) {
    // Needs n of at least kMbapSize + 1, which both callers check; nData is then 0 or more.
    const uint8_t nFc = p[kMbapSize];
    const uint8_t* d = p + kMbapSize + 1;
    const int32_t nData = n - kMbapSize - 1;
    // Only an answer can be an exception: 0x83 with code 2 gives "fc=3 exception 2 (illegal data
    // address)". In a request the same byte is looked up as it stands and ends as an unknown
    // function.
    if (!bRequest && (nFc & kFcExceptionFlag)) {
        Put(o, " fc=%u exception", unsigned(nFc & ~kFcExceptionFlag & 0xFF));
        if (nData < 1) {
            Put(o, " (code missing)");
            return;
        }
        const char* pszName = MB_ExceptionName(d[0]);
        Put(o, " %u", unsigned(d[0]));
        if (*pszName)
            Put(o, " (%s)", pszName);
        return;
    }
    Put(o, " fc=%u", unsigned(nFc));
    const char* pszName = MB_FunctionName(nFc);
    if (!pszName) {
        Put(o, " (unknown function)");
        return;
    }
    Put(o, " %s", pszName);
    if (!PutFields(o, nFc, d, nData, bRequest))
        Put(o, " (truncated)");
}

} // namespace

// Null marks an unknown code, and PutPdu relies on that to skip the fields.
const char* MB_FunctionName(uint8_t nFc) {
    switch (nFc) {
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

// An unlisted code gives an empty string, not null, because PutPdu reads the first character
// without a null check; the number then stands alone.
const char* MB_ExceptionName(uint8_t nCode) {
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

int32_t MB_DecodeFrame(const uint8_t* p, int32_t n, bool bRequest, char* pBuf, int32_t nSize) {
    if (!pBuf || nSize < 1)
        return 0;
    Out o = {pBuf, 0, nSize};
    // Terminated first, so the caller gets a valid string even when nSize is 1 and Put can add
    // nothing.
    pBuf[0] = '\0';
    if (!p || n <= 0) {
        Put(o, "nothing");
        return o.n;
    }
    // The function code is the byte right after the header, so a frame of kMbapSize bytes is still
    // too short.
    if (n < kMbapSize + 1) {
        Put(o, "short frame: %u bytes, no function code", unsigned(n));
        return o.n;
    }
    Put(o, "tid=%u unit=%u", GetBe16(p), unsigned(p[kMbapSize - 1]));
    // The protocol identifier is 0 in Modbus TCP, so it is shown only when it differs.
    if (GetBe16(p + 2) != 0)
        Put(o, " protocol=%u", GetBe16(p + 2));
    PutPdu(o, p, n, bRequest);
    return o.n;
}

// p is the whole frame, header included; the header is skipped, not shown. A frame without a
// function code gives an empty text and 0.
int32_t MB_DecodePdu(const uint8_t* p, int32_t n, bool bRequest, char* pBuf, int32_t nSize) {
    if (!pBuf || nSize < 1)
        return 0;
    char a[160] = "";
    Out o = {a, 0, int32_t(sizeof(a))};
    if (p && n > kMbapSize)
        PutPdu(o, p, n, bRequest);
    // Drops the leading blank that PutPdu writes. The result is the length really stored: a text
    // of 20 characters with nSize 10 is cut and gives 9.
    return std::snprintf(pBuf, size_t(nSize), "%s", a[0] == ' ' ? a + 1 : a) < nSize
               ? int32_t(std::strlen(pBuf))
               : nSize - 1;
}
