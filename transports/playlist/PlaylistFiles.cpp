// Playlist files: M3U/M3U8 and PLS read, extended M3U written.
#include "transports/playlist/Playlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/FileIO.h"
#include "base/IniFile.h"
#include "base/LogFile.h"
#include "base/Mutex.h"
#include "transports/StreamReader.h"

// Turns playlist text into list entries and writes the entries back out as extended M3U. Open,
// OpenURI and LoadFile fetch the text, EnterList records which list is being read, and the M3U or
// PLS parser hands each entry to AddListedURI, which resolves it against the list's own location
// before AddURI. A load context carries the base, the remote flag and the chain of enclosing lists
// down that path. Loading failures are logged or reported through Skip and come back as false.
// Save takes the list's lock just while it builds the text, then works on the disk without it.
clString clPlaylist::StripFileScheme(const clString &str)
{
    if (str.StartsWith("file://"))
        return str.SubString(7);
    if (str.StartsWith("file:"))
        return str.SubString(5);
    return str;
}

namespace
{
// Declared ahead because AbsolutePath uses it before its definition further down.
bool HasScheme(const clString &str);
}

// Makes a relative path absolute against the working directory: in /music, both "a.m3u" and
// "./a.m3u" become "/music/a.m3u". Empty paths, absolute paths and URIs with a scheme come back
// unchanged, and so does a relative path when the working directory cannot be read.
clString clPlaylist::AbsolutePath(const clString &strPath)
{
    if (strPath.IsEmpty() || strPath.StartsWith("/") || HasScheme(strPath))
        return strPath;
    char acDir[PATH_MAX];
    if (::getcwd(acDir, sizeof(acDir)) == nullptr)
        return strPath;
    clString strDir(acDir);
    // The root directory already ends in a slash, so one is added just where it is absent.
    if (!strDir.EndsWith("/"))
        strDir += "/";
    return strPath.StartsWith("./") ? strDir + strPath.SubString(2) : strDir + strPath;
}

namespace
{

// With a null path the parentheses stay empty, as in "clPlaylist::LoadM3U(): ...", which is how
// the text parsers call it, since they know no file name.
void LogLoader(const char *cpMethod, const char *cpPath, const char *cpError)
{
    std::string strLine = std::string("clPlaylist::") + cpMethod + "(";
    if (cpPath != nullptr)
        strLine += std::string("\"") + cpPath + "\"";
    strLine += std::string("): ") + cpError;
    gLogFile.Add(clLogFile::LOG_FAILURE, strLine.c_str());
}

// A scheme is letters, digits, '+', '-' or '.' before the first ':', with no
// '/' in front of it.
bool HasScheme(const clString &str)
{
    const char *cp = str.c_str();
    // The leading letter also rules out an empty string, whose first character is the terminator.
    if (!((*cp >= 'a' && *cp <= 'z') || (*cp >= 'A' && *cp <= 'Z')))
        return false;
    for (; *cp != '\0' && *cp != '/'; ++cp)
        if (*cp == ':')
            return true;
    return false;
}

// The part of a URI or path up to and including its last '/' (before any
// query), or empty when there is none.
clString DirectoryOf(const clString &strBase)
{
    std::string str = strBase.ToStdString();
    const size_t sizeQuery = str.find_first_of("?#");
    if (sizeQuery != std::string::npos)
        str.erase(sizeQuery);
    const size_t sizeSlash = str.rfind('/');
    if (sizeSlash == std::string::npos)
        return clString();
    return clString(str.substr(0, sizeSlash + 1));
}

// A tag as one line of the list: a line break in it would start a line the
// list reads as an entry.
std::string OneLine(const clString &strTag)
{
    std::string str = strTag.ToStdString();
    std::replace(str.begin(), str.end(), '\r', ' ');
    std::replace(str.begin(), str.end(), '\n', ' ');
    return str;
}

// "http://host[:port]" of an http: URI.
clString OriginOf(const clString &strURI)
{
    const std::string str = strURI.ToStdString();
    const size_t sizeHost = str.find("//");
    if (sizeHost == std::string::npos)
        return strURI;
    const size_t sizePath = str.find('/', sizeHost + 2);
    return clString(sizePath == std::string::npos ? str : str.substr(0, sizePath));
}

}  // namespace

