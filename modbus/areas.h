// The Modbus area letters (the "RelReg" of a map's ranges, byte 4 of an MbAddr): what each one
// means to the reads, the writes, the chunks of the dispatcher and the checks of the tools. One
// table that every one of them consults.
#pragma once

#include <cstdint>

#include "host/regmap_layout.h"
#include "modbus/modbus.h"

// How bit access ('X') into an area is read and written.
enum class BitAccess : uint8_t {
    None,        // no bit access
    Bits,        // the area holds bits: one per unit (FC 01 / FC 02)
    InRegisters, // bits inside registers: register A / 16, bit A mod 16 (FC 03 / FC 04)
};
// How bits are written into an area by bit access.
enum class BitWrite : uint8_t {
    None,
    Coils,         // FC 05 for one coil, FC 15 for more
    MultipleCoils, // FC 15 for any number
    InRegisters,   // the registers around the bits read, changed and written back
};
// How word access reads and writes an area.
enum class WordAccess : uint8_t {
    None,      // no word access
    CoilWords, // 16 coils per word, coil 16k in bit 0 of word k (FC 01 / FC 02, FC 15)
    Registers, // one register per word (FC 03 / FC 04)
};
enum class WordWrite : uint8_t {
    None,
    CoilWords, // FC 15, 16 coils per word
    Registers, // FC 06 for one word, FC 16 for more
    Multiple,  // FC 16 for any number
};
// Where the words of an area stand in the device (the pairing rule: WordFormOf, modbus.h).
enum class AreaPairs : uint8_t {
    Plain,         // one register per host word, in order
    Exchanged,     // register pairs whose two words stand in the opposite order to the host's
    HighWordD,     // double-word tags ('D') in exchanged pairs, and the Delta variant's counters
    HighWordFirst, // double-word tags ('D') in exchanged pairs, whatever the Delta flag: the
                   // ranges of WordOrder="HighFirst"
};

struct AreaFacts {
    char cLetter;
    const char* pszName;  // what the tools call the area
    uint8_t nFcRead;      // the read function code: FC 01, 02, 03 or 04
    BitAccess eBitRead;   // bit access reads
    BitWrite eBitWrite;   // bit access writes
    WordAccess eWordRead; // word access reads
    WordWrite eWordWrite; // word access writes
    bool bBitIndexWrites; // a word tag with a bit index 0 to 15 writes bits inside registers
    bool bMaskWrite;      // bits within one register may go out as FC 22 (MaskWrite)
    AreaPairs ePairs;
};

// ---- The table ----------------------------------------------------------------------------------

