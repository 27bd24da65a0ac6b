#include "modbus/packing.h"

int32_t WordsToBytes(const uint16_t* pWords, uint8_t* pBytes, int32_t nCount) {
    for (int32_t i = nCount - 1; i >= 0; --i) {
        const uint16_t w = pWords[i]; // read the whole word before its bytes are overwritten
        pBytes[2 * i] = uint8_t(w >> 8);
        pBytes[2 * i + 1] = uint8_t(w);
    }
    return 1;
}

static inline uint16_t BigEndianAt(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

int32_t BytesToWords(uint16_t* pWords, const uint8_t* pBytes, int32_t nCount) {
    for (int32_t i = 0; i < nCount; ++i)
        pWords[i] = BigEndianAt(pBytes + 2 * i);
    return 1;
}

int32_t BytesToSwappedWords(uint16_t* pWords, const uint8_t* pBytes, int32_t nCount) {
    for (int32_t i = 0; i < nCount; i += 2) {
        if (i + 1 == nCount) {
            pWords[i] = 0; // unpaired last register: not delivered
            break;
        }
        pWords[i + 1] = BigEndianAt(pBytes + 2 * i);
        pWords[i] = BigEndianAt(pBytes + 2 * i + 2);
    }
    return 1;
}

// The four bit routines share one walk over the packed side: element index and bit position.
template <typename Packed, int kBits>
static inline void Unpack(const Packed* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart) {
    int32_t p = nStart;
    for (int32_t i = 0; i < nBits; ++i) {
        pDst[i] = (*pSrc >> p) & 1u;
        if (++p == kBits) {
            p = 0;
            ++pSrc;
        }
    }
}

template <typename Packed, int kBits>
static inline void Pack(const uint16_t* pSrc, Packed* pDst, int32_t nBits, int32_t nStart) {
    int32_t p = nStart;
    for (int32_t i = 0; i < nBits; ++i) {
        const Packed mask = Packed(1u << p);
        *pDst = pSrc[i] ? Packed(*pDst | mask) : Packed(*pDst & ~mask);
        if (++p == kBits) {
            p = 0;
            ++pDst;
        }
    }
}

int32_t BitsFromBytes(const uint8_t* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart) {
    Unpack<uint8_t, 8>(pSrc, pDst, nBits, nStart);
    return 1;
}

int32_t BitsToBytes(const uint16_t* pSrc, uint8_t* pDst, int32_t nBits, int32_t nStart) {
    Pack<uint8_t, 8>(pSrc, pDst, nBits, nStart);
    return 1;
}

int32_t BitsFromWords(const uint16_t* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart) {
    Unpack<uint16_t, 16>(pSrc, pDst, nBits, nStart);
    return 1;
}

int32_t BitsToWords(const uint16_t* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart) {
    Pack<uint16_t, 16>(pSrc, pDst, nBits, nStart);
    return 1;
}