// Guards against lists that include each other. The context receives a copy of the parent's chain
// plus this list's key, so two sibling entries may name the same list, but a list cannot appear
// inside itself: with a.m3u naming b.m3u, the chain is a, b, and a.m3u named again in b.m3u is
// skipped. On false the context must not be used.
bool clPlaylist::EnterList(const char *cpMethod, const clString &strId,
                           const _load_context *pParent, _load_context &Context)
{
    clString strKey = strId;
    if (!strId.StartsWith("http:"))
    {
        char acReal[PATH_MAX];
        // The resolved path is the key, so links and ".." cannot make one file look like two. If
        // it cannot be resolved, the name as given serves.
        if (::realpath(StripFileScheme(strId).c_str(), acReal) != nullptr)
            strKey = acReal;
    }
    if (pParent != nullptr)
    {
        for (const clString &strOuter : pParent->vecChain)
            if (strOuter == strKey)
            {
                Skip(cpMethod, strId, "the playlist lists itself; not followed");
                return false;
            }
        if (static_cast<int>(pParent->vecChain.size()) >= kMaxNesting)
        {
            Skip(cpMethod, strId, "playlists nested too deep; not followed");
            return false;
        }
        Context.vecChain = pParent->vecChain;
    }
    Context.vecChain.push_back(strKey);
    return true;
}

// The current list is closed before the path is looked at, so it is gone even when false is
// returned for an unknown extension. An empty or null path just closes it and counts as success.
bool clPlaylist::Open(const char *cpPath)
{
    Close();
    // Opened as a list to play: it opens its first entry.
    Unpark();
    const clString strPath(cpPath != nullptr ? cpPath : "");
    if (strPath.IsEmpty())
        return true;
    if (strPath.CaseEndsWith(".m3u") || strPath.CaseEndsWith(".m3u8"))
        return LoadM3U(strPath);
    if (strPath.CaseEndsWith(".pls"))
        return LoadPLS(strPath);
    return false;
}

bool clPlaylist::OpenURI(clStreamReader *pReader, bool)
{
    Close();
    Unpark();
    if (pReader == nullptr)
        return false;
    // Takes ownership of the reader from here on, so it is released on every way out.
    std::unique_ptr<clStreamReader> pStream(pReader);
    bool bResult = false;
    try
    {
        const clString strURI = pStream->URI;
        const clString strMime(pStream->GetMimeType());
        const clAlloc Data = ReadListText(*pStream);
        const bool bM3U = strURI.CaseEndsWith(".m3u") || strURI.CaseEndsWith(".m3u8") ||
                          strMime == "application/x-mpegurl" || strMime == "audio/x-mpegurl" ||
                          strMime == "audio/mpegurl";
        // M3U wins when the extension and the MIME type disagree: "x.pls" served as audio/mpegurl
        // is parsed as M3U.
        const bool bPLS = !bM3U && (strURI.CaseEndsWith(".pls") || strMime == "audio/x-scpls");
        _load_context Context;
        if ((bM3U || bPLS) && EnterList("OpenURI", strURI, nullptr, Context))
        {
            Context.strBase = strURI;
            Context.bRemote = strURI.StartsWith("http:");
            bResult = LoadText(Data, bPLS, Context);
        }
    }
    catch (const std::exception &x)
    {
        gLogFile.Add(clLogFile::LOG_FAILURE,
                     (std::string("clPlaylist::OpenURI(): ") + x.what()).c_str());
        bResult = false;
    }
    // A failure to close is swallowed, since the text has already been read and the result must
    // stand.
    try
    {
        pStream->Close();
    }
    catch (...)
    {
    }
    return bResult;
}

bool clPlaylist::LoadM3U(const clString &strPath)
{
    return LoadFile(strPath, false, nullptr);
}

bool clPlaylist::LoadPLS(const clString &strPath)
{
    return LoadFile(strPath, true, nullptr);
}

