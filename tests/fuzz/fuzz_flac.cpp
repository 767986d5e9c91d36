// libFuzzer: bytes as a FLAC stream (first byte even) or an Ogg FLAC stream
// (odd) through clReadFLAC: metadata into the track record, some blocks
// decoded, one seek.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/MemoryStream.h"
#include "transports/ReadFLAC.h"

namespace
{

class clFuzzStream : public vlt_test::clMemoryStream
{
public:
    clFuzzStream(std::vector<uint8_t> vBytes, bool bOgg) : clMemoryStream(std::move(vBytes), false), bOggType(bOgg) {}
    const char *GetMimeType() override { return bOggType ? "audio/ogg" : "application/octet-stream"; }

private:
    bool bOggType;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    if (sizeData == 0)
        return 0;
    static clReadFLAC Flac;
    const bool bOgg = (pucData[0] & 1) != 0;
    if (!Flac.OpenURI(new clFuzzStream(std::vector<uint8_t>(pucData + 1, pucData + sizeData), bOgg), false))
        return 0;
    (void)Flac.GetSongName();
    (void)Flac.GetPictureSize();
    // Kept between inputs: zeroing up to a few MiB for every input (the block
    // of a high rate with 8 channels) would cost more than the decoding.
    static std::vector<int> vBuffer;
    vBuffer.resize(std::max(vBuffer.size(), Flac.GetBlockSize() / sizeof(int) * 4 + 1));
    try
    {
        for (int i = 0; i < 16 && Flac.Read(vBuffer.data(), 4) > 0; ++i)
        {
        }
        Flac.SeekTo(1);
        Flac.Read(vBuffer.data(), 4);
    }
    catch (const clException &)
    {
    }
    Flac.Close();
    return 0;
}
