/*
 * Checks how ASIO drivers are found, described and loaded. Property lists built by the helpers are
 * parsed directly, or written to a temporary folder that an environment variable names to the
 * wrapper, which counts them and turns them into driver records. Records then go to one line of
 * text and back, or name a library to load. The loaded library and its count are shared by the
 * whole process, so the fixture unloads what a test left behind before it drops the variable.
 */
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/PList.h"
#include "platform/asio/Asio.h"
#include "platform/asio/AsioLibWrapper.h"
#include "support/TestSupport.h"

using namespace AsioLibWrapper;

namespace
{

// strBody lands directly in the root dictionary, so Find() on the parsed value reaches its keys.
// Nothing is escaped here: entities and comments in strBody reach the parser as written.
std::string PList(const std::string &strBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
        strBody + "</dict>\n</plist>\n";
}

std::string Driver(const std::string &strName, int iNumber, const std::string &strDisplay,
    const std::string &strFolder = "")
{
    std::string s = "  <key>Name</key><string>" + strName + "</string>\n  <key>Number</key><integer>" +
        std::to_string(iNumber) + "</integer>\n";
    // An empty argument leaves the whole key out instead of writing an empty string; that is how a
    // list without DisplayName is made.
    if (!strDisplay.empty())
        s += "  <key>DisplayName</key><string>" + strDisplay + "</string>\n";
    s += "  <key>Company</key><string>Maker</string>\n";
    if (!strFolder.empty())
        s += "  <key>InstallationFolder</key><string>" + strFolder + "</string>\n";
    s += "  <key>Architectures</key><string>x86_64</string>\n";
    return PList(s);
}

void Write(const std::string &strPath, const std::string &strText)
{
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // next line looks at the folder.
    std::ofstream(strPath) << strText;
}

class AsioFolder : public ::testing::Test
{
protected:
    void SetUp() override { setenv(ASIO_DRIVER_FOLDER_ENV, dir.Path().c_str(), 1); }
    void TearDown() override
    {
        // One UnloadLib() gives back one reference, so a test that stopped early with a count of 2
        // needs two calls here.
        while (IsLoaded())
            UnloadLib();
        unsetenv(ASIO_DRIVER_FOLDER_ENV);
    }
    vlt_test::clTempDir dir;
};

AsioDriverRecord Record(const char *cpName, const char *cpFolder)
{
    // Zeroed first, so the fields not set below are empty texts and a Number of 0.
    AsioDriverRecord r{};
    std::strcpy(r.Name, cpName);
    std::strcpy(r.DisplayName, "Display");
    std::strcpy(r.InstallationFolder, cpFolder);
    return r;
}

}   // namespace

TEST(PList, ReadsTypesEntitiesAndNesting)
{
    clPListValue v;
    std::string strError;
    ASSERT_TRUE(ParsePList(PList("<!-- c --><key>S</key><string>a &amp; b &lt;&#x41;&#66;&gt;</string>"
                                 "<key>I</key><integer> -12 </integer><key>R</key><real>2.5</real>"
                                 "<key>T</key><true/><key>E</key><string/>"
                                 "<key>A</key><array><dict><key>x</key><integer>1</integer></dict></array>"),
        v, strError))
        << strError;
    // The hexadecimal &#x41; is A (65) and the decimal &#66; is B, between the named &lt; and
    // &gt;.
    EXPECT_EQ(v.Find("S")->strText, "a & b <AB>");
    EXPECT_EQ(v.Find("I")->llInteger, -12);
    EXPECT_EQ(v.Find("R")->dReal, 2.5);
    EXPECT_TRUE(v.Find("T")->bBool);
    // A self-closed string is a value with empty text, unlike a missing key, for which Find()
    // gives null.
    EXPECT_EQ(v.Find("E")->strText, "");
    EXPECT_EQ(v.Find("A")->Array.at(0).Find("x")->llInteger, 1);
    EXPECT_EQ(v.Find("missing"), nullptr);
}

TEST(PList, RefusesMalformedText)
{
    // Each text breaks another rule: empty, binary, a key without a value, a value without a key,
    // letters after a number, an unknown entity, a dictionary left open, text after the end, an
    // unknown element.
    const char *acBad[] = {"", "bplist00\x01\x02", "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>x</string></dict></plist>", "<plist><integer>12x</integer></plist>",
        "<plist><string>a &bogus; b</string></plist>", "<plist><dict><key>a</key><string>x</string></plist>",
        "<plist><string>x</string></plist> trailing", "<plist><unknown/></plist>"};
    for (const char *cp : acBad)
    {
        clPListValue v;
        std::string strError;
        EXPECT_FALSE(ParsePList(cp, v, strError)) << cp;
        EXPECT_FALSE(strError.empty()) << cp;
    }
    // Two hundred arrays opened and none closed have to end in an ordinary refusal.
    std::string strDeep = "<plist>";
    for (int i = 0; i < 200; i++)
        strDeep += "<array>";
    clPListValue v;
    std::string strError;
    EXPECT_FALSE(ParsePList(strDeep, v, strError));
}

