// Write operations: function codes 5, 6, 15 and 16, read-modify-write of bits inside registers,
// coil areas written as words, and the paired forms (area 'R' and the Delta AS300 form of area
// 'H'), whose host words each stand in one fixed device word (WordFormOf). Where the PLC type
// asks for the multiple writes only (MultipleWrites), one coil or register goes out as function
// 15 or 16 with quantity 1 instead of 5 or 6, inside read-modify-writes too.
//
// Every buffer is local and fixed. Multiple writes larger than one standard request (123
// registers, 1968 coils) are split into consecutive requests, each checked by its echo; in the
// paired forms the pieces keep register pairs together. No device word is ever written with a
// value that neither the host gave nor the device held: a pair the host names only half of is
// read first and its other word written back as read, read-modify-writes read exactly the words
// they write, and every read comes before the first write.
#include <cstring>

#include "modbus/areas.h"
#include "modbus/diag.h"
#include "modbus/modbus.h"
#include "modbus/packing.h"

namespace {

// The 5-byte write answer: function code at frame byte 7, address at 8 and 9, quantity or value
// at 10 and 11.
constexpr int32_t kWriteAnswerPdu = 5;
constexpr int32_t kAnsFc = kMbapSize;
constexpr int32_t kAnsAddr = kMbapSize + 1;
constexpr int32_t kAnsValue = kMbapSize + 3;
// The function 22 request and its echo: function code, address, AND mask, OR mask.
constexpr int32_t kMaskWritePdu = 7;
constexpr int32_t kAnsOrMask = kMbapSize + 5;

inline bool EchoIs(const uint8_t* pBuf, int32_t nAt, uint32_t v) {
    return pBuf[nAt] == uint8_t(v >> 8) && pBuf[nAt + 1] == uint8_t(v);
}

// The result of a write's echo check; a mismatch is the reason of the failure.
int32_t EchoResult(PlcDevice* pDev, bool bMatches) {
    if (!bMatches) {
        if (LinkState* pSt = DeviceLinkState(pDev))
            pSt->eCause = MbCause::Echo;
        MB_LogCheckFailed(pDev, MbCause::Echo, 0, 0);
    }
    return bMatches ? 1 : 0;
}

// Register pieces of the split multiple write: whole pairs in the paired forms.
constexpr int32_t kPairedWritePiece = PairedChunkLimit(kMbMaxWriteRegisters, 0); // 122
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
    return EchoResult(pDev, aBuf[kAnsFc] == kFcWriteMultipleCoils &&
                                EchoIs(aBuf, kAnsAddr, nAddr) &&
                                EchoIs(aBuf, kAnsValue, uint32_t(nCount)));
}

// One function 16 request: nWords words as they travel, at the address and quantity given.
int32_t WriteRegistersOnce(PlcDevice* pDev, uint8_t nStation, uint32_t nAddr, uint32_t nQty,
                           const uint16_t* pWire, int32_t nWords) {
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = kFcWriteMultipleRegisters;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, nQty);
    aBuf[5] = uint8_t(2 * nWords);
    WordsToBytes(pWire, aBuf + 6, nWords);
    if (!MB_Transact(pDev, aBuf, 6 + 2 * nWords, aBuf, kWriteAnswerPdu, nStation))
        return 0;
    return EchoResult(pDev, aBuf[kAnsFc] == kFcWriteMultipleRegisters &&
                                EchoIs(aBuf, kAnsAddr, nAddr) && EchoIs(aBuf, kAnsValue, nQty));
}

// The words of a span as they travel, written with function 16; pieces of at most 123 words,
// whole pairs in the paired forms.
int32_t WriteSpan(PlcDevice* pDev, const MbAddr* pAddr, WordForm f, const WordSpan& span,
                  const uint16_t* pWire) {
    const int32_t nPiece = IsPaired(f) ? kPairedWritePiece : kMbMaxWriteRegisters;
    for (int32_t nDone = 0; nDone < span.nWords;) {
        const int32_t k = span.nWords - nDone < nPiece ? span.nWords - nDone : nPiece;
        const WordSpan piece = {(span.nFirst + uint32_t(nDone)) & kAddr24Mask, k};
        uint32_t nAddr = 0;
        uint32_t nQty = 0;
        SpanRequest(f, piece, &nAddr, &nQty);
        if (!WriteRegistersOnce(pDev, pAddr->nStation, nAddr, nQty, pWire + nDone, k))
            return 0;
        nDone += k;
    }
    return 1;
}

