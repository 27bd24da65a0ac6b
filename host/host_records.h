// The records shared with the host, at the byte offsets the host lays them out.
//
// This is the whole boundary between the host and the driver: the host's device record, its
// connection block and link object, the host's tag record, the 8-byte Modbus address the host
// keeps per tag, the operation table the driver installs, and the driver's private block.
// Pointers are 32 bits wide; every function that crosses the boundary is stdcall with the exact
// number of 32-bit argument words given by its type. Bytes not named here belong to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/callconv.h"
#include "host/regmap_layout.h"

static_assert(sizeof(void*) == 4, "the host records are laid out for 32-bit pointers");

struct LinkPort;
struct ConnParam;
struct PlcDevice;
struct TagAddr;

// ---- Host link entry points --------------------------------------------------------------

// pfnPrepare and pfnBusy: (link, value); the result is ignored.
typedef int32_t(MB_STDCALL* PFN_LinkSignal)(LinkPort* pLink, int32_t nValue);
// pfnRecv and pfnSend: (link, connection block, buffer, byte count) -> bytes moved.
typedef int32_t(MB_STDCALL* PFN_LinkIo)(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                        int32_t nBytes);

// ---- Modbus address (8 bytes, kept by the host) --------------------------------------------

struct MbAddr {
    uint8_t nStation;   // unit identifier, index into MaxReadLen
    char cAccess;       // 'X' bit access; any other letter is word access
    uint8_t nAreaType;  // AreaType of the range used by the translation
    uint8_t nBit;       // bit index 0 to 15, or kNoBit
    char cMbArea;       // Modbus area letter
    uint8_t nAddr24[3]; // Modbus address, least significant byte first
};
static_assert(sizeof(MbAddr) == 8);
static_assert(offsetof(MbAddr, nStation) == 0);
static_assert(offsetof(MbAddr, cAccess) == 1);
static_assert(offsetof(MbAddr, nAreaType) == 2);
static_assert(offsetof(MbAddr, nBit) == 3);
static_assert(offsetof(MbAddr, cMbArea) == 4);
static_assert(offsetof(MbAddr, nAddr24) == 5);

constexpr uint8_t kNoBit = 0xFF;
// Largest bit index inside a 16-bit register; 16 to 254 name no bit and are refused by writes.
constexpr uint8_t kMaxBitIndex = 15;
constexpr uint32_t kAddr24Mask = 0xFFFFFF;

inline uint32_t MbAddrGet24(const MbAddr& a) {
    return uint32_t(a.nAddr24[0]) | uint32_t(a.nAddr24[1]) << 8 | uint32_t(a.nAddr24[2]) << 16;
}
inline void MbAddrSet24(MbAddr& a, uint32_t nAddr) {
    a.nAddr24[0] = uint8_t(nAddr);
    a.nAddr24[1] = uint8_t(nAddr >> 8);
    a.nAddr24[2] = uint8_t(nAddr >> 16);
}
// The address as one 64-bit integer, byte 0 least significant: the form in which
// MB_ParseAddr returns it (EDX:EAX) and in which MB_DataIO receives it (two argument words).
// Both the host and the driver are little-endian x86 code, so the record's bytes are the
// integer's bytes in memory order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the host records are little-endian");
inline uint64_t MbAddrToU64(const MbAddr& a) {
    uint64_t v;
    std::memcpy(&v, &a, sizeof(v));
    return v;
}
inline MbAddr MbAddrFromU64(uint64_t v) {
    MbAddr a;
    std::memcpy(&a, &v, sizeof(a));
    return a;
}
inline uint32_t MbAddrLowWord(uint64_t v) {
    return uint32_t(v);
}
inline uint32_t MbAddrHighWord(uint64_t v) {
    return uint32_t(v >> 32);
}
inline uint64_t MbAddrFromWords(uint32_t lo, uint32_t hi) {
    return uint64_t(hi) << 32 | lo;
}

// All eight bytes 0xFF: no address.
constexpr uint64_t kNoMbAddr = ~uint64_t(0);

// ---- Host tag record (read only) ------------------------------------------------------------

constexpr size_t kTagAreaNameSize = 8;
constexpr uint32_t kNoTagAddr = 0xFFFFFFFF;

