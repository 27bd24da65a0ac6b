/*
 * Decides from the area table alone whether a transfer sends anything, and names the first reason
 * that applies if it does not.
 */
#include "modbus/areas.h"

const char* KnownAreaLetters() {
    return area_table::kLetterList.a;
}

Refusal TransferRefusal(int32_t nDir, char cAccess, char cArea, uint8_t nBit) {
    const bool bBit = cAccess == 'X';
    const bool bWrite = nDir == kDirWrite;
    if (nDir != kDirRead && !bWrite)
        return Refusal::UnknownArea; // no such direction: nothing moves
    if (bWrite && !bBit && nBit != kNoBit && nBit > kMaxBitIndex)
        return Refusal::BadBitIndex;
    const AreaFacts* f = AreaOf(cArea);
    if (!f)
        return cArea == 0 ? Refusal::NoArea : Refusal::UnknownArea;
    const bool bTaken =
        bWrite ? (bBit ? f->eBitWrite != BitWrite::None : f->eWordWrite != WordWrite::None)
               : (bBit ? f->eBitRead != BitAccess::None : f->eWordRead != WordAccess::None);
    if (bTaken)
        return Refusal::None;
    // Tested before the kind of access: an X write to '3' is ReadOnly, while one to 'R', which
    // takes words, ends as NoBitAccess.
    if (bWrite && !IsWritableArea(*f))
        return Refusal::ReadOnly;
    return bBit ? Refusal::NoBitAccess : Refusal::BitsOnly;
}