TEST_F(AsioFolder, CountsPListsAndStoresOnlyDrivers)
{
    Write(dir.File("a.plist"), Driver("Alpha", 1, "Alpha Device"));
    Write(dir.File("b.PLIST"), Driver("Beta", 2, ""));   // no DisplayName
    Write(dir.File("c.plist"), Driver("Gamma", 3, "Gamma Device", "/opt/asio"));
    Write(dir.File("d.plist.txt"), Driver("Delta", 4, "Delta Device"));
    Write(dir.File("e.plist"), "not a property list");
    Write(dir.File("f.xml"), Driver("Zeta", 5, "Zeta Device"));
    // Without room the call counts files by extension in either letter case: a, b, c and e make 4,
    // while d.plist.txt and f.xml do not count.
    EXPECT_EQ(GetDriverList(nullptr, 0), 4);
    AsioDriverRecord recs[4];
    // Filling reads the files as well: b lacks a DisplayName and e does not parse, so 2 of the 4
    // are stored, without gaps between them.
    ASSERT_EQ(GetDriverList(recs, 4), 2);
    EXPECT_STREQ(recs[0].Name, "Alpha");
    EXPECT_EQ(recs[0].Number, 1);
    EXPECT_STREQ(recs[0].Company, "Maker");
    EXPECT_STREQ(recs[1].Name, "Gamma");
    EXPECT_STREQ(recs[1].InstallationFolder, "/opt/asio");
    EXPECT_STREQ(recs[1].Architectures, "x86_64");
    // The fill pass never writes beyond its room.
    AsioDriverRecord one[2];
    // Two drivers qualify but room for one is offered, so a record stored for Gamma would
    // overwrite this pattern.
    std::memset(&one[1], 0x7E, sizeof(one[1]));
    EXPECT_EQ(GetDriverList(one, 1), 1);
    EXPECT_EQ(static_cast<unsigned char>(one[1].Name[0]), 0x7E);
}

TEST_F(AsioFolder, MissingFolderAndExtensions)
{
    setenv(ASIO_DRIVER_FOLDER_ENV, dir.File("none").c_str(), 1);
    EXPECT_EQ(GetDriverList(nullptr, 0), -1);
    AsioDriverRecord r;
    EXPECT_EQ(GetDriverList(&r, 1), -1);
    EXPECT_TRUE(HasExtension("/x/y.PList", "plist"));
    EXPECT_FALSE(HasExtension("/x/y.plist.bak", "plist"));
    // A dot in a folder's name does not count, nor does one that begins the file's name, as in the
    // next line.
    EXPECT_FALSE(HasExtension("/x.plist/y", "plist"));
    EXPECT_FALSE(HasExtension("/x/.plist", "plist"));
    unsetenv(ASIO_DRIVER_FOLDER_ENV);
    EXPECT_EQ(DriverFolder(), "/usr/local/lib/asio");
}

TEST(AsioRecord, FormatAndParse)
{
    AsioDriverRecord r{};
    std::strcpy(r.Name, "Example");
    r.Number = 2;
    std::strcpy(r.DisplayName, "Example Device");
    std::strcpy(r.Company, "Maker");
    std::strcpy(r.InstallationFolder, "/Library/Audio/ASIO");
    std::strcpy(r.Architectures, "x86_64");
    const std::string strLine = "Example;2;Example Device;Maker;/Library/Audio/ASIO;x86_64";
    char ac[128];
    ASSERT_TRUE(FormatRecord(r, ac, sizeof(ac), ';'));
    EXPECT_EQ(strLine, ac);
    // The line has 57 characters: 58 bytes hold it with its terminator, 57 do not.
    EXPECT_TRUE(FormatRecord(r, ac, strLine.size() + 1, ';'));
    EXPECT_FALSE(FormatRecord(r, ac, strLine.size(), ';'));
    EXPECT_FALSE(FormatRecord(r, nullptr, 100, ';'));
    EXPECT_FALSE(FormatRecord(r, ac, sizeof(ac), '\0'));
    AsioDriverRecord back;
    ParseRecord(back, strLine.c_str(), ';');
    // The bytes behind each string are compared too, so ParseRecord() has to clear the record it
    // fills: back was not initialised.
    EXPECT_EQ(std::memcmp(&back, &r, sizeof(r)), 0);
    // Short texts stop where the separators do; long pieces are cut.
    ParseRecord(back, "Name;;Disp", ';');
    EXPECT_STREQ(back.Name, "Name");
    EXPECT_EQ(back.Number, 0);
    EXPECT_STREQ(back.DisplayName, "Disp");
    EXPECT_STREQ(back.Company, "");
    const std::string strLong(300, 'x');
    ParseRecord(back, (strLong + ";123456789012;" + strLong).c_str(), ';');
    EXPECT_EQ(std::strlen(back.Name), 63u);
    // 123456789012 is beyond 32 bits and reads as 0, not as a cut-down number.
    EXPECT_EQ(back.Number, 0);
    EXPECT_EQ(std::strlen(back.DisplayName), 63u);
}

