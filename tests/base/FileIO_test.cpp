/*
 * Runs clFileIO against real files, a pipe and a device, covering opening, reading, writing,
 * seeking, resizing and memory mapping. The failure cases go through CatchFileIO, which hands the
 * thrown exception back as a value so that its text and error number can be compared. Much of what
 * is checked concerns state after a failure or a Close: the descriptor, the path and the recorded
 * mappings have to agree with each other. Messages end in the system's text where a system call
 * failed, and stand alone where the class itself refused the request.
 */
#include "base/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/Exception.h"
#include "support/TestSupport.h"

namespace
{

std::string WithSystemText(const std::string &strMessage, int iErrnum)
{
    return strMessage + ": " + strerror(iErrnum);
}

// Returns a copy, so the exception can be examined after its handler has ended. Exceptions of
// unrelated types pass through and fail the test.
template <class F>
clXFileIO CatchFileIO(F fn)
{
    try
    {
        fn();
    }
    catch (const clXFileIO &x)
    {
        return x;
    }
    // A text that no test expects, so a call that wrongly succeeds shows up in the comparison that
    // follows.
    return clXFileIO("(nothing thrown)");
}

void WriteText(const std::string &strPath, const std::string &strText)
{
    std::ofstream out(strPath, std::ios::binary);
    out << strText;
}

// Asks the kernel, not the object, whether the number is in use. The answer is only meaningful
// until another file is opened, because the system gives out the lowest free number again.
bool DescriptorIsOpen(int iFD)
{
    return fcntl(iFD, F_GETFD) != -1;
}

TEST(FileIO, ReadWriteSeekAndSize)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("data.bin");
    clFileIO file;
    file.Open(strPath.c_str(), clFileIO::FILEIO_READWRITE, clFileIO::FILEIO_CREATE | clFileIO::FILEIO_TRUNCATE);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_STREQ(strPath.c_str(), file.GetPath().c_str());

    EXPECT_EQ(0, file.Seek(clFileIO::FILEIO_SEEK_SET, 0));
    EXPECT_EQ(10, file.Write("0123456789", 10));
    EXPECT_EQ(10, file.Seek(clFileIO::FILEIO_SEEK_CUR, 0)) << "position without moving";
    EXPECT_EQ(10, file.Size());
    EXPECT_EQ(10, clFileIO::GetSize(strPath.c_str()));

    EXPECT_EQ(4, file.Seek(clFileIO::FILEIO_SEEK_SET, 4));
    // The buffer starts zeroed and is larger than the data, so the bytes behind the six that are
    // read end the string for the comparison below.
    char cpBuffer[16] = {};
    EXPECT_EQ(6, file.Read(cpBuffer, sizeof(cpBuffer))) << "a short count is no error";
    EXPECT_STREQ("456789", cpBuffer);
    EXPECT_EQ(0, file.Read(cpBuffer, sizeof(cpBuffer))) << "end of file";
    // The offset counts from the end of the file: 10 - 3 = 7.
    EXPECT_EQ(7, file.Seek(clFileIO::FILEIO_SEEK_END, -3));

    file.SetSize(3);
    EXPECT_EQ(3, file.Size());
    // The bad seek point is refused by the class itself, so no system text follows. The negative
    // offset below does reach lseek and comes back with EINVAL.
    EXPECT_EQ("clFileIO::Seek(): BUG: unknown seekpoint_t",
              std::string(CatchFileIO([&] { file.Seek(static_cast<clFileIO::seekpoint_t>(3), 0); }).what()));
    const clXFileIO xSeek = CatchFileIO([&] { file.Seek(clFileIO::FILEIO_SEEK_SET, -1); });
    EXPECT_EQ(WithSystemText("clFileIO::Seek(): lseek()", EINVAL), xSeek.what());

    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_STREQ("", file.GetPath().c_str());
    file.Close();  // closed: nothing, no error
}

