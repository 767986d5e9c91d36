#include "transports/StreamReader.h"

#include "transports/StreamReaderHTTP.h"

#include "base/DirEntry.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{

clStreamReader *CreateHTTP(const clString &strURI)
{
    return new clStreamReaderHTTP(strURI);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Playlists written by other programs hold encoded URIs. A malformed escape
// stays as it is, and so does "%00": a NUL would cut the path short.
std::string PercentDecode(const char *cpText)
{
    std::string strOut;
    for (const char *cp = cpText; *cp != '\0'; ++cp)
    {
        if (*cp == '%' && cp[1] != '\0' && cp[2] != '\0')
        {
            const int iHigh = HexValue(cp[1]);
            const int iLow = HexValue(cp[2]);
            if (iHigh >= 0 && iLow >= 0 && (iHigh | iLow) != 0)
            {
                strOut += static_cast<char>(iHigh * 16 + iLow);
                cp += 2;
                continue;
            }
        }
        strOut += *cp;
    }
    return strOut;
}

}  // namespace

clStreamReader *clStreamReader::Create(const char *cpURI)
{
    const clString strURI(cpURI != nullptr ? cpURI : "");
    // "https:" names no reader here and ends as a file that does not exist.
    const clString strScheme = LowerScheme(strURI);
    if (strScheme.StartsWith("file:"))
        return new clStreamReaderFile(strURI);
    if (strScheme.StartsWith("http:"))
        return CreateHTTP(strURI);
    return new clStreamReaderFile(strURI);
}

clString clStreamReader::LowerScheme(const clString &strURI)
{
    for (const char *cpScheme : {"file:", "http:"})
        if (strURI.CaseStartsWith(cpScheme) && !strURI.StartsWith(cpScheme))
            return clString(cpScheme) + strURI.SubString(5);
    return strURI;
}

clString clStreamReaderFile::PathOf(const clString &strURIP)
{
    const clString strURI = LowerScheme(strURIP);
    if (strURI.StartsWith("file://"))
        return clString(PercentDecode(strURI.c_str() + 7));
    if (strURI.StartsWith("file:"))
        return clString(PercentDecode(strURI.c_str() + 5));
    return strURI;
}

clStreamReaderFile::clStreamReaderFile(const clString &strURI)
    : clStreamReader(strURI), pData(nullptr), uSize(0), uPosition(0)
{
    try
    {
        const clString strPath = PathOf(strURI);
        // A fifo would hold the open until a writer came, a device would be
        // read without end: only regular files are played.
        if (const char *cpKind = clDirEntry::OtherKind(strPath); *cpKind != '\0')
            throw clXStreamReader(std::string("not a regular file (") + cpKind + ")");
        File.Open(strPath.c_str(), clFileIO::FILEIO_READ, clFileIO::FILEIO_READAHEAD);
        uSize = static_cast<uint64_t>(File.Size());
        // A file of 0 bytes cannot be mapped and fails here with the mapping's error.
        pData = static_cast<const unsigned char *>(
            File.Map(0, static_cast<size_t>(uSize), clFileIO::FILEIO_READ,
                     clFileIO::FILEIO_MAP_SEQUENTIAL));
    }
    catch (const std::exception &x)
    {
        try
        {
            File.Close();
        }
        catch (...)
        {
        }
        XRethrow<clXStreamReader>("clStreamReaderFile", "clStreamReaderFile", x);
    }
}

clStreamReaderFile::~clStreamReaderFile()
{
    try
    {
        Close();
    }
    catch (...)
    {
    }
}

void clStreamReaderFile::Close()
{
    pData = nullptr;
    uPosition = 0;
    uSize = 0;
    File.Close();
}

size_t clStreamReaderFile::Read(void *pBuffer, size_t sizeBytes)
{
    if (uPosition >= uSize)
        return 0;
    const uint64_t uLeft = uSize - uPosition;
    const size_t sizeCopy = sizeBytes > uLeft ? static_cast<size_t>(uLeft) : sizeBytes;
    // Copied with pread rather than from the mapping: a file cut short while
    // it plays (a download overwritten, a disk ejected) must end the stream,
    // and touching mapped pages past the new end would raise SIGBUS.
    auto *pDest = static_cast<unsigned char *>(pBuffer);
    size_t sizeDone = 0;
    while (sizeDone < sizeCopy)
    {
        const ssize_t iGot = ::pread(File.GetFD(), pDest + sizeDone, sizeCopy - sizeDone,
                                     static_cast<off_t>(uPosition + sizeDone));
        if (iGot < 0 && errno == EINTR)
            continue;
        if (iGot <= 0)
        {
            uSize = uPosition + sizeDone;
            break;
        }
        sizeDone += static_cast<size_t>(iGot);
    }
    uPosition += sizeDone;
    return sizeDone;
}

void clStreamReaderFile::Seek(uint64_t uSeekOffset)
{
    if (uSeekOffset > uSize)
        throw clXStreamReader("clStreamReaderFile::Seek(): uSeekOffset > uSize");
    uPosition = uSeekOffset;
}

void clStreamReaderFile::Skip(uint64_t sizeSkip)
{
    // Written as a difference so a huge skip cannot wrap around.
    if (sizeSkip > uSize - uPosition)
        throw clXStreamReader("clStreamReaderFile::Skip(): > EOF");
    uPosition += sizeSkip;
}

uint64_t clStreamReaderFile::Tell()
{
    return uPosition;
}

uint64_t clStreamReaderFile::Size()
{
    return uSize;
}

bool clStreamReaderFile::IsEOF()
{
    return Tell() >= Size();
}

bool clStreamReaderFile::IsStream()
{
    return false;
}

bool clStreamReaderFile::CanSeek()
{
    return true;
}