struct TagAddr {
    uint8_t reserved0[2];
    char cAccess; // 'W', 'X', 'D' or 'B'
    uint8_t reserved3;
    uint8_t nDevIndex; // host's device index; not needed by the driver
    uint8_t nStation;  // 0 and 255: the device's default station
    uint8_t nBit;      // bit index, kNoBit for none
    uint8_t reserved7;
    uint32_t nAddr; // host address number, kNoTagAddr for none
    uint8_t reserved12[4];
    char szArea[kTagAreaNameSize];  // area name; all 0xFF for none
    char szArea2[kTagAreaNameSize]; // all 0xFF when absent; present means word access
};
static_assert(sizeof(TagAddr) == 32);
static_assert(offsetof(TagAddr, cAccess) == 2);
static_assert(offsetof(TagAddr, nDevIndex) == 4);
static_assert(offsetof(TagAddr, nStation) == 5);
static_assert(offsetof(TagAddr, nBit) == 6);
static_assert(offsetof(TagAddr, nAddr) == 8);
static_assert(offsetof(TagAddr, szArea) == 16);
static_assert(offsetof(TagAddr, szArea2) == 24);

// ---- Driver operations --------------------------------------------------------------------

typedef int32_t(MB_STDCALL* PFN_MB_Release)(PlcDevice* pDev, uint32_t nUnused);
typedef int32_t(MB_STDCALL* PFN_MB_Open)(PlcDevice* pDev, uint32_t nUnused1, uint32_t nUnused2);
typedef int32_t(MB_STDCALL* PFN_MB_Close)(PlcDevice* pDev, uint32_t nUnused1, uint32_t nUnused2);
// The MbAddr travels as two argument words, bytes 0 to 3 in the first.
typedef int32_t(MB_STDCALL* PFN_MB_DataIO)(PlcDevice* pDev, uint32_t nAddrLo, uint32_t nAddrHi,
                                           int32_t nDir, uint16_t* pValues, int32_t nCount,
                                           uint32_t nUnused);
// Returns the MbAddr as one 64-bit integer (EDX:EAX).
typedef uint64_t(MB_STDCALL* PFN_MB_ParseAddr)(PlcDevice* pDev, const TagAddr* pTag);
typedef int32_t(MB_STDCALL* PFN_MB_CanMerge)(const TagAddr* pFirst, uint32_t nLength,
                                             const TagAddr* pSecond, uint32_t nGap,
                                             int32_t* pDistance);
// The export.
struct PlcInitArgs;
typedef int32_t(MB_STDCALL* PFN_PLC_Init)(PlcDevice* pDev, const PlcInitArgs* pArgs);

constexpr int32_t kDirRead = 0;
constexpr int32_t kDirWrite = 1;

// The nine operation slots, in the order the host calls them.
struct DriverOpSlots {
    PFN_MB_Release pfnRelease;     // slot 1
    PFN_MB_Open pfnOpen;           // slot 2
    PFN_MB_Close pfnClose;         // slot 3
    PFN_MB_DataIO pfnDataIO;       // slot 4
    PFN_MB_ParseAddr pfnParseAddr; // slot 5
    void* apReserved[4];           // slots 6 to 9, null
};
static_assert(sizeof(DriverOpSlots) == 36);

// The table as the driver holds it: a size word followed by the slots.
struct DriverOpTable {
    uint32_t nSize; // 40
    DriverOpSlots slots;
};
static_assert(sizeof(DriverOpTable) == 40);
static_assert(offsetof(DriverOpTable, slots) == 4);
constexpr uint32_t kDriverOpTableSize = sizeof(DriverOpTable);

// ---- Host connection block and link object --------------------------------------------------

constexpr uint32_t kNoSocket = 0xFFFFFFFF;

struct ConnParam {
    uint32_t hSocket; // written by the connect: the socket, or kNoSocket
    uint8_t reserved4[4];
    int32_t nTimeoutMs; // connect time-out
    uint8_t reserved12[12];
    uint32_t nIpAddr; // IPv4 address, network byte order
    uint16_t nPort;   // TCP port, host byte order
    uint8_t reserved30[2];
};
static_assert(sizeof(ConnParam) == 32);
static_assert(offsetof(ConnParam, hSocket) == 0);
static_assert(offsetof(ConnParam, nTimeoutMs) == 8);
static_assert(offsetof(ConnParam, nIpAddr) == 24);
static_assert(offsetof(ConnParam, nPort) == 28);

constexpr uint32_t kLinkKindHostManaged = 3; // the host opens and closes the link
constexpr uint32_t kLinkKindTcpClient = 4;   // the driver connects and closes the socket
constexpr size_t kLinkAuxBlockSize = 40;

