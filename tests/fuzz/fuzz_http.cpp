// libFuzzer: a loopback server's answers (parts split by "\n---\n": one
// connection each) through the HTTP reader (status line, headers, redirects,
// body) or, when the first byte is odd, through the raw-stream transport,
// which reads the stream's format from the headers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzPeer.h"
#include "transports/ReadRAW.h"
#include "transports/StreamReaderHTTP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    if (sizeData == 0)
        return 0;
    static vlt_fuzz::clFuzzPeer Peer;
    const bool bRaw = (pucData[0] & 1) != 0;
    Peer.SetScript(vlt_fuzz::SplitInput(pucData + 1, sizeData - 1, "\n---\n"));
    const std::string strURI = "http://127.0.0.1:" + std::to_string(Peer.Port()) + "/a";
    std::vector<unsigned char> vBuffer(16384);
    try
    {
        if (bRaw)
        {
            clReadRAW Raw;
            if (Raw.Open(strURI.c_str()))
            {
                (void)Raw.GetSampleRate();
                (void)Raw.GetSongName();
                // Read takes whole blocks of the stream's own size.
                std::vector<unsigned char> vBlocks(Raw.GetBlockSize() * 4);
                for (int i = 0; i < 8 && Raw.Read(vBlocks.data(), 4) > 0; ++i)
                {
                }
            }
        }
        else
        {
            clStreamReaderHTTP Reader{clString(strURI.c_str())};
            (void)Reader.GetMimeType();
            (void)Reader.Size();
            Reader.Start();
            (void)Reader.HasHeader(clString("Content-Type"));
            for (int i = 0; i < 8 && Reader.Read(vBuffer.data(), vBuffer.size()) > 0; ++i)
            {
            }
        }
    }
    catch (const clException &)
    {
    }
    return 0;
}
