// Conversions between host value arrays and the Modbus wire forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "modbus/packing.h"

using W = std::vector<uint16_t>;
using B = std::vector<uint8_t>;

// Bytes and words are checked in both directions: each word crosses the wire high byte first, so
// 0x1234 becomes 0x12, 0x34. The destinations are prefilled with 0xEE, so a byte the routine
// leaves unwritten shows up in the comparison.
TEST(Packing, RegisterWordsTravelBigEndian) {
    B bytes(4, 0xEE);
    // The count is in words, so 2 fills all four bytes. The temporary vector lives until the end
    // of the full expression, which keeps its data pointer valid during the call.
    EXPECT_EQ(1, WordsToBytes(W{0x1234, 0xABCD}.data(), bytes.data(), 2));
    EXPECT_EQ((B{0x12, 0x34, 0xAB, 0xCD}), bytes);

    W words(2, 0xEEEE);
    EXPECT_EQ(1, BytesToWords(words.data(), B{0x12, 0x34, 0xAB, 0xCD}.data(), 2));
    EXPECT_EQ((W{0x1234, 0xABCD}), words);
}

TEST(Packing, WordsToBytesConvertsInPlace) {
    // The destination may be the source itself: the words are converted last to first.
    uint16_t buf[3] = {0x0102, 0x0304, 0x0506};
    WordsToBytes(buf, reinterpret_cast<uint8_t*>(buf), 3);
    // Reading the same storage through a byte pointer shows the wire order whatever the host's
    // byte order is: 0x0102 must now lie as 1, 2.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buf);
    EXPECT_EQ((B{1, 2, 3, 4, 5, 6}), B(p, p + 6));
}

// The second wire word of a pair is delivered first: words 1, 2 come out as 2, 1. With an odd
// count the last output word has no partner and is set to 0, while the words past the count keep
// 0xEEEE. Count 3 therefore gives 2, 1, 0, 0xEEEE.
TEST(Packing, SwappedWordsExchangeEachPair) {
    const B wire = {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04};
    struct Case {
        int32_t count;
        W expected;
    } cases[] = {
        {2, {2, 1, 0xEEEE, 0xEEEE}},
        {3, {2, 1, 0, 0xEEEE}}, // the unpaired last word is not delivered
        {4, {2, 1, 4, 3}},
        {1, {0, 0xEEEE, 0xEEEE, 0xEEEE}},
    };
    for (const Case& c : cases) {
        W out(4, 0xEEEE);
        EXPECT_EQ(1, BytesToSwappedWords(out.data(), wire.data(), c.count));
        EXPECT_EQ(c.expected, out) << "count " << c.count;
    }
}

// A zero or negative count is a successful no-op: each routine returns 1 and leaves its
// destination as it was. The buffers w and b serve all the calls in turn, so one check of each at
// the end covers them all.
TEST(Packing, NonPositiveCountsTouchNothing) {
    for (int32_t n : {0, -1, -1000}) {
        W w(4, 0xEEEE);
        B b(8, 0xEE);
        EXPECT_EQ(1, WordsToBytes(W{1, 2}.data(), b.data(), n));
        EXPECT_EQ(1, BytesToWords(w.data(), b.data(), n));
        EXPECT_EQ(1, BytesToSwappedWords(w.data(), b.data(), n));
        EXPECT_EQ(1, BitsFromBytes(b.data(), w.data(), n, 0));
        EXPECT_EQ(1, BitsToBytes(W{1, 1}.data(), b.data(), n, 0));
        EXPECT_EQ(1, BitsFromWords(W{1, 1}.data(), w.data(), n, 0));
        EXPECT_EQ(1, BitsToWords(W{1, 1}.data(), w.data(), n, 0));
        EXPECT_EQ(W(4, 0xEEEE), w);
        EXPECT_EQ(B(8, 0xEE), b);
    }
}