// Host words of a paired form: the span of whole pairs that carries them goes out in pieces
// of whole pairs. Where the host names only one word of a pair (an odd start, an odd end), that
// pair is read first and its other word written back as the device holds it.
int32_t WritePairedWords(PlcDevice* pDev, const MbAddr* pAddr, WordForm f, const uint16_t* pValues,
                         int32_t nCount) {
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    const WordSpan span = SpanOf(f, nAddr, nCount);
    const int32_t nLead = int32_t(nAddr - span.nFirst);
    const int32_t nLast = span.nWords - 2; // offset of the last pair
    uint16_t aHead[2] = {};
    uint16_t aTail[2] = {};
    if (nLead != 0 && !ReadWordSpan(pDev, pAddr, f, {span.nFirst, 2}, aHead))
        return 0;
    if (nLead + nCount < span.nWords) {
        const WordSpan tail = {(span.nFirst + uint32_t(nLast)) & kAddr24Mask, 2};
        if (!ReadWordSpan(pDev, pAddr, f, tail, aTail))
            return 0;
    }
    uint16_t aWire[kPairedWritePiece];
    for (int32_t nDone = 0; nDone < span.nWords;) {
        const int32_t k =
            span.nWords - nDone < kPairedWritePiece ? span.nWords - nDone : kPairedWritePiece;
        for (int32_t j = 0; j < k; ++j) {
            const int32_t o = nDone + j;               // offset in the span, in wire order
            const int32_t h = WireIndex(f, o) - nLead; // the host word it carries
            if (h >= 0 && h < nCount)
                aWire[j] = pValues[h];
            else if (nLead != 0 && o < 2)
                aWire[j] = aHead[o]; // the first pair's word before the host's first
            else
                aWire[j] = aTail[o - nLast]; // the last pair's word after the host's last
        }
        const WordSpan piece = {(span.nFirst + uint32_t(nDone)) & kAddr24Mask, k};
        if (!WriteSpan(pDev, pAddr, f, piece, aWire))
            return 0;
        nDone += k;
    }
    return 1;
}

// Bits within one register by function 22 instead of a read and a write, where the PLC type asks
// for it: the plain holding-register areas that take function 6.
bool UsesMaskWrite(PlcDevice* pDev, const MbAddr& a) {
    if (!DeviceOptions(pDev).bMaskWrite || WordFormOf(a) != WordForm::Plain)
        return false;
    const AreaFacts* f = AreaOf(a.cMbArea);
    return f && f->bMaskWrite;
}

// Bits nPos to nPos + nCount - 1 (all within register nReg) by function 22.
int32_t MaskWriteBits(PlcDevice* pDev, const MbAddr* pAddr, uint32_t nReg, int32_t nPos,
                      const uint16_t* pValues, int32_t nCount) {
    uint16_t nMask = 0;
    uint16_t nOr = 0;
    for (int32_t k = 0; k < nCount; ++k) {
        const uint16_t nBit = uint16_t(1u << (nPos + k));
        nMask = uint16_t(nMask | nBit);
        if (pValues[k])
            nOr = uint16_t(nOr | nBit);
    }
    const MbAddr c = AtAddr(*pAddr, nReg);
    return MB_MaskWriteRegister(pDev, &c, uint16_t(~nMask), nOr);
}

// Register areas '4', '6', 'H', 'R' with bit index 255: one word with function 6, more with
// function 16.
int32_t WriteRegisterWords(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                           int32_t nCount) {
    if (nCount == 1)
        return MB_WriteRegister(pDev, pAddr, pValues[0]);
    return MB_WriteRegisters(pDev, pAddr, pValues, nCount);
}

