// Conversions between host value arrays and the Modbus wire forms.
#include <gtest/gtest.h>

#include <vector>

#include "modbus/packing.h"

using W = std::vector<uint16_t>;
using B = std::vector<uint8_t>;

TEST(Packing, RegisterWordsTravelBigEndian) {
    B bytes(4, 0xEE);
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
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buf);
    EXPECT_EQ((B{1, 2, 3, 4, 5, 6}), B(p, p + 6));
}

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

TEST(Packing, UnpackBitsFromWordsAcrossAWordBoundary) {
    const W packed = {0x8000, 0x0001};
    W out(3, 0xEEEE);
    BitsFromWords(packed.data(), out.data(), 3, 15);
    EXPECT_EQ((W{1, 1, 0}), out);
}

TEST(Packing, PackBitsIntoWordsFromStartPosition14) {
    // bits 14, 15 of word 0 and 0, 1 of word 1 change; all others keep their content
    W image = {0x5555, 0xAAAA};
    BitsToWords(W{1, 0, 1, 0}.data(), image.data(), 4, 14);
    EXPECT_EQ((W{0x5555 | 0x4000, (0xAAAA & ~0x0002) | 0x0001}), image);

    W zeros = {0xFFFF, 0xFFFF};
    BitsToWords(W{0, 0, 0, 0}.data(), zeros.data(), 4, 14);
    EXPECT_EQ((W{0x3FFF, 0xFFFC}), zeros);
}

TEST(Packing, RoundTripOfBits) {
    W values(40);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t((i * 7 + 3) % 5); // 0 to 4: any non-zero is a 1
    for (int32_t start : {0, 3, 7}) {
        B packed(8, 0);
        W back(values.size(), 0xEEEE);
        BitsToBytes(values.data(), packed.data(), int32_t(values.size()), start);
        BitsFromBytes(packed.data(), back.data(), int32_t(values.size()), start);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i] ? 1 : 0, back[i]) << "start " << start << " bit " << i;
    }
}
