/*
 * Builds a small directory tree on disk and checks how clDirEntry lists it, follows links and
 * handles odd paths. The fixture object is new for each test, so SetUp lays out the tree again and
 * a test may add or remove entries without touching its neighbours. The tests read the tree one
 * level deep with ReadDir or down to the leaves with ReadTree, then compare names, sizes and paths
 * with what SetUp created. The Keys helpers turn the pointer maps into name lists, so one
 * comparison covers both the set of entries and their order.
 */
#include "base/DirEntry.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Exception.h"
#include "support/TestSupport.h"

namespace
{

// The callers in SetUp pass a different size for each file, 1 to 6, so a size read back tells
// which file it came from: 3 can only be a.flac.
void WriteFile(const std::string &strPath, size_t sizeBytes)
{
    std::ofstream out(strPath, std::ios::binary);
    out << std::string(sizeBytes, 'x');
}

// The map iterates in key order, so the result shows how clString sorts, not the order in which
// the system returned the entries.
std::vector<std::string> Keys(const std::map<clString, clFileEntry *> &mapFiles)
{
    std::vector<std::string> vKeys;
    for (const auto &entry : mapFiles)
        vKeys.push_back(entry.first.c_str());
    return vKeys;
}

std::vector<std::string> Keys(const std::map<clString, clDirEntry *> &mapDirs)
{
    std::vector<std::string> vKeys;
    for (const auto &entry : mapDirs)
        vKeys.push_back(entry.first.c_str());
    return vKeys;
}

// /music with a few files, a subdirectory tree, links, a pipe and a socket.
class DirEntryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Kept without a final "/", because the expected paths below add it themselves.
        strRoot = tmp.File("music");
        mkdir(strRoot.c_str(), 0755);
        WriteFile(strRoot + "/b", 1);
        WriteFile(strRoot + "/B", 2);
        WriteFile(strRoot + "/a.flac", 3);
        WriteFile(strRoot + "/.hidden", 4);
        mkdir((strRoot + "/jazz").c_str(), 0755);
        WriteFile(strRoot + "/jazz/take5.dsf", 5);
        mkdir((strRoot + "/jazz/live").c_str(), 0755);
        WriteFile(strRoot + "/jazz/live/set1.wav", 6);
        mkdir((strRoot + "/empty").c_str(), 0755);
        // A relative link target is resolved from the directory that holds the link, not from the
        // working directory, so these work wherever the temporary directory lies.
        symlink("a.flac", (strRoot + "/link-to-file").c_str());
        symlink("jazz", (strRoot + "/link-to-dir").c_str());
        symlink("nowhere", (strRoot + "/dangling").c_str());
        // Only the name is created. Opening a pipe for reading could block until a writer comes,
        // so nothing in the fixture opens it.
        mkfifo((strRoot + "/pipe").c_str(), 0600);
        MakeSocket(strRoot + "/sock");
    }

    // It is bind() that creates the entry in the directory; the descriptor stays in iSocket until
    // TearDown. If the path is too long for a socket address, no entry appears, and the listing
    // tests still hold because they expect the socket in neither map.
    void MakeSocket(const std::string &strPath)
    {
        iSocket = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sAddr = {};
        sAddr.sun_family = AF_UNIX;
        // Strictly less, to leave room for the terminating zero that strcpy writes: with the 108
        // bytes Linux gives sun_path, 107 characters is the longest path that fits.
        if (strPath.size() < sizeof(sAddr.sun_path))
        {
            std::strcpy(sAddr.sun_path, strPath.c_str());
            bind(iSocket, reinterpret_cast<struct sockaddr *>(&sAddr), sizeof(sAddr));
        }
    }

    void TearDown() override
    {
        if (iSocket >= 0)
            close(iSocket);
    }

    vlt_test::clTempDir tmp;
    std::string strRoot;
    // -1 means that no descriptor is held, which TearDown checks before closing.
    int iSocket = -1;
};

