/*
 * Works out which device unit each value of a transfer stands for, and holds, changes and compares
 * the contents of those units. A tag becomes a start address in TranslateTag, and a Transfer
 * carrying that start becomes one DevUnit per host value in NamedUnits. DeviceView then reads or
 * stores such a unit in whatever tables it points at, so the same code serves a device and its
 * image. The address functions keep no state, and the accessors check no bounds: an index must
 * have passed the range checks of NamedUnits or be known to lie in its table.
 */
#include "tests/oracle/shadow.h"

#include <cstdio>
#include <cstring>

// ---- The device ---------------------------------------------------------------------------

uint16_t DeviceView::Word(DevTable t, uint32_t nIndex) const {
    switch (t) {
        case DevTable::Holding:
            return pHolding[nIndex];
        case DevTable::InputRegs:
            return pInputRegs[nIndex];
        // Two indices share one counter, the even one its low half: for 0x12345678 in counter 0,
        // index 0 gives 0x5678 and index 1 gives 0x1234.
        case DevTable::Counters: {
            const uint32_t c = pCounters[nIndex / 2];
            return uint16_t(nIndex & 1 ? c >> 16 : c);
        }
        default:
            return 0;
    }
}

void DeviceView::SetWord(DevTable t, uint32_t nIndex, uint16_t v) {
    switch (t) {
        case DevTable::Holding:
            pHolding[nIndex] = v;
            break;
        case DevTable::InputRegs:
            pInputRegs[nIndex] = v;
            break;
        case DevTable::Counters: {
            uint32_t& c = pCounters[nIndex / 2];
            // Only the addressed half is replaced; the other half is masked out of the old value
            // and kept.
            c = nIndex & 1 ? (c & 0xFFFFu) | uint32_t(v) << 16 : (c & 0xFFFF0000u) | v;
            break;
        }
        default:
            break;
    }
}

// The view is const but the tables it points at are not, so the reference can be written through.
// Every table other than Inputs falls to the coils.
uint8_t& DeviceView::Coil(DevTable t, uint32_t nIndex) const {
    return t == DevTable::Inputs ? pInputs[nIndex] : pCoils[nIndex];
}

uint16_t DeviceView::Value(const DevUnit& u) const {
    switch (u.kind) {
        case DevUnit::Word:
            return Word(u.table, u.nIndex);
        case DevUnit::Bit:
            return uint16_t(Word(u.table, u.nIndex) >> u.nBit & 1);
        case DevUnit::Coil:
            return Coil(u.table, u.nIndex) ? 1 : 0;
        // Reads 15 coils past nIndex; NamedUnits gives only multiples of 16 below the table's end,
        // so the last word ends exactly at coil 0xFFFF.
        case DevUnit::CoilWord: {
            uint16_t v = 0;
            for (uint32_t j = 0; j < 16; ++j)
                v = uint16_t(v | (Coil(u.table, u.nIndex + j) ? 1u << j : 0u));
            return v;
        }
        case DevUnit::None:
            break;
    }
    return 0;
}

void DeviceView::Store(const DevUnit& u, uint16_t v) {
    switch (u.kind) {
        case DevUnit::Word:
            SetWord(u.table, u.nIndex, v);
            break;
        // Read, change and write back, so that the word's other 15 bits survive. Any nonzero v
        // sets the bit.
        case DevUnit::Bit: {
            const uint16_t w = Word(u.table, u.nIndex);
            const uint16_t m = uint16_t(1u << u.nBit);
            SetWord(u.table, u.nIndex, uint16_t(v ? w | m : w & ~m));
            break;
        }
        case DevUnit::Coil:
            // Stored as exactly 0 or 1, because SameImage compares the raw bytes: a 2 would read
            // as set and still differ from a 1.
            Coil(u.table, u.nIndex) = v ? 1 : 0;
            break;
        case DevUnit::CoilWord:
            for (uint32_t j = 0; j < 16; ++j)
                Coil(u.table, u.nIndex + j) = uint8_t(v >> j & 1);
            break;
        case DevUnit::None:
            break;
    }
}