TEST(FileIO, OpenFailures)
{
    vlt_test::clTempDir dir;
    const std::string strExisting = dir.File("existing");
    WriteText(strExisting, "abc");
    const std::string strMissing = dir.File("missing");

    clFileIO file(strExisting.c_str(), clFileIO::FILEIO_READ, 0);
    // Kept because Open replaces the descriptor, and the test must later ask about the old one.
    const int iOldFD = file.GetFD();
    // An open object closes its file first, even when the new open fails.
    const clXFileIO xMissing = CatchFileIO([&] { file.Open(strMissing.c_str(), clFileIO::FILEIO_READ, 0); });
    EXPECT_EQ(WithSystemText("clFileIO::Open(): open()", ENOENT), xMissing.what());
    EXPECT_EQ(ENOENT, xMissing.GetErrno());
    EXPECT_EQ(-1, file.GetFD());
    EXPECT_STREQ("", file.GetPath().c_str());
    EXPECT_FALSE(DescriptorIsOpen(iOldFD));

    // Opened again so that the next failure also starts from an open object. That the object is
    // closed afterwards shows that the old file is given up even when the access mode is the thing
    // refused.
    file.Open(strExisting.c_str(), clFileIO::FILEIO_READ, 0);
    const clXFileIO xAccess =
        CatchFileIO([&] { file.Open(strExisting.c_str(), static_cast<clFileIO::access_t>(3), 0); });
    EXPECT_STREQ("clFileIO::Open(): BUG: unknown access_t", xAccess.what());
    EXPECT_EQ(0, xAccess.GetErrno());
    EXPECT_FALSE(file.IsOpen());

    const clXFileIO xExcl = CatchFileIO([&] {
        // This constructor opens the file itself, so the failure comes out of the constructor and
        // no object exists afterwards.
        clFileIO other(strExisting.c_str(), clFileIO::FILEIO_WRITE, clFileIO::FILEIO_CREATE | clFileIO::FILEIO_EXCL);
    });
    EXPECT_EQ(WithSystemText("clFileIO::Open(): open()", EEXIST), xExcl.what());

    // Without the create bit nothing is created.
    CatchFileIO([&] { file.Open(strMissing.c_str(), clFileIO::FILEIO_WRITE, 0); });
    // The exception above is dropped on purpose; what counts is that the failed open left no file
    // behind.
    EXPECT_FALSE(clFileIO::Exists(strMissing.c_str()));
}

TEST(FileIO, CreateHonoursTheUmask)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("created");
    // The mask belongs to the whole process. It is restored before the first ASSERT, which would
    // leave the test early and keep 022 in force for later tests.
    const mode_t modeOld = umask(022);
    {
        clFileIO file(strPath.c_str(), clFileIO::FILEIO_WRITE, clFileIO::FILEIO_CREATE);
    }
    umask(modeOld);
    struct stat sStat;
    ASSERT_EQ(0, stat(strPath.c_str(), &sStat));
    // The mask takes write permission from group and others, 0666 & ~022 = 0644. The & 0777 drops
    // the file type bits that st_mode also holds.
    EXPECT_EQ(0644u, sStat.st_mode & 0777u);
}

// Reading one byte after the open shows that the flags leave the descriptor usable and the
// position at the start of the file.
TEST(FileIO, ReadAheadFlags)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("audio");
    WriteText(strPath, std::string(100000, 'x'));
    for (int iFlags : {0x20, 0x40, 0x60, 0x02})
    {
        clFileIO file(strPath.c_str(), clFileIO::FILEIO_READ, iFlags);
        EXPECT_TRUE(file.IsOpen()) << iFlags;
        EXPECT_STREQ(strPath.c_str(), file.GetPath().c_str()) << iFlags;
        char c = 0;
        EXPECT_EQ(1, file.Read(&c, 1));
        EXPECT_EQ('x', c);
    }
    // Read advice is refused on a pipe: the open fails with the read-ahead
    // message and the system's text, and the descriptor is not lost.
    const std::string strFifo = dir.File("fifo");
    ASSERT_EQ(0, mkfifo(strFifo.c_str(), 0600));
    // Opened for reading and writing because on Linux such an open of a pipe returns at once,
    // while one for reading alone would wait for a writer and never get to the advice call.
    const clXFileIO xPipe =
        CatchFileIO([&] { clFileIO pipe(strFifo.c_str(), clFileIO::FILEIO_READWRITE, clFileIO::FILEIO_READAHEAD); });
    EXPECT_EQ(WithSystemText("clFileIO::Open(): fcntl()", ESPIPE), xPipe.what());
}

