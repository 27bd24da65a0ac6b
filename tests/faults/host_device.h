// One device of a host over real TCP, for the fault and load tests: a SocketHost whose device is
// initialised from a register map written for these tests, with the tag translation and block
// transfers made through the operation table that PLC_Init installed, as a host makes them.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_records.h"
#include "tests/support/socket_host.h"

// The PLC type of the map below.
constexpr const char* kEvidencePlcType = "Evidence_TCP";

// Areas of the map, all in calculation mode 0 with the host numbers equal to the Modbus ones:
// 'W' "4X" holding registers and "3X" input registers; 'X' "0X" coils, "1X" discrete inputs and
// "4X" bits inside holding registers (bit tags with a bit index). Up to 125 registers a request.
std::string EvidenceMapXml();

class HostDevice {
  public:
    // The map must stand in dir (with its separator) as ModbusRegMap.xml.
    HostDevice(const std::string& dir, uint16_t nPort, int32_t nAttempts, int32_t nRecvTimeoutMs,
               int32_t nDevIndex = 0);
    ~HostDevice();
    HostDevice(const HostDevice&) = delete;
    HostDevice& operator=(const HostDevice&) = delete;

    int32_t Init();  // PLC_Init
    int32_t Open();  // slot 2
    int32_t Close(); // slot 3
    int32_t Release();
    // Whether the link holds a connected socket (the open returns 1 even when the connect
    // failed, and reports that through the error flag only).
    bool Connected() const { return host_.link.hSocket != kNoSocket && host_.link.hSocket != 0; }
    // The close and open with which a host restores its link; true when connected again.
    bool Reconnect() {
        Close();
        return Open() == 1 && Connected();
    }

    uint8_t CommErr() const;
    // Sends the driver made (one per request and attempt), and receives that ran out of time.
    int32_t Sends() const { return host_.nSendCalls; }
    int32_t RecvTimeouts() const { return host_.nRecvTimeouts; }
    PlcDevice& Dev() { return host_.dev; }
    void Retarget(uint16_t nPort) { host_.Target(nPort); }

    // A tag through MB_ParseAddr; the all-0xFF address when it does not translate.
    uint64_t Tag(char cAccess, const char* pszArea, uint32_t nAddr, uint8_t nBit = kNoBit);
    int32_t Read(uint64_t nAddr, uint16_t* pValues, int32_t nCount);
    int32_t Write(uint64_t nAddr, const uint16_t* pValues, int32_t nCount);

  private:
    SocketHost host_;
    bool bInited_ = false;
};