bool clPlaylist::LoadFile(const clString &strGiven, bool bPLS, const _load_context *pParent)
{
    const char *cpMethod = bPLS ? "LoadPLS" : "LoadM3U";
    // Its relative entries resolve against its folder, wherever that is.
    const clString strPath = AbsolutePath(strGiven);
    try
    {
        _load_context Context;
        if (!EnterList(cpMethod, strPath, pParent, Context))
            return false;
        Context.strBase = strPath;
        clFileIO File(strPath.c_str(), clFileIO::FILEIO_READ, clFileIO::FILEIO_READAHEAD);
        const off_t offSize = File.Size();
        // Must come before the cast to unsigned, which would turn a negative size into a huge one.
        if (offSize < 0)
            throw clXTransport("playlist size unknown");
        CheckListSize(static_cast<uint64_t>(offSize));
        clAlloc Data(static_cast<unsigned long>(offSize));
        // If the file ends sooner than its size promised, the unread rest of the buffer holds
        // zeros, not undefined bytes.
        if (offSize > 0)
            std::memset(Data.GetData(), 0, static_cast<size_t>(offSize));
        size_t sizeDone = 0;
        // One read may deliver less than was asked for, so reading goes on until the size is
        // reached or a read brings nothing.
        while (sizeDone < static_cast<size_t>(offSize))
        {
            const ssize_t sRead = File.Read(static_cast<char *>(Data.GetData()) + sizeDone,
                                            static_cast<size_t>(offSize) - sizeDone);
            if (sRead <= 0)
                break;
            sizeDone += static_cast<size_t>(sRead);
        }
        return LoadText(Data, bPLS, Context);
    }
    catch (const std::exception &x)
    {
        Skip(cpMethod, strPath, x.what());
        return false;
    }
}

bool clPlaylist::LoadM3U(const clAlloc &Text)
{
    _load_context Context;
    return LoadM3UText(Text, Context);
}

bool clPlaylist::LoadPLS(const clAlloc &Text)
{
    _load_context Context;
    return LoadPLSText(Text, Context);
}

bool clPlaylist::LoadText(const clAlloc &Text, bool bPLS, const _load_context &Context)
{
    return bPLS ? LoadPLSText(Text, Context) : LoadM3UText(Text, Context);
}

bool clPlaylist::LoadM3UText(const clAlloc &Text, const _load_context &Context)
{
    try
    {
        clAlloc Scratch(Text);
        // An entry that cannot be added is passed over with a word; the list
        // stands when any entry came in.
        bool bResult = false;
        for (const clString &strLine : clString::SplitLines(Scratch))
            if (!strLine.StartsWith("#"))
                bResult = AddListedURI(strLine, Context) || bResult;
        return bResult;
    }
    catch (const std::exception &x)
    {
        LogLoader("LoadM3U", nullptr, x.what());
        return false;
    }
}

bool clPlaylist::LoadPLSText(const clAlloc &Text, const _load_context &Context)
{
    try
    {
        clAlloc Scratch(Text);
        clIniFile Ini;
        Ini.Parse(Scratch, true);
        const auto itSection = Ini.mapSections.find(clString("playlist"));
        const clString *pCount = nullptr;
        if (itSection != Ini.mapSections.end())
        {
            const auto itCount = itSection->second.mapKeys.find(clString("numberofentries"));
            if (itCount != itSection->second.mapKeys.end())
                pCount = &itCount->second;
        }
        // Without a [playlist] section or its count the whole list is refused: the throw lands in
        // the catch below, which logs it and returns false.
        if (pCount == nullptr)
            throw clXString("clString::ToUInt(): not an integer");
        unsigned long ulCount = pCount->ToUInt();
        // The count is the file's word; only keys that exist are looked up,
        // so a huge count costs nothing.
        const auto &mapKeys = itSection->second.mapKeys;
        bool bResult = false;
        unsigned uAdded = 0;
        // Keys in numeric order: File1, File2, ... File<count>.
        std::vector<std::pair<unsigned long, clString>> vecFiles;
        for (const auto &Key : mapKeys)
        {
            if (!Key.first.StartsWith("file") || Key.first.Size() <= 4)
                continue;
            const std::string strNum = Key.first.ToStdString().substr(4);
            // Leading zeros are refused, so "file01" cannot stand beside "file1" as a second entry
            // 1, and "file0" drops out too. The length limit bounds what std::stoul is given.
            if (strNum.find_first_not_of("0123456789") != std::string::npos || strNum[0] == '0' ||
                strNum.size() > 10)
                continue;
            const unsigned long ulNum = std::stoul(strNum);
            // Numbers beyond the stated count are ignored: with a count of 2, File3 is left out.
            if (ulNum >= 1 && ulNum <= ulCount && !Key.second.IsEmpty())
                vecFiles.emplace_back(ulNum, Key.second);
        }
        // Sorted by number because text order would put file10 before file2.
        std::sort(vecFiles.begin(), vecFiles.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &File : vecFiles)
        {
            // Counts attempts, not successes, so entries that fail to add use up the limit as
            // well.
            if (uAdded++ >= kMaxPLSEntries)
            {
                LogLoader("LoadPLS", nullptr, "too many entries; the rest are skipped");
                break;
            }
            bResult = AddListedURI(File.second, Context) || bResult;
        }
        return bResult;
    }
    catch (const std::exception &x)
    {
        LogLoader("LoadPLS", nullptr, x.what());
        return false;
    }
}

