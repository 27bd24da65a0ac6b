// Read operations: function codes 1, 2, 3 and 4, bits inside registers, coil areas as words,
// the exchanged word pairs of area 'R' and the Delta AS300 form of area 'H'.
//
// Every buffer is local and fixed. A request whose answer could never pass the byte-count check
// (more than 255 data bytes), or whose data would not fit the local buffers, is refused before
// anything is sent. A failed read leaves the caller's values untouched.
#include "driver/driver.h"
#include "modbus/modbus.h"
#include "modbus/packing.h"

namespace {

// Byte 8 of the answer frame: the byte count; data from byte 9.
constexpr int32_t kAnsByteCount = kMbapSize + 1;
constexpr int32_t kAnsData = kMbapSize + 2;
constexpr int32_t kReadPduLen = 5;

// Bits inside registers (areas '3', '4', 'R'): the host words that hold the bits are read
// whole, each from the device word it names, and the addressed bits picked out.
int32_t ReadRegisterBits(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (nCount < 1 || nCount > kRegImageWords * kBitsPerWord)
        return 0;
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    const int32_t b = int32_t(nAddr % kBitsPerWord);
    const int32_t m = (b + nCount + kBitsPerWord - 1) / kBitsPerWord;
    if (m > kRegImageWords)
        return 0; // more than one answer can carry
    MbAddr c = *pAddr;
    c.cAccess = 'W';
    MbAddrSet24(c, nAddr / kBitsPerWord);
    uint16_t aImage[kRegImageWords];
    if (!MB_ReadRegisters(pDev, &c, aImage, m))
        return 0;
    BitsFromWords(aImage, pValues, nCount, b);
    return 1;
}

// Coil areas '0' and '1' read as words: word k holds coils 16k to 16k+15, coil 16k in bit 0.
int32_t ReadCoilWords(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (nCount < 1 || nCount > kMaxBitChunk / kBitsPerWord)
        return 0; // more than 255 bytes of coil data
    MbAddr c = *pAddr;
    c.cAccess = 'X';
    MbAddrSet24(c, (MbAddrGet24(*pAddr) * kBitsPerWord) & kAddr24Mask);
    uint16_t aBits[kBitImageValues];
    static_assert(kBitImageValues >= kMaxBitChunk / kBitsPerWord * kBitsPerWord);
    if (!MB_ReadBits(pDev, &c, aBits, nCount * kBitsPerWord))
        return 0;
    BitsToWords(aBits, pValues, nCount * kBitsPerWord, 0); // writes every bit of the words
    return 1;
}

} // namespace

int32_t ReadWordSpan(PlcDevice* pDev, const MbAddr* pAddr, WordForm f, const WordSpan& span,
                     uint16_t* pWire) {
    if (span.nWords < 1 || span.nWords > kMaxRegisterRead)
        return 0; // more than one answer can carry
    uint32_t nAddr = 0;
    uint32_t nQty = 0;
    SpanRequest(f, span, &nAddr, &nQty);
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = pAddr->cMbArea == '3' ? kFcReadInputRegisters : kFcReadHoldingRegisters;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, nQty);
    static_assert(kMbapSize + 2 + 2 * kMaxRegisterRead <= kMbIoBufSize);
    if (!MB_Transact(pDev, aBuf, kReadPduLen, aBuf, 2 + 2 * span.nWords, pAddr->nStation))
        return 0;
    if (aBuf[kAnsByteCount] != 2 * span.nWords)
        return 0;
    BytesToWords(pWire, aBuf + kAnsData, span.nWords);
    return 1;
}

int32_t MB_ReadBits(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1 || nCount > kMaxBitChunk)
        return 0;
    const int32_t n = (nCount + 7) / 8;
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = pAddr->cMbArea == '1' ? kFcReadDiscreteInputs : kFcReadCoils;
    PutBe16(aBuf + 1, MbAddrGet24(*pAddr));
    PutBe16(aBuf + 3, uint32_t(nCount));
    static_assert(kMbapSize + 2 + kMaxBitChunk / 8 <= kMbIoBufSize);
    if (!MB_Transact(pDev, aBuf, kReadPduLen, aBuf, 2 + n, pAddr->nStation))
        return 0;
    if (aBuf[kAnsByteCount] != n)
        return 0;
    BitsFromBytes(aBuf + kAnsData, pValues, nCount, 0);
    return 1;
}

int32_t MB_ReadRegisters(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    const WordForm f = WordFormOf(*pAddr);
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    const WordSpan span = SpanOf(f, nAddr, nCount);
    if (!IsPaired(f))
        return ReadWordSpan(pDev, pAddr, f, span, pValues);
    uint16_t aWire[kMaxRegisterRead];
    if (!ReadWordSpan(pDev, pAddr, f, span, aWire))
        return 0;
    const int32_t nLead = int32_t(nAddr - span.nFirst);
    for (int32_t i = 0; i < nCount; ++i)
        pValues[i] = aWire[WireIndex(f, nLead + i)];
    return 1;
}

int32_t ReadBitAccess(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (!pAddr || !pValues)
        return 0;
    switch (pAddr->cMbArea) {
        case '0':
        case '1':
        case '5':
        case 'F':
            return MB_ReadBits(pDev, pAddr, pValues, nCount);
        case '3':
        case '4':
        case 'R':
            return ReadRegisterBits(pDev, pAddr, pValues, nCount);
        default:
            return 0;
    }
}

int32_t ReadWordAccess(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (!pAddr || !pValues)
        return 0;
    switch (pAddr->cMbArea) {
        case '0':
        case '1':
            return ReadCoilWords(pDev, pAddr, pValues, nCount);
        case '3':
        case '4':
        case '6':
        case 'G':
        case 'H':
        case 'R':
            return MB_ReadRegisters(pDev, pAddr, pValues, nCount);
        default:
            return 0;
    }
}
