// Where a host word stands in the device: the one mapping that every read, write and bit path
// goes through.
#include "modbus/areas.h"
#include "modbus/modbus.h"

int32_t g_bDeltaAS300;

WordForm WordFormOf(const MbAddr& a, bool bDelta) {
    const AreaFacts* f = AreaOf(a.cMbArea);
    if (!f)
        return WordForm::Plain;
    switch (f->ePairs) {
        case AreaPairs::Exchanged:
            return WordForm::Exchanged;
        case AreaPairs::HighWordD:
            if (bDelta)
                return WordForm::Delta;
            [[fallthrough]];
        case AreaPairs::HighWordFirst:
            return a.cAccess == 'D' ? WordForm::Exchanged : WordForm::Plain;
        case AreaPairs::Plain:
            break;
    }
    return WordForm::Plain;
}

WordSpan SpanOf(WordForm f, uint32_t nAddr, int32_t nCount) {
    if (f == WordForm::Plain || nCount < 1)
        return {nAddr, nCount};
    const uint32_t nFirst = nAddr & ~1u;
    const int32_t nLead = int32_t(nAddr - nFirst);
    return {nFirst, (nLead + nCount + 1) & ~1};
}

void SpanRequest(WordForm f, const WordSpan& s, uint32_t* pAddr, uint32_t* pQty) {
    if (f == WordForm::Delta) {
        *pAddr = DeltaAddr(s.nFirst);
        *pQty = uint32_t(s.nWords) / 2;
    } else {
        *pAddr = s.nFirst;
        *pQty = uint32_t(s.nWords);
    }
}

bool IsRegisterBitArea(char cArea) {
    const AreaFacts* f = AreaOf(cArea);
    return f && f->eBitRead == BitAccess::InRegisters;
}

bool WritesBitsInRegisters(const MbAddr& a) {
    if (a.cAccess == 'X' || a.nBit == kNoBit || a.nBit > kMaxBitIndex)
        return false;
    const AreaFacts* f = AreaOf(a.cMbArea);
    return f && f->bBitIndexWrites;
}