DeviceImage::DeviceImage()
    : coils(kTableUnits), inputs(kTableUnits), holding(kTableUnits), inputRegs(kTableUnits),
      counters(kCounters) {}

DeviceView DeviceImage::View() {
    return {coils.data(), inputs.data(), holding.data(), inputRegs.data(), counters.data()};
}

// Copies full tables without asking for their size, so every table of v must have the length the
// constructor gives here, and must not overlap this image's own.
void DeviceImage::CopyFrom(const DeviceView& v) {
    std::memcpy(coils.data(), v.pCoils, kTableUnits);
    std::memcpy(inputs.data(), v.pInputs, kTableUnits);
    std::memcpy(holding.data(), v.pHolding, kTableUnits * sizeof(uint16_t));
    std::memcpy(inputRegs.data(), v.pInputRegs, kTableUnits * sizeof(uint16_t));
    std::memcpy(counters.data(), v.pCounters, kCounters * sizeof(uint32_t));
}

// Walks the four equally long tables side by side, so the difference reported is the one at the
// lowest index, not the first table's: register 3 comes before coil 5. Counters come last. pWhere
// may be null and is left alone when the views match.
bool SameImage(const DeviceView& a, const DeviceView& b, std::string* pWhere) {
    char s[96];
    auto differs = [&](const char* pszTable, uint32_t i, uint32_t x, uint32_t y) {
        if (pWhere) {
            std::snprintf(s, sizeof(s), "%s 0x%04X: 0x%X against 0x%X", pszTable, unsigned(i),
                          unsigned(x), unsigned(y));
            *pWhere = s;
        }
        return false;
    };
    for (uint32_t i = 0; i < kTableUnits; ++i) {
        if (a.pCoils[i] != b.pCoils[i])
            return differs("coil", i, a.pCoils[i], b.pCoils[i]);
        if (a.pInputs[i] != b.pInputs[i])
            return differs("discrete input", i, a.pInputs[i], b.pInputs[i]);
        if (a.pHolding[i] != b.pHolding[i])
            return differs("holding register", i, a.pHolding[i], b.pHolding[i]);
        if (a.pInputRegs[i] != b.pInputRegs[i])
            return differs("input register", i, a.pInputRegs[i], b.pInputRegs[i]);
    }
    for (uint32_t i = 0; i < kCounters; ++i)
        if (a.pCounters[i] != b.pCounters[i])
            return differs("counter", i, a.pCounters[i], b.pCounters[i]);
    return true;
}

// ---- Tags -----------------------------------------------------------------------------------

TagStart TranslateTag(const HostTag& tag) {
    // Unsigned, so an address number below nLo wraps instead of going negative.
    const uint32_t nDiff = tag.nAddr - tag.nLo;
    const uint32_t nUnits = tag.nDword == 1 ? 2u : 1u; // mode 0: Modbus units of a host unit
    const bool bBit = tag.nBit != kNoBit;
    TagStart s = {0, kNoBit};
    if (tag.cAccess == 'X') {
        // a bit address: 16 bits a word in mode 0, 8 a byte in mode 1
        if (tag.nMode == 0)
            s.nAddr = bBit ? tag.nBase + nDiff * 16 + tag.nBit : tag.nBase + nDiff * nUnits;
        else
            s.nAddr = tag.nBase + nDiff * 8 + (bBit ? tag.nBit : 0);
    } else if (tag.nMode == 0) {
        // the register of the same tag without a bit index; the bit index names its bit
        s.nAddr = tag.nBase + nDiff * nUnits;
        s.nBit = tag.nBit;
    } else if (!bBit || tag.cAccess == 'W') {
        // mode 1 counts bytes: two make a word
        s.nAddr = tag.nBase + nDiff / 2;
        // The byte's parity is dropped here and the bit index is not shifted for it: with 'W',
        // address numbers nLo + 4 and nLo + 5 both start at word nBase + 2.
        s.nBit = tag.nBit;
    } else {
        // a bit of byte number diff: even byte numbers are the low byte of their register
        const uint32_t p = 8 * (nDiff & 1) + tag.nBit;
        // Byte 5 with bit 3 gives p = 11: word nBase + 2, bit 11. A bit index above 7 can run into
        // the next word: byte 1 with bit 10 gives p = 18, hence word nBase + 1, bit 2.
        s.nAddr = tag.nBase + nDiff / 2 + p / 16;
        s.nBit = uint8_t(p % 16);
    }
    s.nAddr &= kAddr24Mask;
    return s;
}

