// libFuzzer: DSF and DSDIFF bytes through the DSD readers. The first byte
// picks DSF (bit 1 clear) or DSDIFF (set), a file (bit 0 clear) or a live
// stream (set); then reads in both layouts and seeks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/dsd/DSDIFF.h"
#include "formats/dsd/DSF.h"
#include "support/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    if (sizeData == 0)
        return 0;
    const bool bStream = (pucData[0] & 1) != 0;
    static clDSF Dsf;
    static clDSDIFF Dff;
    clSourceDSD &Source = (pucData[0] & 2) != 0 ? static_cast<clSourceDSD &>(Dff) : Dsf;
    try
    {
        Source.Open(new vlt_test::clMemoryStream(std::vector<uint8_t>(pucData + 1, pucData + sizeData), bStream));
        (void)Source.IsCompressed();
        (void)Source.GetFrameCount();
        if (const clID3tag *pTag = Source.GetTag())
            (void)pTag->GetTitle();
        const uint64_t uChannels = Source.GetChannels();
        const uint64_t uBlock = Source.GetBlockSize();
        // What the transport asks for: one block of every channel; bounded so
        // a huge header cannot make the harness itself run out of memory.
        if (uChannels != 0 && uBlock != 0 && uBlock * uChannels <= (1u << 22) && uBlock * 6 <= (1u << 22))
        {
            std::vector<unsigned char> v(uBlock * (uChannels > 6 ? uChannels : 6));
            for (int i = 0; i < 16 && Source.Read(v.data(), uBlock * uChannels) > 0; ++i)
            {
            }
            if (!bStream)
            {
                Source.SeekFrame(0);
                for (int i = 0; i < 16 && Source.Read_5_1(v.data(), uBlock * 6) > 0; ++i)
                {
                }
                Source.SeekFrame(8 * uBlock);
            }
        }
    }
    catch (const std::exception &)
    {
    }
    try
    {
        Source.Close();
    }
    catch (const std::exception &)
    {
    }
    return 0;
}