// Bits are numbered from the least significant bit of byte 0, and each one becomes a whole host
// word. So 0x05 unpacks to 1, 0, 1 followed by zeros.
TEST(Packing, UnpackBitsFromBytes) {
    struct Case {
        B packed;
        int32_t bits, start;
        W expected;
    } cases[] = {
        {{0x05}, 8, 0, {1, 0, 1, 0, 0, 0, 0, 0}},
        // bits 6 and 7 of byte 0, then bits 0 and 1 of byte 1
        {{0x80, 0x02}, 4, 6, {0, 1, 0, 1}},
        {{0xFF, 0x00, 0x01}, 17, 0, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        // One word more than the count is allocated and prefilled, so a write past the end shows
        // up as a changed last element.
        W out(size_t(c.bits) + 1, 0xEEEE);
        BitsFromBytes(c.packed.data(), out.data(), c.bits, c.start);
        W expected = c.expected;
        expected.push_back(0xEEEE); // nothing beyond the count
        EXPECT_EQ(expected, out);
    }
}

TEST(Packing, PackBitsIntoBytesKeepsOtherBits) {
    B packed = {0xF0, 0x0F};
    // any non-zero value sets the bit
    BitsToBytes(W{2, 0, 0xFFFF, 0}.data(), packed.data(), 4, 6);
    // byte 0: bit 6 set, bit 7 cleared; byte 1: bit 0 set, bit 1 cleared
    EXPECT_EQ((B{0x70, 0x0D}), packed);
}

// Start 15 takes the top bit of word 0, then bits 0 and 1 of word 1. 0x8000 and 0x0001 therefore
// give 1, 1, 0.
TEST(Packing, UnpackBitsFromWordsAcrossAWordBoundary) {
    const W packed = {0x8000, 0x0001};
    W out(3, 0xEEEE);
    BitsFromWords(packed.data(), out.data(), 3, 15);
    EXPECT_EQ((W{1, 1, 0}), out);
}

TEST(Packing, PackBitsIntoWordsFromStartPosition14) {
    // bits 14, 15 of word 0 and 0, 1 of word 1 change; all others keep their content
    W image = {0x5555, 0xAAAA};
    // Bit 14 of 0x5555 is already set and bit 15 already clear, so word 0 stays the same. In word
    // 1, bit 0 is set and bit 1 cleared, which turns 0xAAAA into 0xAAA9.
    BitsToWords(W{1, 0, 1, 0}.data(), image.data(), 4, 14);
    EXPECT_EQ((W{0x5555 | 0x4000, (0xAAAA & ~0x0002) | 0x0001}), image);

    W zeros = {0xFFFF, 0xFFFF};
    // Writing zeros must clear bits as well as leave neighbours alone: the top two bits of word 0
    // and the bottom two of word 1 go to 0, and the rest stay 1.
    BitsToWords(W{0, 0, 0, 0}.data(), zeros.data(), 4, 14);
    EXPECT_EQ((W{0x3FFF, 0xFFFC}), zeros);
}

TEST(Packing, RoundTripOfBits) {
    W values(40);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t((i * 7 + 3) % 5); // 0 to 4: any non-zero is a 1
    for (int32_t start : {0, 3, 7}) {
        // The highest start, 7, plus 40 values needs 47 bits, which fits in the 64 bits here.
        B packed(8, 0);
        W back(values.size(), 0xEEEE);
        BitsToBytes(values.data(), packed.data(), int32_t(values.size()), start);
        BitsFromBytes(packed.data(), back.data(), int32_t(values.size()), start);
        // Packing keeps only whether a value was zero, so the round trip returns 1 for 2, 3 or 4
        // and not the original value.
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i] ? 1 : 0, back[i]) << "start " << start << " bit " << i;
    }
}

// ---- The bulk routines against a plain bit-by-bit reference --------------------------------

