// Fuzz target for the data path: an initialised device whose link answers every request with
// bytes taken from the input, driven through MB_DataIO with an address, direction and count
// taken from the input.
//
// Input layout:
//   0..7    the MbAddr, as the host passes it
//   8       direction (signed byte: 0 read, 1 write, anything else refused)
//   9..10   count (signed 16-bit, little-endian)
//   11      MaxReadLen of every station
//   12      bits 0-2: attempts - 2 (so -2 to 5); bit 3: the Delta AS300 variant flag;
//           bit 4: MaskWrite; bits 5-7: MaxPending 1, 2, 3, 4, 8, 12, 15 or 16
//   13      bits 0-2: the host link model (of five, folded): how a receive takes the stream;
//           bit 3: MultipleWrites; bit 4: BusyRetries 2 (BusyWait 0)
//   14..    the answer script, one record per receive that finds the stream empty (or, on
//           an exact or frame link, short of what it waits for):
//             control byte c
//               bit 7  patch the transaction and protocol identifiers of the request the
//                      record answers: the last one sent, or with bit 2 the oldest request
//                      that no bit-2 record has answered yet (a window's answers in turn)
//               bit 6  patch the length field and the unit identifier to fit the record
//               bit 5  patch the function code of the last request
//               bit 4  the record is exactly as long as the receive asks for; otherwise a
//                      length byte follows (bit 0 of c adds 256 to it)
//               bit 3  an exception answer of that request goes ahead of the record's bytes,
//                      its code the record's first byte
//               bit 1  echo bytes 8 to 11 of the last request (address and quantity or
//                      value, as a write answer carries them)
//             then the record's bytes (zeros once the input is used up)
//           A receive takes what the stream holds in the way of the link model: up to the
//           count asked (stream); after the count asked or the script's end (exact); one frame
//           by its MBAP length, the rest of it dropped (frame); what one segment brought
//           (partial); a stream emptied before each send (flush). With the script used up a
//           receive of an empty stream returns 0 (silence).
//
// Besides the sanitizers, the target checks what holds for every input: every request frame is
// a well-formed Modbus TCP frame for the address's station whose PDU is one of the driver's
// function codes, laid out as that function is, within the protocol's quantities (reads within
// what one answer can carry); a read sends no write; results and the error flag are 0 or 1, a
// bit read delivers only 0 and 1, and no success is reported without an exchange. (What the
// device holds afterwards is judged by the oracle's own target, whose device answers.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/driver.h"
#include "modbus/modbus.h"
#include "tests/support/host_link.h"