namespace area_table {

using BA = BitAccess;
using BW = BitWrite;
using WA = WordAccess;
using WW = WordWrite;
using AP = AreaPairs;

inline constexpr AreaFacts kAreas[] = {
    // letter, name, read FC, bit read, bit write, word read, word write, bit index, mask, pairs
    {'0', "coils", kFcReadCoils, BA::Bits, BW::Coils, WA::CoilWords, WW::CoilWords, false, false,
     AP::Plain},
    {'1', "discrete inputs", kFcReadDiscreteInputs, BA::Bits, BW::None, WA::CoilWords, WW::None,
     false, false, AP::Plain},
    {'3', "input registers", kFcReadInputRegisters, BA::InRegisters, BW::None, WA::Registers,
     WW::None, false, false, AP::Plain},
    {'4', "holding registers", kFcReadHoldingRegisters, BA::InRegisters, BW::InRegisters,
     WA::Registers, WW::Registers, true, true, AP::Plain},
    {'5', "coils (further area)", kFcReadCoils, BA::Bits, BW::Coils, WA::None, WW::None, false,
     false, AP::Plain},
    {'6', "holding registers (further area)", kFcReadHoldingRegisters, BA::None, BW::None,
     WA::Registers, WW::Registers, true, true, AP::Plain},
    {'F', "coils (further area)", kFcReadCoils, BA::Bits, BW::MultipleCoils, WA::None, WW::None,
     false, false, AP::Plain},
    {'G', "holding registers (further area)", kFcReadHoldingRegisters, BA::None, BW::None,
     WA::Registers, WW::Multiple, true, false, AP::Plain},
    {'H', "holding registers (further area)", kFcReadHoldingRegisters, BA::None, BW::None,
     WA::Registers, WW::Registers, true, true, AP::HighWordD},
    {'R', "holding register pairs, words exchanged", kFcReadHoldingRegisters, BA::InRegisters,
     BW::None, WA::Registers, WW::Registers, true, false, AP::Exchanged},
    // the letters the loader gives '3' and '4' under WordOrder="HighFirst": as those areas,
    // their double words high word first
    {HighFirstRelReg('3'), "input registers, double words high word first", kFcReadInputRegisters,
     BA::InRegisters, BW::None, WA::Registers, WW::None, false, false, AP::HighWordFirst},
    {HighFirstRelReg('4'), "holding registers, double words high word first",
     kFcReadHoldingRegisters, BA::InRegisters, BW::InRegisters, WA::Registers, WW::Registers, true,
     true, AP::HighWordFirst},
};

inline constexpr int32_t kAreaCount = int32_t(sizeof(kAreas) / sizeof(kAreas[0]));

// "0, 1, 3, ...": the letters of the table that a map writes in RelReg (not the driver's own
// letters of WordOrder), each but the last followed by ", ".
struct LetterList {
    char a[kAreaCount * 3];
};
constexpr LetterList MakeLetterList() {
    LetterList l = {};
    int32_t n = 0;
    for (int32_t i = 0; i < kAreaCount; ++i) {
        if (uint8_t(kAreas[i].cLetter) & kRelRegHighFirst)
            continue;
        if (n > 0) {
            l.a[n++] = ',';
            l.a[n++] = ' ';
        }
        l.a[n++] = kAreas[i].cLetter;
    }
    l.a[n] = '\0';
    return l;
}
inline constexpr LetterList kLetterList = MakeLetterList();

// Each byte's entry of the table plus one; 0 for a letter the driver does not know.
struct LetterSlots {
    uint8_t a[256];
};
constexpr LetterSlots MakeLetterSlots() {
    LetterSlots l = {};
    for (int32_t i = 0; i < kAreaCount; ++i)
        l.a[uint8_t(kAreas[i].cLetter)] = uint8_t(i + 1);
    return l;
}
inline constexpr LetterSlots kLetterSlots = MakeLetterSlots();

} // namespace area_table

// The facts of an area letter, or null for a letter the driver does not know.
inline const AreaFacts* AreaOf(char cLetter) {
    const uint8_t n = area_table::kLetterSlots.a[uint8_t(cLetter)];
    return n ? &area_table::kAreas[n - 1] : nullptr;
}

// The letters a map writes in RelReg, in the table's order, for messages: "0, 1, 3, ...".
const char* KnownAreaLetters();

// Whether the area can be written at all.
inline bool IsWritableArea(const AreaFacts& f) {
    return f.eBitWrite != BitWrite::None || f.eWordWrite != WordWrite::None;
}

// Why the driver refuses a transfer before anything is sent.
enum class Refusal : uint8_t {
    None,        // accepted
    NoArea,      // the area letter is 0: the range has no RelReg
    UnknownArea, // a letter that no operation knows (or no such direction)
    ReadOnly,    // a write into an area that takes no write (discrete inputs, input registers)
    NoBitAccess, // bit access (X) into an area that the operation reaches only by word
    BitsOnly,    // word access into a coil area that the operation reaches only by bit (5, F)
    BadBitIndex, // a bit index 16 to 254 in a word write: a register has bits 0 to 15
};

// Whether the read (direction 0) or write (1) of a chunk with this access letter ('X' bit
// access, any other letter word access), area letter and bit index (kNoBit, 0xFF, for none)
// sends anything at all, by the table: what the read and write operations do with it.
Refusal TransferRefusal(int32_t nDir, char cAccess, char cArea, uint8_t nBit);

// ---- The reach of a map's range (the map check calls this) -------------------------------------

// The Modbus addresses that the host numbers of a range reach, by the calculation mode and the
// container's access letter ('X' bit access counts bits: register x 16 + bit, in the areas of
// bits inside registers): the first (RangeLo's) and the last (RangeHi's, a double word's second
// register included), and whether the last lies beyond the area (65535; the bit address
// 0xFFFFF in registers), or the range holds no number (first above last). Beyond, the driver
// keeps the low 24 bits of the address and sends the low 16 bits of the register: nWireLast is
// where the last host number lands.
struct RangeReach {
    uint64_t nFirst;
    uint64_t nLast;
    uint32_t nLimit;
    bool bBeyond;
    bool bEmpty;
    uint32_t nWireLast;
};
RangeReach CheckRangeReach(const RegRange& r, char cAccess, uint32_t nMode);