namespace {

// The reference: the conversions one bit or one byte at a time, as they are defined.
void RefBitsFromBytes(const uint8_t* pSrc, uint16_t* pDst, int32_t n, int32_t start) {
    // The bit position p runs on from start across bytes: p / 8 picks the byte and p % 8 the bit,
    // lowest first. With start 6, value 2 comes from p = 8, which is bit 0 of byte 1.
    for (int32_t i = 0, p = start; i < n; ++i, ++p)
        pDst[i] = uint16_t((pSrc[p / 8] >> (p % 8)) & 1);
}
void RefBitsToBytes(const uint16_t* pSrc, uint8_t* pDst, int32_t n, int32_t start) {
    for (int32_t i = 0, p = start; i < n; ++i, ++p) {
        // The mask selects one bit, which is ORed in for a non-zero value and ANDed out for zero.
        // The other bits of the destination byte survive, and that is the behaviour the bulk
        // packers are compared against.
        const uint8_t m = uint8_t(1u << (p % 8));
        pDst[p / 8] = pSrc[i] ? uint8_t(pDst[p / 8] | m) : uint8_t(pDst[p / 8] & ~m);
    }
}
void RefBitsFromWords(const uint16_t* pSrc, uint16_t* pDst, int32_t n, int32_t start) {
    // Same walk as for bytes but with 16 bits per element, so start 15 moves to the next word
    // after a single bit.
    for (int32_t i = 0, p = start; i < n; ++i, ++p)
        pDst[i] = uint16_t((pSrc[p / 16] >> (p % 16)) & 1);
}
void RefBitsToWords(const uint16_t* pSrc, uint16_t* pDst, int32_t n, int32_t start) {
    for (int32_t i = 0, p = start; i < n; ++i, ++p) {
        const uint16_t m = uint16_t(1u << (p % 16));
        pDst[p / 16] = pSrc[i] ? uint16_t(pDst[p / 16] | m) : uint16_t(pDst[p / 16] & ~m);
    }
}

// A reproducible pseudo-random sequence.
struct Lcg {
    uint32_t s;
    uint32_t Next() {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same sequence on every
        // run and platform. The low bits of such a generator repeat quickly, with bit 0 simply
        // alternating, so they are shifted out and 24 bits are returned.
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

// Byte patterns: zeros, ones, alternating, single bits, random.
B Pattern(int kind, size_t n, Lcg& rng) {
    B b(n);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
            case 0:
                b[i] = 0x00;
                break;
            case 1:
                b[i] = 0xFF;
                break;
            case 2:
                b[i] = 0xA5;
                break;
            case 3:
                // The set bit moves up one place per byte: 0x01, 0x02, up to 0x80, then 0x01
                // again. A kernel that mixes up bytes or bit order gives a visibly different
                // result.
                b[i] = uint8_t(1u << (i % 8));
                break;
            default:
                b[i] = uint8_t(rng.Next());
                break;
        }
    }
    return b;
}

// Host values for packing: 0, 1 and other non-zero values (any of them is a 1).
W Values(int kind, size_t n, Lcg& rng) {
    W w(n);
    for (size_t i = 0; i < n; ++i) {
        // A number is drawn for each element even when the kind ignores it, so the generator
        // advances by n whatever the kind.
        const uint32_t r = rng.Next();
        switch (kind) {
            case 0:
                w[i] = 0;
                break;
            case 1:
                w[i] = 1;
                break;
            case 2:
                // Every third value is 0 and the others have a single bit set, such as 0x4000 at
                // index 1 and 0x8000 at index 16. This catches a kernel that looks only at the low
                // byte or treats the word as signed.
                w[i] = uint16_t(i % 3 == 0 ? 0 : 0x8000 >> (i % 16));
                break;
            default:
                // When r is not a multiple of 4, one of its two lowest bits is set. Those bits
                // survive the cut to 16 bits, so the stored value is certainly non-zero.
                w[i] = uint16_t(r % 4 == 0 ? 0 : r);
                break;
        }
    }
    return w;
}

// The counts sit on and beside multiples of 8 and powers of two, where a bulk loop hands over to
// its leftover handling, and include 0 and long runs.
const int32_t kCounts[] = {0,  1,  2,   7,   8,   9,   15,  16,  17,   23,   31,   32,   33,  63,
                           64, 65, 127, 128, 129, 255, 256, 257, 1000, 1968, 2000, 2033, 2040};

// The kernels this processor runs; each test runs the routines with every one of them.
std::vector<PackingKernels> KernelLevels() {
    // The plain kernels are always listed. The comparison relies on the enumerators being ordered
    // by level, so a processor whose best level is above Sse2 still gets the Sse2 run.
    std::vector<PackingKernels> v = {PackingKernels::Plain};
    if (BestPackingKernels() >= PackingKernels::Sse2)
        v.push_back(PackingKernels::Sse2);
    return v;
}

// Selects a kernel level for the life of the object and puts the earlier one back in the
// destructor. A failed ASSERT returns from the test early, and the destructor still runs then, so
// later tests do not inherit the level.
struct KernelsInUse {
    explicit KernelsInUse(PackingKernels k) : prev(UsePackingKernels(k)) {}
    ~KernelsInUse() { UsePackingKernels(prev); }
    PackingKernels prev;
};

// Offsets of the arrays within their buffers: aligned, and one byte off (the routines take any
// byte address, as a PDU's data does).
const size_t kByteOffsets[] = {0, 1, 3};

// Fills destinations before a call; an element that still holds this value was not written.
constexpr uint16_t kGuard = 0xEEEE;
constexpr uint8_t kGuardByte = 0xEE;

} // namespace

