#include <cstring>

#include "regmap/regmap.h"

// Sorted by strcmp (capitals before small letters): LookupKeyword halves over it.
const TagDictEntry g_TagDict[kTagDictNames + 1] = {
    {"AddrCalcuMode", kKwAddrCalcuMode},
    {"Area", kKwArea},
    {"AreaType", kKwAreaType},
    {"BInW", kKwBInW},
    {"BJinzhi", kKwBJinzhi},
    {"BaseAddr", kKwBaseAddr},
    {"BusyRetries", kKwBusyRetries},
    {"BusyWait", kKwBusyWait},
    {"Jinzhi", kKwJinzhi},
    {"Log", kKwLog},
    {"LogLevel", kKwLogLevel},
    {"LogMaxKB", kKwLogMaxKB},
    {"MaskWrite", kKwMaskWrite},
    {"MaxPending", kKwMaxPending},
    {"MaxReadLen", kKwMaxReadLen},
    {"MaxSpacing", kKwMaxSpacing},
    {"MultipleWrites", kKwMultipleWrites},
    {"Range", kKwRange},
    {"Reg", kKwReg},
    {"RelReg", kKwRelReg},
    {"RequestGap", kKwRequestGap},
    {"ResCount", kKwResCount},
    {"WordOrder", kKwWordOrder},
    {"bitaddr", kKwBitaddr},
    {"byteaddr", kKwByteaddr},
    {"dword", kKwDword},
    {"dwordaddr", kKwDwordaddr},
    {"plc", kKwPlc},
    {"plcdesc", kKwPlcdesc},
    {"plctype", kKwPlctype},
    {"res", kKwRes},
    {"wordaddr", kKwWordaddr},
    {nullptr, kKwNone},
};

int32_t LookupKeyword(const char* pszName) {
    if (!pszName)
        return kKwNone;
    int32_t nLow = 0;
    int32_t nHigh = kTagDictNames; // the end entry takes part in the search
    while (nHigh >= nLow) {
        const int32_t nMid = (nLow + nHigh) / 2;
        const TagDictEntry& e = g_TagDict[nMid];
        if (!e.pszName || e.nId == kKwNone)
            return kKwNone;
        const int nCmp = std::strcmp(e.pszName, pszName);
        if (nCmp == 0)
            return e.nId;
        if (nCmp > 0)
            nHigh = nMid - 1;
        else
            nLow = nMid + 1;
    }
    return kKwNone;
}

uint8_t RadixFromLetter(char c) {
    switch (c) {
        case 'd':
            return 10;
        case 'h':
            return 16;
        case 'o':
            return 8;
        default:
            return 0;
    }
}
