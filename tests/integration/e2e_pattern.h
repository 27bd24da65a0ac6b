// The register image that the end-to-end server preloads, shared by the server program and the
// host program that checks what it reads.
#pragma once

#include <cstdint>

inline uint8_t PatternCoil(uint32_t i) {
    return i % 3 == 0 ? 1 : 0;
}
inline uint8_t PatternDiscrete(uint32_t i) {
    return i % 5 == 0 ? 1 : 0;
}
inline uint16_t PatternHolding(uint32_t i) {
    return uint16_t(0x1000 + i);
}
inline uint16_t PatternInput(uint32_t i) {
    return uint16_t(0x2000 + 3 * i);
}
