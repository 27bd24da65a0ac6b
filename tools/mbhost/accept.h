// What the driver's read and write operations accept, as mbhost sees it before it opens the
// link: the one place in mbhost that knows which access letter, area letter (the RelReg letter
// of the tag's range) and bit index the driver refuses without sending anything, and which
// Modbus addresses a transfer reaches on the wire. A unit test holds this table against the
// driver's own operations.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_records.h"

// Why the driver refuses a transfer before anything is sent.
enum class Refusal {
    None,        // accepted
    NoArea,      // the area letter is 0: the range has no RelReg
    UnknownArea, // a letter that no operation knows
    ReadOnly,    // a write into discrete inputs (1) or input registers (3)
    NoBitAccess, // bit access (X) into an area that the operation reaches only by word
    BitsOnly,    // word access into a coil area that the operation reaches only by bit (5, F)
    BadBitIndex, // a bit index 16 to 254 in a word write: a register has bits 0 to 15
};

// Whether the driver's read (kDirRead) or write (kDirWrite) of a chunk with this access letter
// (byte 1 of the MbAddr: 'X' bit access, any other letter word access), area letter (byte 4)
// and bit index (byte 3, kNoBit for none) sends anything at all.
Refusal CheckTransfer(int32_t nDir, char cAccess, char cMbArea, uint8_t nBit);

// The reason in words, e.g. "3X is read-only: input registers cannot be written". sArea is the
// tag's area name as the map has it, for the reasons that concern the map.
std::string RefusalText(Refusal r, int32_t nDir, char cAccess, char cMbArea, uint8_t nBit,
                        const std::string& sArea);

// An area letter that the read or write operations know: 0, 1, 3, 4, 5, 6, F, G, H, R.
bool IsKnownAreaLetter(char cMbArea);
// The letters as a list for messages: "0, 1, 3, 4, 5, 6, F, G, H, R".
const char* KnownAreaLetters();
// "coils", "input registers", ...; "unknown area" for any other letter.
const char* MbAreaName(char cMbArea);
// Areas whose bit addresses count register x 16 + bit: 3, 4, R (and the word areas 6, G, H).
bool IsRegisterArea(char cMbArea);

// A word write with a bit index into coil area 0 writes all 16 coils of the word from the one
// value (the bit index plays no part there): mbhost refuses it, as it would change coils that
// the tag does not name. Returns the reason, or "" when there is none.
std::string WriteHazard(const MbAddr& a);

// Whether the host words of this address stand in register pairs with their two words
// exchanged (area 'R'; area 'H' with the access letter 'D' when the PLC type is not the Delta
// AS300 one): host word A is register A XOR 1, for reads and writes alike.
bool IsExchangedPair(const MbAddr& a, bool bDelta);

// The Modbus addresses a transfer of nUnits units (bits for 'X', and for a word write with a
// bit index; words otherwise) from the address reaches on the wire: coils or discrete inputs
// for coil areas, registers for register areas, whole pairs in the paired forms (the counters
// of area 'H' for the Delta AS300 type). bDelta: the device's PLC type is the Delta AS300 type. The
// numbers are those before the driver keeps the low 16 bits, so a last address above 65535 means
// the transfer would wrap to address 0.
struct WireSpan {
    uint32_t nFirst = 0;
    uint64_t nLast = 0;
    bool bCoils = false; // coil or input numbers rather than registers
};
WireSpan TransferSpan(const MbAddr& a, int32_t nDir, int32_t nUnits, bool bDelta);

// The largest Modbus address on the wire.
constexpr uint32_t kMaxWireAddress = 0xFFFF;