// Word access with a bit index b (0 to 15) into register areas: nCount bits from bit b of the
// host word at the address, bit (b + k) mod 16 of host word address + (b + k) div 16. The words
// that carry them are read (whole pairs in the paired forms), the bits changed, and the words
// written back: one word with function 6 (never in area 'G' nor the Delta form), more with
// function 16. Spans beyond the 20-word image are refused.
int32_t WriteBitsInRegisters(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                             int32_t nCount) {
    if (nCount > kRmwImageWords * kBitsPerWord)
        return 0;
    const WordForm f = WordFormOf(*pAddr);
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    const int32_t b = pAddr->nBit;
    const int32_t m = (b + nCount + kBitsPerWord - 1) / kBitsPerWord;
    const WordSpan span = SpanOf(f, nAddr, m);
    if (span.nWords > kRmwImageWords)
        return 0;
    if (m == 1 && UsesMaskWrite(pDev, *pAddr))
        return MaskWriteBits(pDev, pAddr, nAddr, b, pValues, nCount);

    uint16_t aWire[kRmwImageWords];
    if (!ReadWordSpan(pDev, pAddr, f, span, aWire))
        return 0;
    uint16_t aHost[kRmwImageWords];
    for (int32_t j = 0; j < span.nWords; ++j)
        aHost[j] = aWire[WireIndex(f, j)];
    const int32_t nLead = int32_t(nAddr - span.nFirst);
    BitsToWords(pValues, aHost + nLead, nCount, b);

    MbAddr wr = *pAddr;
    wr.nBit = kNoBit;
    const AreaFacts* pArea = AreaOf(pAddr->cMbArea);
    if (m == 1 && pArea && pArea->eWordWrite == WordWrite::Registers && f != WordForm::Delta)
        return MB_WriteRegister(pDev, &wr, aHost[nLead]);
    for (int32_t j = 0; j < span.nWords; ++j)
        aWire[WireIndex(f, j)] = aHost[j];
    return WriteSpan(pDev, &wr, f, span, aWire);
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
    if (nTotal <= kBitsPerWord && UsesMaskWrite(pDev, *pAddr))
        return MaskWriteBits(pDev, pAddr, w, b, pValues, nCount);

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
    if (DeviceOptions(pDev).bMultipleWrites)
        return WriteCoilsOnce(pDev, pAddr->nStation, nAddr, &nValue, 1);
    const uint16_t nCoil = CoilValue(nValue);
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = kFcWriteSingleCoil;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, nCoil);
    if (!MB_Transact(pDev, aBuf, 5, aBuf, kWriteAnswerPdu, pAddr->nStation))
        return 0;
    // byte 10 of the echo is not compared
    return EchoResult(pDev, aBuf[kAnsFc] == kFcWriteSingleCoil && EchoIs(aBuf, kAnsAddr, nAddr) &&
                                aBuf[kAnsValue + 1] == 0);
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
    const WordForm f = WordFormOf(*pAddr);
    if (f == WordForm::Delta) // a counter is written whole
        return WritePairedWords(pDev, pAddr, f, &nValue, 1);
    const uint32_t nAddr = RegisterOfWord(f, MbAddrGet24(*pAddr));
    if (DeviceOptions(pDev).bMultipleWrites)
        return WriteRegistersOnce(pDev, pAddr->nStation, nAddr, 1, &nValue, 1);
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = kFcWriteSingleRegister;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, nValue);
    if (!MB_Transact(pDev, aBuf, 5, aBuf, kWriteAnswerPdu, pAddr->nStation))
        return 0;
    return EchoResult(pDev, aBuf[kAnsFc] == kFcWriteSingleRegister &&
                                EchoIs(aBuf, kAnsAddr, nAddr) && EchoIs(aBuf, kAnsValue, nValue));
}

int32_t MB_MaskWriteRegister(PlcDevice* pDev, const MbAddr* pAddr, uint16_t nAnd, uint16_t nOr) {
    if (!pAddr)
        return 0;
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    uint8_t aBuf[kMbIoBufSize];
    aBuf[0] = kFcMaskWriteRegister;
    PutBe16(aBuf + 1, nAddr);
    PutBe16(aBuf + 3, nAnd);
    PutBe16(aBuf + 5, nOr);
    if (!MB_Transact(pDev, aBuf, kMaskWritePdu, aBuf, kMaskWritePdu, pAddr->nStation))
        return 0;
    // the echo repeats the request
    return EchoResult(pDev, aBuf[kAnsFc] == kFcMaskWriteRegister && EchoIs(aBuf, kAnsAddr, nAddr) &&
                                EchoIs(aBuf, kAnsValue, nAnd) && EchoIs(aBuf, kAnsOrMask, nOr));
}

int32_t MB_WriteRegisters(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                          int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    const WordForm f = WordFormOf(*pAddr);
    if (IsPaired(f))
        return WritePairedWords(pDev, pAddr, f, pValues, nCount);
    return WriteSpan(pDev, pAddr, f, {MbAddrGet24(*pAddr), nCount}, pValues);
}

int32_t WriteBitAccess(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                       int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    const AreaFacts* pArea = AreaOf(pAddr->cMbArea);
    switch (pArea ? pArea->eBitWrite : BitWrite::None) {
        case BitWrite::Coils:
            if (nCount == 1)
                return MB_WriteCoil(pDev, pAddr, pValues[0]);
            return MB_WriteCoils(pDev, pAddr, pValues, nCount);
        case BitWrite::MultipleCoils:
            return MB_WriteCoils(pDev, pAddr, pValues, nCount);
        case BitWrite::InRegisters:
            return WriteBitsInHolding(pDev, pAddr, pValues, nCount);
        case BitWrite::None:
            break;
    }
    return 0;
}

int32_t WriteWordAccess(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues,
                        int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    const uint8_t nBit = pAddr->nBit;
    if (nBit != kNoBit && nBit > kMaxBitIndex)
        return 0; // no such bit in a 16-bit register
    const AreaFacts* pArea = AreaOf(pAddr->cMbArea);
    if (!pArea)
        return 0;
    switch (pArea->eWordWrite) {
        case WordWrite::CoilWords:
            return WriteCoilWords(pDev, pAddr, pValues, nCount); // the bit index plays no part
        case WordWrite::Registers:
        case WordWrite::Multiple:
            if (nBit != kNoBit && pArea->bBitIndexWrites)
                return WriteBitsInRegisters(pDev, pAddr, pValues, nCount);
            if (pArea->eWordWrite == WordWrite::Multiple) // FC 16 for one word too
                return MB_WriteRegisters(pDev, pAddr, pValues, nCount);
            return WriteRegisterWords(pDev, pAddr, pValues, nCount);
        case WordWrite::None:
            break;
    }
    return 0;
}
