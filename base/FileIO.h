// The system's file-descriptor wrapper: open, read, write, seek, size and
// shared memory mappings that are removed again when the file closes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>

#include "base/String.h"

class clFileIO
{
public:
    // Access mode of Open and protection of Map.
    enum access_t : int
    {
        FILEIO_READ = 0,       // O_RDONLY / PROT_READ
        FILEIO_WRITE = 1,      // O_WRONLY / PROT_WRITE
        FILEIO_READWRITE = 2   // O_RDWR / PROT_READ | PROT_WRITE
    };

    // Origin of Seek.
    enum seekpoint_t : int
    {
        FILEIO_SEEK_SET = 0,
        FILEIO_SEEK_CUR = 1,
        FILEIO_SEEK_END = 2
    };

    // Bits of the flags of Open; other bits are ignored.
    enum openflags_t : int
    {
        FILEIO_EXCL = 0x01,
        FILEIO_SYNC = 0x02,
        FILEIO_CREATE = 0x04,      // mode 0666 less the umask
        FILEIO_TRUNCATE = 0x08,
        FILEIO_READAHEAD = 0x20,   // turn the system's read-ahead on
        FILEIO_READADVISE = 0x40   // the whole file will be read (without 0x20)
    };

    // Bits of the flags of Map; at most one advice is given.
    enum mapflags_t : int
    {
        FILEIO_MAP_LOCK = 0x01,
        FILEIO_MAP_RANDOM = 0x04,
        FILEIO_MAP_SEQUENTIAL = 0x08,
        FILEIO_MAP_WILLNEED = 0x10
    };

    clFileIO();
    clFileIO(const char *cpPath, access_t eAccess, int iFlags);
    virtual ~clFileIO();
    clFileIO(const clFileIO &) = delete;
    clFileIO &operator=(const clFileIO &) = delete;

    // Closes any open file first.
    virtual void Open(const char *cpPath, access_t eAccess, int iFlags);
    // Removes every mapping, closes, forgets the path; nothing when closed.
    virtual void Close();
    virtual off_t Size();
    virtual void SetSize(off_t offSize);
    virtual void *Map(off_t offStart, size_t sizeLength, access_t eAccess, int iFlags);
    virtual void Unmap(void *pAddress, size_t sizeLength);
    // One read; 0 at the end of the file, a short count is no error.
    virtual ssize_t Read(void *pBuffer, size_t sizeCount);
    // Writes all sizeCount bytes or throws; returns sizeCount.
    virtual ssize_t Write(const void *pData, size_t sizeCount);
    // Returns the new position from the start of the file.
    virtual off_t Seek(seekpoint_t eOrigin, off_t offOffset);

    static off_t GetSize(const char *cpPath);
    static bool Exists(const char *cpPath);
    // Writes every byte to the descriptor, however the system splits the
    // writes; false with errno set (EIO when a write took nothing).
    static bool WriteAll(int iFd, const void *pData, size_t sizeBytes);
    static long GetPageSize();

    bool IsOpen() const { return iFD >= 0; }
    int GetFD() const { return iFD; }
    const clString &GetPath() const { return strPath; }
    size_t GetMappingCount() const { return mapMappings.size(); }

private:
    int iFD;
    clString strPath;
    std::map<void *, size_t> mapMappings;
};
