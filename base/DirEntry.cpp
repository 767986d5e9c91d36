/*
 * Reads directories into nodes that own their children, and answers what kind of thing a path is.
 * ReadDir and ReadTree both run through Read, which empties the node, lists one directory and, for
 * a tree, calls itself on each new child node. One set of directory ids is handed down that
 * recursion to detect link cycles. The maps hold raw pointers, so Clear deletes what they point to
 * and assignment builds a deep copy.
 */
#include "base/DirEntry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/Exception.h"

namespace
{

// Closes the stream when an exception or early exit leaves Read; the normal end closes it by hand
// to see the result.
struct DirCloser
{
    void operator()(DIR *pDir) const { closedir(pDir); }
};

}  // namespace

clDirEntry::clDirEntry() {}

clDirEntry::clDirEntry(const clString &strNameP, const clString &strPathP)
    : strName(strNameP), strPath(strPathP + "/")
{
}

clDirEntry::~clDirEntry()
{
    Clear();
}

// The maps are still empty here, so the Clear inside the assignment has nothing to delete.
clDirEntry::clDirEntry(const clDirEntry &other)
{
    *this = other;
}

// Deleting a child runs its destructor, which calls Clear again, so the whole subtree goes.
// Pointers to nodes below are invalid afterwards.
void clDirEntry::Clear()
{
    for (auto &entry : mapDirs)
        delete entry.second;
    mapDirs.clear();
    for (auto &entry : mapFiles)
        delete entry.second;
    mapFiles.clear();
}

void clDirEntry::ReadDir(const clString &strDirPath)
{
    DirIdSet setAncestors;
    Read(strDirPath, false, setAncestors);
}

void clDirEntry::ReadTree(const clString &strDirPath)
{
    DirIdSet setAncestors;
    Read(strDirPath, true, setAncestors);
}

void clDirEntry::Read(const clString &strDirPath, bool bTree, DirIdSet &setAncestors)
{
    Clear();
    strPath = strDirPath + "/";
    // An empty path is no error: the node stays empty, with "/" as its path.
    if (strDirPath.IsEmpty())
        return;

    std::unique_ptr<DIR, DirCloser> upDir(opendir(strDirPath.c_str()));
    if (!upDir)
    {
        // This covers the root of ReadTree too, so a missing root gives an empty node and no
        // exception.
        if (bTree)
            return;
        throw clXDirTree("clDirEntry::ReadDir(): opendir()", errno);
    }
    const int iDirFD = dirfd(upDir.get());

    // The directories on the way down from the root: a subdirectory that is
    // one of them (reached through a link) would make the walk endless.
    std::pair<dev_t, ino_t> idSelf(0, 0);
    bool bRegistered = false;
    struct stat sSelf;
    if (bTree && fstat(iDirFD, &sSelf) == 0)
    {
        idSelf = std::make_pair(sSelf.st_dev, sSelf.st_ino);
        // False when the id was already in the set; then the guard must not erase it, as the entry
        // belongs to a caller further up.
        bRegistered = setAncestors.insert(idSelf).second;
    }
    // Takes the id out again on every way out of the call, so the set holds just the current path
    // down. A directory linked from two siblings is therefore read twice; only a link back to an
    // ancestor stops the descent.
    struct AncestorGuard
    {
        DirIdSet &set;
        std::pair<dev_t, ino_t> id;
        bool bActive;
        ~AncestorGuard()
        {
            if (bActive)
                set.erase(id);
        }
    } guardAncestor{setAncestors, idSelf, bRegistered};

    // Each stream belongs to this call alone, so the plain readdir is safe;
    // a failing read ends the listing.
    while (struct dirent *pEntry = readdir(upDir.get()))
    {
        const char *cpName = pEntry->d_name;
        // The parent of the root is not in the set, so following ".." would lead the walk out of
        // the tree.
        if (std::strcmp(cpName, ".") == 0 || std::strcmp(cpName, "..") == 0)
            continue;
        struct stat sEntry;
        // Links are followed; a dangling link or an entry without permission
        // is left out.
        if (fstatat(iDirFD, cpName, &sEntry, 0) != 0)
            continue;
        const clString strEntry(cpName);
        if (S_ISDIR(sEntry.st_mode))
        {
            auto upNode = std::make_unique<clDirEntry>(strEntry, strDirPath);
            clDirEntry *pNode = upNode.get();
            // The map slot is made before release, so if the insertion throws, upNode still owns
            // the node.
            clDirEntry *&pSlot = mapDirs[strEntry];
            pSlot = upNode.release();
            if (bTree)
            {
                // With /r/a/up linking to /r, the set holds /r and /r/a, so up is listed under a
                // with the path "/r/a/up/" and no children.
                if (setAncestors.count(std::make_pair(sEntry.st_dev, sEntry.st_ino)) != 0)
                    pNode->strPath = strPath + strEntry + "/";  // a cycle: listed, not entered
                else
                    pNode->Read(strPath + strEntry, true, setAncestors);
            }
        }
        else if (S_ISREG(sEntry.st_mode))
        {
            // Fifos, devices and sockets match neither branch and are left out.
            auto upFile = std::make_unique<clFileEntry>(strEntry, sEntry.st_size);
            clFileEntry *&pSlot = mapFiles[strEntry];
            pSlot = upFile.release();
        }
    }

    // release comes first so that the deleter cannot close the stream a second time.
    if (closedir(upDir.release()) != 0)
    {
        throw clXDirTree(bTree ? "clDirEntry::ReadTree(): closedir()" : "clDirEntry::ReadDir(): closedir()",
                         errno);
    }
}