// The inverse of TranslateTag, except that the divisions round down: through a range of dword 1,
// offset 5 gives address number nLo + 2, which translates back to offset 4. For bit access the
// remainder is lost unless the tag's own bit index supplies it.
uint32_t TagAddrFor(const HostTag& tag, uint32_t nStart, bool bHighByte) {
    const uint32_t nOff = nStart - tag.nBase;
    const uint32_t nUnits = tag.nDword == 1 ? 2u : 1u;
    if (tag.cAccess == 'X') {
        if (tag.nMode == 0)
            return tag.nLo + (tag.nBit != kNoBit ? nOff / 16 : nOff / nUnits);
        return tag.nLo + nOff / 8;
    }
    if (tag.nMode == 0)
        return tag.nLo + nOff / nUnits;
    return tag.nLo + 2 * nOff + (bHighByte ? 1 : 0);
}

// ---- Transfers ------------------------------------------------------------------------------

namespace {

bool In(char c, const char* pszSet) {
    // strchr also finds the terminating zero, so without the first test a zero letter would belong
    // to every set.
    return c && std::strchr(pszSet, c) != nullptr;
}

// The device word of host word address A of a register area.
bool WordUnit(char cArea, char cAccess, bool bDelta, uint32_t nHostWord, DevUnit& u) {
    // Set before any check, so that each early return leaves the unit marked as none.
    u.kind = DevUnit::None;
    u.nBit = 0;
    if (cArea == 'H' && bDelta) {
        // Counter host words run up to 0x103FF, beyond the register tables, so this case must be
        // settled before the kTableUnits check below.
        if (nHostWord < kCounterBase || nHostWord >= kCounterHostEnd)
            return false;
        u.kind = DevUnit::Word;
        u.table = DevTable::Counters;
        // Host word 0xFC03 gives index 3, the high half of the second counter.
        u.nIndex = nHostWord - kCounterBase; // 2 x counter + half
        return true;
    }
    if (nHostWord >= kTableUnits)
        return false;
    u.kind = DevUnit::Word;
    u.table = cArea == '3' || cArea == kHighFirstInput ? DevTable::InputRegs : DevTable::Holding;
    const bool bExchanged = IsPairedForm(cArea, cAccess, false);
    // Swaps the two words of an even/odd pair: 4 becomes 5 and 5 becomes 4. The table length is
    // even, so the partner of a valid word is valid too.
    u.nIndex = bExchanged ? nHostWord ^ 1 : nHostWord;
    return true;
}

} // namespace

bool Accepts(const Transfer& x) {
    const bool bBitAccess = x.cAccess == 'X';
    if (x.nDir == kDirRead)
        return bBitAccess ? In(x.cArea, "015F34R\xB3\xB4") : In(x.cArea, "01346GHR\xB3\xB4");
    if (x.nDir != kDirWrite)
        return false;
    if (bBitAccess)
        return In(x.cArea, "05F4\xB4");
    // Applies to every area, also to '0', where the bit index is otherwise ignored. Reads take any
    // bit index.
    if (x.start.nBit != kNoBit && x.start.nBit > 15)
        return false;
    return In(x.cArea, "046GHR\xB4");
}

bool IsBitIndexWrite(const Transfer& x) {
    // Area '0' is left out because its word access moves whole words of 16 coils, whatever the bit
    // index.
    return x.nDir == kDirWrite && x.cAccess != 'X' && x.start.nBit != kNoBit && x.cArea != '0';
}

bool IsPairedForm(char cArea, char cAccess, bool bDelta) {
    const bool bHighFirst = cArea == kHighFirstInput || cArea == kHighFirstHolding;
    return cArea == 'R' || (cArea == 'H' && (cAccess == 'D' || bDelta)) ||
           (bHighFirst && cAccess == 'D');
}

bool IsCoilWordArea(char cArea) {
    return cArea == '0' || cArea == '1';
}

