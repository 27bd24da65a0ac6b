// Register maps for tests: one loaded from a map text through LoadRegMapFile, and one built in
// memory area by area. Both release their area arrays when they go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "regmap/regmap.h"
#include "tests/support/temp_dir.h"

// A map as PLC_Init leaves it before the load (zero, MaxReadLen 127), loaded from text.
struct LoadedMap {
    LoadedMap();
    ~LoadedMap();
    LoadedMap(const LoadedMap&) = delete;
    LoadedMap& operator=(const LoadedMap&) = delete;

    // Writes the text as ModbusRegMap.xml, points szRegMapFile at it, sets szPlcType and loads.
    int32_t Load(const std::string& xml, const char* pszPlcType = "T");
    // The same, capturing what the loader printed.
    int32_t LoadCapturing(const std::string& xml, std::string* pOutput,
                          const char* pszPlcType = "T");

    TempDir dir;
    RegMap map;
    RegMapOptions opts; // the selected "plc" element's options, as the last load left them
    RegArea* Areas(char cAccess); // the array of an access letter
    uint8_t Count(char cAccess);  // its count field
};

// A device with a private block whose map is built in memory.
struct MapDevice {
    MapDevice();
    ~MapDevice();
    MapDevice(const MapDevice&) = delete;
    MapDevice& operator=(const MapDevice&) = delete;

    // Adds an area of the access letter; returns it (valid until the next AddArea of the letter).
    RegArea& AddArea(char cAccess, const char* pszName);
    // Sets range i of an area.
    static RegRange& SetRange(RegArea& area, size_t i, char cRelReg, uint32_t nLo, uint32_t nHi,
                              uint32_t nBase = 0, uint8_t nDword = 0, uint8_t nAreaType = 0);

    LinkPort link;
    PlcDevice dev;
    DriverBlock block; // the private block with the driver's own part after it
    DriverPrivate& priv = block.priv;
    RegMap& Map() { return priv.regMap; }
};

// Adds an area of the access letter to a map built in memory (the map releases it); returns it,
// valid until the next area of the letter is added.
RegArea& AddRegArea(RegMap& map, char cAccess, const char* pszName);

// A host tag record: no bit, no second area name unless given.
TagAddr MakeTag(char cAccess, const char* pszArea, uint32_t nAddr, uint8_t nBit = kNoBit,
                uint8_t nStation = 0, const char* pszArea2 = nullptr);
