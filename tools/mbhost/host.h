// The substitute host: loads the driver library, lays out the host's records, supplies the
// link's four entry points over a real TCP socket, and calls the driver's operations through
// the table that PLC_Init installs, as the HMI runtime does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/host_records.h"

struct HostConfig {
    std::string driverPath;       // empty: the library beside the executable
    std::string ip = "127.0.0.1"; // PLC address (IPv4), as given or as resolved from host
    std::string host;             // the name given with --host, or "" (shown in messages)
    uint16_t nPort = 502;         // PLC port
    std::string plcType;          // selects the map's "plc" element
    std::string mapDir = ".";     // directory of ModbusRegMap.xml
    uint32_t nDefStation = 1;     // station of tags that name none
    int32_t nTimeoutMs = 1000;    // connect time-out, and how long a receive waits
    int32_t nAttempts = 1;        // attempts of one transaction
    bool bTrace = false;          // every frame in hex with its decoding, on stderr
};

// Why the last receive or send of the link fell short.
enum class LinkFailure {
    None,
    NoConnection, // the link has no socket
    TimedOut,     // no answer, or only part of one, within the time-out
    Closed,       // the device closed the connection
    Reset,        // the connection was reset or broke
    SendFailed,   // the request could not be sent
    Exception,    // the device answered with an exception
    Unexpected,   // an answer of another length than the driver asked for
};

// Failures after which the connection cannot be trusted any more: a poll closes and reopens it.
bool IsLinkLost(LinkFailure f);

// The link object as this host keeps it: the record the driver sees and the host's own state.
// The entry points get the record's address; the record's first host-owned bytes lead back
// to this state.
struct HostLink {
    LinkPort port;
    bool bCapture = false; // no socket: frames are recorded and answered with zero data
    bool bTrace = false;
    int32_t nTimeoutMs = 1000;              // how long one answer may take
    int32_t nRecvTimeoutMs = 0;             // the socket's receive time-out as last set
    std::vector<std::vector<uint8_t>> sent; // capture: every frame the driver sent
    std::vector<uint8_t> pending;           // received bytes beyond the last answer frame
    LinkFailure failureKind = LinkFailure::None;
    std::string failure; // why the last receive or send fell short, or ""
};

// Lays out the link object with this host's four entry points, the host's own state reachable
// from its first bytes; a kind 4 link (the driver connects it), or with bCapture a kind 3 link
// whose frames are recorded and answered with zero data. The receive waits nTimeoutMs for an
// answer when the device's connection block does not say.
void InitHostLink(HostLink* pLink, bool bCapture, bool bTrace, int32_t nTimeoutMs);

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
    // Why the last transfer failed, in words, and of what kind.
    std::string LastFailure() const;
    LinkFailure LastFailureKind() const;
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
};