// Units beyond the tables are pushed as well, so units[k] always belongs to host value k, even
// when the result is false. A count of zero or less gives an empty list and true.
bool NamedUnits(const Transfer& x, std::vector<DevUnit>& units) {
    units.clear();
    bool bAll = true;
    const uint32_t a = x.start.nAddr;
    const DevTable coilTable = x.cArea == '1' ? DevTable::Inputs : DevTable::Coils;
    for (int32_t k = 0; k < x.nCount; ++k) {
        DevUnit u = {DevUnit::Word, DevTable::Holding, 0, 0};
        if (x.cAccess == 'X') {
            const uint32_t nBitAddr = a + uint32_t(k);
            if (In(x.cArea, "015F")) {
                if (nBitAddr < kTableUnits)
                    u = {DevUnit::Coil, coilTable, 0, nBitAddr};
                else
                    u.kind = DevUnit::None;
            } else if (WordUnit(x.cArea, 'X', x.bDelta, nBitAddr / 16, u)) {
                // WordUnit has just set kind Word and bit 0, so both are overwritten only after it
                // succeeded. In area 'R', bit address 35 is host word 2, bit 3, and so register 3,
                // bit 3.
                u.kind = DevUnit::Bit;
                u.nBit = uint8_t(nBitAddr % 16);
            }
        } else if (IsCoilWordArea(x.cArea)) {
            const uint32_t nCoil = (a + uint32_t(k)) * 16;
            if (nCoil < kTableUnits)
                u = {DevUnit::CoilWord, coilTable, 0, nCoil};
            else
                u.kind = DevUnit::None;
        } else if (IsBitIndexWrite(x)) {
            // Bits run on into the following host words: from bit 14, value k = 3 has p = 17,
            // which is bit 1 of word a + 1. The pair exchange is applied to each host word after
            // this split.
            const uint32_t p = x.start.nBit + uint32_t(k);
            if (WordUnit(x.cArea, x.cAccess, x.bDelta, a + p / 16, u)) {
                u.kind = DevUnit::Bit;
                u.nBit = uint8_t(p % 16);
            }
        } else {
            // The result can be ignored, since a failure shows as kind None in u.
            WordUnit(x.cArea, x.cAccess, x.bDelta, a + uint32_t(k), u);
        }
        bAll = bAll && u.kind != DevUnit::None;
        units.push_back(u);
    }
    return bAll;
}

std::string DescribeUnit(const DevUnit& u) {
    // Indexed by DevTable, so the order must follow that enum.
    static const char* const kTables[] = {"coil", "discrete input", "holding register",
                                          "input register", "counter"};
    char s[96];
    const char* pszTable = kTables[int(u.table)];
    switch (u.kind) {
        case DevUnit::Word:
            if (u.table == DevTable::Counters)
                std::snprintf(s, sizeof(s), "counter 0x%04X %s word",
                              unsigned(kCounterBase + u.nIndex / 2), u.nIndex & 1 ? "high" : "low");
            else
                std::snprintf(s, sizeof(s), "%s 0x%04X", pszTable, unsigned(u.nIndex));
            break;
        case DevUnit::Bit:
            if (u.table == DevTable::Counters)
                std::snprintf(s, sizeof(s), "counter 0x%04X %s word bit %u",
                              unsigned(kCounterBase + u.nIndex / 2), u.nIndex & 1 ? "high" : "low",
                              unsigned(u.nBit));
            else
                std::snprintf(s, sizeof(s), "%s 0x%04X bit %u", pszTable, unsigned(u.nIndex),
                              unsigned(u.nBit));
            break;
        case DevUnit::Coil:
            std::snprintf(s, sizeof(s), "%s 0x%04X", pszTable, unsigned(u.nIndex));
            break;
        case DevUnit::CoilWord:
            std::snprintf(s, sizeof(s), "%ss 0x%04X to 0x%04X", pszTable, unsigned(u.nIndex),
                          unsigned(u.nIndex + 15));
            break;
        case DevUnit::None:
            std::snprintf(s, sizeof(s), "no unit (beyond the device's tables)");
            break;
    }
    return s;
}