TEST(AsioRecord, LibraryPath)
{
    EXPECT_EQ(LibraryPath(Record("Example", "/Library/Audio/ASIO")), "/Library/Audio/ASIO/Example");
    EXPECT_EQ(LibraryPath(Record("Example", "/Library/Audio/ASIO/")), "/Library/Audio/ASIO/Example");
    // Without a folder the bare name is left, with no slash before it, so dlopen() looks for it in
    // the system's library paths.
    EXPECT_EQ(LibraryPath(Record("Example", "")), "Example");
}

TEST_F(AsioFolder, LoadsByReferenceCount)
{
    // A mark that is not dereferenced: with nothing loaded, CreateInstance() answers 1 and leaves
    // the pointer as it was.
    void *pDriver = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(CreateInstance(0, &pDriver), 1);
    EXPECT_EQ(pDriver, reinterpret_cast<void *>(0x1));
    EXPECT_FALSE(LoadLib(Record("NoSuch.so", VLT_FAKE_ASIO_DIR)));
    EXPECT_FALSE(LoadLib(Record("libc.so.6", "")));   // no factory
    EXPECT_FALSE(IsLoaded());

    ASSERT_TRUE(LoadLib(Record("FakeAsio.so", VLT_FAKE_ASIO_DIR)));
    EXPECT_EQ(LoadCount(), 1);
    // The same path in other letter case is the loaded library.
    std::string strUpper = VLT_FAKE_ASIO_DIR;
    for (auto &c : strUpper)
        c = static_cast<char>(toupper(c));
    EXPECT_TRUE(LoadLib(Record("FAKEASIO.SO", strUpper.c_str())));
    EXPECT_EQ(LoadCount(), 2);
    EXPECT_FALSE(LoadLib(Record("Other.so", VLT_FAKE_ASIO_DIR)));
    EXPECT_EQ(LoadCount(), 2);

    void *p = nullptr;
    ASSERT_EQ(CreateInstance(0, &p), 0);
    ASSERT_NE(p, nullptr);
    // The object's code lies in the library, so it is deleted before the last UnloadLib().
    delete static_cast<IASIO *>(p);
    // The fake driver has numbers 0 to 7 and refuses others.
    EXPECT_NE(CreateInstance(99, &p), 0);

    UnloadLib();
    EXPECT_TRUE(IsLoaded());
    const std::string strPath = std::string(VLT_FAKE_ASIO_DIR) + "/FakeAsio.so";
    UnloadLib();
    EXPECT_FALSE(IsLoaded());
    // RTLD_NOLOAD gives a handle only for a library already in the process, so null shows that it
    // is really gone.
    EXPECT_EQ(dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    UnloadLib();   // nothing loaded: nothing happens
    EXPECT_EQ(LoadCount(), 0);
}

// A driver whose start-up code takes long to load holds nobody who asks
// whether a library is loaded meanwhile; it is loaded once.
TEST_F(AsioFolder, DriverSlowToLoadHoldsNobody)
{
    // The library reads this in its start-up code, so it is set before the thread begins to load.
    setenv("VLT_FAKE_ASIO_LOAD_MS", "1500", 1);
    std::atomic<bool> bLoaded{false};
    std::thread thrLoad([&] { bLoaded = LoadLib(Record("FakeAsio.so", VLT_FAKE_ASIO_DIR)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto tAsked = std::chrono::steady_clock::now();
    EXPECT_FALSE(IsLoaded());
    EXPECT_EQ(LoadCount(), 0);
    // About 1300 ms of the load remain when the questions are asked, so an answer that waited for
    // it would miss this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - tAsked, std::chrono::milliseconds(500));
    thrLoad.join();
    unsetenv("VLT_FAKE_ASIO_LOAD_MS");
    ASSERT_TRUE(bLoaded.load());
    EXPECT_EQ(LoadCount(), 1);
    UnloadLib();
    EXPECT_FALSE(IsLoaded());
}
