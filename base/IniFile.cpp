/*
 * Converts between ini text and nested ordered maps. ParseFile loads the file into one buffer and
 * hands it to Parse, which walks the lines while remembering the current section. WriteFile prints
 * the maps back, the object's own keys first and then each section. Only keys and values are
 * stored, so comments and the original line order do not survive a parse followed by a write.
 */
#include "base/IniFile.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/FileIO.h"

namespace
{

// Closes the stream when WriteFile leaves by an exception. On the normal path WriteFile releases
// the pointer and closes it itself, to see the result of fclose.
struct FileCloser
{
    void operator()(FILE *pFile) const { std::fclose(pFile); }
};

void WriteKeys(FILE *pFile, const std::map<clString, clString> &mapKeys)
{
    for (const auto &entry : mapKeys)
    {
        // Even an empty key and value print two characters, "=" and the line break, so a result of
        // 0 or less can only mean failure.
        if (std::fprintf(pFile, "%s=%s\n", entry.first.c_str(), entry.second.c_str()) <= 0)
            throw clXIniFile("clIniFile::WriteFile(): fprintf()");
    }
}

}  // namespace

void clIniFile::Clear()
{
    mapSections.clear();
}

void clIniFile::Parse(clAlloc &allocBuffer, bool bLowercase)
{
    // Keys outside sections are kept from an earlier parse and change only where the new text sets
    // them again.
    mapSections.clear();
    const std::vector<clString> vLines = clString::SplitLines(allocBuffer);

    clString strSection;
    for (clString strLine : vLines)
    {
        strLine.Clean();
        const size_t sizeLine = strLine.Size();
        // This check also makes the access to the first character below valid.
        if (sizeLine == 0)
            continue;
        const char cFirst = strLine.at(0);
        if (cFirst == ';' || cFirst == '#')
            continue;

        // A lone "[" is no header, as its last character is not "]"; a header thus has at least 2
        // bytes and the subtraction below cannot wrap. For "[net]" the size is 5, so 3 bytes from
        // position 1 give "net".
        if (cFirst == '[' && strLine.at(sizeLine - 1) == ']')
        {
            // Taken as it stands between the brackets, blanks included.
            if (sizeLine == 2)
                strSection.Clear();
            else
                strSection = strLine.SubString(1, static_cast<unsigned int>(sizeLine - 2));
            if (bLowercase)
                strSection.ToLower();
            continue;
        }

        // A key needs at least one byte before the first '='.
        const long lEqual = strLine.Find('=');
        if (lEqual <= 0)
            continue;
        clString strKey = strLine.SubString(0, static_cast<unsigned int>(lEqual));
        clString strValue;
        // In "k=" nothing follows the sign (1 + 1 is not below 2), and the value stays empty. In
        // "a=b=c" the value is "b=c".
        if (static_cast<size_t>(lEqual) + 1 < sizeLine)
            strValue = strLine.SubString(static_cast<unsigned int>(lEqual + 1));
        strKey.Clean();
        strValue.Clean();
        if (bLowercase)
            strKey.ToLower();
        // A repeated key takes the later value, and a repeated header adds to the same section. A
        // section entry appears with its first key, so a header without keys leaves none.
        if (strSection.IsEmpty())
            mapKeys[strKey] = strValue;
        else
            mapSections[strSection].mapKeys[strKey] = strValue;
    }
}

void clIniFile::ParseFile(const char *cpPath, bool bLowercase)
{
    try
    {
        clFileIO fileIni(cpPath, clFileIO::FILEIO_READ, clFileIO::FILEIO_READAHEAD);
        const off_t offSize = fileIni.Size();
        clAlloc allocText;
        if (offSize > 0)
        {
            allocText.SetSize(static_cast<long>(offSize));
            // Should the file shrink while being read, the unread tail of the block holds zeros
            // instead of leftover memory.
            std::memset(allocText.GetData(), 0, static_cast<size_t>(offSize));
            // Fill the block even when one read returns less than asked.
            size_t sizeDone = 0;
            while (sizeDone < static_cast<size_t>(offSize))
            {
                const ssize_t ssizeRead = fileIni.Read(static_cast<char *>(allocText.GetData()) + sizeDone,
                                                       static_cast<size_t>(offSize) - sizeDone);
                if (ssizeRead <= 0)
                    break;
                sizeDone += static_cast<size_t>(ssizeRead);
            }
        }
        Parse(allocText, bLowercase);
    }
    catch (const std::exception &x)
    {
        // Errors from opening, reading and parsing alike leave as clXIniFile, with the original
        // text kept after the prefix.
        throw clXIniFile(std::string("clIniFile::ParseFile(): ") + x.what());
    }
}

void clIniFile::WriteFile(const char *cpPath)
{
    if (cpPath == nullptr)
        throw clXIniFile("clIniFile::WriteFile(): filename == NULL");
    if (*cpPath == '\0')
        throw clXIniFile("clIniFile::WriteFile(): empty filename");
    // Mode "w" empties an existing file at once, which is why the path checks come before it.
    std::unique_ptr<FILE, FileCloser> upFile(std::fopen(cpPath, "w"));
    if (!upFile)
        throw clXIniFile("clIniFile::WriteFile(): fopen()");

    // These keys must precede the first header, or reading the file back would put them into a
    // section.
    WriteKeys(upFile.get(), mapKeys);
    for (const auto &entry : mapSections)
    {
        if (std::fprintf(upFile.get(), "\n[%s]\n", entry.first.c_str()) <= 0)
            throw clXIniFile("clIniFile::WriteFile(): fprintf()");
        WriteKeys(upFile.get(), entry.second.mapKeys);
    }
    // Buffered lines that cannot reach the disk fail here, not silently.
    if (std::fclose(upFile.release()) != 0)
        throw clXIniFile("clIniFile::WriteFile(): fprintf()");
}