namespace {

struct FuzzLink {
    LinkPort port;
    const uint8_t* pScript;
    size_t nScript;
    size_t nPos;
    std::vector<uint8_t> inbound;
    size_t nInboundPos;
    uint8_t aLastFrame[kMbMaxFrame];
    int32_t nLastFrame;
    uint8_t nStation;
    int32_t nDir;
    uint8_t nModel;    // 0 stream, 1 exact, 2 frame, 3 flush, 4 partial
    uint32_t nSegment; // where a partial link is in its sequence of read sizes
    uint16_t aIds[64]; // transaction identifiers of the requests, in the order sent
    int32_t nIds;
    int32_t nAnswered; // requests answered by bit-2 records
    int32_t nFrames;
    int32_t nPrepare;
    int32_t nBusyOn;
    int32_t nBusyOff;
};

[[noreturn]] void Fail() {
    __builtin_trap();
}

FuzzLink* From(LinkPort* pLink) {
    return LinkOwner<FuzzLink>(pLink);
}

uint8_t Next(FuzzLink* f) {
    return f->nPos < f->nScript ? f->pScript[f->nPos++] : 0;
}

// Appends the next record of the script to the stream; false when the script is used up.
bool NextRecord(FuzzLink* f, int32_t nAsked) {
    if (f->nPos >= f->nScript)
        return false;
    const uint8_t c = Next(f);
    size_t n = (c & 0x10) ? size_t(nAsked > 0 ? nAsked : 0) : size_t(Next(f)) + (c & 1) * 256u;
    // The request the record answers, by its transaction identifier.
    uint16_t nId = f->nLastFrame >= 2 ? uint16_t(f->aLastFrame[0] << 8 | f->aLastFrame[1]) : 0;
    if ((c & 0x04) && f->nAnswered < f->nIds)
        nId = f->aIds[f->nAnswered++];
    if (c & 0x08) {
        const uint8_t nCode = f->nPos < f->nScript ? f->pScript[f->nPos] : 2;
        const uint8_t nFc = f->nLastFrame > kMbapSize ? f->aLastFrame[kMbapSize] : 0;
        const uint8_t aEx[9] = {uint8_t(nId >> 8),
                                uint8_t(nId),
                                0,
                                0,
                                0,
                                3,
                                f->nStation,
                                uint8_t(nFc | kFcExceptionFlag),
                                nCode};
        f->inbound.insert(f->inbound.end(), aEx, aEx + sizeof(aEx));
    }
    const size_t nStart = f->inbound.size();
    for (size_t i = 0; i < n; ++i)
        f->inbound.push_back(Next(f));
    uint8_t* r = f->inbound.data() + nStart;
    if ((c & 0x80) && n >= 4 && f->nLastFrame >= 2) {
        r[0] = uint8_t(nId >> 8);
        r[1] = uint8_t(nId);
        r[2] = 0;
        r[3] = 0;
    }
    if ((c & 0x40) && n >= 7) {
        r[4] = uint8_t((n - 6) >> 8);
        r[5] = uint8_t(n - 6);
        r[6] = f->nStation;
    }
    if ((c & 0x20) && n >= 8 && f->nLastFrame >= 8)
        r[7] = f->aLastFrame[7];
    if (c & 0x02)
        for (size_t i = 8; i < 12 && i < n && int32_t(i) < f->nLastFrame; ++i)
            r[i] = f->aLastFrame[i];
    return true;
}

int32_t MB_STDCALL OnPrepare(LinkPort* pLink, int32_t nValue) {
    if (nValue != 0)
        Fail();
    ++From(pLink)->nPrepare;
    return 1;
}

int32_t MB_STDCALL OnBusy(LinkPort* pLink, int32_t nValue) {
    FuzzLink* f = From(pLink);
    if (nValue == 1)
        ++f->nBusyOn;
    else if (nValue == 0)
        ++f->nBusyOff;
    else
        Fail();
    return 1;
}

inline uint32_t Be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}

// A request PDU of one of the driver's function codes, laid out as that function is and within
// the protocol's quantities: reads of at most what one answer carries (2040 bits, 127 registers),
// multiple writes of at most 1968 coils or 123 registers (or counters, two registers each, in the
// Delta form), byte counts that match the quantities.
bool WellFormedPdu(const uint8_t* p, int32_t n) {
    if (n < 1)
        return false;
    const uint32_t nQty = n >= 5 ? Be16(p + 3) : 0;
    switch (p[0]) {
        case kFcReadCoils:
        case kFcReadDiscreteInputs:
            return n == 5 && nQty >= 1 && nQty <= uint32_t(kMaxBitChunk);
        case kFcReadHoldingRegisters:
        case kFcReadInputRegisters:
            return n == 5 && nQty >= 1 && nQty <= uint32_t(kMaxRegisterRead);
        case kFcWriteSingleCoil:
            return n == 5 && (nQty == kCoilOn || nQty == kCoilOff);
        case kFcWriteSingleRegister:
            return n == 5;
        case kFcWriteMultipleCoils:
            return n >= 6 && nQty >= 1 && nQty <= uint32_t(kMbMaxWriteCoils) &&
                   p[5] == (nQty + 7) / 8 && n == 6 + p[5];
        case kFcWriteMultipleRegisters:
            return n >= 6 && nQty >= 1 && nQty <= uint32_t(kMbMaxWriteRegisters) &&
                   (p[5] == 2 * nQty || p[5] == 4 * nQty) && p[5] <= 2 * kMbMaxWriteRegisters &&
                   n == 6 + p[5];
        case kFcMaskWriteRegister:
            return n == 7;
        default:
            return false;
    }
}

