// The expected-state model of the data path (the shadow), written from the rule that each host
// unit names one fixed device unit, for reads and writes alike, whatever start and count a
// transfer has:
// - area 'R', and area 'H' with access letter 'D' while the Delta flag is clear, and the
//   high-first register areas with access letter 'D': host word A is register A XOR 1;
// - area 'H' while the Delta flag is set, every access letter: host word A is half (A & 1) of
//   the 32-bit counter ((A - 0xFC00) >> 1) + 0xFC00, half 0 the low word;
// - every other area: register A; coil areas by bit, and as words of 16 coils;
// - a bit tag into areas '3', '4', 'R' addresses bit (A mod 16) of host word (A div 16); a word
//   tag with a bit index b counts n bits from bit b of its register R: bit (b + k) mod 16 of host
//   word R + (b + k) div 16.
// It also knows which operations each area letter takes, the tag translation of calculation
// modes 0 and 1, and keeps an image of the device as it should be. It shares nothing with the
// driver's own code but the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_records.h"

// ---- Area letters -------------------------------------------------------------------------

// The letters of input and holding registers whose double words stand high word first (a "res"
// with WordOrder="HighFirst"), as the loader gives them: '3' and '4' with the high bit set. A
// double-word tag's host word A is register A XOR 1 there; every other access as '3' and '4'.
constexpr char kHighFirstInput = '\xB3';
constexpr char kHighFirstHolding = '\xB4';

// ---- The device ---------------------------------------------------------------------------

constexpr uint32_t kTableUnits = 0x10000; // coils, inputs and registers of each table
constexpr uint32_t kCounterBase = 0xFC00; // first counter's address, on the wire and as host word
constexpr uint32_t kCounters = 0x400;     // counters 0xFC00 to 0xFFFF
constexpr uint32_t kCounterHostEnd = kCounterBase + 2 * kCounters; // past the last counter word

enum class DevTable : uint8_t { Coils, Inputs, Holding, InputRegs, Counters };

// The device unit that one host value names.
struct DevUnit {
    enum Kind : uint8_t {
        Word,     // a 16-bit word: a register, or a counter half (nIndex 2 x counter + half)
        CoilWord, // 16 coils or inputs from nIndex, coil nIndex in bit 0
        Bit,      // bit nBit of a 16-bit word
        Coil,     // one coil or discrete input
        None,     // beyond every table of the device: no unit
    };
    Kind kind;
    DevTable table;
    uint8_t nBit;
    uint32_t nIndex;
};

// The tables of a device, wherever they are held.
struct DeviceView {
    uint8_t* pCoils;
    uint8_t* pInputs;
    uint16_t* pHolding;
    uint16_t* pInputRegs;
    uint32_t* pCounters; // high word first on the wire

    uint16_t Word(DevTable t, uint32_t nIndex) const;
    void SetWord(DevTable t, uint32_t nIndex, uint16_t v);
    uint8_t& Coil(DevTable t, uint32_t nIndex) const;
    // What a read of the unit delivers, and what a write of v to it stores.
    uint16_t Value(const DevUnit& u) const;
    void Store(const DevUnit& u, uint16_t v);
};

// An image that owns its tables, all zero at the start.
struct DeviceImage {
    DeviceImage();
    std::vector<uint8_t> coils, inputs;
    std::vector<uint16_t> holding, inputRegs;
    std::vector<uint32_t> counters;
    DeviceView View();
    void CopyFrom(const DeviceView& v);
};

// Whether two views hold the same; the first difference in pWhere.
bool SameImage(const DeviceView& a, const DeviceView& b, std::string* pWhere);

// ---- Tags -----------------------------------------------------------------------------------

// What the host names: a tag through one range of the map, by its calculation mode.
struct HostTag {
    char cAccess;   // 'W', 'X', 'D', 'B'
    char cArea;     // the range's Modbus area letter
    uint8_t nBit;   // the tag's bit index, kNoBit for none
    uint32_t nMode; // AddrCalcuMode: 0 or 1
    uint32_t nBase; // the range's BaseAddr, RangeLo and dword
    uint32_t nLo;
    uint8_t nDword;
    uint32_t nAddr; // the tag's address number
};

// A tag's start in the Modbus area: a bit address for bit access, else a word address and,
// with a bit index, the bit in that word where the tag's bits begin.
struct TagStart {
    uint32_t nAddr;
    uint8_t nBit;
};
TagStart TranslateTag(const HostTag& tag);

// The address number that gives start nStart (word or bit address, at least nBase), the high
// byte of its word in mode 1 when bHighByte; the start it really gives is TranslateTag's.
uint32_t TagAddrFor(const HostTag& tag, uint32_t nStart, bool bHighByte);

// ---- Transfers ------------------------------------------------------------------------------

struct Transfer {
    char cAccess;
    char cArea;
    uint8_t nBit; // the tag's bit index
    bool bDelta;
    TagStart start;
    int32_t nCount;
    int32_t nDir; // kDirRead or kDirWrite
};

// Whether the area letter takes the operation at all.
bool Accepts(const Transfer& x);
// Whether a word-access write with a bit index counts bits inside registers.
bool IsBitIndexWrite(const Transfer& x);
// Whether the host words of the transfer travel in pairs (area 'R', area 'H' with 'D' or the
// Delta flag).
bool IsPairedForm(char cArea, char cAccess, bool bDelta);
// Whether word access to the area reads words of 16 coils or inputs.
bool IsCoilWordArea(char cArea);

// The device unit of each host value of an accepted transfer, in order; false when a value
// names no unit of the device (beyond its tables: kind None).
bool NamedUnits(const Transfer& x, std::vector<DevUnit>& units);

// A unit in words, "holding register 0x0123 bit 4", "counter 0x0003 high word".
std::string DescribeUnit(const DevUnit& u);
