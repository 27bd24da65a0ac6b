// The reach of a map's range in the Modbus address space, for the map check.
#include "modbus/areas.h"
#include "regmap/regmap.h"

RangeReach CheckRangeReach(const RegRange& r, char cAccess, uint32_t nMode) {
    RangeReach x = {};
    const bool bRegisterBits = cAccess == 'X' && IsRegisterBitArea(r.RelReg);
    x.nLimit = bRegisterBits ? 0xFFFFFu : 0xFFFFu;
    x.bEmpty = r.RangeLo > r.RangeHi;
    // the address of a host number as the translation makes it, past 32 bits where the sum
    // wrapped below the base
    auto reach = [&](uint32_t nAddr) {
        uint8_t nBit = kNoBit;
        uint64_t n = TranslateAddress(nMode, r, cAccess, &nBit, nAddr);
        if (nAddr != r.RangeLo && n < r.BaseAddr && (nMode == 0 || nMode == 1))
            n += uint64_t(1) << 32;
        return n;
    };
    x.nFirst = reach(r.RangeLo);
    x.nLast = x.bEmpty ? x.nFirst : reach(r.RangeHi);
    if (cAccess == 'D')
        x.nLast += 1; // the second register of the last double word
    x.bBeyond = x.nLast > x.nLimit || x.nFirst > x.nLimit;
    const uint32_t n24 = uint32_t(x.nLast) & kAddr24Mask;
    x.nWireLast = (bRegisterBits ? n24 / kBitsPerWord : n24) & 0xFFFFu;
    return x;
}
