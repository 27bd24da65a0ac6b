// The conversions work in bulk: the whole bytes (or words) between the partial ones at the ends
// go through a kernel, SSE2 where the processor has it and plain
// 32-bit code otherwise; the partial bytes at the ends, and short conversions, are converted in
// a register, so that no bit or byte outside the count is read or written.
//
// The host is little-endian (x86): a 16-bit word in memory is its low byte, then its high byte.
// Bits packed into words are therefore the same bit string as bits packed into the bytes of
// those words, and the word routines are the byte routines on the words' bytes.
#include "modbus/packing.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>
#define MB_PACKING_SSE2 1
#define MB_SSE2 __attribute__((target("sse2")))
#else
#define MB_PACKING_SSE2 0
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bulk conversions assume x86 order");

namespace {

// ---- Tables and small helpers --------------------------------------------------------------

// The eight bits of every byte value as eight values of 0 or 1, least significant bit first:
// one 16-byte entry, moved by one vector load and store (or four 32-bit ones).
struct ByteBitsTable {
    alignas(16) uint16_t v[256][8];
};
constexpr ByteBitsTable MakeByteBits() {
    ByteBitsTable t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k)
            t.v[b][k] = uint16_t((b >> k) & 1);
    return t;
}
constexpr ByteBitsTable kByteBits = MakeByteBits();

inline uint32_t Load32(const void* p) {
    uint32_t x;
    std::memcpy(&x, p, sizeof(x));
    return x;
}
inline void Store32(void* p, uint32_t x) {
    std::memcpy(p, &x, sizeof(x));
}
// The two 16-bit halves of x with their bytes exchanged: bytes a b c d become b a d c.
inline uint32_t SwapHalves(uint32_t x) {
    x = __builtin_bswap32(x);
    return x << 16 | x >> 16;
}

// Fewer bits than kBulkBits from bit nStart of the packed elements (bytes: nStart 0 to 7;
// words: 0 to 15): the elements they touch, at most three bytes or two words, in one register.
constexpr int32_t kBulkBits = 16;
template <typename Packed>
inline void UnpackFew(const Packed* pSrc, uint16_t* pDst, int32_t nBits, uint32_t nStart) {
    constexpr uint32_t kBits = 8 * sizeof(Packed);
    const uint32_t nEnd = nStart + uint32_t(nBits);
    uint32_t x = pSrc[0];
    if (nEnd > kBits)
        x |= uint32_t(pSrc[1]) << kBits;
    if constexpr (kBits == 8) {
        if (nEnd > 16)
            x |= uint32_t(pSrc[2]) << 16; // words end by bit 30, in the second word
    }
    x >>= nStart;
    for (int32_t i = 0; i < nBits; ++i)
        pDst[i] = uint16_t((x >> i) & 1u);
}
// The values into those bits; the other bits of the elements keep their content.
template <typename Packed>
inline void PackFew(const uint16_t* pSrc, Packed* pDst, int32_t nBits, uint32_t nStart) {
    constexpr uint32_t kBits = 8 * sizeof(Packed);
    const uint32_t nEnd = nStart + uint32_t(nBits);
    uint32_t nSet = 0;
    for (int32_t i = 0; i < nBits; ++i)
        nSet |= uint32_t(pSrc[i] != 0) << i;
    nSet <<= nStart;
    const uint32_t nMask = ((1u << nBits) - 1u) << nStart;
    pDst[0] = Packed((pDst[0] & ~nMask) | nSet);
    if (nEnd > kBits)
        pDst[1] = Packed((pDst[1] & ~(nMask >> kBits)) | (nSet >> kBits));
    if constexpr (kBits == 8) {
        if (nEnd > 16)
            pDst[2] = Packed((pDst[2] & ~(nMask >> 16)) | (nSet >> 16));
    }
}

} // namespace

// ---- Kernels: whole bytes and words ----------------------------------------------------------

