// The substitute host: loads the driver library, lays out the host's records, supplies the
// link's four entry points over a real TCP socket, and calls the driver's operations through
// the table that PLC_Init installs, as the HMI runtime does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "tools/mbhost/link.h"
#include "tools/mbhost/reason.h"

struct HostConfig {
    std::string driverPath;           // empty: the library beside the executable
    std::string ip = "127.0.0.1";     // PLC address (IPv4), as given or as resolved from host
    std::string host;                 // the name given with --host, or "" (shown in messages)
    uint16_t nPort = 502;             // PLC port
    std::string plcType;              // selects the map's "plc" element
    std::string mapDir = ".";         // directory of ModbusRegMap.xml
    uint32_t nDefStation = 1;         // station of tags that name none
    int32_t nTimeoutMs = 1000;        // connect time-out, and how long a receive waits
    int32_t nAttempts = 1;            // attempts of one transaction
    LinkKind link = LinkKind::Stream; // how the link's receive takes bytes off the socket
    bool bTrace = false;              // every frame in hex with its decoding, on stderr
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

    // The operations, through the installed table. Each line the driver prints meanwhile goes
    // to onDriverLine (by default to stderr as "driver: ...") and stays in DriverLines().
    bool Open();    // MB_Open; true when the link has a connected socket
    void Close();   // MB_Close
    void Release(); // MB_Release
    // MB_ParseAddr with the device's default station set to nDefStation for the call.
    MbAddr Parse(const TagAddr& tag, uint32_t nDefStation);
    int32_t CanMerge(const TagAddr& first, uint32_t nLength, const TagAddr& second, uint32_t nGap,
                     int32_t* pDistance);
    bool DataIO(const MbAddr& addr, int32_t nDir, uint16_t* pValues, int32_t nCount);

    // The map that the driver loaded into its private block, or null.
    const RegMap* Map() const;
    uint8_t CommErr() const;
    // Why the last transfer failed, in words, and of what kind: read from the driver's state
    // of the link as the transfer ended, so that it holds after the link is closed.
    const std::string& LastFailure() const { return failure_.text; }
    LinkFailure LastFailureKind() const { return failure_.kind; }
    // The lines the driver printed during the last operation.
    const std::vector<std::string>& DriverLines() const { return lines_; }

    std::function<void(const std::string&)> onDriverLine;
    PlcDevice dev;
    HostLink link;
    PlcInitArgs args;

  private:
    friend class DriverOutput;
    std::string configDir_;
    void* lib_ = nullptr;
    PFN_PLC_Init pfnInit_ = nullptr;
    bool bInited_ = false;
    bool bOpened_ = false; // MB_Open called since the last MB_Close
    bool bNetStarted_ = false;
    int captureFd_ = -1; // the file that takes the driver's standard output
    int stdoutFd_ = -1;  // the real standard output, kept while the driver's is captured
    std::vector<std::string> lines_;
    FailureReason failure_;
};
