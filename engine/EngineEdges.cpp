// The music's continuity where the chain or the device changes while it
// plays: what an old chain holds reaches the output before the chain goes
// (and before the device is opened anew), a new chain starts where the old
// one stopped, and a rate chosen while playing fades out and in around the
// device's restart instead of stepping at level.
#include "engine/VorlentaEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/LogFile.h"
#include "outputs/MiniEngine.h"

namespace
{
// A fade long enough not to click, short enough to lose no music worth the
// name.
constexpr double FADE_SECONDS = 0.004;
// Pieces of silence a flush may take: the longest chains hold a few
// hundred milliseconds, a piece is a read.
constexpr int FLUSH_PIECES_MAX = 64;

// The rising half of a raised cosine at x in (0, 1).
double FadeGain(double x)
{
    return 0.5 - 0.5 * cos(M_PI * x);
}
}   // namespace

long clVorlentaEngine::FadeFrames(long lRate)
{
    return std::max(1L, lround(static_cast<double>(lRate) * FADE_SECONDS));
}

long clVorlentaEngine::StagesDelay()
{
    long lDelay = bVolumeControl ? aLimiterRamp[0].GetDelay() : aLimiter[0].GetDelay();
    if (bSpeakers)
    {
        long lSpeakers = 0;
        for (unsigned c = 0; c < OutputChannels(); c++)
            lSpeakers = std::max(lSpeakers, aSpeaker[c].lDelay);
        lDelay += lSpeakers;
    }
    return lDelay;
}

long clVorlentaEngine::ApplyEdges(const stEdges &Block, double *dpData, long lCount, long lFirst,
    long lBlockTotal) const
{
    // The cut, in outputs of the block; beyond it lPad silent frames.
    long lCut = LONG_MAX / 4;
    if (Block.lKeep >= 0)
        lCut = Block.lDrop + Block.lKeep;
    else if (Block.lKeepAfterBlock >= 0 && lBlockTotal >= 0)
        lCut = lBlockTotal + Block.lKeepAfterBlock;
    const long lBegin = std::max(Block.lDrop, lFirst);
    const long lEnd = std::min(lFirst + lCount, lCut + Block.lPad);
    if (lEnd <= lBegin)
        return 0;
    const long lKept = lEnd - lBegin;
    if (lBegin > lFirst)
        memmove(dpData, dpData + (lBegin - lFirst), static_cast<size_t>(lKept) * sizeof(double));
    const bool bFadeOut = Block.lFadeOut > 0 && lCut - Block.lFadeOut < lEnd;
    const bool bFadeIn = Block.lFadeInDone + (lBegin - Block.lDrop) < Block.lFadeIn;
    if (!bFadeOut && !bFadeIn && lEnd <= lCut)
        return lKept;
    for (long i = lBegin; i < lEnd; i++)
    {
        double &d = dpData[i - lBegin];
        if (i >= lCut)
        {
            d = 0.0;
            continue;
        }
        const long lIn = Block.lFadeInDone + (i - Block.lDrop);
        if (lIn < Block.lFadeIn)
            d *= FadeGain((static_cast<double>(lIn) + 0.5) / static_cast<double>(Block.lFadeIn));
        if (lCut - i <= Block.lFadeOut)
            d *= FadeGain((static_cast<double>(lCut - i) - 0.5) / static_cast<double>(Block.lFadeOut));
    }
    return lKept;
}

void clVorlentaEngine::AdvanceEdges(long lResampled)
{
    long lLeft = std::max(0L, lResampled);
    const long lDropped = std::min(lLeft, Edges.lDrop);
    Edges.lDrop -= lDropped;
    lLeft -= lDropped;
    Edges.lFadeInDone = std::min(Edges.lFadeIn, Edges.lFadeInDone + lLeft);
    if (Edges.lKeepAfterBlock >= 0)
    {
        // The whole block passed before the cut.
        Edges.lKeep = Edges.lKeepAfterBlock;
        Edges.lKeepAfterBlock = -1;
        return;
    }
    if (Edges.lKeep < 0)
        return;
    const long lKept = std::min(lLeft, Edges.lKeep);
    Edges.lKeep -= lKept;
    Edges.lPad -= std::min(lLeft - lKept, Edges.lPad);
}

bool clVorlentaEngine::OutputKeepsFormat(unsigned uBaseNow, bool bSDMNow)
{
    // What the synchronisation will choose, as far as a change of mode or
    // rate goes; the chain alone changes only when none of them does.
    if (!AEngine->IsRunning() || AEngine->GetSDM() || iModeWanted.load() >= 0 || uRateWanted.load() != 0)
        return false;
    if (bSDMNow && (bAutoSDM && AEngine->CanSDM()))
        return false;
    const int iFilterNow = iFilterSetting.load();
    unsigned uTarget;
    if (!bSDMNow && iFilterNow == FILTER_NONE && AEngine->CanPCM())
        uTarget = uBaseNow;
    else if (const unsigned uRequested = uRequestedRate.load())
        uTarget = uRequested;
    else
        uTarget = AutoRateFor(uBaseNow, iFilterNow);
    return uTarget != 0 && uTarget == uStartedRate && uTarget == AEngine->GetSampleRate();
}