bool IsReadFunction(uint8_t fc) {
    return fc == kFcReadCoils || fc == kFcReadDiscreteInputs || fc == kFcReadHoldingRegisters ||
           fc == kFcReadInputRegisters;
}

// Every request is one whole Modbus TCP frame: protocol 0, a length field that counts the unit
// identifier and the PDU, the address's station as unit, and at most the largest frame; its PDU
// is well formed, and a read sends only reads.
int32_t MB_STDCALL OnSend(LinkPort* pLink, ConnParam*, uint8_t* pBuf, int32_t nBytes) {
    FuzzLink* f = From(pLink);
    if (nBytes < kMbapSize + 1 || nBytes > kMbMaxFrame)
        Fail();
    if (pBuf[2] != 0 || pBuf[3] != 0 || (pBuf[4] << 8 | pBuf[5]) != nBytes - 6 ||
        pBuf[6] != f->nStation)
        Fail();
    if (!WellFormedPdu(pBuf + kMbapSize, nBytes - kMbapSize))
        Fail();
    if (f->nDir == kDirRead && !IsReadFunction(pBuf[kMbapSize]))
        Fail();
    std::memcpy(f->aLastFrame, pBuf, size_t(nBytes));
    f->nLastFrame = nBytes;
    if (f->nIds < int32_t(sizeof(f->aIds) / sizeof(f->aIds[0])))
        f->aIds[f->nIds++] = uint16_t(pBuf[0] << 8 | pBuf[1]);
    ++f->nFrames;
    if (f->nModel == 3) // flush: the host empties its socket before it sends
        f->nInboundPos = f->inbound.size();
    return nBytes;
}

// Bytes in the stream not yet taken.
size_t Have(const FuzzLink* f) {
    return f->inbound.size() - f->nInboundPos;
}

int32_t MB_STDCALL OnRecv(LinkPort* pLink, ConnParam*, uint8_t* pBuf, int32_t nBytes) {
    FuzzLink* f = From(pLink);
    if (nBytes < 0)
        Fail();
    if (f->nInboundPos >= f->inbound.size()) {
        f->inbound.clear();
        f->nInboundPos = 0;
        if (!NextRecord(f, nBytes))
            return 0;
    }
    size_t n = Have(f) < size_t(nBytes) ? Have(f) : size_t(nBytes);
    size_t nTake = n;
    switch (f->nModel) {
        case 1: // exact: waits for the count asked
            while (Have(f) < size_t(nBytes) && NextRecord(f, nBytes - int32_t(Have(f)))) {
            }
            n = nTake = Have(f) < size_t(nBytes) ? Have(f) : size_t(nBytes);
            break;
        case 2: { // frame: one whole frame by its MBAP length, the rest of it dropped
            size_t nFrame = Have(f);
            if (nFrame >= size_t(kMbapSize)) {
                const uint8_t* p = f->inbound.data() + f->nInboundPos;
                nFrame = 6 + size_t(p[4] << 8 | p[5]);
                while (Have(f) < nFrame && NextRecord(f, int32_t(nFrame - Have(f)))) {
                }
                if (nFrame > Have(f))
                    nFrame = Have(f);
            }
            n = nFrame < size_t(nBytes) ? nFrame : size_t(nBytes);
            nTake = nFrame;
            break;
        }
        case 4: { // partial: what one segment brought
            static constexpr size_t kSegments[] = {1, 7, 3, 64, 2, 13, 5};
            const size_t nSeg = kSegments[f->nSegment++ % (sizeof(kSegments) / sizeof(size_t))];
            if (n > nSeg)
                n = nTake = nSeg;
            break;
        }
        default:
            break;
    }
    if (n)
        std::memcpy(pBuf, f->inbound.data() + f->nInboundPos, n);
    f->nInboundPos += nTake;
    return int32_t(n);
}

