// libFuzzer: an ASIO driver property list in the driver folder, through the
// property-list reader and the driver-record scan the output makes of it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PList.h"
#include "platform/asio/AsioLibWrapper.h"

// Each input takes two routes: from memory straight into ParsePList, then as driver.plist in a
// scratch folder that is made once and reused, each input overwriting the last. Records the scan
// returns are formatted as tab-separated text and parsed back. Results are dropped, since
// malformed input is expected and only a crash or sanitizer report matters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    static std::string strDir;
    if (strDir.empty())
    {
        char acTemplate[] = "/dev/shm/vlt-fuzz-asio-XXXXXX";
        const char *cpDir = ::mkdtemp(acTemplate);
        strDir = cpDir != nullptr ? cpDir : "/tmp";
        ::setenv(ASIO_DRIVER_FOLDER_ENV, strDir.c_str(), 1);
    }
    // Built with an explicit length, so zero bytes in the input do not cut it short.
    const std::string strText(reinterpret_cast<const char *>(pucData), sizeData);
    clPListValue Value;
    std::string strError;
    (void)ParsePList(strText, Value, strError);

    const std::string strPath = strDir + "/driver.plist";
    if (FILE *pFile = std::fopen(strPath.c_str(), "wb"))
    {
        std::fwrite(pucData, 1, sizeData, pFile);
        std::fclose(pFile);
    }
    AsioDriverRecord aRecords[4];
    const int iCount = AsioLibWrapper::GetDriverList(aRecords, 4);
    // The second bound keeps the index inside aRecords whatever count comes back.
    for (int i = 0; i < iCount && i < 4; ++i)
    {
        char acText[1024];
        if (AsioLibWrapper::FormatRecord(aRecords[i], acText, sizeof(acText), '\t'))
        {
            AsioDriverRecord Back {};
            AsioLibWrapper::ParseRecord(Back, acText, '\t');
        }
        (void)AsioLibWrapper::LibraryPath(aRecords[i]);
    }
    return 0;
}
