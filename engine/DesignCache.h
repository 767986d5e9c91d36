// clDesignCache: finished filter prototypes on disk, one file per design
// key, so that a new process plays a slow design (minimum phase above all)
// without computing it again.
//
// A file is the header (magic, file format, key length, coefficient count,
// checksum of the coefficients), the key, then the coefficients as native
// doubles. It is written to a temporary file beside it, synced and renamed,
// so a reader sees a whole file or none. A file that is short, corrupt, of
// another format or another key is ignored (one warning in the log) and
// replaced by the next save. The files together are kept under a size
// bound: the least recently used go first.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "dsp/rate/PolyphaseDesign.h"

class clDesignCache : public clDesignStore
{
public:
    static constexpr uint64_t SIZE_LIMIT_DEFAULT = 1ull << 30;
    // The file format number in every header.
    static constexpr uint32_t FILE_FORMAT = 1;
    // Warning texts remembered; beyond them the oldest may warn again.
    static constexpr size_t WARNED_MAX = 256;

    // strDir is made (with its parents) at the first save.
    explicit clDesignCache(const std::string &strDirP, uint64_t uSizeLimitP = SIZE_LIMIT_DEFAULT);

    bool Load(const std::string &strKey, double *pdDest, long lCount) override;
    void Save(const std::string &strKey, const double *pdSrc, long lCount) override;

    // The file a key is kept in.
    std::string PathOf(const std::string &strKey) const;
    const std::string &GetDir() const { return strDir; }

private:
    // Drops the least recently used files while all exceed the bound; the
    // file strKeep stays.
    void Trim(const std::string &strKeep);
    // A warning in the log, once per text while the text is among the last
    // WARNED_MAX remembered: a player that meets ever new damaged files must
    // not keep every text forever.
    void WarnOnce(const std::string &strText);

    std::string strDir;
    uint64_t uSizeLimit;
    std::mutex mutexCache;
    std::set<std::string> setWarned;
    std::deque<std::string> dequeWarned;   // the same texts, oldest first
};