constexpr size_t kHeader = 14;
// Counts beyond this are folded back, to keep one input fast.
constexpr int32_t kMaxCount = 6000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader)
        return 0;

    MbAddr addr;
    std::memcpy(&addr, data, sizeof(addr));
    const int32_t nDir = int8_t(data[8]);
    int32_t nCount = int16_t(uint16_t(data[9] | data[10] << 8));
    if (nCount > kMaxCount)
        nCount %= kMaxCount;

    static FuzzLink f; // its stream buffer is kept for the whole run
    InitHostLink(f.port, &f, kLinkKindHostManaged, &OnPrepare, &OnBusy, &OnRecv, &OnSend);
    f.pScript = data + kHeader;
    f.nScript = size - kHeader;
    f.nPos = 0;
    f.inbound.clear();
    f.nInboundPos = 0;
    f.nLastFrame = 0;
    f.nStation = addr.nStation;
    f.nDir = nDir;
    f.nModel = uint8_t((data[13] & 7) % 5);
    f.nSegment = 0;
    f.nIds = f.nAnswered = 0;
    f.nFrames = f.nPrepare = f.nBusyOn = f.nBusyOff = 0;

    static DriverBlock block;
    DriverPrivate& priv = block.priv;
    std::memset(&block, 0, sizeof(block));
    block.ext.opts = kDefaultRegMapOptions;
    static const uint8_t kPendings[8] = {1, 2, 3, 4, 8, 12, 15, 16};
    block.ext.opts.bMaskWrite = (data[12] >> 4) & 1;
    block.ext.opts.nMaxPending = kPendings[data[12] >> 5];
    block.ext.opts.bMultipleWrites = (data[13] >> 3) & 1;
    block.ext.opts.nBusyRetries = (data[13] & 0x10) ? 2 : 0;
    block.ext.opts.nBusyWaitMs = 0;
    std::memset(priv.regMap.MaxReadLen, data[11], sizeof(priv.regMap.MaxReadLen));
    static PlcDevice dev;
    std::memset(&dev, 0, sizeof(dev));
    dev.nDefStation = 1;
    dev.pLink = &f.port;
    dev.Conn.hSocket = kNoSocket;
    dev.nAttempts = int32_t(data[12] & 7) - 2;
    dev.bInited = 1;
    dev.pPrivate = &priv;
    g_bDeltaAS300 = (data[12] & 8) ? 1 : 0;

    // Exactly the values the count names, so that any access beyond them is caught.
    const size_t nValues = nCount > 0 ? size_t(nCount) : 1;
    std::vector<uint16_t> values(nValues);
    for (size_t i = 0; i < nValues; ++i)
        values[i] = uint16_t(i * 0x9E37u ^ data[i % kHeader]);

    const uint64_t a64 = MbAddrToU64(addr);
    const int32_t r =
        MB_DataIO(&dev, MbAddrLowWord(a64), MbAddrHighWord(a64), nDir, values.data(), nCount, 0);

    if (r != 0 && r != 1)
        Fail();
    if (priv.bCommErr > 1)
        Fail();
    const bool bNoAddr = a64 == kNoMbAddr;
    if (bNoAddr || nCount <= 0) {
        // Refused or nothing to do: no call into the host at all.
        if (f.nPrepare || f.nBusyOn || f.nBusyOff || f.nFrames)
            Fail();
        if (bNoAddr && r != 0)
            Fail();
        if (!bNoAddr && r != 1)
            Fail();
        return 0;
    }
    // A data request is bracketed once by prepare and busy, whatever happened inside; a
    // request refused before any exchange may leave the host alone.
    if (f.nPrepare > 1 || f.nBusyOn != f.nPrepare || f.nBusyOff != f.nPrepare)
        Fail();
    if (f.nFrames > 0 && f.nPrepare != 1)
        Fail();
    if (r == 1) {
        if (nDir != kDirRead && nDir != kDirWrite)
            Fail();
        // Nothing is reported as moved without an exchange with the device.
        if (f.nFrames == 0)
            Fail();
        if (nDir == kDirRead && addr.cAccess == 'X')
            for (int32_t i = 0; i < nCount; ++i)
                if (values[size_t(i)] > 1)
                    Fail();
    }
    return 0;
}