// Byte order puts '.' (0x2E) before 'B' (0x42) and 'B' before 'a' (0x61), so "B" comes ahead of
// "a.flac" and the two names that differ only in case stay separate entries.
TEST_F(DirEntryTest, ReadDirListsOneLevelInByteOrder)
{
    clDirEntry node;
    node.ReadDir(strRoot.c_str());
    EXPECT_EQ(strRoot + "/", node.strPath.c_str());
    // Pipes, sockets and dangling links are in neither map.
    EXPECT_EQ((std::vector<std::string>{".hidden", "B", "a.flac", "b", "link-to-file"}), Keys(node.mapFiles));
    // A link is sorted by what it points to, so link-to-dir is among the directories and
    // link-to-file among the files.
    EXPECT_EQ((std::vector<std::string>{"empty", "jazz", "link-to-dir"}), Keys(node.mapDirs));
    EXPECT_EQ(3, node.mapFiles.at("a.flac")->lSize);
    EXPECT_EQ(3, node.mapFiles.at("link-to-file")->lSize) << "the link's target size";
    EXPECT_STREQ("a.flac", node.mapFiles.at("a.flac")->strName.c_str());

    // A subdirectory node is not read: parent's path, its own name, no contents.
    const clDirEntry *pJazz = node.mapDirs.at("jazz");
    EXPECT_STREQ("jazz", pJazz->strName.c_str());
    EXPECT_EQ(strRoot + "/", pJazz->strPath.c_str());
    EXPECT_TRUE(pJazz->mapFiles.empty());
    EXPECT_TRUE(pJazz->mapDirs.empty());

    // Reading again replaces, never merges.
    unlink((strRoot + "/b").c_str());
    node.ReadDir(strRoot.c_str());
    EXPECT_EQ(0u, node.mapFiles.count("b"));
}

TEST_F(DirEntryTest, ReadTreeReadsEveryNode)
{
    clDirEntry node;
    node.ReadTree(strRoot.c_str());
    const clDirEntry *pJazz = node.mapDirs.at("jazz");
    // ReadTree gives a child the path including its own name, whereas after ReadDir alone the
    // child still holds its parent's path. Code that builds file names from strPath has to know
    // which of the two was called.
    EXPECT_EQ(strRoot + "/jazz/", pJazz->strPath.c_str());
    EXPECT_EQ((std::vector<std::string>{"take5.dsf"}), Keys(pJazz->mapFiles));
    const clDirEntry *pLive = pJazz->mapDirs.at("live");
    EXPECT_EQ(strRoot + "/jazz/live/", pLive->strPath.c_str());
    EXPECT_EQ(6, pLive->mapFiles.at("set1.wav")->lSize);
    // A link to a directory is descended into.
    const clDirEntry *pLinked = node.mapDirs.at("link-to-dir");
    EXPECT_EQ(strRoot + "/link-to-dir/", pLinked->strPath.c_str());
    // The same directory on disk appears as two nodes, under jazz and under link-to-dir, each with
    // the path by which it was reached.
    EXPECT_EQ(1u, pLinked->mapDirs.at("live")->mapFiles.count("set1.wav"));
    EXPECT_TRUE(node.mapDirs.at("empty")->mapFiles.empty());

    // A deep copy is independent of its source.
    clDirEntry copy;
    copy = node;
    // The maps hold pointers, so the source is emptied before the copy is examined: a copy that
    // shared the source's nodes could not pass the checks below.
    node.Clear();
    EXPECT_EQ(strRoot + "/", node.strPath.c_str()) << "Clear keeps the path";
    EXPECT_EQ(strRoot + "/jazz/live/", copy.mapDirs.at("jazz")->mapDirs.at("live")->strPath.c_str());
    EXPECT_EQ(6, copy.mapDirs.at("jazz")->mapDirs.at("live")->mapFiles.at("set1.wav")->lSize);
}