namespace {

inline void UnpackWholeBytes(const uint8_t* pSrc, uint16_t* pDst, int32_t nBytes) {
    for (int32_t i = 0; i < nBytes; ++i)
        std::memcpy(pDst + 8 * i, kByteBits.v[pSrc[i]], sizeof(kByteBits.v[0]));
}

inline void PackWholeBytes(const uint16_t* pSrc, uint8_t* pDst, int32_t nBytes) {
    for (int32_t i = 0; i < nBytes; ++i, pSrc += 8) {
        uint32_t b = 0;
        for (int32_t k = 0; k < 8; ++k)
            b |= uint32_t(pSrc[k] != 0) << k;
        pDst[i] = uint8_t(b);
    }
}

inline void SwapUp(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords) {
    int32_t i = 0;
    for (; i + 2 <= nWords; i += 2)
        Store32(pDst + 2 * i, SwapHalves(Load32(pSrc + 2 * i)));
    if (i < nWords) {
        const uint8_t hi = pSrc[2 * i];
        pDst[2 * i] = pSrc[2 * i + 1];
        pDst[2 * i + 1] = hi;
    }
}

inline void SwapDown(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords) {
    int32_t i = nWords;
    if (i & 1) {
        --i;
        const uint8_t hi = pSrc[2 * i];
        pDst[2 * i] = pSrc[2 * i + 1];
        pDst[2 * i + 1] = hi;
    }
    for (i -= 2; i >= 0; i -= 2)
        Store32(pDst + 2 * i, SwapHalves(Load32(pSrc + 2 * i)));
}

} // namespace

void UnpackBytesPlain(const uint8_t* pSrc, uint16_t* pDst, int32_t nBytes) {
    UnpackWholeBytes(pSrc, pDst, nBytes);
}
void PackBytesPlain(const uint16_t* pSrc, uint8_t* pDst, int32_t nBytes) {
    PackWholeBytes(pSrc, pDst, nBytes);
}
void SwapPairsUpPlain(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords) {
    SwapUp(pDst, pSrc, nWords);
}
void SwapPairsDownPlain(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords) {
    SwapDown(pDst, pSrc, nWords);
}

#if MB_PACKING_SSE2

namespace {

MB_SSE2 inline __m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
MB_SSE2 inline void Store128(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
MB_SSE2 inline __m128i SwapLanesSse2(__m128i v) {
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

} // namespace

MB_SSE2 void UnpackBytesSse2(const uint8_t* pSrc, uint16_t* pDst, int32_t nBytes) {
    for (int32_t i = 0; i < nBytes; ++i)
        Store128(pDst + 8 * i,
                 _mm_load_si128(reinterpret_cast<const __m128i*>(kByteBits.v[pSrc[i]])));
}

MB_SSE2 void PackBytesSse2(const uint16_t* pSrc, uint8_t* pDst, int32_t nBytes) {
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 2 <= nBytes; i += 2, pSrc += 16) {
        const __m128i a = _mm_cmpeq_epi16(Load128(pSrc), zero);
        const __m128i b = _mm_cmpeq_epi16(Load128(pSrc + 8), zero);
        // one byte per value, 0xFF for a zero one; the mask has bit k set for a zero value k
        const uint32_t m = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, b))) ^ 0xFFFFu;
        pDst[i] = uint8_t(m);
        pDst[i + 1] = uint8_t(m >> 8);
    }
    if (i < nBytes) {
        const __m128i a = _mm_cmpeq_epi16(Load128(pSrc), zero);
        pDst[i] = uint8_t(~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, a))));
    }
}

// The vector byte swaps load one overlapping vector before anything is stored (the last one
// going up, the first one going down): it converts the words that do not fill a vector of their
// own, and a destination that overlaps the source still only meets source bytes that are not yet
// overwritten.

MB_SSE2 void SwapPairsUpSse2(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords) {
    if (nWords < 8)
        return SwapUp(pDst, pSrc, nWords);
    const int32_t nLast = 2 * (nWords - 8);
    const __m128i last = SwapLanesSse2(Load128(pSrc + nLast));
    int32_t i = 0;
    for (; i + 16 < nLast; i += 32) {
        const __m128i a = Load128(pSrc + i);
        const __m128i b = Load128(pSrc + i + 16);
        Store128(pDst + i, SwapLanesSse2(a));
        Store128(pDst + i + 16, SwapLanesSse2(b));
    }
    if (i < nLast)
        Store128(pDst + i, SwapLanesSse2(Load128(pSrc + i)));
    Store128(pDst + nLast, last);
}