void clVorlentaEngine::FlushChain(bool bRestart)
{
    if (bChainFlushed || bChainSDM || sizeBlock.load() == 0 || !AEngine->IsRunning())
    {
        Edges = stEdges{};
        return;
    }
    bChainFlushed = true;
    bChainFollows = true;
    if (Edges.lKeepAfterBlock >= 0)
    {
        // The block the cut was planned after never came (the track ended).
        Edges.lKeep = Edges.lKeepAfterBlock;
        Edges.lKeepAfterBlock = -1;
    }
    else if (Edges.lKeep < 0)
    {
        Edges.lKeep = lround(dResamplerDelay);
        Edges.lFadeOut = 0;
    }
    Edges.lPad = bRestart ? StagesDelay() : 0;
    Edges.lDrop = 0;
    // Whole source frames of silence enough for what is owed, read by read;
    // the count of the block read stays the turn's.
    const long lRead = lSamplesRead;
    const long lChannels = std::max<long>(uSourceChannels, 1);
    for (int i = 0; (Edges.lKeep > 0 || Edges.lPad > 0) && i < FLUSH_PIECES_MAX; i++)
    {
        const double dFrames = ceil(static_cast<double>(Edges.lKeep + Edges.lPad) / dRatio) + 2.0;
        const long lSamples = static_cast<long>(ceil(dFrames * dSourceSamplesPerFrame));
        if (PushZeros((lSamples + lChannels - 1) / lChannels * lChannels) <= 0)
            break;
    }
    lSamplesRead = lRead;
    Edges = stEdges{};
}

void clVorlentaEngine::BeginChain()
{
    if (!bChainFresh)
        return;
    bChainFresh = false;
    // A switch armed in this turn keeps its cut: it ends this chain's music.
    stEdges Cut;
    Cut.lKeepAfterBlock = Edges.lKeepAfterBlock;
    Cut.lFadeOut = Edges.lFadeOut;
    Edges = Cut;
    const bool bFollows = bChainFollows, bPrime = bPrimeNext;
    bChainFollows = bPrimeNext = false;
    if (bChainSDM || !bFollows)
        return;
    const long lDelay = lround(dResamplerDelay);
    // The old chain's last block, played on where the music goes on: the new
    // chain has heard what came before, and gives nothing of it.
    if (bPrime && pHistoryTransport == Transport && uHistoryMoves == uTransportMoves.load() &&
        uHistoryBuild == uChainBuilds && lHistorySamples > 0 && bufHistory.GetSize() <= bufRead.GetSize())
    {
        Edges = stEdges{};
        Edges.lDrop = LONG_MAX / 4;
        memcpy(bufRead.GetData(), bufHistory.GetData(), static_cast<size_t>(bufHistory.GetSize()));
        const long lRead = lSamplesRead;
        lSamplesRead = lHistorySamples;
        ProcessBlockPCM();
        lSamplesRead = lRead;
        Edges = Cut;
        Edges.lFadeIn = FadeFrames(lRateOut);
    }
    Edges.lDrop = lDelay;
}

bool clVorlentaEngine::ArmChosenRate(int iTurn)
{
    const unsigned uWanted = uRateWanted.load();
    if (uWanted == 0 || uWanted == uStartedRate || bChainSDM || sizeBlock.load() == 0 || !AEngine->IsRunning())
        return false;
    if (iTurn == ENGINE_PLAYING && !bSwitchArmed)
    {
        // The cut comes after the next block and what the chain then holds:
        // the old rate's music up to where the source stands.
        bSwitchArmed = true;
        Edges.lKeepAfterBlock = lround(dResamplerDelay);
        Edges.lFadeOut = FadeFrames(lRateOut);
    }
    return true;
}

void clVorlentaEngine::SwitchChosenRate()
{
    bSwitchArmed = false;
    Log(clLogFile::LOG_INFO, clString("Output rate chosen while playing: ") + clString(uRateWanted.load()));
    // The block just played, for the new chain to start from.
    lHistorySamples = lSamplesRead;
    const long lBytes = std::max(0L, lSamplesRead) * static_cast<long>(uSampleSize);
    bufHistory.SetSize(lBytes, 64);
    if (lBytes > 0)
        memcpy(bufHistory.GetData(), bufRead.GetData(), static_cast<size_t>(lBytes));
    uHistoryMoves = uTransportMoves.load();
    uHistoryBuild = uChainBuilds;
    pHistoryTransport = Transport;
    FlushChain(true);
    // The device plays out what it holds, then starts anew at the rate.
    AEngine->Stop();
    ApplyWantedRate();
    bPrimeNext = true;
    sizeFrame.store(0);
}
