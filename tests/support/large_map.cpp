/*
 * Generates register map text for the loader. LargeMapXml nests its elements in four loops, with
 * the selected type in the last "plc" element. GrowthMapXml lets one dimension of the text grow
 * towards a byte count, adds one element of the selected type and closes the root; for the
 * realistic shape it calls LargeMapXml and cuts that text's head and tail off. LargeMapXml formats
 * its tags in a 256-byte buffer, type name included, so that name has to be short.
 */
#include "tests/support/large_map.h"

#include <cstdio>
#include <string>

#include "xml/xml.h"

std::string LargeMapXml(const char* pszPlcType, const LargeMapShape& shape) {
    static const struct {
        const char* pszElem;
        char cRelReg;
    } kKinds[] = {{"wordaddr", '4'}, {"bitaddr", '0'}, {"dwordaddr", '4'}, {"byteaddr", '4'}};

    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModbusRegMap>\n";
    char line[256];
    for (int p = 0; p < shape.nPlc; ++p) {
        // The other elements carry their index in the type: nPlc 3 gives Other_0, Other_1 and then
        // pszPlcType.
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
                    // Ranges follow each other without gap or overlap: j = 1 gives BaseAddr 0x3E8
                    // and Range 1000 1999. AreaType cycles through 0 to 7 with the area index. The
                    // test for 'd' picks out dwordaddr, the one kind whose name starts with it.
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

namespace {

// Both must match the head and tail LargeMapXml writes, byte for byte, because the realistic shape
// cuts them off by length.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModbusRegMap>\n";
const char kTail[] = "</ModbusRegMap>\n";
// One word area with one range: what makes a selected "plc" element load.
const char kOneArea[] = "    <wordaddr ResCount=\"1\">\n      <res Reg=\"D\" Jinzhi=\"d\">\n"
                        "        <Area AreaType=\"1\" RelReg=\"4\" BaseAddr=\"0x0\" "
                        "Range=\"0 9999\"/>\n      </res>\n    </wordaddr>\n";

// attrs follows the type directly, so it is either empty or starts with a space.
std::string SelectedPlc(const char* pszPlcType, const std::string& attrs, const std::string& body) {
    return std::string("  <plc plctype=\"") + pszPlcType + "\"" + attrs + ">\n" + body +
           "  </plc>\n";
}

} // namespace

std::string GrowthMapXml(const char* pszPlcType, MapGrowth shape, size_t nBytes) {
    if (nBytes > size_t(kXmlMaxFileSize))
        nBytes = size_t(kXmlMaxFileSize);
    // s already holds kHead, so the loops below count the head twice and stop 54 bytes early. The
    // selected element is added even when nBytes is too small for it; the text is then longer than
    // nBytes.
    const size_t nFrame = sizeof(kHead) - 1 + sizeof(kTail) - 1;
    std::string s = kHead;
    char line[256];
    switch (shape) {
        case MapGrowth::kRealistic: {
            // "plc" elements of other types, then the selected one, each like LargeMapXml's
            // with 10 areas of each kind (about 33 kB): a map for many types of device.
            LargeMapShape one;
            one.nPlc = 1;
            one.nAreasPerKind = 10;
            auto Body = [&](const char* pszType) {
                // With nPlc 1 the single element is the selected one, so pszType is written
                // without an index. Without head and tail it can be repeated under one root.
                const std::string x = LargeMapXml(pszType, one);
                return x.substr(sizeof(kHead) - 1,
                                x.size() - (sizeof(kHead) - 1) - (sizeof(kTail) - 1));
            };
            const std::string selected = Body(pszPlcType);
            const std::string other = Body("Other");
            // The selected element is reserved in the sum before each filler goes in, so it still
            // fits after the loop.
            while (s.size() + other.size() + selected.size() + nFrame <= nBytes)
                s += other;
            s += selected;
            break;
        }
        case MapGrowth::kFlat: {
            // One container: "res" children without ranges, and a last one with a range, so
            // that the container loads; ResCount counts them all.
            const char kLast[] = "      <res Reg=\"L\"><Area RelReg=\"4\" Range=\"0 9\"/></res>\n";
            // The 200 bytes cover the tags around the rows and the last row, which may pass the
            // limit because the test runs before it is added.
            const size_t nFixed = nFrame + 200 + sizeof(kLast);
            std::string res;
            size_t n = 0;
            while (s.size() + res.size() + nFixed < nBytes) {
                std::snprintf(line, sizeof(line), "      <res Reg=\"A%zu\"/>\n", n++);
                res += line;
            }
            // The count is known only after the loop, so the opening tag is formatted last and put
            // in front: rows A0 to A2 give n = 3 and ResCount 4.
            std::snprintf(line, sizeof(line), "    <wordaddr ResCount=\"%zu\">\n", n + 1);
            s += SelectedPlc(pszPlcType, "", line + res + kLast + "    </wordaddr>\n");
            break;
        }
        case MapGrowth::kWide: {
            const size_t nFixed = nFrame + 100 + sizeof(kOneArea);
            std::string attrs;
            // The number in the name keeps the attributes distinct, since XML allows no name twice
            // in one tag.
            for (size_t n = 0; s.size() + attrs.size() + nFixed < nBytes; ++n) {
                std::snprintf(line, sizeof(line), " a%zu=\"%zu\"", n, n);
                attrs += line;
            }
            s += SelectedPlc(pszPlcType, attrs, kOneArea);
            break;
        }
        case MapGrowth::kDeep: {
            // Chains below the root down to the bound (the root is level 1), then the map.
            std::string chain;
            // Starting at 1 leaves a level for the root: a bound of 4 would give three nested
            // elements, the innermost at level 4.
            for (int32_t i = 1; i < kXmlMaxDepth; ++i)
                chain += "<x>";
            for (int32_t i = 1; i < kXmlMaxDepth; ++i)
                chain += "</x>";
            chain += '\n';
            const std::string selected = SelectedPlc(pszPlcType, "", kOneArea);
            while (s.size() + chain.size() + selected.size() + nFrame <= nBytes)
                s += chain;
            s += selected;
            break;
        }
        case MapGrowth::kEmpty: {
            // The smallest element there is, before the selected "plc" element.
            const std::string selected = SelectedPlc(pszPlcType, "", kOneArea);
            std::string row;
            for (int i = 0; i < 64; ++i)
                row += "<a/>";
            row += '\n';
            while (s.size() + row.size() + selected.size() + nFrame <= nBytes)
                s += row;
            s += selected;
            break;
        }
    }
    s += kTail;
    return s;
}
