/*
 * Builds register maps and host tags for tests. LoadedMap writes its text into a temporary
 * directory and runs the real loader on it; MapDevice and AddRegArea fill the same structures
 * directly, with RegMapAreaKind finding the array and the count that belong to an access letter.
 * The constructors zero the structures before they set defaults, and the destructors hand the map
 * to ReleaseRegMap.
 */
#include "tests/support/regmap_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

LoadedMap::LoadedMap() : opts(kDefaultRegMapOptions) {
    std::memset(&map, 0, sizeof(map));
    std::memset(map.MaxReadLen, kDefaultMaxReadLen, sizeof(map.MaxReadLen));
}

LoadedMap::~LoadedMap() {
    ReleaseRegMap(&map);
}

int32_t LoadedMap::Load(const std::string& xml, const char* pszPlcType) {
    dir.WriteRegMap(xml);
    const std::string path = dir.Path(kRegMapFileName);
    // strncpy writes at most size - 1 bytes, so the last zero set here stays as the terminator and
    // a longer path is cut.
    std::memset(map.szRegMapFile, 0, sizeof(map.szRegMapFile));
    std::strncpy(map.szRegMapFile, path.c_str(), sizeof(map.szRegMapFile) - 1);
    std::memset(map.szPlcType, 0, sizeof(map.szPlcType));
    std::strncpy(map.szPlcType, pszPlcType, sizeof(map.szPlcType) - 1);
    return LoadRegMapFile(&map, &opts);
}

int32_t LoadedMap::LoadCapturing(const std::string& xml, std::string* pOutput,
                                 const char* pszPlcType) {
    testing::internal::CaptureStdout();
    const int32_t n = Load(xml, pszPlcType);
    // Fetched even when pOutput is null, because this call also ends the capture and restores
    // standard output.
    const std::string out = testing::internal::GetCapturedStdout();
    if (pOutput)
        *pOutput = out;
    return n;
}

RegArea* LoadedMap::Areas(char cAccess) {
    RegArea** pp = nullptr;
    // A letter that RegMapAreaKind does not accept gives null here and 0 in Count.
    return RegMapAreaKind(&map, cAccess, &pp, nullptr) ? *pp : nullptr;
}

uint8_t LoadedMap::Count(char cAccess) {
    uint8_t* p = nullptr;
    return RegMapAreaKind(&map, cAccess, nullptr, &p) ? *p : 0;
}

MapDevice::MapDevice() {
    std::memset(&link, 0, sizeof(link));
    std::memset(&dev, 0, sizeof(dev));
    std::memset(&block, 0, sizeof(block));
    block.ext.opts = kDefaultRegMapOptions;
    std::memset(priv.regMap.MaxReadLen, kDefaultMaxReadLen, sizeof(priv.regMap.MaxReadLen));
    link.hSocket = kNoSocket;
    // dev points into this object, which therefore has to stay in place while dev is used.
    dev.pLink = &link;
    dev.pPrivate = &priv;
    dev.nDefStation = 1;
    dev.bInited = 1;
}

MapDevice::~MapDevice() {
    ReleaseRegMap(&priv.regMap);
}

RegArea& MapDevice::AddArea(char cAccess, const char* pszName) {
    return AddRegArea(priv.regMap, cAccess, pszName);
}

RegArea& AddRegArea(RegMap& map, char cAccess, const char* pszName) {
    RegArea** pp = nullptr;
    uint8_t* pCount = nullptr;
    RegMapAreaKind(&map, cAccess, &pp, &pCount);
    const uint8_t n = *pCount;
    // realloc may move the array, which ends earlier references to areas of this letter. It leaves
    // the new entry undefined, hence the zeroing. A name of kRegAreaNameSize bytes fills the field
    // without a terminator.
    RegArea* pNew = static_cast<RegArea*>(std::realloc(*pp, sizeof(RegArea) * (n + 1u)));
    std::memset(&pNew[n], 0, sizeof(RegArea));
    std::memcpy(pNew[n].Reg, pszName, strnlen(pszName, kRegAreaNameSize));
    *pp = pNew;
    *pCount = uint8_t(n + 1);
    return pNew[n];
}

RegRange& MapDevice::SetRange(RegArea& area, size_t i, char cRelReg, uint32_t nLo, uint32_t nHi,
                              uint32_t nBase, uint8_t nDword, uint8_t nAreaType) {
    // An index past the end lands on the last range.
    RegRange& r = area.aRange[i < kRegAreaRanges ? i : kRegAreaRanges - 1];
    r.RelReg = cRelReg;
    r.RangeLo = nLo;
    r.RangeHi = nHi;
    r.BaseAddr = nBase;
    r.dword = nDword;
    r.AreaType = nAreaType;
    return r;
}

// A null name fills its field with 0xFF while an empty string leaves it zero, so the two stay
// distinct. A name as long as the field is stored without a terminator.
TagAddr MakeTag(char cAccess, const char* pszArea, uint32_t nAddr, uint8_t nBit, uint8_t nStation,
                const char* pszArea2) {
    TagAddr t;
    std::memset(&t, 0, sizeof(t));
    t.cAccess = cAccess;
    t.nStation = nStation;
    t.nBit = nBit;
    t.nAddr = nAddr;
    std::memset(t.szArea, 0, sizeof(t.szArea));
    if (pszArea)
        std::memcpy(t.szArea, pszArea, strnlen(pszArea, sizeof(t.szArea)));
    else
        std::memset(t.szArea, 0xFF, sizeof(t.szArea));
    if (pszArea2)
        std::memcpy(t.szArea2, pszArea2, strnlen(pszArea2, sizeof(t.szArea2)));
    else
        std::memset(t.szArea2, 0xFF, sizeof(t.szArea2));
    return t;
}
