// The disk cache of finished prototypes: file layout, checked reads, atomic
// writes and the size bound.
#include "engine/DesignCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/FileIO.h"
#include "base/LogFile.h"

namespace
{
constexpr char kMagic[8] = {'V', 'L', 'T', 'D', 'S', 'G', 'N', '\n'};
constexpr const char *kSuffix = ".vdc";
// Must match the temporary names Save builds, the suffix followed by ".tmp.", or Trim would not
// recognise leftovers.
constexpr const char *kTempMark = ".vdc.tmp.";
// Keys longer than this are no keys of ours: the header is corrupt.
constexpr uint32_t kKeyMax = 4096;
// Temporary files this old were left by a process that died while writing.
constexpr time_t kStaleTempSeconds = 3600;

// Start of each file, written as raw memory in the machine's own byte order. The key bytes follow,
// then uCount doubles.
struct stHeader
{
    char acMagic[8];
    uint32_t uFormat;
    uint32_t uKeyLength;
    uint64_t uCount;
    uint64_t uChecksum;
};
// 8 + 4 + 4 + 8 + 8 bytes leave no padding, and Load's length check counts on this size.
static_assert(sizeof(stHeader) == 32);

// Gives the file its name. Two keys may share a hash, which is why the full key is stored in the
// file and compared on reading.
uint64_t HashBytes(const void *pData, size_t sizeBytes)
{
    // FNV-1a, 64 bits.
    uint64_t h = 14695981039346656037ull;
    const auto *pByte = static_cast<const unsigned char *>(pData);
    for (size_t i = 0; i < sizeBytes; i++)
        h = (h ^ pByte[i]) * 1099511628211ull;
    return h;
}

// A word at a time (a byte at a time would cost milliseconds on the largest
// prototypes), each step folding the high bits down so that a change in any
// bit reaches the result.
uint64_t Checksum(const double *pdData, long lCount)
{
    uint64_t h = 14695981039346656037ull ^ static_cast<uint64_t>(lCount);
    for (long i = 0; i < lCount; i++)
    {
        uint64_t w;
        // Takes the bit pattern, not the value, so 0.0 and -0.0 give different words.
        std::memcpy(&w, pdData + i, sizeof(w));
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h;
}

// Owns one descriptor and closes it on leaving the scope. A negative number, from a failed open,
// is held but not closed. Copying is forbidden because two owners would close the same descriptor
// twice.
class clFd
{
public:
    explicit clFd(int iFdP) : iFd(iFdP) {}
    ~clFd()
    {
        if (iFd >= 0)
            close(iFd);
    }
    clFd(const clFd &) = delete;
    clFd &operator=(const clFd &) = delete;
    int Get() const { return iFd; }
    // Closes now, reporting the result (a delayed write error shows here).
    bool Close()
    {
        const int iResult = close(iFd);
        // Forgotten even when close fails: Linux has released the number by then, and a second
        // close from the destructor could hit a file opened since.
        iFd = -1;
        return iResult == 0;
    }

private:
    int iFd;
};

// Whole reads and writes across short counts and signals; false on an error
// or (reading) the end of the file.
bool ReadAll(int iFd, void *pData, size_t sizeBytes)
{
    auto *pByte = static_cast<char *>(pData);
    while (sizeBytes > 0)
    {
        const ssize_t n = read(iFd, pByte, sizeBytes);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file before all the bytes came.
        if (n <= 0)
            return false;
        pByte += n;
        sizeBytes -= static_cast<size_t>(n);
    }
    return true;
}

// The directory and its missing parents.
bool MakeDirs(const std::string &strDir)
{
    // Starts at 1 so that a leading slash does not yield an empty part. "/a/b" is cut at 2 and at
    // 4, making "/a" and then "/a/b".
    for (size_t sizePos = 1; sizePos <= strDir.size(); sizePos++)
    {
        if (sizePos < strDir.size() && strDir[sizePos] != '/')
            continue;
        const std::string strPart = strDir.substr(0, sizePos);
        if (mkdir(strPart.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir also reports EEXIST for a plain file of that name, so the final path is checked. errno
    // is set by hand because Save prints it.
    struct stat st;
    if (stat(strDir.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
    {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool EndsWith(const std::string &str, const char *cpEnd)
{
    const size_t sizeEnd = std::strlen(cpEnd);
    return str.size() >= sizeEnd && str.compare(str.size() - sizeEnd, sizeEnd, cpEnd) == 0;
}
}   // namespace

clDesignCache::clDesignCache(const std::string &strDirP, uint64_t uSizeLimitP)
    : strDir(strDirP), uSizeLimit(uSizeLimitP)
{
    // A lone "/" stays. PathOf and Trim both join with one slash, so their paths compare equal as
    // strings.
    while (strDir.size() > 1 && strDir.back() == '/')
        strDir.pop_back();
}

std::string clDesignCache::PathOf(const std::string &strKey) const
{
    char acName[32];
    std::snprintf(acName, sizeof(acName), "%016llx",
        static_cast<unsigned long long>(HashBytes(strKey.data(), strKey.size())));
    return strDir + "/" + acName + kSuffix;
}

// Logs a text once while it is remembered. The set answers whether it is known and the deque keeps
// the order of arrival; both hold the same texts. Beyond WARNED_MAX the oldest is dropped and may
// be logged again. Load and Save call this with mutexCache held.
void clDesignCache::WarnOnce(const std::string &strText)
{
    if (!setWarned.insert(strText).second)
        return;
    dequeWarned.push_back(strText);
    if (dequeWarned.size() > WARNED_MAX)
    {
        setWarned.erase(dequeWarned.front());
        dequeWarned.pop_front();
    }
    gLogFile.Add(clLogFile::LOG_WARNING, strText.c_str());
}

bool clDesignCache::Load(const std::string &strKey, double *pdDest, long lCount)
{
    if (lCount <= 0)
        return false;
    std::lock_guard<std::mutex> lock(mutexCache);
    const std::string strPath = PathOf(strKey);
    // O_NOFOLLOW makes the open fail if the name itself is a symbolic link.
    clFd File(open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (File.Get() < 0)
    {
        // A missing file is an ordinary miss and stays silent.
        if (errno != ENOENT)
            WarnOnce("Design cache: cannot read " + strPath + ": " + std::strerror(errno));
        return false;
    }
    const char *cpFault = nullptr;
    stHeader Header{};
    struct stat st;
    const uint64_t uBytes = static_cast<uint64_t>(lCount) * sizeof(double);
    std::vector<char> vecKey;
    // The order matters: the key length is checked before it sizes vecKey, and the file length
    // before the contents are read. A 20-byte key with 1000 coefficients needs exactly 32 + 20 +
    // 8000 = 8052 bytes.
    if (fstat(File.Get(), &st) != 0 || !ReadAll(File.Get(), &Header, sizeof(Header)))
        cpFault = "short header";
    else if (std::memcmp(Header.acMagic, kMagic, sizeof(kMagic)) != 0)
        cpFault = "not a design file";
    else if (Header.uFormat != FILE_FORMAT)
        cpFault = "other file format";
    else if (Header.uKeyLength != strKey.size() || Header.uKeyLength > kKeyMax ||
             Header.uCount != static_cast<uint64_t>(lCount))
        cpFault = "other design";
    else if (static_cast<uint64_t>(st.st_size) != sizeof(Header) + Header.uKeyLength + uBytes)
        cpFault = "wrong length";
    else
    {
        // The coefficients are read straight into pdDest and summed there, so after a false return
        // the caller's buffer may already be overwritten.
        vecKey.resize(Header.uKeyLength);
        if (!ReadAll(File.Get(), vecKey.data(), vecKey.size()) ||
            std::memcmp(vecKey.data(), strKey.data(), vecKey.size()) != 0)
            cpFault = "other design";
        else if (!ReadAll(File.Get(), pdDest, uBytes))
            cpFault = "short coefficients";
        else if (Checksum(pdDest, lCount) != Header.uChecksum)
            cpFault = "checksum mismatch";
    }
    if (cpFault)
    {
        WarnOnce("Design cache: ignoring " + strPath + ": " + cpFault);
        return false;
    }
    // Marks the file as recently used for the size bound.
    (void)futimens(File.Get(), nullptr);
    return true;
}

// Writes a temporary file and renames it over the final name, so a reader finds either the
// previous file or the complete new one. Failures are logged and not reported to the caller; a
// design that cannot be stored is simply not cached.
void clDesignCache::Save(const std::string &strKey, const double *pdSrc, long lCount)
{
    if (lCount <= 0 || strKey.size() > kKeyMax)
        return;
    std::lock_guard<std::mutex> lock(mutexCache);
    static std::atomic<unsigned> uSerial{0};
    const std::string strPath = PathOf(strKey);
    // Process id and serial keep concurrent writers apart, and O_EXCL refuses a name that already
    // exists. The file lies in the same directory because rename cannot cross file systems.
    const std::string strTemp = strPath + ".tmp." + std::to_string(getpid()) + "." + std::to_string(uSerial++);
    // Names the step under way, so that the warning below can tell which one failed.
    const char *cpStep = "mkdir()";
    bool bDone = MakeDirs(strDir);
    if (bDone)
    {
        cpStep = "open()";
        clFd File(open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        bDone = File.Get() >= 0;
        if (bDone)
        {
            stHeader Header{};
            std::memcpy(Header.acMagic, kMagic, sizeof(kMagic));
            Header.uFormat = FILE_FORMAT;
            Header.uKeyLength = static_cast<uint32_t>(strKey.size());
            Header.uCount = static_cast<uint64_t>(lCount);
            Header.uChecksum = Checksum(pdSrc, lCount);
            cpStep = "write()";
            // Header, key, coefficients: the order in which Load reads them.
            bDone = clFileIO::WriteAll(File.Get(), &Header, sizeof(Header)) &&
                    clFileIO::WriteAll(File.Get(), strKey.data(), strKey.size()) &&
                    clFileIO::WriteAll(File.Get(), pdSrc, static_cast<size_t>(lCount) * sizeof(double));
            if (bDone)
            {
                cpStep = "fsync()";
                // The data must reach the disk before the rename, or a crash could leave the final
                // name on an incomplete file.
                bDone = fsync(File.Get()) == 0;
            }
            if (bDone)
            {
                cpStep = "close()";
                bDone = File.Close();
            }
            if (bDone)
            {
                cpStep = "rename()";
                bDone = rename(strTemp.c_str(), strPath.c_str()) == 0;
            }
            if (!bDone)
            {
                // unlink may change errno, and the warning needs the value from the failed step.
                const int iErr = errno;
                unlink(strTemp.c_str());
                errno = iErr;
            }
        }
    }
    if (!bDone)
    {
        WarnOnce("Design cache: cannot write to " + strDir + ": " + cpStep + ": " + std::strerror(errno));
        return;
    }
    // The rename itself made durable.
    const int iDirFd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iDirFd >= 0)
    {
        (void)fsync(iDirFd);
        close(iDirFd);
    }
    Trim(strPath);
}

// Removes the files unused for longest until the total fits uSizeLimit. strKeep, the file just
// written, counts towards the total but is no candidate, so a single file above the limit stays.
// With a limit of 100 and files of 40 (oldest), 50 and 30 (new), the total of 120 drops to 80
// after the first removal.
void clDesignCache::Trim(const std::string &strKeep)
{
    struct stFile
    {
        timespec tsUsed;
        uint64_t uSize;
        std::string strPath;
    };
    std::vector<stFile> vecFiles;
    uint64_t uTotal = 0;
    DIR *pDir = opendir(strDir.c_str());
    if (!pDir)
        return;
    const time_t tNow = time(nullptr);
    while (const dirent *pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        const bool bTemp = strName.find(kTempMark) != std::string::npos;
        if (!bTemp && !EndsWith(strName, kSuffix))
            continue;
        const std::string strPath = strDir + "/" + strName;
        struct stat st;
        // lstat looks at the entry itself, so symbolic links fail the regular-file test and are
        // skipped.
        if (lstat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (bTemp)
        {
            // A younger one may still be being written by another process. Temporary files do not
            // count towards the total.
            if (tNow - st.st_mtime > kStaleTempSeconds)
                unlink(strPath.c_str());
            continue;
        }
        uTotal += static_cast<uint64_t>(st.st_size);
        if (strPath != strKeep)
            vecFiles.push_back({st.st_mtim, static_cast<uint64_t>(st.st_size), strPath});
    }
    closedir(pDir);
    if (uTotal <= uSizeLimit)
        return;
    // Load refreshes the modification time on each hit, so this order is by last use, not by
    // creation. Nanoseconds decide within the same second.
    std::sort(vecFiles.begin(), vecFiles.end(), [](const stFile &a, const stFile &b) {
        return a.tsUsed.tv_sec != b.tsUsed.tv_sec ? a.tsUsed.tv_sec < b.tsUsed.tv_sec
                                                  : a.tsUsed.tv_nsec < b.tsUsed.tv_nsec;
    });
    for (const stFile &File : vecFiles)
    {
        if (uTotal <= uSizeLimit)
            break;
        // A file that could not be removed still counts, and the loop goes on to the next oldest.
        if (unlink(File.strPath.c_str()) == 0)
            uTotal -= File.uSize;
    }
}
