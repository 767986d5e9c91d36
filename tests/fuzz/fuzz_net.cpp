// libFuzzer: what a network audio endpoint sends, through the network
// output: a discovery reply, then on the control connection it opens the
// challenge and the reply lines (parts split by "\n---\n"). When the first
// byte is odd the control connection is the one that renames an endpoint.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzPeer.h"
#include "base/SocketAddr.h"
#include "outputs/net/NetMiniEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    if (sizeData == 0)
        return 0;
    static vlt_fuzz::clFuzzPeer Peer;
    static clNetMiniEngine Net;
    const bool bSetName = (pucData[0] & 1) != 0;
    std::vector<std::string> vParts = vlt_fuzz::SplitInput(pucData + 1, sizeData - 1, "\n---\n");
    const std::string strDisco = vParts.front();
    vParts.erase(vParts.begin());
    Peer.SetScript(vParts);
    const clSocketAddrIPv4 Endpoint("127.0.0.1", Peer.Port());
    try
    {
        if (bSetName)
            (void)Net.SetName(Endpoint, clString("Living room"));
        else
        {
            Net.EndpointAddr = Endpoint;
            Net.Endpoints.clear();
            Net.DeviceList.clear();
            Net.DeviceMap.clear();
            unsigned uCount = 0;
            Net.DiscoReply(strDisco.c_str(), uCount);
        }
    }
    catch (const std::exception &)
    {
    }
    return 0;
}
