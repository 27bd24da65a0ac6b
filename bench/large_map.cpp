#include "bench/large_map.h"

#include <cstdio>

std::string LargeMapXml(const char* pszPlcType, const LargeMapShape& shape) {
    static const struct {
        const char* pszElem;
        char cRelReg;
    } kKinds[] = {{"wordaddr", '4'}, {"bitaddr", '0'}, {"dwordaddr", '4'}, {"byteaddr", '4'}};

    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModbusRegMap>\n";
    char line[256];
    for (int p = 0; p < shape.nPlc; ++p) {
        const bool bSelected = p == shape.nPlc - 1;
        std::snprintf(line, sizeof(line),
                      "  <plc plctype=\"%s%s\" plcdesc=\"generated\" AddrCalcuMode=\"0\" "
                      "MaxReadLen=\"125\" MaxSpacing=\"8\">\n",
                      bSelected ? pszPlcType : "Other_",
                      bSelected ? "" : std::to_string(p).c_str());
        s += line;
        for (const auto& k : kKinds) {
            std::snprintf(line, sizeof(line), "    <%s ResCount=\"%d\">\n", k.pszElem,
                          shape.nAreasPerKind);
            s += line;
            for (int i = 0; i < shape.nAreasPerKind; ++i) {
                std::snprintf(line, sizeof(line),
                              "      <res Reg=\"A%d\" Jinzhi=\"d\" BJinzhi=\"h\">\n", i);
                s += line;
                for (int j = 0; j < shape.nRangesPerArea; ++j) {
                    std::snprintf(line, sizeof(line),
                                  "        <Area AreaType=\"%d\" RelReg=\"%c\" BaseAddr=\"0x%X\" "
                                  "Range=\"%d %d\"%s/>\n",
                                  i % 8, k.cRelReg, 1000 * j, 1000 * j, 1000 * j + 999,
                                  k.pszElem[0] == 'd' ? " dword=\"1\"" : "");
                    s += line;
                }
                s += "      </res>\n";
            }
            std::snprintf(line, sizeof(line), "    </%s>\n", k.pszElem);
            s += line;
        }
        s += "  </plc>\n";
    }
    s += "</ModbusRegMap>\n";
    return s;
}
