// The block merge test.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "driver/driver.h"
#include "tests/support/regmap_fixtures.h"

namespace {

struct MergeCase {
    uint32_t second;
    int32_t result;
    int32_t distance;
};

TEST(CanMerge, Table) {
    const TagAddr first = MakeTag('W', "D", 100, kNoBit, 1);
    const MergeCase cases[] = {
        {100, 1, -10}, {109, 1, -1}, {110, 1, 0},  {114, 1, 4},
        {115, 0, 0},   {99, 0, 0},   {105, 1, -5}, {200, 0, 0},
    };
    for (const MergeCase& c : cases) {
        const TagAddr second = MakeTag('W', "D", c.second, kNoBit, 1);
        int32_t nDistance = 12345;
        EXPECT_EQ(c.result, MB_CanMerge(&first, 10, &second, 5, &nDistance)) << c.second;
        EXPECT_EQ(c.result ? c.distance : 12345, nDistance)
            << c.second << ": written only when the result is 1";
    }
}

TEST(CanMerge, GapZero) {
    const TagAddr first = MakeTag('W', "D", 100);
    const TagAddr at110 = MakeTag('W', "D", 110);
    const TagAddr at109 = MakeTag('W', "D", 109);
    int32_t n = 0;
    EXPECT_EQ(0, MB_CanMerge(&first, 10, &at110, 0, &n));
    EXPECT_EQ(1, MB_CanMerge(&first, 10, &at109, 0, &n));
    EXPECT_EQ(-1, n);
    EXPECT_EQ(1, MB_CanMerge(&first, 10, &at110, 1, &n));
    EXPECT_EQ(0, n);
}

TEST(CanMerge, IdentityFields) {
    const TagAddr first = MakeTag('W', "D", 100, kNoBit, 1);
    // stations as the tags carry them: 0 and 1 differ even if the default station is 1
    const TagAddr st0 = MakeTag('W', "D", 101, kNoBit, 0);
    EXPECT_EQ(0, MB_CanMerge(&first, 10, &st0, 5, nullptr));
    const TagAddr letter = MakeTag('X', "D", 101, kNoBit, 1);
    EXPECT_EQ(0, MB_CanMerge(&first, 10, &letter, 5, nullptr));
    const TagAddr name = MakeTag('W', "DD", 101, kNoBit, 1);
    EXPECT_EQ(0, MB_CanMerge(&first, 10, &name, 5, nullptr));
    // bytes after the NUL count
    TagAddr tail = MakeTag('W', "D", 101, kNoBit, 1);
    tail.szArea[5] = 'x';
    EXPECT_EQ(0, MB_CanMerge(&first, 10, &tail, 5, nullptr));
    // nBit, szArea2 and nDevIndex do not
    TagAddr other = MakeTag('W', "D", 101, 7, 1, "SECOND");
    other.nDevIndex = 3;
    int32_t n = 0;
    EXPECT_EQ(1, MB_CanMerge(&first, 10, &other, 5, &n));
    EXPECT_EQ(-9, n);
    EXPECT_EQ(1, MB_CanMerge(&first, 10, &other, 5, nullptr)) << "no distance output";
}

TEST(CanMerge, NoTagsAndWrap) {
    const TagAddr t = MakeTag('W', "D", 100);
    int32_t n = 7;
    EXPECT_EQ(0, MB_CanMerge(nullptr, 10, &t, 5, &n));
    EXPECT_EQ(0, MB_CanMerge(&t, 10, nullptr, 5, &n));
    EXPECT_EQ(7, n);
    // end + gap wraps modulo 2 to the 32nd: a wrapped limit lets nothing after it in
    const TagAddr hi = MakeTag('W', "D", 0xFFFFFFF0u);
    const TagAddr hi2 = MakeTag('W', "D", 0xFFFFFFF8u);
    EXPECT_EQ(0, MB_CanMerge(&hi, 0x10, &hi2, 5, &n));
    EXPECT_EQ(1, MB_CanMerge(&hi, 0x08, &hi2, 5, &n));
    EXPECT_EQ(0, n);
}

TEST(CanMerge, DoesNotLookAtTheMap) {
    // two tags in different ranges of a map merge: the test sees only the tags
    MapDevice d;
    RegArea& a = d.AddArea('W', "D");
    MapDevice::SetRange(a, 0, '4', 0, 9, 0);
    MapDevice::SetRange(a, 1, '3', 10, 19, 500);
    const TagAddr t1 = MakeTag('W', "D", 8);
    const TagAddr t2 = MakeTag('W', "D", 11);
    int32_t n = 0;
    EXPECT_EQ(1, MB_CanMerge(&t1, 2, &t2, 5, &n));
    EXPECT_EQ(1, n);
}

TEST(CanMerge, Stdcall) {
    // the host calls it through pfnCanMerge with five argument words
    PFN_MB_CanMerge pfn = MB_CanMerge;
    const TagAddr t1 = MakeTag('W', "D", 100);
    const TagAddr t2 = MakeTag('W', "D", 104);
    int32_t n = 0;
    EXPECT_EQ(1, pfn(&t1, 10, &t2, 5, &n));
    EXPECT_EQ(-6, n);
}

} // namespace
