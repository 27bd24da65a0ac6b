// Loading files: a register map walked as the loader walks it, and the files that must fail
// with a code and without a crash or a huge allocation.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "test_xml_support.h"
#include "xml/xml.h"

namespace {

using xmltest::DumpDoc;

// A file in the test's working directory, removed again at the end of the test.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& name) : path("test_xml_" + name + ".tmp") {
        std::remove(path.c_str());
    }
    ~TempFile() { std::remove(path.c_str()); }
    void Write(const std::string& bytes) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
        ASSERT_EQ(0, std::fclose(f));
    }
    // A file of nSize bytes that begins with head; the rest, never written, reads as zeros.
    void WriteSized(const std::string& head, long nSize) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(head.size(), std::fwrite(head.data(), 1, head.size(), f));
        ASSERT_EQ(0, std::fseek(f, nSize - 1, SEEK_SET));
        ASSERT_EQ(' ', std::fputc(' ', f));
        ASSERT_EQ(0, std::fclose(f));
    }
};

struct Loaded {
    XmlDoc* doc;
    int32_t rc;
    explicit Loaded(const std::string& path) : doc(InitXml()), rc(LoadXmlFile(doc, path.c_str())) {}
    ~Loaded() { FreeXml(doc); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
};

const char kRegMap[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
    "<ModbusRegMap>\r\n"
    "  <plc plctype=\"Delta_AS300_TCP\" plcdesc=\"AS300 &amp; co\" MaxReadLen=\"100\">\r\n"
    "    <wordaddr ResCount=\"2\">\r\n"
    "      <res Reg=\"D\" Jinzhi=\"d\">\r\n"
    "        <Area AreaType=\"1\" RelReg=\"4\" BaseAddr=\"0x1000\" Range=\"0 9999\"/>\r\n"
    "        <Area AreaType=\"2\" RelReg=\"R\" BaseAddr=\"\" Range=\"10000 19999\"/>\r\n"
    "      </res>\r\n"
    "      <!-- no area yet -->\r\n"
    "      <res Reg=\"HC\" Jinzhi=\"d\"></res>\r\n"
    "    </wordaddr>\r\n"
    "  </plc>\r\n"
    "</ModbusRegMap>\r\n";

TEST(XmlLoad, RegisterMapWalkedWithTheCursor) {
    TempFile file("regmap");
    file.Write(kRegMap);
    Loaded l(file.path);
    ASSERT_EQ(0, l.rc);
    XmlDoc* doc = l.doc;
    EXPECT_EQ(0, doc->nErrCode);
    EXPECT_STREQ("1.0", doc->szVersion);
    EXPECT_STREQ("GB2312", doc->szEncoding); // recorded, not applied
    EXPECT_NE(nullptr, doc->pText);          // held until FreeXml
    EXPECT_EQ(13, doc->nLine);

    ASSERT_EQ(0, GotoRoot(doc));
    EXPECT_STREQ("ModbusRegMap", GetElemName(doc));
    ASSERT_EQ(0, GotoFirstChild(doc));
    EXPECT_STREQ("plc", GetElemName(doc));
    ASSERT_EQ(3, GetAttrCount(doc));
    EXPECT_STREQ("plctype", GetAttrName(doc, 0));
    EXPECT_STREQ("Delta_AS300_TCP", GetAttrValue(doc, 0));
    EXPECT_STREQ("AS300 & co", GetAttrValue(doc, 1));
    EXPECT_STREQ("100", GetAttrValue(doc, 2));
    ASSERT_EQ(0, GotoFirstChild(doc));
    EXPECT_STREQ("wordaddr", GetElemName(doc));
    ASSERT_EQ(0, GotoFirstChild(doc));
    EXPECT_STREQ("res", GetElemName(doc));
    ASSERT_EQ(0, GotoFirstChild(doc));
    EXPECT_EQ(4, doc->nDepth);
    EXPECT_EQ(4, GetAttrCount(doc));
    ASSERT_EQ(0, GotoNextSibling(doc));
    EXPECT_EQ(3, GetAttrCount(doc)); // the empty BaseAddr is not stored
    EXPECT_STREQ("Range", GetAttrName(doc, 2));
    EXPECT_STREQ("10000 19999", GetAttrValue(doc, 2));
    EXPECT_EQ(1, GotoNextSibling(doc));
    ASSERT_EQ(0, GotoParent(doc));
    ASSERT_EQ(0, GotoNextSibling(doc)); // the comment is no element
    EXPECT_STREQ("HC", GetAttrValue(doc, 0));
    EXPECT_EQ(1, GotoFirstChild(doc));
    EXPECT_EQ(9, doc->nErrCode);
    ASSERT_EQ(0, GotoParent(doc));
    ASSERT_EQ(0, GotoParent(doc));
    ASSERT_EQ(0, GotoParent(doc));
    EXPECT_STREQ("ModbusRegMap", GetElemName(doc));
    EXPECT_EQ(0, doc->nDepth);
}

TEST(XmlLoad, MissingEmptyAndCutFiles) {
    {
        TempFile file("missing");
        Loaded l(file.path);
        EXPECT_EQ(1, l.rc);
        EXPECT_EQ(3, l.doc->nErrCode);
    }
    {
        TempFile file("empty");
        file.Write("");
        Loaded l(file.path);
        EXPECT_EQ(1, l.rc);
        EXPECT_EQ(0, l.doc->nErrCode);
        EXPECT_EQ(nullptr, l.doc->pText);
    }
    {
        // A NUL inside the file ends the text there.
        TempFile file("nul");
        file.Write(std::string("<r/>\0<unclosed", 14));
        Loaded l(file.path);
        EXPECT_EQ(0, l.rc);
        EXPECT_EQ("r", DumpDoc(l.doc));
    }
    {
        // A file cut off inside the root element.
        const std::string map = kRegMap;
        TempFile file("cut");
        file.Write(map.substr(0, map.find("<!--")));
        Loaded l(file.path);
        EXPECT_EQ(1, l.rc);
        EXPECT_EQ(21, l.doc->nErrCode);
        EXPECT_EQ("wordaddr", xmltest::CursorName(l.doc)); // where the parse stopped
    }
    XmlDoc* doc = InitXml();
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(1, LoadXmlFile(doc, nullptr));
    EXPECT_EQ(1, LoadXmlFile(nullptr, "x"));
    EXPECT_EQ(0, FreeXml(doc));
}

// The encodings of a map saved by an editor: UTF-8 with a byte-order mark loads, and the mark is
// noted; UTF-16 in either byte order, with or without its mark, fails with its own code before
// anything is parsed.
TEST(XmlLoad, ByteOrderMarksAndUtf16) {
    const std::string map = "<?xml version=\"1.0\"?>\r\n<m><plc plctype=\"T\"/></m>\r\n";
    auto utf16 = [&](bool bLittle, bool bMark) {
        std::string s;
        if (bMark)
            s = bLittle ? "\xFF\xFE" : "\xFE\xFF";
        for (char c : map) {
            s += bLittle ? std::string(1, c) + '\0' : std::string(1, '\0') + c;
        }
        return s;
    };
    const struct {
        const char* what;
        std::string bytes;
        int32_t rc, code, bMark;
    } cases[] = {
        {"UTF-8", map, 0, 0, 0},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + map, 0, 0, 1},
        {"UTF-16 LE with its mark", utf16(true, true), 1, kXmlErrUtf16LE, 0},
        {"UTF-16 LE", utf16(true, false), 1, kXmlErrUtf16LE, 0},
        {"UTF-16 BE with its mark", utf16(false, true), 1, kXmlErrUtf16BE, 0},
        {"UTF-16 BE", utf16(false, false), 1, kXmlErrUtf16BE, 0},
        {"a blank line first, UTF-16 LE", std::string("\n\0", 2) + utf16(true, false), 1,
         kXmlErrUtf16LE, 0},
    };
    for (const auto& c : cases) {
        TempFile file("encoding");
        file.Write(c.bytes);
        Loaded l(file.path);
        EXPECT_EQ(c.rc, l.rc) << c.what;
        EXPECT_EQ(c.code, l.doc->nErrCode) << c.what;
        EXPECT_EQ(c.bMark, l.doc->bByteOrderMark) << c.what;
        if (c.rc == 0)
            EXPECT_EQ("m(plc[plctype=T])", DumpDoc(l.doc)) << c.what;
        else
            EXPECT_EQ("?", DumpDoc(l.doc)) << c.what << ": nothing parsed";
    }
}

// A document loaded a second time keeps the text of the first load as long as itself: the tree
// built from it points into it (the sanitizers see a read of a released text).
TEST(XmlLoad, SecondLoadKeepsTheFirstTree) {
    TempFile first("first");
    first.Write("<r a=\"1\"><b>text</b></r>");
    TempFile second("second");
    second.Write("<s c=\"2\"/>");
    Loaded l(first.path);
    ASSERT_EQ(0, l.rc);
    ASSERT_EQ(0, LoadXmlFile(l.doc, second.path.c_str()));
    EXPECT_EQ("r[a=1](b\"text\" s[c=2])", DumpDoc(l.doc));
}

TEST(XmlLoad, NestingBombFile) {
    std::string bomb = "<?xml version=\"1.0\"?>\n";
    for (int32_t i = 0; i < 100000; ++i)
        bomb += "<a>\n";
    TempFile file("bomb");
    file.Write(bomb);
    Loaded l(file.path);
    EXPECT_EQ(1, l.rc);
    EXPECT_EQ(kXmlErrTooDeep, l.doc->nErrCode);
}

// The size is checked before anything is allocated: the largest accepted file loads, one byte
// more fails with its own code and leaves no text behind.
TEST(XmlLoad, FileSizeBound) {
    {
        TempFile file("max");
        file.WriteSized("<r a=\"1\"/>", kXmlMaxFileSize);
        Loaded l(file.path);
        EXPECT_EQ(0, l.rc);
        EXPECT_EQ("r[a=1]", DumpDoc(l.doc));
    }
    {
        TempFile file("toolarge");
        file.WriteSized("<r/>", kXmlMaxFileSize + 1);
        Loaded l(file.path);
        EXPECT_EQ(1, l.rc);
        EXPECT_EQ(kXmlErrFileTooLarge, l.doc->nErrCode);
        EXPECT_EQ(nullptr, l.doc->pText);
        EXPECT_EQ("?", DumpDoc(l.doc));
    }
}

// A directory opens on some systems and reports an absurd size (the largest long on ext4 for
// a 32-bit process); it must fail without a crash and without keeping a text.
TEST(XmlLoad, DirectoryFails) {
    Loaded l(".");
    EXPECT_NE(0, l.rc);
    EXPECT_EQ(nullptr, l.doc->pText);
    EXPECT_EQ("?", DumpDoc(l.doc));
}

TEST(XmlLoad, UnseekableFileFailsWithTheSizeCode) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a pipe that fopen can name";
#else
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(4, write(fds[1], "<r/>", 4));
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    {
        Loaded l(path);
        EXPECT_EQ(1, l.rc);
        EXPECT_EQ(kXmlErrFileSize, l.doc->nErrCode);
        EXPECT_EQ(nullptr, l.doc->pText);
    }
    close(fds[0]);
    close(fds[1]);
#endif
}

} // namespace