// Each added link leads to the root, which is already on the way down to it. A walk that simply
// followed links would go round, as in jazz/up/jazz/up, until the system refused the path.
TEST_F(DirEntryTest, LinkCyclesEndTheWalk)
{
    // Links back to the root and to a directory on the way down.
    symlink("..", (strRoot + "/jazz/up").c_str());
    symlink(strRoot.c_str(), (strRoot + "/jazz/live/root").c_str());
    symlink(".", (strRoot + "/self").c_str());

    clDirEntry node;
    node.ReadTree(strRoot.c_str());
    const clDirEntry *pJazz = node.mapDirs.at("jazz");
    // The cycle nodes are listed, with their own path, but not entered.
    const clDirEntry *pUp = pJazz->mapDirs.at("up");
    EXPECT_EQ(strRoot + "/jazz/up/", pUp->strPath.c_str());
    // The root has both files and directories, so empty maps here prove that the link was not
    // entered.
    EXPECT_TRUE(pUp->mapDirs.empty());
    EXPECT_TRUE(pUp->mapFiles.empty());
    EXPECT_TRUE(pJazz->mapDirs.at("live")->mapDirs.at("root")->mapFiles.empty());
    EXPECT_TRUE(node.mapDirs.at("self")->mapDirs.empty());
    // Directories that are not on the way down are still read through links.
    EXPECT_EQ(1u, node.mapDirs.at("link-to-dir")->mapFiles.count("take5.dsf"));
}

// ReadDir and ReadTree differ on a missing directory: the first throws, the second returns
// normally with the path set and the maps empty.
TEST_F(DirEntryTest, MissingAndEmptyPaths)
{
    const std::string strMissing = tmp.File("none");
    clDirEntry node;
    try
    {
        node.ReadDir(strMissing.c_str());
        ADD_FAILURE() << "missing directory read";
    }
    catch (const clXDirTree &x)
    {
        EXPECT_EQ(std::string("clDirEntry::ReadDir(): opendir(): ") + strerror(ENOENT), x.what());
    }
    node.ReadTree(strMissing.c_str());
    EXPECT_EQ(strMissing + "/", node.strPath.c_str());
    EXPECT_TRUE(node.mapFiles.empty());

    // The empty text gives the path "/" but is not read as the file system's root, which would
    // fill mapDirs.
    node.ReadDir("");
    EXPECT_STREQ("/", node.strPath.c_str());
    EXPECT_TRUE(node.mapDirs.empty());

    // A final "/" is kept, so the path ends in two.
    node.ReadDir((strRoot + "/").c_str());
    EXPECT_EQ(strRoot + "//", node.strPath.c_str());
    // POSIX treats repeated slashes inside a path as one, so a name appended to the doubled slash
    // still finds the file.
    EXPECT_TRUE(clDirEntry::IsFile(node.strPath + "a.flac"));
}

// Both functions follow links and answer for the target. Both can be false for something that
// exists, such as a pipe, so a false IsFile does not imply a directory.
TEST_F(DirEntryTest, IsFileAndIsDir)
{
    struct Case
    {
        std::string strPath;
        bool bFile;
        bool bDir;
    };
    const Case aCases[] = {
        {"", false, false},
        {strRoot + "/none", false, false},
        {strRoot + "/a.flac", true, false},
        {strRoot + "/jazz", false, true},
        {strRoot + "/link-to-dir", false, true},
        {strRoot + "/link-to-file", true, false},
        {strRoot + "/dangling", false, false},
        {strRoot + "/pipe", false, false},
    };
    for (const Case &c : aCases)
    {
        EXPECT_EQ(c.bFile, clDirEntry::IsFile(c.strPath.c_str())) << c.strPath;
        EXPECT_EQ(c.bDir, clDirEntry::IsDir(c.strPath.c_str())) << c.strPath;
    }
}

}  // namespace
