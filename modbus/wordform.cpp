// Where a host word stands in the device: the one mapping that every read, write and bit path
// goes through.
#include "modbus/modbus.h"

int32_t g_bDeltaAS300;

WordForm WordFormOf(const MbAddr& a) {
    if (a.cMbArea == 'H' && g_bDeltaAS300)
        return WordForm::Delta;
    if (a.cMbArea == 'R' || (a.cMbArea == 'H' && a.cAccess == 'D'))
        return WordForm::Exchanged;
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
    return cArea == '3' || cArea == '4' || cArea == 'R';
}

bool WritesBitsInRegisters(const MbAddr& a) {
    if (a.cAccess == 'X' || a.nBit == kNoBit || a.nBit > kMaxBitIndex)
        return false;
    switch (a.cMbArea) {
        case '4':
        case '6':
        case 'G':
        case 'H':
        case 'R':
            return true;
        default:
            return false;
    }
}
