// libFuzzer: a design-cache file through the cache's loader. The key and the
// count asked for are taken from the file's own header, so that the loader
// gets past the header checks to the key, length and checksum.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/DesignCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    static std::string strDir;
    if (strDir.empty())
    {
        char acTemplate[] = "/dev/shm/vlt-fuzz-design-XXXXXX";
        const char *cpDir = ::mkdtemp(acTemplate);
        strDir = cpDir != nullptr ? cpDir : "/tmp";
    }
    static clDesignCache Cache(strDir);
    uint32_t uKeyLength = 0;
    uint64_t uCount = 0;
    if (sizeData >= 32)
    {
        std::memcpy(&uKeyLength, pucData + 12, sizeof(uKeyLength));
        std::memcpy(&uCount, pucData + 16, sizeof(uCount));
    }
    std::string strKey = "fuzz key";
    if (uKeyLength > 0 && uKeyLength <= 4096 && sizeData >= 32 + size_t(uKeyLength))
        strKey.assign(reinterpret_cast<const char *>(pucData + 32), uKeyLength);
    const long lCount = static_cast<long>(std::clamp<uint64_t>(uCount, 1, 1 << 12));
    const std::string strPath = Cache.PathOf(strKey);
    if (FILE *pFile = std::fopen(strPath.c_str(), "wb"))
    {
        std::fwrite(pucData, 1, sizeData, pFile);
        std::fclose(pFile);
    }
    std::vector<double> vCoefficients(static_cast<size_t>(lCount));
    if (Cache.Load(strKey, vCoefficients.data(), lCount))
    {
        // A file that loads must be what a save of the same values writes.
        Cache.Save(strKey, vCoefficients.data(), lCount);
        std::vector<double> vAgain(static_cast<size_t>(lCount));
        if (!Cache.Load(strKey, vAgain.data(), lCount) ||
            std::memcmp(vAgain.data(), vCoefficients.data(), vAgain.size() * sizeof(double)) != 0)
            std::abort();
    }
    ::unlink(strPath.c_str());
    return 0;
}
