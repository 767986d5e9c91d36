/*
 * Tests clIniFile from text to maps and back: which lines become keys or sections, what a second
 * parse keeps, the exact bytes written and the messages on failure. Keys in front of the first
 * header land in the object's own mapKeys, the others in the mapKeys of their section. ParseText
 * feeds text straight from memory, while the write tests go through a file in a temporary
 * directory and parse it again.
 */
#include "base/IniFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/Exception.h"
#include "support/TestSupport.h"

namespace
{

// The buffer is exactly as long as the text, with no terminating zero, so Parse has to go by the
// size. For an empty text the buffer is never given a size, which tests the case of no data at
// all.
void ParseText(clIniFile &ini, const std::string &strText, bool bLowercase)
{
    clAlloc allocText;
    if (!strText.empty())
    {
        allocText.SetSize(static_cast<long>(strText.size()));
        std::memcpy(allocText.GetData(), strText.data(), strText.size());
    }
    ini.Parse(allocText, bLowercase);
}

// Returns the file byte for byte, so the comparisons also cover blank lines and the final line
// end.
std::string ReadAll(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The marker keeps an absent key apart from a key whose value is empty.
std::string Value(const std::map<clString, clString> &mapKeys, const char *cpKey)
{
    auto iter = mapKeys.find(clString(cpKey));
    return iter == mapKeys.end() ? "<missing>" : iter->second.c_str();
}

// One text mixes the line ends "\r\n", "\r" and "\n" and begins with a UTF-8 byte order mark,
// which must not hide the first header. Lower-casing applies to section names and keys, but not to
// values, where it would break paths.
TEST(IniFile, PlsPlaylistWithLowerCasing)
{
    clIniFile ini;
    ParseText(ini,
              "\xEF\xBB\xBF[Playlist]\r\n"
              "NumberOfEntries=2\r\n"
              "File1=/Music/One.FLAC\r\n"
              "Title1 = First Song \r"
              "File2=http://host/Stream?a=b\n"
              "Version=2",
              true);
    ASSERT_EQ(1u, ini.mapSections.size());
    const auto &mapKeys = ini.mapSections.at("playlist").mapKeys;
    EXPECT_EQ("2", Value(mapKeys, "numberofentries"));
    EXPECT_EQ("/Music/One.FLAC", Value(mapKeys, "file1")) << "values keep their case";
    EXPECT_EQ("First Song", Value(mapKeys, "title1"));
    EXPECT_EQ("http://host/Stream?a=b", Value(mapKeys, "file2")) << "split at the first '='";
    EXPECT_EQ("2", Value(mapKeys, "version")) << "last line without a line end";
    EXPECT_TRUE(ini.mapKeys.empty());
}

// A header counts only if the line ends with its bracket: "[Spaced Name] ; trailing comment" opens
// nothing, so "after" still goes to the section before. "[]" leads back to the file's own keys.
// Spaces inside the brackets belong to the name, while those around keys and values are dropped.
TEST(IniFile, LineKinds)
{
    clIniFile ini;
    ParseText(ini,
              "own = before any header\n"
              "; comment\n"
              "   # indented comment\n"
              "=starts with equals\n"
              "no equals sign\n"
              "[ spaced name ]\n"
              "empty=\n"
              "inner = a ; b # c\n"
              "[Spaced Name] ; trailing comment\n"
              "after = still in the section before\n"
              "[nothing]\n"
              "[]\n"
              "own2 = back in the file's own keys\n"
              "[ spaced name ]\n"
              "empty = now set\n"
              "[ spaced name ]\n"
              "empty = last one wins\n",
              false);
    EXPECT_EQ("before any header", Value(ini.mapKeys, "own"));
    EXPECT_EQ("back in the file's own keys", Value(ini.mapKeys, "own2"));
    // Just own and own2: comments, the line starting with '=' and the line without one add no key.
    EXPECT_EQ(2u, ini.mapKeys.size());

    ASSERT_EQ(1u, ini.mapSections.size()) << "a header without keys makes no section";
    const auto &mapKeys = ini.mapSections.at(" spaced name ").mapKeys;
    // A repeated header continues its section, so the key goes from "" to "now set" to "last one
    // wins" while "inner" and "after" remain.
    EXPECT_EQ("last one wins", Value(mapKeys, "empty"));
    EXPECT_EQ("a ; b # c", Value(mapKeys, "inner"));
    EXPECT_EQ("still in the section before", Value(mapKeys, "after"));
    EXPECT_EQ(3u, mapKeys.size());
}

// Parsing drops the sections of the text before but adds to mapKeys, and Clear leaves mapKeys
// alone too. To load an unrelated file without old keys showing through, use a new object.
TEST(IniFile, ReparseReplacesSectionsButAddsOwnKeys)
{
    clIniFile ini;
    ParseText(ini, "a=1\n[s]\nk=v\n", false);
    ParseText(ini, "b=2\n[t]\nk=w\n", false);
    EXPECT_EQ("1", Value(ini.mapKeys, "a"));
    EXPECT_EQ("2", Value(ini.mapKeys, "b"));
    EXPECT_EQ(0u, ini.mapSections.count("s"));
    EXPECT_EQ("w", Value(ini.mapSections.at("t").mapKeys, "k"));
    ini.Clear();
    EXPECT_TRUE(ini.mapSections.empty());
    EXPECT_EQ(2u, ini.mapKeys.size());

    ParseText(ini, "", false);
    EXPECT_TRUE(ini.mapSections.empty());
}

TEST(IniFile, WriteAndReadBack)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("out.ini");
    clIniFile ini;
    ini.mapKeys["own"] = "value with = sign";
    // Filled out of order on purpose. The maps sort by byte value, so "Alpha" is written before
    // "beta" and "a" before "z".
    ini.mapSections["beta"].mapKeys["z"] = "last";
    ini.mapSections["beta"].mapKeys["a"] = "first";
    ini.mapSections["Alpha"].mapKeys["key"] = "";
    ini.WriteFile(strPath.c_str());
    // An empty line goes in front of each section, and a key with an empty value is still written,
    // as "key=", so it is present after reading back.
    EXPECT_EQ("own=value with = sign\n\n[Alpha]\nkey=\n\n[beta]\na=first\nz=last\n", ReadAll(strPath));

    // A fresh object, because own keys left in the old one would hide a key that was not written.
    clIniFile back;
    back.ParseFile(strPath.c_str(), false);
    EXPECT_EQ(ini.mapKeys, back.mapKeys);
    ASSERT_EQ(2u, back.mapSections.size());
    for (const auto &entry : ini.mapSections)
        EXPECT_EQ(entry.second.mapKeys, back.mapSections.at(entry.first).mapKeys) << entry.first.c_str();

    // Without own keys the file begins with an empty line.
    clIniFile onlySection;
    onlySection.mapSections["s"].mapKeys["k"] = "v";
    onlySection.WriteFile(strPath.c_str());
    EXPECT_EQ("\n[s]\nk=v\n", ReadAll(strPath));
}

TEST(IniFile, Failures)
{
    vlt_test::clTempDir dir;
    clIniFile ini;
    const std::string strMissing = dir.File("missing.pls");
    try
    {
        ini.ParseFile(strMissing.c_str(), true);
        ADD_FAILURE() << "missing file parsed";
    }
    catch (const clXIniFile &x)
    {
        // The open error from the file layer is passed on as clXIniFile with its whole text behind
        // the new prefix, so a caller has a single type to catch.
        EXPECT_EQ(std::string("clIniFile::ParseFile(): clFileIO::Open(): open(): ") + strerror(ENOENT), x.what());
    }

    struct Case
    {
        const char *cpPath;
        const char *cpMessage;
    };
    // Must outlive aCases, which stores only the pointer to its characters.
    const std::string strNoDir = dir.File("no/such/dir.ini");
    const Case aCases[] = {
        {nullptr, "clIniFile::WriteFile(): filename == NULL"},
        {"", "clIniFile::WriteFile(): empty filename"},
        {strNoDir.c_str(), "clIniFile::WriteFile(): fopen()"},
        {"/dev/full", "clIniFile::WriteFile(): fprintf()"},
    };
    // Gives the write to /dev/full something to fail on.
    ini.mapKeys["k"] = "v";
    for (const Case &c : aCases)
    {
        // The null test comes first because strcmp must not be given a null pointer, and the first
        // row has one. Only the device row is skipped where the device is not available.
        if (c.cpPath != nullptr && std::strcmp(c.cpPath, "/dev/full") == 0 && access(c.cpPath, W_OK) != 0)
            continue;
        try
        {
            ini.WriteFile(c.cpPath);
            ADD_FAILURE() << c.cpMessage;
        }
        catch (const clXIniFile &x)
        {
            EXPECT_STREQ(c.cpMessage, x.what());
        }
    }
}

}  // namespace
