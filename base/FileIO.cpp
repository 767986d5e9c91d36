/*
 * Wraps one POSIX descriptor together with the shared mappings made from it, and reports failed
 * opens, reads, writes and mappings as clXFileIO. Open drops whatever was held before, then
 * translates the access mode and flag bits for the system. Map records each mapping by address and
 * length, and both Unmap and Close work from that record. A descriptor of -1 marks the closed
 * state, in which Close does nothing. The static helpers touch no object state.
 */
#include "base/FileIO.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/Exception.h"

namespace
{

// Read-ahead on: sequential advice widens the kernel's read-ahead window.
// posix_fadvise returns its error number instead of setting errno.
void TurnReadAheadOn(int iFD)
{
    // Offset 0 with length 0 covers the file from its start to its end, however long it is.
    int iErr = posix_fadvise(iFD, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (iErr != 0)
        throw clXFileIO("clFileIO::Open(): fcntl()", iErr);
}

}  // namespace

clFileIO::clFileIO() : iFD(-1) {}

clFileIO::clFileIO(const char *cpPath, access_t eAccess, int iFlags) : iFD(-1)
{
    // Inside a constructor this virtual call reaches clFileIO's own Open, never an override in a
    // derived class.
    Open(cpPath, eAccess, iFlags);
}

clFileIO::~clFileIO()
{
    try
    {
        Close();
    }
    catch (...)
    {
        // A destructor reports nothing; Close has given up the descriptor.
    }
}

void clFileIO::Open(const char *cpPath, access_t eAccess, int iFlags)
{
    // The old file goes first, so if the open below fails the object is left closed and does not
    // fall back to the previous file.
    Close();

    int iMode;
    switch (eAccess)
    {
        case FILEIO_READ:
            iMode = O_RDONLY;
            break;
        case FILEIO_WRITE:
            iMode = O_WRONLY;
            break;
        case FILEIO_READWRITE:
            iMode = O_RDWR;
            break;
        default:
            throw clXFileIO("clFileIO::Open(): BUG: unknown access_t");
    }
    if (iFlags & FILEIO_EXCL)
        iMode |= O_EXCL;
    if (iFlags & FILEIO_SYNC)
        iMode |= O_SYNC;
    if (iFlags & FILEIO_TRUNCATE)
        iMode |= O_TRUNC;
    // Descriptors are not handed to child processes.
    iMode |= O_CLOEXEC;

    // The permission argument is passed only with O_CREAT, because open reads it only when a file
    // may be created. A null path becomes "", which open rejects with ENOENT.
    if (iFlags & FILEIO_CREATE)
        iFD = open(cpPath != nullptr ? cpPath : "", iMode | O_CREAT, 0666);
    else
        iFD = open(cpPath != nullptr ? cpPath : "", iMode);
    if (iFD < 0)
        throw clXFileIO("clFileIO::Open(): open()", errno);

    if (iFlags & FILEIO_READAHEAD)
    {
        TurnReadAheadOn(iFD);
    }
    else if (iFlags & FILEIO_READADVISE)
    {
        // Up to INT_MAX bytes the whole file is announced for loading; a larger one, say 3 GiB,
        // gets only the sequential advice.
        const off_t offSize = Size();
        if (offSize <= static_cast<off_t>(INT_MAX))
        {
            int iErr = posix_fadvise(iFD, 0, offSize, POSIX_FADV_WILLNEED);
            if (iErr != 0)
                throw clXFileIO("clFileIO::Open(): fcntl()", iErr);
        }
        else
        {
            TurnReadAheadOn(iFD);
        }
    }
    // A null cpPath cannot get this far, since the open of "" has already thrown.
    strPath = cpPath;
}

void clFileIO::Close()
{
    if (iFD < 0)
        return;
    // Mappings outlive a closed descriptor, so they must be removed explicitly. Each entry is
    // erased only after its munmap succeeded; the record therefore lists just what is still mapped
    // if one of them throws.
    while (!mapMappings.empty())
    {
        auto iter = mapMappings.begin();
        if (munmap(iter->first, iter->second) != 0)
            throw clXFileIO("clFileIO::Close(): munmap()", errno);
        mapMappings.erase(iter);
    }
    // The descriptor is given up whatever close reports: its number may be
    // reused at once, so it must never be closed a second time.
    const int iOldFD = iFD;
    iFD = -1;
    strPath.Clear();
    if (close(iOldFD) != 0)
        throw clXFileIO("clFileIO::Close(): close()", errno);
}

off_t clFileIO::Size()
{
    struct stat sStat;
    if (fstat(iFD, &sStat) != 0)
        throw clXFileIO("clFileIO::Size(): fstat()");
    return sStat.st_size;
}

void clFileIO::SetSize(off_t offSize)
{
    // Growing the file adds bytes that read as zero, and the file position stays put. After
    // shrinking, touching mapped pages that lie wholly beyond the new end raises SIGBUS.
    if (ftruncate(iFD, offSize) != 0)
        throw clXFileIO("clFileIO::SetSize(): ftruncate()");
}

void *clFileIO::Map(off_t offStart, size_t sizeLength, access_t eAccess, int iFlags)
{
    int iProt;
    switch (eAccess)
    {
        case FILEIO_READ:
            iProt = PROT_READ;
            break;
        case FILEIO_WRITE:
            iProt = PROT_WRITE;
            break;
        case FILEIO_READWRITE:
            iProt = PROT_READ | PROT_WRITE;
            break;
        default:
            throw clXFileIO("clFileIO::Map(): BUG: unknown access_t");
    }
    // offStart must be a multiple of the page size (see GetPageSize), and a sizeLength of 0 is
    // refused by mmap. MAP_SHARED makes stores through the mapping reach the file.
    void *pAddress = mmap(nullptr, sizeLength, iProt, MAP_SHARED, iFD, offStart);
    if (pAddress == MAP_FAILED)
        throw clXFileIO("clFileIO::Map(): mmap()", errno);
    // Locking is best effort: a process over its locked-memory limit still gets a usable mapping.
    if (iFlags & FILEIO_MAP_LOCK)
        (void)mlock(pAddress, sizeLength);
    try
    {
        // Inserting may run out of memory. The handler then unmaps the block, as neither the
        // caller nor Close would know its address.
        mapMappings[pAddress] = sizeLength;
    }
    catch (...)
    {
        munmap(pAddress, sizeLength);
        throw;
    }
    // These hints affect speed only, so their results are ignored. If several bits are set,
    // sequential wins over random, and random over will-need.
    if (iFlags & FILEIO_MAP_SEQUENTIAL)
        (void)posix_madvise(pAddress, sizeLength, POSIX_MADV_SEQUENTIAL);
    else if (iFlags & FILEIO_MAP_RANDOM)
        (void)posix_madvise(pAddress, sizeLength, POSIX_MADV_RANDOM);
    else if (iFlags & FILEIO_MAP_WILLNEED)
        (void)posix_madvise(pAddress, sizeLength, POSIX_MADV_WILLNEED);
    return pAddress;
}

void clFileIO::Unmap(void *pAddress, size_t sizeLength)
{
    auto iter = mapMappings.find(pAddress);
    if (iter == mapMappings.end())
        throw clXFileIO("clFileIO::Unmap(): mapping not found");
    // Only whole mappings can be removed: after mapping 8192 bytes, a call with 4096 throws and
    // leaves the mapping and its record intact.
    if (iter->second != sizeLength)
        throw clXFileIO("clFileIO::Unmap(): mapping size mismatch");
    if (munmap(pAddress, sizeLength) != 0)
        throw clXFileIO("clFileIO::Unmap(): munmap()", errno);
    mapMappings.erase(iter);
}

ssize_t clFileIO::Read(void *pBuffer, size_t sizeCount)
{
    for (;;)
    {
        const ssize_t ssizeRead = read(iFD, pBuffer, sizeCount);
        if (ssizeRead >= 0)
            return ssizeRead;
        // A signal that arrives before any byte was read is no failure.
        if (errno != EINTR)
            throw clXFileIO("clFileIO::Read(): read()", errno);
    }
}

ssize_t clFileIO::Write(const void *pData, size_t sizeCount)
{
    // When this throws, part of the data may already be in the file and the position moved past
    // it.
    if (!WriteAll(iFD, pData, sizeCount))
        throw clXFileIO("clFileIO::Write(): write()", errno);
    return static_cast<ssize_t>(sizeCount);
}

off_t clFileIO::Seek(seekpoint_t eOrigin, off_t offOffset)
{
    int iWhence;
    switch (eOrigin)
    {
        case FILEIO_SEEK_SET:
            iWhence = SEEK_SET;
            break;
        case FILEIO_SEEK_CUR:
            iWhence = SEEK_CUR;
            break;
        case FILEIO_SEEK_END:
            iWhence = SEEK_END;
            break;
        default:
            throw clXFileIO("clFileIO::Seek(): BUG: unknown seekpoint_t");
    }
    // The offset may be negative for the current and end origins; a resulting position before the
    // start of the file makes lseek fail.
    const off_t offNew = lseek(iFD, offOffset, iWhence);
    if (offNew == static_cast<off_t>(-1))
        throw clXFileIO("clFileIO::Seek(): lseek()", errno);
    return offNew;
}

off_t clFileIO::GetSize(const char *cpPath)
{
    struct stat sStat;
    if (stat(cpPath != nullptr ? cpPath : "", &sStat) != 0)
        throw clXFileIO("clFileIO::GetSize(): stat()", errno);
    return sStat.st_size;
}

bool clFileIO::Exists(const char *cpPath)
{
    // Any failure of access counts as absent, so a dangling symbolic link or a directory that may
    // not be searched also gives false.
    if (cpPath == nullptr || *cpPath == '\0')
        return false;
    return access(cpPath, F_OK) == 0;
}

bool clFileIO::WriteAll(int iFd, const void *pData, size_t sizeBytes)
{
    // A short write is continued: the next write either takes the rest or
    // fails with the reason (a full disk, for example).
    const auto *pByte = static_cast<const char *>(pData);
    // A count of 0 succeeds without calling write at all.
    while (sizeBytes > 0)
    {
        const ssize_t n = write(iFd, pByte, sizeBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write that returns 0 does not set errno, so a value is supplied here for callers
            // that report it.
            if (n == 0)
                errno = EIO;
            return false;
        }
        // If 6 of 10 bytes were taken, the pointer advances by 6 and the next round offers the
        // remaining 4.
        pByte += n;
        sizeBytes -= static_cast<size_t>(n);
    }
    return true;
}

long clFileIO::GetPageSize()
{
    // sysconf can return -1 without setting errno; clearing it first keeps a stale error out of
    // the exception.
    errno = 0;
    const long lPage = sysconf(_SC_PAGESIZE);
    if (lPage <= 0)
        throw clXFileIO("clFileIO::GetPageSize(): sysconf()", errno);
    return lPage;
}
