// Write operations: function codes 5, 6, 15 and 16, read-modify-write of bits inside registers,
// coil areas written as words, area 'R' with its exchanged pairs and single-register address
// rule, and the Delta AS300 form of area 'H'.
//
// Every buffer is local and fixed. Multiple writes larger than one standard request (123
// registers, 1968 coils) are split into consecutive requests, each checked by its echo; in the
// exchanged forms the pieces keep register pairs together. No register is ever written with a
// value that neither the host gave nor the device held: read-modify-writes read exactly the
// registers they write, in the same form, and an unpaired word of an exchanged form is completed
// with its partner as read from the device.
#include <cstring>

#include "driver/driver.h"
#include "modbus/modbus.h"
#include "modbus/packing.h"

namespace {

inline void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The 5-byte write answer: function code at frame byte 7, address at 8 and 9, quantity or value
// at 10 and 11.
constexpr int32_t kWriteAnswerPdu = 5;
constexpr int32_t kAnsFc = kMbapSize;
constexpr int32_t kAnsAddr = kMbapSize + 1;
constexpr int32_t kAnsValue = kMbapSize + 3;

inline bool EchoIs(const uint8_t* pBuf, int32_t nAt, uint32_t v) {
    return pBuf[nAt] == uint8_t(v >> 8) && pBuf[nAt + 1] == uint8_t(v);
}

// Register pieces of the split multiple write: even in the exchanged forms.
constexpr int32_t kPairedWritePiece = kMbMaxWriteRegisters & ~1; // 122
// Coil words of one function 15 request: 123 words, 1968 coils.
constexpr int32_t kCoilWordsPerRequest = kMbMaxWriteCoils / kBitsPerWord;
static_assert(kCoilWordsPerRequest * kBitsPerWord <= kBitImageValues);
static_assert(6 + 2 * kMbMaxWriteRegisters <= kMbMaxRequestPdu);
static_assert(6 + (kMbMaxWriteCoils + 7) / 8 <= kMbMaxRequestPdu);

inline MbAddr AtAddr(const MbAddr& a, uint32_t nAddr) {
    MbAddr c = a;
    MbAddrSet24(c, nAddr & kAddr24Mask);
    return c;
}

// One function 15 request of 1 to 1968 coils.
int32_t WriteCoilsOnce(PlcDevice* pDev, uint8_t nStation, uint32_t nAddr, const uint16_t* pValues,
                       int32_t nCount) {
    const int32_t n = (nCount + 7) / 8;
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = kFcWriteMultipleCoils;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, uint32_t(nCount));
    aBuf[5] = uint8_t(n);
    std::memset(aBuf + 6, 0, size_t(n));
    BitsToBytes(pValues, aBuf + 6, nCount, 0);
    if (!MB_Transact(pDev, aBuf, 6 + n, aBuf, kWriteAnswerPdu, nStation))
        return 0;
    return aBuf[kAnsFc] == kFcWriteMultipleCoils && EchoIs(aBuf, kAnsAddr, nAddr) &&
           EchoIs(aBuf, kAnsValue, uint32_t(nCount));
}

// One function 16 request of nCount (1 to 123) words: nAddr and nQty as sent; bExchange puts the
// two words of each pair in the opposite order (nCount is then even).
int32_t WriteRegistersOnce(PlcDevice* pDev, uint8_t nStation, uint32_t nAddr, uint32_t nQty,
                           const uint16_t* pValues, int32_t nCount, bool bExchange) {
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = kFcWriteMultipleRegisters;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, nQty);
    aBuf[5] = uint8_t(2 * nCount);
    uint8_t* pData = aBuf + 6;
    if (bExchange) {
        for (int32_t i = 0; i + 1 < nCount; i += 2) {
            PutBe16(pData + 2 * i, pValues[i + 1]);
            PutBe16(pData + 2 * i + 2, pValues[i]);
        }
    } else {
        WordsToBytes(pValues, pData, nCount);
    }
    if (!MB_Transact(pDev, aBuf, 6 + 2 * nCount, aBuf, kWriteAnswerPdu, nStation))
        return 0;
    return aBuf[kAnsFc] == kFcWriteMultipleRegisters && EchoIs(aBuf, kAnsAddr, nAddr) &&
           EchoIs(aBuf, kAnsValue, nQty);
}

