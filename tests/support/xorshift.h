// A small, fast, reproducible source of choices for the tests' walks and loads: xorshift32, the
// same sequence for the same seed (which must not be 0).
#pragma once

#include <cstdint>

struct XorShift32 {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // 0 to n - 1; 0 when n is 0.
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};
