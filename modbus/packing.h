// Conversions between the host's 16-bit value arrays and the Modbus wire forms.
//
// Registers travel as big-endian byte pairs; coils as bits packed least significant first.
// Host bit arrays hold one value per bit: unpacking stores exactly 0 or 1, packing takes any
// non-zero value as 1. A count of 0 or less converts nothing. Every routine returns 1.
#pragma once

#include <cstdint>

// A 16-bit field of a PDU (address, quantity, value): high byte first. Only the low 16 bits of v
// go on the wire.
inline void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Register words to big-endian bytes, last word first, so that a destination overlapping the
// source at the same or a higher address still converts correctly.
int32_t WordsToBytes(const uint16_t* pWords, uint8_t* pBytes, int32_t nCount);
// Big-endian bytes to register words.
int32_t BytesToWords(uint16_t* pWords, const uint8_t* pBytes, int32_t nCount);
// Like BytesToWords with the two words of each register pair exchanged; with an odd count the
// unpaired last word is 0.
int32_t BytesToSwappedWords(uint16_t* pWords, const uint8_t* pBytes, int32_t nCount);

// Packed bits (from bit nStart, 0 to 7, of the first byte) to one value per bit.
int32_t BitsFromBytes(const uint8_t* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart);
// One value per bit to packed bits from bit nStart (0 to 7); other bits keep their content.
int32_t BitsToBytes(const uint16_t* pSrc, uint8_t* pDst, int32_t nBits, int32_t nStart);
// Bits of 16-bit words (from bit nStart, 0 to 15, of the first word) to one value per bit.
int32_t BitsFromWords(const uint16_t* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart);
// One value per bit into bits of 16-bit words from bit nStart (0 to 15); other bits keep
// their content.
int32_t BitsToWords(const uint16_t* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart);
