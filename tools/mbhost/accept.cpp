#include "tools/mbhost/accept.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modbus/modbus.h"

namespace {

bool In(char c, const char* pszSet) {
    return c && std::strchr(pszSet, c);
}

constexpr const char* kKnownLetters = "013456FGHR";

// The letter as a message shows it: printable, or as \xNN.
std::string Letter(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u > ' ' && u < 0x7F)
        return std::string(1, c);
    char buf[8];
    std::snprintf(buf, sizeof(buf), "\\x%02X", unsigned(u));
    return buf;
}

std::string AreaWithName(char c) {
    return Letter(c) + " (" + MbAreaName(c) + ")";
}

} // namespace

bool IsKnownAreaLetter(char cMbArea) {
    return In(cMbArea, kKnownLetters);
}

const char* KnownAreaLetters() {
    return "0, 1, 3, 4, 5, 6, F, G, H, R";
}

const char* MbAreaName(char c) {
    switch (c) {
        case '0':
            return "coils";
        case '1':
            return "discrete inputs";
        case '3':
            return "input registers";
        case '4':
            return "holding registers";
        case '5':
        case 'F':
            return "coils (further area)";
        case '6':
        case 'G':
        case 'H':
            return "holding registers (further area)";
        case 'R':
            return "holding register pairs, words exchanged";
        default:
            return "unknown area";
    }
}

bool IsRegisterArea(char c) {
    return In(c, "346GHR");
}

// The table of the read and write operations, by direction, access and area letter: the
// read dispatcher's ReadBitAccess / ReadWordAccess and the write dispatcher's WriteBitAccess /
// WriteWordAccess, in the order in which they test.
Refusal CheckTransfer(int32_t nDir, char cAccess, char cMbArea, uint8_t nBit) {
    const bool bBit = cAccess == 'X';
    const bool bWrite = nDir == kDirWrite;
    if (nDir != kDirRead && !bWrite)
        return Refusal::UnknownArea; // no such direction: nothing moves
    if (bWrite && !bBit && nBit != kNoBit && nBit > kMaxBitIndex)
        return Refusal::BadBitIndex;
    const char* pszAccepted = bWrite ? (bBit ? "05F4" : "046GHR") : (bBit ? "015F34R" : "01346GHR");
    if (In(cMbArea, pszAccepted))
        return Refusal::None;
    if (cMbArea == 0)
        return Refusal::NoArea;
    if (!IsKnownAreaLetter(cMbArea))
        return Refusal::UnknownArea;
    if (bWrite && In(cMbArea, "13"))
        return Refusal::ReadOnly;
    return bBit ? Refusal::NoBitAccess : Refusal::BitsOnly;
}

std::string RefusalText(Refusal r, int32_t nDir, char cAccess, char cMbArea, uint8_t nBit,
                        const std::string& sArea) {
    const bool bWrite = nDir == kDirWrite;
    switch (r) {
        case Refusal::None:
            return "";
        case Refusal::NoArea:
            return "the map gives area \"" + sArea + "\" no RelReg";
        case Refusal::UnknownArea:
            return "the map gives area \"" + sArea + "\" the RelReg \"" + Letter(cMbArea) +
                   "\", a letter the driver does not know (it knows " + KnownAreaLetters() + ")";
        case Refusal::ReadOnly:
            return cMbArea == '1' ? "1X is read-only: discrete inputs cannot be written"
                                  : "3X is read-only: input registers cannot be written";
        case Refusal::NoBitAccess:
            if (bWrite)
                return "the driver writes no single bits (X) into area " + AreaWithName(cMbArea) +
                       ": write the bit through a word tag with a bit index (W:AREA:NUMBER.BIT)";
            return "the driver reads no single bits (X) from area " + AreaWithName(cMbArea) +
                   ": read the word (W) or a word tag with a bit index";
        case Refusal::BitsOnly:
            return std::string("the driver ") + (bWrite ? "writes" : "reads") + " area " +
                   AreaWithName(cMbArea) + " only bit by bit: use an X tag";
        case Refusal::BadBitIndex:
            return "bit index " + std::to_string(nBit) + " (access " + Letter(cAccess) +
                   "): a register has bits 0 to 15";
    }
    return "";
}

std::string WriteHazard(const MbAddr& a) {
    if (a.cAccess != 'X' && a.nBit != kNoBit && a.cMbArea == '0')
        return "a word tag with a bit index in coil area 0: the driver would write all 16 coils "
               "of word " +
               std::to_string(MbAddrGet24(a)) + " from the one value; write coil " +
               std::to_string(uint64_t(MbAddrGet24(a)) * kBitsPerWord + a.nBit) + " with an X tag";
    return "";
}

bool IsExchangedPair(const MbAddr& a, bool bDelta) {
    return a.cMbArea == 'R' || (a.cMbArea == 'H' && a.cAccess == 'D' && !bDelta);
}

WireSpan TransferSpan(const MbAddr& a, int32_t nDir, int32_t nUnits, bool bDelta) {
    WireSpan s;
    const uint64_t nAddr = MbAddrGet24(a);
    const uint64_t n = nUnits > 0 ? uint64_t(nUnits) : 1;
    const char c = a.cMbArea;
    const bool bWrite = nDir == kDirWrite;
    // host words [nFirst, nFirst + m) as the registers or counters that carry them
    auto words = [&](uint64_t nFirst, uint64_t m) {
        const uint64_t nLast = nFirst + m - 1;
        if (bDelta && c == 'H') { // half of a counter per host word, counters from the base
            s.nFirst = DeltaAddr(uint32_t(nFirst));
            s.nLast = DeltaAddr(uint32_t(nLast));
        } else if (IsExchangedPair(a, bDelta)) { // whole pairs from an even address
            s.nFirst = uint32_t(nFirst & ~uint64_t(1));
            s.nLast = nLast | 1;
        } else {
            s.nFirst = uint32_t(nFirst);
            s.nLast = nLast;
        }
    };
    if (a.cAccess == 'X') {
        if (!IsRegisterArea(c)) {
            s.bCoils = true;
            s.nFirst = uint32_t(nAddr);
            s.nLast = nAddr + n - 1;
            return s;
        }
        words(nAddr / kBitsPerWord, (nAddr % kBitsPerWord + n + kBitsPerWord - 1) / kBitsPerWord);
        return s;
    }
    if (c == '0' || c == '1') { // coil areas as words: 16 coils per word
        s.bCoils = true;
        s.nFirst = uint32_t(nAddr * kBitsPerWord);
        s.nLast = (nAddr + n) * kBitsPerWord - 1;
        return s;
    }
    // register areas: words, or bits from a bit index in a write
    if (bWrite && a.nBit != kNoBit)
        words(nAddr, (a.nBit + n + kBitsPerWord - 1) / kBitsPerWord);
    else if (bWrite && n == 1 && IsExchangedPair(a, bDelta))
        s.nFirst = uint32_t(nAddr ^ 1), s.nLast = nAddr ^ 1; // function 6 to the one register
    else
        words(nAddr, n);
    return s;
}
