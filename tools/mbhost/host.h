// The substitute host: loads the driver library, lays out the host's records, supplies the
// link's four entry points over a real TCP socket, and calls the driver's operations through
// the table that PLC_Init installs, as the HMI runtime does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/host_records.h"

struct HostConfig {
    std::string driverPath;       // empty: the library beside the executable
    std::string ip = "127.0.0.1"; // PLC address (IPv4)
    uint16_t nPort = 502;         // PLC port
    std::string plcType;          // selects the map's "plc" element
    std::string mapDir = ".";     // directory of ModbusRegMap.xml
    uint32_t nDefStation = 1;     // station of tags that name none
    int32_t nTimeoutMs = 1000;    // connect time-out, and how long a receive waits
    int32_t nAttempts = 1;        // attempts of one transaction
    bool bTrace = false;          // every frame in hex with its decoding, on stderr
};

// The link object as this host keeps it: the record the driver sees and the host's own state.
// The entry points get the record's address; the record's first host-owned bytes lead back
// to this state.
struct HostLink {
    LinkPort port;
    bool bCapture = false; // no socket: frames are recorded and answered with zero data
    bool bTrace = false;
    std::vector<std::vector<uint8_t>> sent; // capture: every frame the driver sent
    std::string failure;                    // why the last receive fell short, or ""
};

// The file name of the driver library for this platform.
const char* DriverFileName();
// The directory of the running executable, with its trailing separator.
std::string ExecutableDir();
// The map directory as the driver wants it: with its trailing separator.
std::string ConfigDirWithSeparator(const std::string& dir);
// The register map file that the driver will read for this directory.
std::string MapFilePath(const std::string& dir);

class Host {
  public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads the library and finds PLC_Init; false with the reason.
    bool LoadDriver(const std::string& path, std::string* pErr);
    // Lays out the records and calls PLC_Init. bCapture makes a link without a socket, whose
    // frames are recorded (for explain). False when PLC_Init fails (the map did not load).
    bool Init(const HostConfig& config, bool bCapture);

    // The operations, through the installed table; the driver's own messages are passed on
    // to stderr, prefixed with "driver: ".
    bool Open();    // MB_Open; true when the link has a connected socket
    void Close();   // MB_Close
    void Release(); // MB_Release
    MbAddr Parse(const TagAddr& tag);
    int32_t CanMerge(const TagAddr& first, uint32_t nLength, const TagAddr& second, uint32_t nGap,
                     int32_t* pDistance);
    bool DataIO(const MbAddr& addr, int32_t nDir, uint16_t* pValues, int32_t nCount);

    // The map that the driver loaded into its private block, or null.
    const RegMap* Map() const;
    uint8_t CommErr() const;
    // Why the last transfer failed, in words.
    std::string LastFailure() const;

    PlcDevice dev;
    HostLink link;
    PlcInitArgs args;

  private:
    std::string configDir_;
    void* lib_ = nullptr;
    PFN_PLC_Init pfnInit_ = nullptr;
    bool bInited_ = false;
    bool bOpened_ = false; // MB_Open called since the last MB_Close
    bool bNetStarted_ = false;
};