MB_SSE2 void SwapPairsDownSse2(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords) {
    if (nWords < 8)
        return SwapDown(pDst, pSrc, nWords);
    const __m128i first = SwapLanesSse2(Load128(pSrc));
    int32_t i = 2 * (nWords - 8);
    for (; i > 16; i -= 32) {
        const __m128i a = Load128(pSrc + i);
        const __m128i b = Load128(pSrc + i - 16);
        Store128(pDst + i, SwapLanesSse2(a));
        Store128(pDst + i - 16, SwapLanesSse2(b));
    }
    if (i > 0)
        Store128(pDst + i, SwapLanesSse2(Load128(pSrc + i)));
    Store128(pDst, first);
}

#endif // MB_PACKING_SSE2

// ---- Which kernels --------------------------------------------------------------------------

namespace {

PackingKernels DetectKernels() {
#if MB_PACKING_SSE2
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2))
        return PackingKernels::Sse2;
#endif
    return PackingKernels::Plain;
}

// The bulk steps of one level of kernels.
struct KernelTable {
    void (*pfnUnpack)(const uint8_t* pSrc, uint16_t* pDst, int32_t nBytes);
    void (*pfnPack)(const uint16_t* pSrc, uint8_t* pDst, int32_t nBytes);
    void (*pfnSwapUp)(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords);
    void (*pfnSwapDown)(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords);
};
constexpr KernelTable kPlainKernels = {UnpackBytesPlain, PackBytesPlain, SwapPairsUpPlain,
                                       SwapPairsDownPlain};
#if MB_PACKING_SSE2
constexpr KernelTable kSse2Kernels = {UnpackBytesSse2, PackBytesSse2, SwapPairsUpSse2,
                                      SwapPairsDownSse2};
#endif

const KernelTable* TableOf(PackingKernels k) {
#if MB_PACKING_SSE2
    if (k == PackingKernels::Sse2)
        return &kSse2Kernels;
#endif
    (void)k;
    return &kPlainKernels;
}

// The plain kernels serve until the library's initialisation has chosen the best ones, so that
// a conversion made before it is still right.
PackingKernels g_kernels = PackingKernels::Plain;
const KernelTable* g_pKernels = &kPlainKernels;
const PackingKernels g_bestKernels = DetectKernels();

// Below a vector's worth the words are swapped one by one, and fewer bits than two bytes' worth
// are converted in a register (UnpackFew, PackFew): both cost less than the call of a kernel.
// The bulk paths are functions of their own, so that the short ones need no setup.
constexpr int32_t kVectorWords = 8;

// nBits (at least kBulkBits) from bit nStart (0 to 7) of pSrc: a partial first byte, whole
// bytes, a partial last byte.
__attribute__((noinline)) void UnpackBulk(const uint8_t* pSrc, uint16_t* pDst, int32_t nBits,
                                          int32_t nStart) {
    if (nStart != 0) {
        const int32_t n = 8 - nStart;
        UnpackFew(pSrc++, pDst, n, uint32_t(nStart));
        pDst += n;
        nBits -= n;
    }
    const int32_t nBytes = nBits / 8;
    g_pKernels->pfnUnpack(pSrc, pDst, nBytes);
    if (nBits % 8 != 0)
        UnpackFew(pSrc + nBytes, pDst + 8 * nBytes, nBits % 8, 0u);
}

__attribute__((noinline)) void PackBulk(const uint16_t* pSrc, uint8_t* pDst, int32_t nBits,
                                        int32_t nStart) {
    if (nStart != 0) {
        const int32_t n = 8 - nStart;
        PackFew(pSrc, pDst++, n, uint32_t(nStart));
        pSrc += n;
        nBits -= n;
    }
    const int32_t nBytes = nBits / 8;
    g_pKernels->pfnPack(pSrc, pDst, nBytes);
    if (nBits % 8 != 0)
        PackFew(pSrc + 8 * nBytes, pDst + nBytes, nBits % 8, 0u);
}