clDirEntry &clDirEntry::operator=(const clDirEntry &other)
{
    // Without this check Clear would delete the nodes about to be copied. For the same reason
    // other must not be a node below this one.
    if (this == &other)
        return *this;
    Clear();
    strName = other.strName;
    strPath = other.strPath;
    for (const auto &entry : other.mapDirs)
    {
        auto upNode = std::make_unique<clDirEntry>();
        *upNode = *entry.second;
        clDirEntry *&pSlot = mapDirs[entry.first];
        pSlot = upNode.release();
    }
    for (const auto &entry : other.mapFiles)
    {
        auto upFile = std::make_unique<clFileEntry>(entry.second->strName, entry.second->lSize);
        clFileEntry *&pSlot = mapFiles[entry.first];
        pSlot = upFile.release();
    }
    return *this;
}

bool clDirEntry::IsFile(const clString &strCheckPath)
{
    struct stat sStat;
    if (strCheckPath.IsEmpty() || stat(strCheckPath.c_str(), &sStat) != 0)
        return false;
    return S_ISREG(sStat.st_mode);
}

bool clDirEntry::IsDir(const clString &strCheckPath)
{
    struct stat sStat;
    if (strCheckPath.IsEmpty() || stat(strCheckPath.c_str(), &sStat) != 0)
        return false;
    return S_ISDIR(sStat.st_mode);
}

// A link is judged by its target, as stat follows it. The results are string literals, never null
// and not to be freed.
const char *clDirEntry::OtherKind(const clString &strCheckPath)
{
    struct stat sStat;
    if (strCheckPath.IsEmpty() || stat(strCheckPath.c_str(), &sStat) != 0 || S_ISREG(sStat.st_mode))
        return "";
    if (S_ISDIR(sStat.st_mode))
        return "a folder";
    if (S_ISFIFO(sStat.st_mode))
        return "a fifo";
    if (S_ISCHR(sStat.st_mode))
        return "a character device";
    if (S_ISBLK(sStat.st_mode))
        return "a block device";
    if (S_ISSOCK(sStat.st_mode))
        return "a socket";
    return "a special file";
}