TEST(PackingBulk, UnpackingMatchesTheReference) {
    for (PackingKernels k : KernelLevels()) {
        KernelsInUse use(k);
        Lcg rng{1};
        for (int kind = 0; kind < 5; ++kind)
            for (int32_t n : kCounts)
                for (int32_t start = 0; start < 16; ++start)
                    for (size_t off : kByteOffsets) {
                        // The bit span is rounded up to whole bytes and two spare bytes are added.
                        // For start 7 and n 9 that is 23 / 8 = 2, plus 2, so 4 bytes.
                        const size_t nBytes = size_t(start + n + 7) / 8 + 2;
                        // The extra byte covers the copy into words below, which rounds an odd
                        // nBytes up to an even length: 3 bytes become 2 words, so 4 bytes are
                        // read.
                        B raw = Pattern(kind, nBytes + off + 1, rng);
                        // from bytes (start 0 to 7)
                        if (start < 8) {
                            // Two guard words follow the n results in both vectors. The reference
                            // leaves them alone, so comparing whole vectors also detects writes
                            // past the count.
                            W got(size_t(n) + 2, kGuard);
                            W want(size_t(n) + 2, kGuard);
                            BitsFromBytes(raw.data() + off, got.data(), n, start);
                            RefBitsFromBytes(raw.data() + off, want.data(), n, start);
                            ASSERT_EQ(want, got) << "bytes: kernels " << int(k) << " kind " << kind
                                                 << " n " << n << " start " << start;
                        }
                        // from words (start 0 to 15); the words are at an even address
                        W words((nBytes + 1) / 2);
                        std::memcpy(words.data(), raw.data(), words.size() * 2);
                        W got(size_t(n) + 2, kGuard);
                        W want(size_t(n) + 2, kGuard);
                        BitsFromWords(words.data(), got.data(), n, start);
                        RefBitsFromWords(words.data(), want.data(), n, start);
                        ASSERT_EQ(want, got) << "words: kernels " << int(k) << " kind " << kind
                                             << " n " << n << " start " << start;
                    }
    }
}

// Unpacked values must be exactly 1, not merely non-zero as a bit mask would be. All source bits
// are set, so any other value is an error of the kernel.
TEST(PackingBulk, UnpackedValuesAreExactlyZeroOrOne) {
    for (PackingKernels k : KernelLevels()) {
        KernelsInUse use(k);
        const B ones(260, 0xFF);
        W out(2040, kGuard);
        BitsFromBytes(ones.data(), out.data(), 2040, 0);
        for (uint16_t v : out)
            ASSERT_EQ(1, v);
        const W all(130, 0xFFFF);
        // Start 7 plus 2033 bits ends at bit 2040, within the 2080 bits of the 130 words, and
        // makes the run begin in the middle of a byte.
        BitsFromWords(all.data(), out.data(), 2033, 7);
        for (size_t i = 0; i < 2033; ++i)
            ASSERT_EQ(1, out[i]);
    }
}