TEST(FileIO, MappingsAreRecordedAndRemovedOnClose)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("map");
    // A mapping must start at a multiple of the page size, so the size is asked for and not
    // assumed. The file is two pages long, which keeps both mappings within its contents; touching
    // a page beyond the end would raise SIGBUS.
    const long lPage = clFileIO::GetPageSize();
    ASSERT_GT(lPage, 0);
    WriteText(strPath, std::string(static_cast<size_t>(2 * lPage), 'a'));

    clFileIO file(strPath.c_str(), clFileIO::FILEIO_READWRITE, 0);
    char *cpWhole = static_cast<char *>(
        file.Map(0, static_cast<size_t>(2 * lPage), clFileIO::FILEIO_READ, clFileIO::FILEIO_MAP_SEQUENTIAL));
    char *cpSecond = static_cast<char *>(file.Map(lPage, static_cast<size_t>(lPage), clFileIO::FILEIO_READWRITE,
                                                  clFileIO::FILEIO_MAP_LOCK | clFileIO::FILEIO_MAP_RANDOM));
    EXPECT_EQ(2u, file.GetMappingCount());
    // Shared with the file: a write through one mapping shows in the other.
    cpSecond[0] = 'Z';
    // The second mapping begins at file offset lPage, so cpSecond[0] and cpWhole[lPage] are the
    // same byte of the file.
    EXPECT_EQ('Z', cpWhole[lPage]);

    // The size has to match the recorded one. A mismatch is refused before anything is unmapped,
    // so the record and the memory both stay.
    EXPECT_STREQ("clFileIO::Unmap(): mapping size mismatch",
                 CatchFileIO([&] { file.Unmap(cpSecond, 1); }).what());
    EXPECT_EQ(2u, file.GetMappingCount());
    EXPECT_EQ('Z', cpSecond[0]) << "still mapped";
    // Mappings are found by their start address; an address inside one does not count.
    EXPECT_STREQ("clFileIO::Unmap(): mapping not found", CatchFileIO([&] { file.Unmap(cpWhole + 1, 1); }).what());
    file.Unmap(cpSecond, static_cast<size_t>(lPage));
    EXPECT_EQ(1u, file.GetMappingCount());

    EXPECT_STREQ("clFileIO::Map(): BUG: unknown access_t",
                 CatchFileIO([&] { file.Map(0, 1, static_cast<clFileIO::access_t>(7), 0); }).what());
    // mmap itself refuses a length of zero.
    EXPECT_EQ(WithSystemText("clFileIO::Map(): mmap()", EINVAL),
              CatchFileIO([&] { file.Map(0, 0, clFileIO::FILEIO_READ, 0); }).what());

    // One mapping is still recorded here and Close has to remove it. The old address is then
    // unknown to Unmap, which throws instead of unmapping a range that may since belong to
    // something else.
    file.Close();
    EXPECT_EQ(0u, file.GetMappingCount());
    EXPECT_STREQ("clFileIO::Unmap(): mapping not found",
                 CatchFileIO([&] { file.Unmap(cpWhole, static_cast<size_t>(2 * lPage)); }).what());

    // Reads the file through an independent stream, to show that the write through the mapping
    // reached the file and not just the memory of this object.
    std::ifstream in(strPath, std::ios::binary);
    std::string strBack((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ('Z', strBack[static_cast<size_t>(lPage)]);
}

TEST(FileIO, ClosedObjectAndStaticHelpers)
{
    clFileIO file;
    // On a closed object Size and SetSize fail without an error number, while Read, Write and Seek
    // report EBADF. A caller cannot rely on GetErrno alone to recognise a closed file.
    const clXFileIO xSize = CatchFileIO([&] { file.Size(); });
    EXPECT_STREQ("clFileIO::Size(): fstat()", xSize.what());
    EXPECT_EQ(0, xSize.GetErrno());
    EXPECT_STREQ("clFileIO::SetSize(): ftruncate()", CatchFileIO([&] { file.SetSize(0); }).what());
    char c;
    EXPECT_EQ(WithSystemText("clFileIO::Read(): read()", EBADF), CatchFileIO([&] { file.Read(&c, 1); }).what());
    EXPECT_EQ(WithSystemText("clFileIO::Write(): write()", EBADF), CatchFileIO([&] { file.Write("x", 1); }).what());
    EXPECT_EQ(WithSystemText("clFileIO::Seek(): lseek()", EBADF),
              CatchFileIO([&] { file.Seek(clFileIO::FILEIO_SEEK_SET, 0); }).what());

    vlt_test::clTempDir dir;
    EXPECT_FALSE(clFileIO::Exists(""));
    EXPECT_FALSE(clFileIO::Exists(nullptr));
    // Exists is also true for a directory, so it does not promise that the path can be read as a
    // file.
    EXPECT_TRUE(clFileIO::Exists(dir.Path().c_str()));
    EXPECT_FALSE(clFileIO::Exists(dir.File("none").c_str()));
    EXPECT_EQ(WithSystemText("clFileIO::GetSize(): stat()", ENOENT),
              CatchFileIO([&] { clFileIO::GetSize(dir.File("none").c_str()); }).what());
}

TEST(FileIO, WriteReportsAFullDevice)
{
    // The device can be opened for writing, but a write to it fails with ENOSPC, which tests a
    // full disk without filling one. Systems that lack it skip the test.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full not available";
    clFileIO file("/dev/full", clFileIO::FILEIO_WRITE, 0);
    EXPECT_EQ(WithSystemText("clFileIO::Write(): write()", ENOSPC),
              CatchFileIO([&] { file.Write("abc", 3); }).what());
}

}  // namespace