struct LinkPort {
    uint8_t reserved0[128];
    uint32_t nKind;
    uint8_t reserved132[12];
    uint32_t hSocket; // kNoSocket (or 0) when there is none
    uint8_t reserved148[16];
    PFN_LinkSignal pfnPrepare;
    PFN_LinkSignal pfnBusy;
    PFN_LinkIo pfnRecv;
    PFN_LinkIo pfnSend;
    uint32_t bActive;
    uint32_t bEnabled;
    void* pAuxBlock; // kLinkAuxBlockSize bytes, allocated by the connect, freed by the close
};
static_assert(sizeof(LinkPort) == 192);
static_assert(offsetof(LinkPort, nKind) == 128);
static_assert(offsetof(LinkPort, hSocket) == 144);
static_assert(offsetof(LinkPort, pfnPrepare) == 164);
static_assert(offsetof(LinkPort, pfnBusy) == 168);
static_assert(offsetof(LinkPort, pfnRecv) == 172);
static_assert(offsetof(LinkPort, pfnSend) == 176);
static_assert(offsetof(LinkPort, bActive) == 180);
static_assert(offsetof(LinkPort, bEnabled) == 184);
static_assert(offsetof(LinkPort, pAuxBlock) == 188);

// ---- The driver's private block -------------------------------------------------------------

struct DriverPrivate {
    uint8_t reserved0[8]; // stays zero
    uint8_t bCommErr;     // 1 after a failed connect or exchange, 0 after a good answer
    uint8_t reserved9[3]; // stays zero
    RegMap regMap;
};
static_assert(sizeof(DriverPrivate) == 680);
static_assert(offsetof(DriverPrivate, bCommErr) == 8);
static_assert(offsetof(DriverPrivate, regMap) == 12);
static_assert(sizeof(DriverPrivate) - offsetof(DriverPrivate, regMap) == sizeof(RegMap));

// ---- The host's device record -----------------------------------------------------------------

constexpr int32_t kMaxDevices = 10; // entries of the process-wide device table
constexpr size_t kPlcTypeSize = 128;

struct PlcDevice {
    uint8_t reserved0[128];
    int32_t nDevIndex; // 0 to 9
    uint8_t reserved132[12];
    uint32_t nDefStation; // station for tags that name none
    LinkPort* pLink;
    ConnParam Conn;
    int32_t nAttempts; // attempts of one transaction; below 1 still one
    uint8_t reserved188[16];
    uint32_t nOpTableSize; // bytes of the host's table from here, this word included
    DriverOpSlots aOps;
    uint8_t reserved244[4];
    int32_t bInited;
    int32_t bDriverLoaded;
    uint8_t reserved256[8];
    DriverPrivate* pPrivate;
    uint8_t reserved268[292];
    PFN_MB_CanMerge pfnCanMerge;
    uint8_t reserved564[4];
    char szPlcType[kPlcTypeSize]; // NUL-terminated, at most 127 characters
};
static_assert(offsetof(PlcDevice, nDevIndex) == 128);
static_assert(offsetof(PlcDevice, nDefStation) == 144);
static_assert(offsetof(PlcDevice, pLink) == 148);
static_assert(offsetof(PlcDevice, Conn) == 152);
static_assert(offsetof(PlcDevice, Conn) + offsetof(ConnParam, hSocket) == 152);
static_assert(offsetof(PlcDevice, Conn) + offsetof(ConnParam, nTimeoutMs) == 160);
static_assert(offsetof(PlcDevice, Conn) + offsetof(ConnParam, nIpAddr) == 176);
static_assert(offsetof(PlcDevice, Conn) + offsetof(ConnParam, nPort) == 180);
static_assert(offsetof(PlcDevice, nAttempts) == 184);
static_assert(offsetof(PlcDevice, nOpTableSize) == 204);
static_assert(offsetof(PlcDevice, aOps) == 208);
static_assert(offsetof(PlcDevice, bInited) == 248);
static_assert(offsetof(PlcDevice, bDriverLoaded) == 252);
static_assert(offsetof(PlcDevice, pPrivate) == 264);
static_assert(offsetof(PlcDevice, pfnCanMerge) == 560);
static_assert(offsetof(PlcDevice, szPlcType) == 568);
static_assert(sizeof(PlcDevice) == 696);

// ---- PLC_Init's second argument ---------------------------------------------------------------

struct PlcInitArgs {
    uint8_t reserved0[12];
    const char* pszConfigDir; // UTF-8 directory of the register map file, with its separator
};
static_assert(offsetof(PlcInitArgs, pszConfigDir) == 12);
static_assert(sizeof(PlcInitArgs) == 16);

// The name under which the library exports PLC_Init.
constexpr const char* kPlcInitExportName = "PLC_Init";
