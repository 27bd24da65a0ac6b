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
// The 16-bit field at p, high byte first.
inline uint16_t GetBe16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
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

// ---- The kernels behind the routines ---------------------------------------------------------

// The whole bytes of a conversion go through vector kernels where the processor has SSE2,
// decided once when the library loads, else through plain 32-bit ones. Both give the same
// results; the tests compare them.
enum class PackingKernels : uint8_t { Plain, Sse2 };
// The best kernels this processor runs.
PackingKernels BestPackingKernels();
// Makes the routines use the given kernels (at most the best ones) and returns the choice
// before. For the tests: the routines must not run on other threads meanwhile.
PackingKernels UsePackingKernels(PackingKernels k);

// nBytes whole bytes into 8 values each, least significant bit first.
void UnpackBytesPlain(const uint8_t* pSrc, uint16_t* pDst, int32_t nBytes);
// 8 values each into nBytes whole bytes; a non-zero value is a 1.
void PackBytesPlain(const uint16_t* pSrc, uint8_t* pDst, int32_t nBytes);
// The two bytes of each of nWords 16-bit units exchanged, from the first unit to the last (a
// destination overlapping the source at the same or a lower address is converted correctly) or
// from the last to the first (the same or a higher address).
void SwapPairsUpPlain(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords);
void SwapPairsDownPlain(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords);
#if defined(__i386__) || defined(__x86_64__)
// The same with SSE2: call only where BestPackingKernels() is Sse2.
void UnpackBytesSse2(const uint8_t* pSrc, uint16_t* pDst, int32_t nBytes);
void PackBytesSse2(const uint16_t* pSrc, uint8_t* pDst, int32_t nBytes);
void SwapPairsUpSse2(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords);
void SwapPairsDownSse2(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords);
#endif