TEST(PackingBulk, PackingMatchesTheReferenceAndKeepsOtherBits) {
    for (PackingKernels k : KernelLevels()) {
        KernelsInUse use(k);
        Lcg rng{2};
        for (int kind = 0; kind < 4; ++kind)
            for (int imageKind : {0, 1, 4}) // the destination's earlier content
                for (int32_t n : kCounts)
                    for (int32_t start = 0; start < 16; ++start)
                        for (size_t off : kByteOffsets) {
                            // Here the offset counts values, not bytes, so it moves the source by
                            // 2 or 6 bytes and changes its alignment while the words stay at even
                            // addresses.
                            const W values = Values(kind, size_t(n) + off, rng);
                            const size_t nBytes = size_t(start + n + 7) / 8 + 2;
                            const B image = Pattern(imageKind, nBytes, rng);
                            if (start < 8) {
                                // Both copies start from the same earlier content and are compared
                                // whole, so a disturbed bit before start, after the last value or
                                // in the spare bytes fails the test.
                                B got = image;
                                B want = image;
                                BitsToBytes(values.data() + off, got.data(), n, start);
                                RefBitsToBytes(values.data() + off, want.data(), n, start);
                                ASSERT_EQ(want, got) << "bytes: kernels " << int(k) << " kind "
                                                     << kind << " n " << n << " start " << start;
                            }
                            W got((nBytes + 1) / 2);
                            // The length is rounded down to an even number so the copy stays
                            // inside image. With nBytes 3 there are two words, and the second
                            // keeps its initial 0 in both vectors.
                            std::memcpy(got.data(), image.data(), nBytes / 2 * 2);
                            W want = got;
                            BitsToWords(values.data() + off, got.data(), n, start);
                            RefBitsToWords(values.data() + off, want.data(), n, start);
                            ASSERT_EQ(want, got) << "words: kernels " << int(k) << " kind " << kind
                                                 << " n " << n << " start " << start;
                        }
    }
}

TEST(PackingBulk, ByteSwapsMatchTheReference) {
    for (PackingKernels k : KernelLevels()) {
        KernelsInUse use(k);
        Lcg rng{3};
        for (int32_t n : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 100, 123, 125, 127})
            for (size_t off : kByteOffsets) {
                // Random bytes make a missing swap or a shifted word visible; the size leaves room
                // for the offset and four bytes beyond the 2 * n that are read.
                const B src = Pattern(4, 2 * size_t(n) + off + 4, rng);
                // bytes to words
                W words(size_t(n) + 1, kGuard);
                BytesToWords(words.data(), src.data() + off, n);
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_EQ(uint16_t(src[off + 2 * i] << 8 | src[off + 2 * i + 1]), words[i])
                        << "kernels " << int(k) << " n " << n << " word " << i;
                ASSERT_EQ(kGuard, words[size_t(n)]);
                // and back, into bytes at an odd or even address
                B back(2 * size_t(n) + off + 2, kGuardByte);
                // Converting the words back must reproduce the source bytes. The guards on both
                // sides of the written range, off bytes before it and one checked after it, detect
                // a store that spills over.
                WordsToBytes(words.data(), back.data() + off, n);
                ASSERT_TRUE(std::equal(src.begin() + long(off), src.begin() + long(off) + 2 * n,
                                       back.begin() + long(off)))
                    << "kernels " << int(k) << " n " << n;
                for (size_t i = 0; i < off; ++i)
                    ASSERT_EQ(kGuardByte, back[i]);
                ASSERT_EQ(kGuardByte, back[off + 2 * size_t(n)]);
            }
    }
}

