// libFuzzer: RIFF/WAVE and AIFF bytes through the chunk walk and clWaveIO,
// as a file (first byte even) or as a live stream (odd), then reads and seeks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/riff/WaveIO.h"
#include "support/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    if (sizeData == 0)
        return 0;
    const bool bStream = (pucData[0] & 1) != 0;
    static clWaveIO Wave;
    static std::vector<int> vInt(4096);
    static std::vector<float> vFloat(4096);
    try
    {
        Wave.Open(new vlt_test::clMemoryStream(std::vector<uint8_t>(pucData + 1, pucData + sizeData), bStream));
        (void)Wave.GetSampleCount();
        (void)Wave.GetFrameCount();
        if (const clID3tag *pTag = Wave.GetTag())
            (void)pTag->GetTitle();
        for (int i = 0; i < 64 && Wave.Read(vInt.data(), vInt.size()) > 0; ++i)
        {
        }
        if (!bStream)
        {
            Wave.SeekFrame(0);
            for (int i = 0; i < 64 && Wave.Read(vFloat.data(), vFloat.size()) > 0; ++i)
            {
            }
        }
    }
    catch (const clException &)
    {
    }
    try
    {
        Wave.Close();
    }
    catch (const clException &)
    {
    }
    return 0;
}
