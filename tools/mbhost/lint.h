// The register map linter: reads ModbusRegMap.xml on its own and warns about what the
// driver's loader accepts without complaint but what silently breaks a map: names that differ
// from a known name only in letter case, a "ResCount" that is not the first attribute, more
// children than "ResCount", overlapping ranges, area names that no tag can carry, a
// "MaxReadLen" that devices refuse or that stops every request, a "plc" type given twice, a
// missing or unknown "RelReg", a missing "Range", an area whose tags the driver never reads,
// and a bit area over registers whose "BaseAddr" is not a multiple of 16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MapWarning {
    int32_t nLine; // 1-based line of the element concerned
    std::string text;
};

struct MapLint {
    bool bParsed = false; // false: the text is not well-formed XML; see error
    std::string error;
    int32_t nErrorLine = 0;
    int32_t nErrorColumn = 0;
    std::vector<std::string> plcTypes; // "plctype" of every "plc" element, in file order
    std::vector<MapWarning> warnings;  // in file order
};

MapLint LintMapText(const std::string& text);