TEST(PackingBulk, WordsToBytesOverlappingAtTheSameOrAHigherAddress) {
    // The destination starts d bytes above the source within one buffer: the words are read
    // before the bytes that overwrite them are written.
    for (PackingKernels k : KernelLevels()) {
        KernelsInUse use(k);
        for (int32_t n : {1, 2, 7, 8, 9, 16, 17, 40, 123})
            for (size_t d = 0; d <= 20; ++d) {
                // The 12 spare words are 24 bytes, enough for the largest shift of 20 bytes.
                std::vector<uint16_t> buf(size_t(n) + 12, kGuard);
                // The high byte is i + 1 and the low byte 0xFF - i, giving 0x01FF, 0x02FE and so
                // on. Up to n = 123 no two bytes are equal, so any byte that was overwritten
                // before being read is noticed.
                for (int32_t i = 0; i < n; ++i)
                    buf[size_t(i)] = uint16_t(0x0100 * (i + 1) + (0xFF - i));
                // The expected words are saved first, because the conversion overwrites its own
                // source.
                const W words(buf.begin(), buf.begin() + n);
                uint8_t* p = reinterpret_cast<uint8_t*>(buf.data());
                WordsToBytes(buf.data(), p + d, n);
                for (int32_t i = 0; i < n; ++i) {
                    ASSERT_EQ(uint8_t(words[size_t(i)] >> 8), p[d + 2 * size_t(i)])
                        << "kernels " << int(k) << " n " << n << " shift " << d;
                    ASSERT_EQ(uint8_t(words[size_t(i)]), p[d + 2 * size_t(i) + 1]);
                }
            }
    }
}

TEST(PackingBulk, BytesToWordsInPlace) {
    for (PackingKernels k : KernelLevels()) {
        KernelsInUse use(k);
        for (int32_t n : {1, 2, 7, 8, 9, 16, 17, 125}) {
            W buf(size_t(n) + 1, kGuard);
            uint8_t* p = reinterpret_cast<uint8_t*>(buf.data());
            // As 37 is odd, i * 37 + 1 repeats modulo 256 only after 256 steps. The longest case
            // has 250 bytes, so all of them differ.
            for (int32_t i = 0; i < 2 * n; ++i)
                p[i] = uint8_t(i * 37 + 1);
            const B wire(p, p + 2 * n);
            // Source and destination are the same address here, so each word must be read in full
            // before its swapped form is stored.
            BytesToWords(buf.data(), p, n);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(uint16_t(wire[2 * size_t(i)] << 8 | wire[2 * size_t(i) + 1]),
                          buf[size_t(i)])
                    << "kernels " << int(k) << " n " << n;
            ASSERT_EQ(kGuard, buf[size_t(n)]);
        }
    }
}

TEST(PackingBulk, KernelsOfEveryLevelAgree) {
    // The kernels on whole bytes, side by side, on the same inputs.
    Lcg rng{4};
    // These kernels take whole bytes, so nBytes stands for 8 * nBytes host values. The sizes
    // include none at all, lone bytes, and both sides of 16.
    for (int32_t nBytes : {0, 1, 2, 3, 15, 16, 17, 255}) {
        const B bytes = Pattern(4, size_t(nBytes) + 1, rng);
        const W values = Values(3, 8 * size_t(nBytes) + 1, rng);
        W unpacked(8 * size_t(nBytes) + 1, kGuard);
        // The source starts one element into its vector, which shifts its alignment; the
        // destination has one guard element at its end. The kernels are called directly, so the
        // selected level plays no part.
        UnpackBytesPlain(bytes.data() + 1, unpacked.data(), nBytes);
        B packed(size_t(nBytes) + 1, kGuardByte);
        PackBytesPlain(values.data() + 1, packed.data(), nBytes);
        W unpackedRef(8 * size_t(nBytes) + 1, kGuard);
        RefBitsFromBytes(bytes.data() + 1, unpackedRef.data(), 8 * nBytes, 0);
        EXPECT_EQ(unpackedRef, unpacked);
        B packedRef(size_t(nBytes) + 1, kGuardByte);
        RefBitsToBytes(values.data() + 1, packedRef.data(), 8 * nBytes, 0);
        EXPECT_EQ(packedRef, packed);
#if defined(__i386__) || defined(__x86_64__)
        // The preprocessor test only ensures that the Sse2 functions can be named on this
        // architecture. Whether the processor can run them is decided here at run time.
        if (BestPackingKernels() >= PackingKernels::Sse2) {
            W u(8 * size_t(nBytes) + 1, kGuard);
            UnpackBytesSse2(bytes.data() + 1, u.data(), nBytes);
            EXPECT_EQ(unpackedRef, u) << nBytes;
            B pk(size_t(nBytes) + 1, kGuardByte);
            PackBytesSse2(values.data() + 1, pk.data(), nBytes);
            EXPECT_EQ(packedRef, pk) << nBytes;
        }
#endif
    }
}
