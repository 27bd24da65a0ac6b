// What the driver's read and write operations accept, as mbhost sees it before it opens the
// link: which access letter, area letter (the RelReg letter of the tag's range) and bit index
// the driver refuses without sending anything, and which Modbus addresses a transfer reaches on
// the wire. Both come from the driver's own rules (its table of area letters and its pairing
// rule, which mbhost links); a unit test holds them against the driver's operations.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_records.h"
#include "modbus/areas.h"

// Whether the driver's read (kDirRead) or write (kDirWrite) of a chunk sends anything at all:
// the driver's own rule (TransferRefusal, modbus/areas.h).
Refusal CheckTransfer(int32_t nDir, char cAccess, char cMbArea, uint8_t nBit);

// The reason in words, e.g. "3X is read-only: input registers cannot be written". sArea is the
// tag's area name as the map has it, for the reasons that concern the map.
std::string RefusalText(Refusal r, int32_t nDir, char cAccess, char cMbArea, uint8_t nBit,
                        const std::string& sArea);

// An area letter that the read or write operations know (the driver's table of area letters).
bool IsKnownAreaLetter(char cMbArea);
// "coils", "input registers", ...; "unknown area" for any other letter.
const char* MbAreaName(char cMbArea);
// Areas whose words are registers, so that their bit addresses count register x 16 + bit.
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