__attribute__((noinline)) void SwapUpBulk(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords) {
    g_pKernels->pfnSwapUp(pDst, pSrc, nWords);
}
__attribute__((noinline)) void SwapDownBulk(uint8_t* pDst, const uint8_t* pSrc, int32_t nWords) {
    g_pKernels->pfnSwapDown(pDst, pSrc, nWords);
}

// The bytes of 16-bit words, read and written as bytes (which may alias any object).
inline const uint8_t* BytesOf(const uint16_t* p) {
    return reinterpret_cast<const uint8_t*>(p);
}
inline uint8_t* BytesOf(uint16_t* p) {
    return reinterpret_cast<uint8_t*>(p);
}

} // namespace

PackingKernels BestPackingKernels() {
    return g_bestKernels;
}

PackingKernels UsePackingKernels(PackingKernels k) {
    const PackingKernels prev = g_kernels;
    g_kernels = k <= g_bestKernels ? k : g_bestKernels;
    g_pKernels = TableOf(g_kernels);
    return prev;
}

namespace {
// Chooses the best kernels when the library is initialised (after g_bestKernels above).
struct ChooseKernels {
    ChooseKernels() { UsePackingKernels(g_bestKernels); }
} g_chooseKernels;
} // namespace

// ---- The routines ----------------------------------------------------------------------------

// A few words one at a time, as the short transfers have them.
int32_t WordsToBytes(const uint16_t* pWords, uint8_t* pBytes, int32_t nCount) {
    if (nCount >= kVectorWords) {
        SwapDownBulk(pBytes, BytesOf(pWords), nCount);
        return 1;
    }
    for (int32_t i = nCount - 1; i >= 0; --i) {
        const uint16_t w = pWords[i]; // read the whole word before its bytes are overwritten
        pBytes[2 * i] = uint8_t(w >> 8);
        pBytes[2 * i + 1] = uint8_t(w);
    }
    return 1;
}

int32_t BytesToWords(uint16_t* pWords, const uint8_t* pBytes, int32_t nCount) {
    if (nCount >= kVectorWords) {
        SwapUpBulk(BytesOf(pWords), pBytes, nCount);
        return 1;
    }
    for (int32_t i = 0; i < nCount; ++i)
        pWords[i] = GetBe16(pBytes + 2 * i);
    return 1;
}

int32_t BytesToSwappedWords(uint16_t* pWords, const uint8_t* pBytes, int32_t nCount) {
    for (int32_t i = 0; i < nCount; i += 2) {
        if (i + 1 == nCount) {
            pWords[i] = 0; // unpaired last register: not delivered
            break;
        }
        pWords[i + 1] = GetBe16(pBytes + 2 * i);
        pWords[i] = GetBe16(pBytes + 2 * i + 2);
    }
    return 1;
}

int32_t BitsFromBytes(const uint8_t* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart) {
    if (nBits >= kBulkBits)
        UnpackBulk(pSrc, pDst, nBits, nStart);
    else if (nBits > 0)
        UnpackFew(pSrc, pDst, nBits, uint32_t(nStart));
    return 1;
}

int32_t BitsToBytes(const uint16_t* pSrc, uint8_t* pDst, int32_t nBits, int32_t nStart) {
    if (nBits >= kBulkBits)
        PackBulk(pSrc, pDst, nBits, nStart);
    else if (nBits > 0)
        PackFew(pSrc, pDst, nBits, uint32_t(nStart));
    return 1;
}

int32_t BitsFromWords(const uint16_t* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart) {
    const uint32_t p = uint32_t(nStart);
    if (nBits >= kBulkBits)
        UnpackBulk(BytesOf(pSrc) + p / 8, pDst, nBits, int32_t(p % 8));
    else if (nBits > 0)
        UnpackFew(pSrc, pDst, nBits, p);
    return 1;
}

int32_t BitsToWords(const uint16_t* pSrc, uint16_t* pDst, int32_t nBits, int32_t nStart) {
    const uint32_t p = uint32_t(nStart);
    if (nBits >= kBulkBits)
        PackBulk(pSrc, BytesOf(pDst) + p / 8, nBits, int32_t(p % 8));
    else if (nBits > 0)
        PackFew(pSrc, pDst, nBits, p);
    return 1;
}
