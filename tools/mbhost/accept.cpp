/*
 * Answers, before anything is sent, whether a transfer would be refused, why, and which wire
 * addresses it would reach. The refusal rule, the area table and the pairing rule are called from
 * the driver's code and not restated here, so a change there carries through. CheckTransfer yields
 * a Refusal, which RefusalText turns into words with the same direction, letters and bit index.
 * WriteHazard is a separate check on a decoded address, and TransferSpan works out the address
 * range from such an address.
 */
#include "tools/mbhost/accept.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modbus/modbus.h"

namespace {

// The letter as a message shows it: printable, or as \xNN.
std::string Letter(char c) {
    // Without the cast a char above 0x7F could be negative and print as more than two hex digits.
    // A space counts as unprintable here and shows as \x20, so it stays visible inside quotes.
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
    return AreaOf(cMbArea) != nullptr;
}

const char* MbAreaName(char c) {
    // Accepts any char, since Letter escapes it and MbAreaName has a text for unknown letters; '3'
    // gives "3 (input registers)".
    const AreaFacts* f = AreaOf(c);
    return f ? f->pszName : "unknown area";
}

bool IsRegisterArea(char c) {
    const AreaFacts* f = AreaOf(c);
    return f && f->eWordRead == WordAccess::Registers;
}

Refusal CheckTransfer(int32_t nDir, char cAccess, char cMbArea, uint8_t nBit) {
    return TransferRefusal(nDir, cAccess, cMbArea, nBit);
}

std::string RefusalText(Refusal r, int32_t nDir, char cAccess, char cMbArea, uint8_t nBit,
                        const std::string& sArea) {
    // Any direction other than kDirWrite is worded as a read.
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
            // Only '1' is told apart; every other letter gets the 3X text, so a further read-only
            // area would need a branch of its own.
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
    // Reached only by a value outside the cases above; the empty text then reads the same as
    // Refusal::None.
    return "";
}

std::string WriteHazard(const MbAddr& a) {
    // All three conditions must hold: X access names its coil directly, and without a bit index
    // the whole word is meant. For word 2 with bit 3 the advice is coil 2 * 16 + 3 = 35.
    if (a.cAccess != 'X' && a.nBit != kNoBit && a.cMbArea == '0')
        return "a word tag with a bit index in coil area 0: the driver would write all 16 coils "
               "of word " +
               std::to_string(MbAddrGet24(a)) + " from the one value; write coil " +
               std::to_string(uint64_t(MbAddrGet24(a)) * kBitsPerWord + a.nBit) + " with an X tag";
    return "";
}

bool IsExchangedPair(const MbAddr& a, bool bDelta) {
    return WordFormOf(a, bDelta) == WordForm::Exchanged;
}

WireSpan TransferSpan(const MbAddr& a, int32_t nDir, int32_t nUnits, bool bDelta) {
    WireSpan s;
    const uint64_t nAddr = MbAddrGet24(a);
    // A count of zero or less is taken as one unit, so nLast never falls below nFirst through an
    // empty transfer.
    const int32_t n = nUnits > 0 ? nUnits : 1;
    const bool bWrite = nDir == kDirWrite;
    // host words [nFirst, nFirst + m) as the registers or counters that carry them, by the
    // driver's pairing rule
    auto words = [&](uint32_t nFirst, int32_t m) {
        MbAddr w = a;
        // The pairing rule looks at the access letter, so bits in registers are looked up as the
        // words that hold them.
        w.cAccess = a.cAccess == 'X' ? 'W' : a.cAccess;
        const WordForm f = WordFormOf(w, bDelta);
        const WordSpan span = SpanOf(f, nFirst, m);
        uint32_t nReqAddr = 0;
        uint32_t nQty = 0;
        SpanRequest(f, span, &nReqAddr, &nQty);
        s.nFirst = nReqAddr;
        s.nLast = uint64_t(nReqAddr) + nQty - 1;
    };
    const AreaFacts* pArea = AreaOf(a.cMbArea);
    if (a.cAccess == 'X') {
        // A letter missing from the table also lands here and is counted in coil numbers.
        if (!pArea || pArea->eBitRead != BitAccess::InRegisters) {
            s.bCoils = true;
            s.nFirst = uint32_t(nAddr);
            s.nLast = nAddr + uint64_t(n) - 1;
            return s;
        }
        // Rounds up to all words touched. Bit address 30 with 4 bits starts in word 1 at bit 14,
        // and (14 + 4 + 15) / 16 = 2 words.
        words(uint32_t(nAddr / kBitsPerWord),
              int32_t((nAddr % kBitsPerWord + uint64_t(n) + kBitsPerWord - 1) / kBitsPerWord));
        return s;
    }
    if (pArea && pArea->eWordRead == WordAccess::CoilWords) { // 16 coils per word
        s.bCoils = true;
        // Word 2 alone covers coils 32 to 47.
        s.nFirst = uint32_t(nAddr * kBitsPerWord);
        s.nLast = (nAddr + uint64_t(n)) * kBitsPerWord - 1;
        return s;
    }
    // register areas: words, or bits from a bit index in a write
    if (bWrite && WritesBitsInRegisters(a)) {
        // Here n counts bits starting at nBit, so the same rounding applies: bit 14 with 4 bits
        // reaches into a second word.
        words(uint32_t(nAddr), (a.nBit + n + kBitsPerWord - 1) / kBitsPerWord);
    } else if (bWrite && n == 1 && IsExchangedPair(a, bDelta)) {
        // function 6 to the one register
        s.nFirst = RegisterOfWord(WordForm::Exchanged, uint32_t(nAddr));
        s.nLast = s.nFirst;
    } else {
        words(uint32_t(nAddr), n);
    }
    return s;
}
