// DoP packing: DSD bytes from the DSD queue carried in PCM words (marker byte,
// two DSD bytes of one channel, zero byte) for devices that take only PCM.
#include <cstring>

#include "outputs/MiniEngine.h"
#include "outputs/SampleKernels.h"

namespace
{

constexpr unsigned char aucDoPMarkers[] = {0x05, 0xFA};
// Dual wire: the two device frames that carry one channel's word pair share
// a marker, so each wire alternates 0x06 and 0xF9 frame by frame.
constexpr unsigned char aucDoPDualWireMarkers[] = {0x06, 0x06, 0xF9, 0xF9};

}   // namespace

int clMiniEngine::PullDoP(int *piWords, unsigned long ulFrames)
{
    return PullDoPCycle(piWords, ulFrames, aucDoPMarkers, 2);
}

int clMiniEngine::PullDoPDualWire(int *piWords, unsigned long ulFrames)
{
    return PullDoPCycle(piWords, ulFrames, aucDoPDualWireMarkers, 4);
}

int clMiniEngine::SilentDoP(int *piWords, unsigned long ulFrames)
{
    return bDualWire ? PullDoPCycle(piWords, ulFrames, aucDoPDualWireMarkers, 4, false)
                     : PullDoPCycle(piWords, ulFrames, aucDoPMarkers, 2, false);
}

int clMiniEngine::PullDoPCycle(int *piWords, unsigned long ulFrames, const unsigned char *ucpMarkers,
    unsigned int uCycle, bool bPull)
{
    if (ulFrames == 0)
        return 0;
    const unsigned long ulBytes = 2 * ulFrames * uChannels;
    if (DoPBuffer.GetSize() != static_cast<long>(ulBytes) || (ulBytes != 0 && !DoPBuffer.GetData()))
        DoPBuffer.SetSize(ulBytes, 64ul);
    auto *ucpBytes = static_cast<unsigned char *>(DoPBuffer.GetData());
    int iResult = PULL_PADDING;
    if (!bPull)
        std::memset(ucpBytes, SDM_SILENCE, ulBytes);
    else
        iResult = PullPeriodMarked(SDMQueue, ucpBytes, ulBytes, SDM_SILENCE, SDM_UNDERRUN);
    if (iResult != 0 && iResult != PULL_PADDING)
        std::memset(ucpBytes, SDM_UNDERRUN, ulBytes);
    out_kernels().PackDoP(piWords, ucpBytes, ulFrames, uChannels, ucpMarkers, uCycle, uDoPPhase);
    uDoPPhase = static_cast<unsigned int>((uDoPPhase + ulFrames) % uCycle);
    return iResult;
}
