// A directory read into a small tree: per node its subdirectories and its
// regular files, each in a map ordered by name (byte order).
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <utility>

#include "base/String.h"

class clFileEntry
{
public:
    clFileEntry(const clString &strNameP, off_t lSizeP) : strName(strNameP), lSize(lSizeP) {}
    virtual ~clFileEntry() = default;

    clString strName;
    off_t lSize;
};

// A node owns every node in its two maps. After a read its path is the
// path that was read followed by "/"; a subdirectory node that has not been
// read itself holds its parent's path, so its full path is strPath + strName.
class clDirEntry
{
public:
    clDirEntry();
    clDirEntry(const clString &strNameP, const clString &strPathP);
    virtual ~clDirEntry();
    clDirEntry(const clDirEntry &other);
    clDirEntry &operator=(const clDirEntry &other);

    // Deletes every node below; name and path stay.
    void Clear();
    // One level: subdirectory nodes stay empty.
    void ReadDir(const clString &strDirPath);
    // The whole tree; a directory that cannot be opened stays empty. A
    // directory reached again through a link cycle is not descended into.
    void ReadTree(const clString &strDirPath);

    static bool IsFile(const clString &strCheckPath);
    static bool IsDir(const clString &strCheckPath);
    // What a path that exists but is no regular file is, in a person's
    // words ("a folder", "a fifo", "a character device"...); empty for a
    // regular file and for a path that is not there.
    static const char *OtherKind(const clString &strCheckPath);

    clString strName;
    clString strPath;
    std::map<clString, clDirEntry *> mapDirs;
    std::map<clString, clFileEntry *> mapFiles;

private:
    // Device and inode of the directories being read on the way down.
    using DirIdSet = std::set<std::pair<dev_t, ino_t>>;

    void Read(const clString &strDirPath, bool bTree, DirIdSet &setAncestors);
};
