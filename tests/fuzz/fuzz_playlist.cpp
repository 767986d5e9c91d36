// libFuzzer: playlist text as M3U/M3U8 (first byte even) or PLS (odd), then
// every entry read back. Links of any kind stay on the machine: the harness
// runs in a network namespace with loopback only (scripts/fuzz.sh).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Alloc.h"
#include "transports/playlist/Playlist.h"

namespace
{

// An entry naming something that exists here ("/", a device, a system file)
// would have the loader walk or read the machine's own files: such inputs
// are left out (the parsing of the list is what is fuzzed).
bool NamesExistingPath(const std::string &strText)
{
    size_t sizeFrom = 0;
    while (sizeFrom <= strText.size())
    {
        size_t sizeEnd = strText.find_first_of("\r\n", sizeFrom);
        if (sizeEnd == std::string::npos)
            sizeEnd = strText.size();
        const std::string strLine = strText.substr(sizeFrom, sizeEnd - sizeFrom);
        for (std::string strPath : {strLine, strLine.substr(strLine.find('=') == std::string::npos ? 0 : strLine.find('=') + 1)})
        {
            for (const char *cpScheme : {"file://", "file:"})
                if (strPath.rfind(cpScheme, 0) == 0)
                    strPath.erase(0, std::strlen(cpScheme));
            struct stat st;
            if (!strPath.empty() && strPath.find('\0') == std::string::npos && ::stat(strPath.c_str(), &st) == 0)
                return true;
        }
        sizeFrom = sizeEnd + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    // Relative entries resolve in an empty folder of the harness's own. Moved
    // into at the first input, not at start: the process that only hands out
    // work to others (-jobs) writes their logs into the folder it was started in.
    static const bool bInEmptyFolder = [] {
        char acTemplate[] = "/dev/shm/vlt-fuzz-playlist-XXXXXX";
        const char *cpDir = ::mkdtemp(acTemplate);
        return cpDir != nullptr && ::chdir(cpDir) == 0;
    }();
    (void)bInEmptyFolder;
    if (sizeData == 0)
        return 0;
    const std::string strText(reinterpret_cast<const char *>(pucData + 1), sizeData - 1);
    if (NamesExistingPath(strText))
        return -1;
    const bool bPLS = (pucData[0] & 1) != 0;
    clAlloc Text(static_cast<unsigned long>(sizeData - 1));
    if (sizeData > 1)
        std::memcpy(Text.GetData(), pucData + 1, sizeData - 1);
    clPlaylist List;
    try
    {
        if (bPLS)
            (void)List.LoadPLS(Text);
        else
            (void)List.LoadM3U(Text);
        for (unsigned u = 0; u < List.GetLastTrack() && u < 64; ++u)
            (void)List.GetEntry(u);
    }
    catch (const clException &)
    {
    }
    return 0;
}