// Coil area '0' written as words: word k supplies coils 16k to 16k+15, bit 0 to coil 16k. Each
// piece of 123 words is one function 15 request of 1968 coils.
int32_t WriteCoilWords(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                       int32_t nCount) {
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    uint16_t aBits[kBitImageValues];
    for (int32_t nDone = 0; nDone < nCount;) {
        const int32_t k =
            nCount - nDone < kCoilWordsPerRequest ? nCount - nDone : kCoilWordsPerRequest;
        BitsFromWords(pValues + nDone, aBits, k * kBitsPerWord, 0);
        MbAddr c = AtAddr(*pAddr, (nAddr + uint32_t(nDone)) * kBitsPerWord);
        c.cAccess = 'X';
        if (!MB_WriteCoils(pDev, &c, aBits, k * kBitsPerWord))
            return 0;
        nDone += k;
    }
    return 1;
}

// Words in an exchanged form (area 'R'; area 'H' under the Delta flag) whose pairs are not all
// complete: an unpaired word at either end is completed with its partner as the device holds
// it. Pairs of area 'R' count from the start address; those of the Delta form from 0xFC00, so
// an odd start address there begins inside a pair. All reads come before the first write.
int32_t WritePairedWords(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                         int32_t nCount, bool bDelta) {
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    const bool bHead = bDelta && (nAddr & 1);
    const int32_t i0 = bHead ? 1 : 0;
    const bool bTail = ((nCount - i0) & 1) != 0;
    const int32_t nMid = nCount - i0 - (bTail ? 1 : 0);

    MbAddr rd = *pAddr;
    rd.cAccess = bDelta ? 'D' : 'W'; // read the pair in the form in which it is written
    uint16_t aHead[2] = {};
    uint16_t aTail[2] = {};
    if (bHead) {
        const MbAddr c = AtAddr(rd, nAddr - 1);
        if (!MB_ReadRegisters(pDev, &c, aHead, 2))
            return 0;
        aHead[1] = pValues[0];
    }
    if (bTail) {
        const MbAddr c = AtAddr(rd, nAddr + uint32_t(nCount) - 1);
        if (!MB_ReadRegisters(pDev, &c, aTail, 2))
            return 0;
        aTail[0] = pValues[nCount - 1];
    }
    if (bHead) {
        const MbAddr c = AtAddr(*pAddr, nAddr - 1);
        if (!MB_WriteRegisters(pDev, &c, aHead, 2))
            return 0;
    }
    if (nMid > 0) {
        const MbAddr c = AtAddr(*pAddr, nAddr + uint32_t(i0));
        if (!MB_WriteRegisters(pDev, &c, pValues + i0, nMid))
            return 0;
    }
    if (bTail) {
        const MbAddr c = AtAddr(*pAddr, nAddr + uint32_t(nCount) - 1);
        if (!MB_WriteRegisters(pDev, &c, aTail, 2))
            return 0;
    }
    return 1;
}

// Register areas '4', '6', 'H', 'R' with bit index 255.
int32_t WriteRegisterWords(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                           int32_t nCount) {
    if (IsDeltaWrite(*pAddr)) {
        if (!(MbAddrGet24(*pAddr) & 1) && !(nCount & 1))
            return MB_WriteRegisters(pDev, pAddr, pValues, nCount);
        return WritePairedWords(pDev, pAddr, pValues, nCount, true);
    }
    if (nCount == 1)
        return MB_WriteRegister(pDev, pAddr, pValues[0]);
    if (pAddr->cMbArea == 'R' && (nCount & 1))
        return WritePairedWords(pDev, pAddr, pValues, nCount, false);
    return MB_WriteRegisters(pDev, pAddr, pValues, nCount);
}