// One URI of a playlist, resolved where it stands.
bool clPlaylist::AddListedURI(const clString &strLineP, const _load_context &Context)
{
    const clString strLine = clStreamReader::LowerScheme(strLineP);
    clString strURI = strLine;
    if (Context.bRemote)
    {
        if (strLine.StartsWith("http:"))
            strURI = strLine;
        else if (HasScheme(strLine))
        {
            Skip("AddURI", strLine, "a playlist fetched over HTTP may name only http: URIs");
            return false;
        }
        else if (strLine.StartsWith("/"))
            strURI = OriginOf(Context.strBase) + strLine;
        else
            strURI = DirectoryOf(Context.strBase) + strLine;
    }
    else if (!strLine.StartsWith("/") && !HasScheme(strLine))
        strURI = DirectoryOf(Context.strBase) + strLine;
    return AddURI(strURI.c_str(), false, &Context);
}

// Returns true once the new file is in place. On failure the error number goes to piErrno if
// given, with 0 for an empty path; on success piErrno is left untouched.
bool clPlaylist::Save(const char *cpPath, int *piErrno)
{
    const std::string strPath(cpPath != nullptr ? cpPath : "");
    int iErrno = 0;
    const auto fail = [&](int iError) {
        iErrno = iError;
        if (piErrno != nullptr)
            *piErrno = iErrno;
        return false;
    };
    if (strPath.empty())
        return fail(0);
    std::string strText = "#EXTM3U\n";
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        for (const clPlaylistEntry &Entry : dequeEntries)
        {
            // The length is rounded to whole seconds: 215.5 is written as 216, 215.4 as 215.
            // Entries lacking artist or title get just their URI line.
            if (!Entry.strArtist.IsEmpty() && !Entry.strTitle.IsEmpty())
                strText += "#EXTINF:" + std::to_string(static_cast<unsigned>(Entry.dLength + 0.5)) + "," +
                           OneLine(Entry.strArtist) + " - " + OneLine(Entry.strTitle) + "\n";
            strText += StripFileScheme(Entry.strURI).c_str();
            strText += '\n';
        }
    }
    // Written beside the target and renamed over it: a full disk or a crash
    // never leaves the previous playlist half overwritten.
    std::string strTemp = strPath + ".XXXXXX";
    // Replaces the X's in strTemp itself, so the later rename and unlink use the real name. The
    // same directory keeps the rename within one file system.
    const int iFd = ::mkstemp(strTemp.data());
    if (iFd < 0)
        return fail(errno);
    ::fchmod(iFd, 0644);
    // The data is synced before the rename, so the new name never points at text still waiting to
    // be written. mkstemp creates the file for its owner alone, hence the mode set above.
    bool bOK = clFileIO::WriteAll(iFd, strText.data(), strText.size()) && ::fsync(iFd) == 0;
    int iError = bOK ? 0 : errno;
    // The descriptor is closed even after a failed write, but an earlier error is kept over one
    // from close.
    if (::close(iFd) != 0 && bOK)
    {
        bOK = false;
        iError = errno;
    }
    if (bOK && ::rename(strTemp.c_str(), strPath.c_str()) == 0)
        return true;
    // errno is saved before unlink, which may overwrite it.
    if (bOK)
        iError = errno;
    ::unlink(strTemp.c_str());
    return fail(iError);
}
