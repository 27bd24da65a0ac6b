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

inline void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Byte 8 of the answer frame: the byte count; data from byte 9.
constexpr int32_t kAnsByteCount = kMbapSize + 1;
constexpr int32_t kAnsData = kMbapSize + 2;
constexpr int32_t kReadPduLen = 5;

// Bits inside registers (areas '3', '4', 'R'): the registers that hold the bits are read whole
// and the addressed bits picked out. Area 'R' reads whole pairs, so that no bit is taken from an
// unpaired register (which the exchanged form delivers as 0).
int32_t ReadRegisterBits(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (nCount < 1 || nCount > kRegImageWords * kBitsPerWord)
        return 0;
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    const int32_t b = int32_t(nAddr % kBitsPerWord);
    const uint32_t w = nAddr / kBitsPerWord;
    int32_t m = (b + nCount + kBitsPerWord - 1) / kBitsPerWord;
    if (pAddr->cMbArea == 'R' && (m & 1))
        ++m;
    if (m > kRegImageWords)
        return 0; // more than one answer can carry
    MbAddr c = *pAddr;
    c.cAccess = 'W'; // never the Delta rule
    MbAddrSet24(c, w);
    uint16_t aImage[kRegImageWords] = {};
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

bool IsDeltaRead(const MbAddr& a) {
    return g_bDeltaAS300 && a.cAccess == 'D' && a.cMbArea == 'H';
}

bool IsDeltaWrite(const MbAddr& a) {
    return g_bDeltaAS300 && a.cMbArea == 'H';
}

bool IsPairedArea(const MbAddr& a) {
    return a.cMbArea == 'R' || (a.cMbArea == 'H' && (a.cAccess == 'D' || g_bDeltaAS300));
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
    if (!pAddr || !pValues || nCount < 1 || nCount > kMaxRegisterRead)
        return 0;
    uint32_t nAddr = MbAddrGet24(*pAddr);
    uint32_t nQty = uint32_t(nCount);
    if (IsDeltaRead(*pAddr)) {
        nAddr = DeltaAddr(nAddr);
        nQty = uint32_t(nCount) / 2;
        if (nQty == 0)
            return 0; // quantity 0 is no Modbus request
    }
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = pAddr->cMbArea == '3' ? kFcReadInputRegisters : kFcReadHoldingRegisters;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, nQty);
    static_assert(kMbapSize + 2 + 2 * kMaxRegisterRead <= kMbIoBufSize);
    if (!MB_Transact(pDev, aBuf, kReadPduLen, aBuf, 2 + 2 * nCount, pAddr->nStation))
        return 0;
    if (aBuf[kAnsByteCount] != 2 * nCount)
        return 0;
    const bool bExchange =
        pAddr->cMbArea == 'R' || (pAddr->cMbArea == 'H' && pAddr->cAccess == 'D');
    if (bExchange)
        BytesToSwappedWords(pValues, aBuf + kAnsData, nCount);
    else
        BytesToWords(pValues, aBuf + kAnsData, nCount);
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