// Word access with a bit index b (0 to 15) into register areas: nCount bits from bit b of the
// register at the address. The registers that the bits span are read in the form in which they
// are written back (whole pairs in the exchanged forms), the bits changed, and the registers
// written. Area 'G' always writes with function 16. Spans beyond the 20-word image are refused.
int32_t WriteBitsInRegisters(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                             int32_t nCount) {
    if (nCount > kRmwImageWords * kBitsPerWord)
        return 0;
    const char cArea = pAddr->cMbArea;
    const bool bDelta = IsDeltaWrite(*pAddr);
    const bool bPairs = bDelta || cArea == 'R';
    uint32_t nStart = MbAddrGet24(*pAddr);
    int32_t nPos = pAddr->nBit;
    if (bDelta && (nStart & 1)) { // the register is the second of its pair
        nStart -= 1;
        nPos += kBitsPerWord;
    }
    int32_t m = (nPos + nCount + kBitsPerWord - 1) / kBitsPerWord;
    if (bPairs && (m & 1))
        ++m;
    if (m > kRmwImageWords)
        return 0;

    MbAddr rd = AtAddr(*pAddr, nStart);
    // The Delta form for the Delta write; otherwise no exchange but that of area 'R', which its
    // writes use too.
    rd.cAccess = bDelta ? 'D' : 'W';
    uint16_t aImage[kRmwImageWords] = {};
    if (!MB_ReadRegisters(pDev, &rd, aImage, m))
        return 0;
    BitsToWords(pValues, aImage + nPos / kBitsPerWord, nCount, nPos % kBitsPerWord);

    MbAddr wr = AtAddr(*pAddr, nStart);
    wr.nBit = kNoBit;
    if (m == 1 && cArea != 'G')
        return MB_WriteRegister(pDev, &wr, aImage[0]); // never in the exchanged forms: m even
    return MB_WriteRegisters(pDev, &wr, aImage, m);
}

// Bit access into holding registers (area '4'): the address is a bit address (register × 16 +
// bit). Only the bits of the first and last registers around the written ones are read, and
// the whole registers written back. Spans beyond the 127-word image are refused.
int32_t WriteBitsInHolding(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                           int32_t nCount) {
    if (nCount > kRegImageWords * kBitsPerWord)
        return 0;
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    const int32_t b = int32_t(nAddr % kBitsPerWord);
    const uint32_t w = nAddr / kBitsPerWord;
    int32_t nTotal = b + nCount;
    if ((nTotal + kBitsPerWord - 1) / kBitsPerWord > kRegImageWords)
        return 0;

    uint16_t aImage[kRegImageWords] = {};
    uint16_t aEdge[kRmwEdgeBits] = {};
    if (b != 0) {
        const MbAddr c = AtAddr(*pAddr, nAddr - uint32_t(b));
        if (!ReadBitAccess(pDev, &c, aEdge, b))
            return 0;
        BitsToWords(aEdge, aImage, b, 0);
    }
    BitsToWords(pValues, aImage, nCount, b);
    const int32_t r = nTotal % kBitsPerWord;
    if (r != 0) {
        const MbAddr c = AtAddr(*pAddr, nAddr + uint32_t(nCount));
        if (!ReadBitAccess(pDev, &c, aEdge, kBitsPerWord - r))
            return 0;
        BitsToWords(aEdge, aImage + nTotal / kBitsPerWord, kBitsPerWord - r, r);
        nTotal += kBitsPerWord - r;
    }
    MbAddr c = AtAddr(*pAddr, w);
    c.cAccess = 'W';
    c.nBit = kNoBit;
    return WriteWordAccess(pDev, &c, aImage, nTotal / kBitsPerWord);
}

} // namespace

int32_t MB_WriteCoil(PlcDevice* pDev, const MbAddr* pAddr, uint16_t nValue) {
    if (!pAddr)
        return 0;
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    const uint16_t nCoil = CoilValue(nValue);
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = kFcWriteSingleCoil;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, nCoil);
    if (!MB_Transact(pDev, aBuf, 5, aBuf, kWriteAnswerPdu, pAddr->nStation))
        return 0;
    // byte 10 of the echo is not compared
    return aBuf[kAnsFc] == kFcWriteSingleCoil && EchoIs(aBuf, kAnsAddr, nAddr) &&
           aBuf[kAnsValue + 1] == 0;
}

