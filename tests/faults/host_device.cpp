/*
 * Plays the host's part for one driver device. Calls after Init go through function pointers in
 * the device record, so Init has to succeed before Open, Tag, Read or Write is used. Tag yields a
 * 64-bit address, which Read and Write split into low and high words for the driver's transfer
 * operation.
 */
#include "tests/faults/host_device.h"

#include <cstring>

#include "driver/driver.h"
#include "tests/support/regmap_fixtures.h"

// The PLC type is the constant that the constructor also passes to Config, so map and
// configuration name the same type. 4X stands in both groups, which lets a test reach one register
// as a word or by its bits. Each ResCount equals the number of res elements in its group; keep
// them in step.
std::string EvidenceMapXml() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModbusRegMap>\n"
                       "  <plc plctype=\"") +
           kEvidencePlcType +
           "\" AddrCalcuMode=\"0\" MaxReadLen=\"125\" MaxSpacing=\"8\">\n"
           "    <wordaddr ResCount=\"2\">\n"
           "      <res Reg=\"4X\" Jinzhi=\"d\"><Area AreaType=\"4\" RelReg=\"4\" BaseAddr=\"0\" "
           "Range=\"0 65535\"/></res>\n"
           "      <res Reg=\"3X\" Jinzhi=\"d\"><Area AreaType=\"3\" RelReg=\"3\" BaseAddr=\"0\" "
           "Range=\"0 65535\"/></res>\n"
           "    </wordaddr>\n"
           "    <bitaddr ResCount=\"3\">\n"
           "      <res Reg=\"0X\" Jinzhi=\"d\"><Area AreaType=\"0\" RelReg=\"0\" BaseAddr=\"0\" "
           "Range=\"0 65535\"/></res>\n"
           "      <res Reg=\"1X\" Jinzhi=\"d\"><Area AreaType=\"1\" RelReg=\"1\" BaseAddr=\"0\" "
           "Range=\"0 65535\"/></res>\n"
           "      <res Reg=\"4X\" Jinzhi=\"d\"><Area AreaType=\"4\" RelReg=\"4\" BaseAddr=\"0\" "
           "Range=\"0 65535\"/></res>\n"
           "    </bitaddr>\n"
           "  </plc>\n</ModbusRegMap>\n";
}

HostDevice::HostDevice(const std::string& dir, uint16_t nPort, int32_t nAttempts,
                       int32_t nRecvTimeoutMs, int32_t nDevIndex) {
    host_.Target(nPort);
    host_.Config(dir, kEvidencePlcType);
    host_.nRecvTimeoutMs = nRecvTimeoutMs;
    host_.dev.nAttempts = nAttempts;
    host_.dev.nDevIndex = nDevIndex;
}

// Closes the link before releasing the device, and only after a successful Init that no Release
// has followed.
HostDevice::~HostDevice() {
    if (bInited_) {
        Close();
        Release();
    }
}

int32_t HostDevice::Init() {
    const int32_t r = PLC_Init(&host_.dev, &host_.args);
    bInited_ = r == 1;
    return r;
}

int32_t HostDevice::Open() {
    return host_.dev.aOps.pfnOpen(&host_.dev, 0, 0);
}

int32_t HostDevice::Close() {
    return host_.dev.aOps.pfnClose(&host_.dev, 0, 0);
}

int32_t HostDevice::Release() {
    // Cleared whatever the driver returns, so the destructor does not release a second time.
    bInited_ = false;
    return host_.dev.aOps.pfnRelease(&host_.dev, 0);
}

uint8_t HostDevice::CommErr() const {
    // 0xFF differs from both flag values, 0 and 1, so a test expecting either one fails when the
    // driver's private data is absent.
    return host_.dev.pPrivate ? host_.dev.pPrivate->bCommErr : 0xFF;
}

uint64_t HostDevice::Tag(char cAccess, const char* pszArea, uint32_t nAddr, uint8_t nBit) {
    const TagAddr t = MakeTag(cAccess, pszArea, nAddr, nBit);
    return host_.dev.aOps.pfnParseAddr(&host_.dev, &t);
}

// nCount counts array elements, one for each value, for bits as well: reading 20 coils needs 20
// elements.
int32_t HostDevice::Read(uint64_t nAddr, uint16_t* pValues, int32_t nCount) {
    return host_.dev.aOps.pfnDataIO(&host_.dev, MbAddrLowWord(nAddr), MbAddrHighWord(nAddr),
                                    kDirRead, pValues, nCount, 0);
}

int32_t HostDevice::Write(uint64_t nAddr, const uint16_t* pValues, int32_t nCount) {
    // The host's array is not changed by a write; the operation takes it without const.
    return host_.dev.aOps.pfnDataIO(&host_.dev, MbAddrLowWord(nAddr), MbAddrHighWord(nAddr),
                                    kDirWrite, const_cast<uint16_t*>(pValues), nCount, 0);
}