int32_t MB_WriteCoils(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                      int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    for (int32_t nDone = 0; nDone < nCount;) {
        const int32_t k = nCount - nDone < kMbMaxWriteCoils ? nCount - nDone : kMbMaxWriteCoils;
        if (!WriteCoilsOnce(pDev, pAddr->nStation, nAddr + uint32_t(nDone), pValues + nDone, k))
            return 0;
        nDone += k;
    }
    return 1;
}

int32_t MB_WriteRegister(PlcDevice* pDev, const MbAddr* pAddr, uint16_t nValue) {
    if (!pAddr)
        return 0;
    uint32_t nAddr = MbAddrGet24(*pAddr);
    if (pAddr->cMbArea == 'R')
        nAddr ^= 1; // the other register of the pair
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = kFcWriteSingleRegister;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, nValue);
    if (!MB_Transact(pDev, aBuf, 5, aBuf, kWriteAnswerPdu, pAddr->nStation))
        return 0;
    return aBuf[kAnsFc] == kFcWriteSingleRegister && EchoIs(aBuf, kAnsAddr, nAddr) &&
           EchoIs(aBuf, kAnsValue, nValue);
}

int32_t MB_WriteRegisters(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                          int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    const bool bDelta = IsDeltaWrite(*pAddr);
    const bool bExchange = bDelta || pAddr->cMbArea == 'R';
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    // An unpaired word, or a Delta write that begins inside a pair, would put a word into a
    // register it does not belong to: never sent (WriteWordAccess completes such pairs first).
    if (bExchange && (nCount & 1))
        return 0;
    if (bDelta && (nAddr & 1))
        return 0;
    const int32_t nPiece = bExchange ? kPairedWritePiece : kMbMaxWriteRegisters;
    for (int32_t nDone = 0; nDone < nCount;) {
        const int32_t k = nCount - nDone < nPiece ? nCount - nDone : nPiece;
        const uint32_t a = (nAddr + uint32_t(nDone)) & kAddr24Mask;
        const uint32_t nSent = bDelta ? DeltaAddr(a) : a;
        const uint32_t nQty = bDelta ? uint32_t(k) / 2 : uint32_t(k);
        if (!WriteRegistersOnce(pDev, pAddr->nStation, nSent, nQty, pValues + nDone, k, bExchange))
            return 0;
        nDone += k;
    }
    return 1;
}

int32_t WriteBitAccess(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                       int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    switch (pAddr->cMbArea) {
        case '0':
        case '5':
            if (nCount == 1)
                return MB_WriteCoil(pDev, pAddr, pValues[0]);
            return MB_WriteCoils(pDev, pAddr, pValues, nCount);
        case 'F':
            return MB_WriteCoils(pDev, pAddr, pValues, nCount);
        case '4':
            return WriteBitsInHolding(pDev, pAddr, pValues, nCount);
        default:
            return 0;
    }
}

int32_t WriteWordAccess(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                        int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    const uint8_t nBit = pAddr->nBit;
    if (nBit != kNoBit && nBit > kMaxBitIndex)
        return 0; // no such bit in a 16-bit register
    switch (pAddr->cMbArea) {
        case '0':
            return WriteCoilWords(pDev, pAddr, pValues, nCount); // the bit index plays no part
        case '4':
        case '6':
        case 'H':
        case 'R':
            if (nBit != kNoBit)
                return WriteBitsInRegisters(pDev, pAddr, pValues, nCount);
            return WriteRegisterWords(pDev, pAddr, pValues, nCount);
        case 'G':
            if (nBit != kNoBit)
                return WriteBitsInRegisters(pDev, pAddr, pValues, nCount);
            return MB_WriteRegisters(pDev, pAddr, pValues, nCount);
        default:
            return 0;
    }
}
