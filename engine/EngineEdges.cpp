// The music's continuity where the chain or the device changes while it
// plays: what an old chain holds reaches the output before the chain goes
// (and before the device is opened anew), a new chain starts where the old
// one stopped, what the old one left ringing where the output plays on is
// added to the new one's first frames, and a rate or mode chosen while
// playing fades out and in around the device's restart instead of stepping
// at level.
#include "engine/VorlentaEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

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
// Values kept of what an old chain leaves ringing, all channels together
// (a long impulse response's tail is faded out there).
constexpr long CARRY_VALUES_MAX = 1L << 21;
// No cut: beyond any block.
constexpr long NO_CUT = LONG_MAX / 4;

// The rising half of a raised cosine at x in (0, 1).
double FadeGain(double x)
{
    return 0.5 - 0.5 * cos(M_PI * x);
}
}   // namespace

long clVorlentaEngine::FadeFrames(double dRate)
{
    return std::max(1L, lround(dRate * FADE_SECONDS));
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

bool clVorlentaEngine::Convolves(unsigned uChannel) const
{
    return abChannelConvolution[uChannel] && apConvolution[uChannel] && (bMatrix || bConvolutionActive);
}

clVorlentaEngine::stTiming clVorlentaEngine::ChainTiming()
{
    // The convolution may be switched or loaded anew meanwhile.
    clSafeMutex guard(mutexEngine);
    guard.Wait();
    stTiming T;
    const unsigned uChannels = OutputChannels();
    long lSpeakerBytes = 0;
    if (bChainSDM && bSpeakers)
        for (unsigned c = 0; c < uChannels; c++)
            lSpeakerBytes = std::max(lSpeakerBytes, aDelaySDM[c].GetSize() - 1);
    const long lModulatorHeld =
        bChainSDM && uChannels > 0 && aModulator[0].IsInitialized() && !(ChainPassesBytes() && bDirectSDM)
            ? aModulator[0].GetHeldSamples()
            : 0;
    if (ChainPassesBytes())
    {
        T.dRate = static_cast<double>(uBaseRate.load()) / 8.0;
        T.dPerInput = 0.125;
        T.lHeld = lSpeakerBytes + (lModulatorHeld + 7) / 8;
        // Re-modulated, the bits are faded as the modulator decodes them.
        T.bFades = !bDirectSDM;
        return T;
    }
    // The music's way to the edges through the converters and convolution,
    // in frames of the chain's input.
    double adFront[CHANNELS_MAX] = {};
    double dFrontTail = 0.0;
    for (unsigned c = 0; c < uChannels; c++)
    {
        const bool bConvolved = Convolves(c);
        adFront[c] = (bSourceSDM ? dDecimatorDelay : 0.0) +
                     (bConvolved ? static_cast<double>(alConvolutionDelay[c]) : 0.0);
        dFrontTail = std::max(dFrontTail, (bSourceSDM ? dDecimatorTail : 0.0) +
                                              (bConvolved ? static_cast<double>(alConvolutionTail[c]) : 0.0));
    }
    double dAfter = 0.0, dTail;
    if (!bChainSDM)
    {
        T.dRate = static_cast<double>(lRateOut);
        T.dPerInput = dRatio;
        dAfter = dResamplerDelay;
        dTail = dResamplerTail + dFrontTail * dRatio;
        T.lHeld = StagesDelay();
    }
    else
    {
        T.dRate = static_cast<double>(uBaseRate.load());
        T.dPerInput = 1.0;
        dTail = dFrontTail;
        T.lHeld = static_cast<long>(ceil(static_cast<double>(lModulatorHeld + 8 * lSpeakerBytes) / dRatio)) + 1;
    }
    T.bFades = true;
    T.dDelay = uChannels > 0 ? dAfter + adFront[0] * T.dPerInput : 0.0;
    for (unsigned c = 1; c < uChannels; c++)
        T.dDelay = std::min(T.dDelay, dAfter + adFront[c] * T.dPerInput);
    for (unsigned c = 0; c < uChannels; c++)
    {
        T.alOffset[c] = lround(dAfter + adFront[c] * T.dPerInput - T.dDelay);
        T.lOffsetMax = std::max(T.lOffsetMax, T.alOffset[c]);
    }
    T.lTail = static_cast<long>(ceil(dTail));
    return T;
}

long clVorlentaEngine::ApplyEdges(const stEdges &Block, unsigned uChannel, double *dpData, long lCount, long lFirst,
    long lBlockTotal)
{
    // The cut, in values of the block; beyond it lPad played, then lCarry
    // kept for the next chain.
    long lCut = NO_CUT;
    if (Block.lKeep >= 0)
        lCut = Block.lDrop + Block.lKeep;
    else if (Block.lKeepAfterBlock >= 0 && lBlockTotal >= 0)
        lCut = lBlockTotal + Block.lKeepAfterBlock;
    const long lPlayEnd = lCut + Block.lPad;
    const long lBegin = std::max(Block.lDrop, lFirst);
    const long lEnd = std::min(lFirst + lCount, lPlayEnd + Block.lCarry);
    if (lEnd <= lBegin)
        return 0;
    // A channel whose music comes later ends and starts that much later.
    const long lOffset = Timing.alOffset[uChannel];
    const long lCutHere = lCut + lOffset;
    const long lSinceBegin = Block.lSinceDrop + (lBegin - Block.lDrop);
    const bool bTail = lSinceBegin < Block.lTailAdd;
    const bool bFadeIn = Block.lFadeIn > 0 && lSinceBegin < lOffset + Block.lFadeIn;
    const bool bFadeOut = Block.lFadeOut > 0 && lCutHere - Block.lFadeOut < lEnd;
    if (!bTail && !bFadeIn && !bFadeOut && lEnd <= lPlayEnd)
    {
        if (lBegin > lFirst)
            memmove(dpData, dpData + (lBegin - lFirst), static_cast<size_t>(lEnd - lBegin) * sizeof(double));
        return lEnd - lBegin;
    }
    const std::vector<double> &vecTail = avecCarryIn[uChannel];
    std::vector<double> &vecCarry = avecCarryOut[uChannel];
    long lKept = 0;
    for (long i = lBegin; i < lEnd; i++)
    {
        double d = dpData[i - lFirst];
        const long lSince = Block.lSinceDrop + (i - Block.lDrop);
        if (lSince < Block.lTailAdd && lSince < static_cast<long>(vecTail.size()))
            d += vecTail[static_cast<size_t>(lSince)];
        if (Block.lFadeIn > 0)
        {
            // Before this channel's music: what a primed chain still gives
            // of the history.
            const long lIn = lSince - lOffset;
            if (lIn < 0)
                d = 0.0;
            else if (lIn < Block.lFadeIn)
                d *= FadeGain((static_cast<double>(lIn) + 0.5) / static_cast<double>(Block.lFadeIn));
        }
        if (Block.lFadeOut > 0)
        {
            if (i >= lCutHere)
                d = 0.0;
            else if (lCutHere - i <= Block.lFadeOut)
                d *= FadeGain((static_cast<double>(lCutHere - i) - 0.5) / static_cast<double>(Block.lFadeOut));
        }
        if (i < lPlayEnd)
            dpData[lKept++] = d;
        else
        {
            const size_t sizeAt = static_cast<size_t>(Block.lCarryDone + (i - lPlayEnd));
            if (sizeAt < vecCarry.size())
                vecCarry[sizeAt] = d;
        }
    }
    return lKept;
}

void clVorlentaEngine::AdvanceEdges(long lPassed, long lInput)
{
    lEdgesIn += std::max(0L, lInput);
    lEdgesOut += std::max(0L, lPassed);
    long lLeft = std::max(0L, lPassed);
    const long lDropped = std::min(lLeft, Edges.lDrop);
    Edges.lDrop -= lDropped;
    lLeft -= lDropped;
    Edges.lSinceDrop += lLeft;
    if (Edges.lKeepAfterBlock >= 0)
    {
        // The whole block passed before the cut.
        Edges.lKeep = Edges.lKeepAfterBlock;
        Edges.lKeepAfterBlock = -1;
        return;
    }
    if (Edges.lKeep < 0)
        return;
    long lStep = std::min(lLeft, Edges.lKeep);
    Edges.lKeep -= lStep;
    lLeft -= lStep;
    lStep = std::min(lLeft, Edges.lPad);
    Edges.lPad -= lStep;
    lLeft -= lStep;
    lStep = std::min(lLeft, Edges.lCarry);
    Edges.lCarry -= lStep;
    Edges.lCarryDone += lStep;
}

bool clVorlentaEngine::OutputKeepsFormat(unsigned uBaseNow, bool bSDMNow)
{
    // What the synchronisation will choose, as far as a change of mode or
    // rate goes; the chain alone changes only when none of them does.
    if (!AEngine->IsRunning() || iModeWanted.load() >= 0 || uRateWanted.load() != 0)
        return false;
    // DSD passed on as it is plays at its own rate.
    if (AEngine->GetSDM())
        return bSDMNow && bDirectSDM && !bMatrix && AEngine->CanSDM() && uBaseNow == uStartedRate &&
               uBaseNow == AEngine->GetSampleRate();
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
    if (bChainFlushed || sizeBlock.load() == 0 || !AEngine->IsRunning())
    {
        Edges = stEdges{};
        return;
    }
    bChainFlushed = true;
    bChainFollows = true;
    // DSD bytes passed on as they are, where the output plays on: the speaker
    // delays carry on into the next chain, which takes the next byte.
    if (!bRestart && ChainPassesBytes() && bDirectSDM)
    {
        Edges = stEdges{};
        return;
    }
    Timing = ChainTiming();
    const unsigned uChannels = OutputChannels();
    // What an earlier join left ringing and is still being added.
    const long lTailLeft = std::max(0L, Edges.lTailAdd - Edges.lSinceDrop);
    if (Edges.lKeepAfterBlock >= 0)
    {
        // The block the cut was planned after never came (the track ended).
        Edges.lKeep = Edges.lKeepAfterBlock;
        Edges.lKeepAfterBlock = -1;
    }
    const bool bCarry = !bRestart && !bChainSDM;
    if (Edges.lKeep >= 0 && Edges.lFadeOut > 0)
        // A switch: the music fades out at the cut; the channels whose music
        // comes later, and what the stages hold, bring out its silence.
        Edges.lPad = Timing.lOffsetMax + Timing.lHeld;
    else if (bCarry)
    {
        // The output plays on: from here on, the old chain's music rings out
        // into the new one's first frames.
        Edges.lKeep = 0;
        Edges.lFadeOut = 0;
        Edges.lPad = 0;
        const long lRinging = lround(Timing.dDelay) + Timing.lOffsetMax + Timing.lTail;
        const long lMost = CARRY_VALUES_MAX / std::max(1u, uChannels);
        Edges.lCarry = std::min(std::max(lRinging, lTailLeft), lMost);
        Edges.lCarryDone = 0;
        for (unsigned c = 0; c < uChannels; c++)
            avecCarryOut[c].assign(static_cast<size_t>(Edges.lCarry), 0.0);
    }
    else
    {
        // The output stops, or a DSD chain goes: all of the music, and all it
        // leaves ringing, is played before.
        Edges.lKeep = Timing.bFades ? lround(Timing.dDelay) : 0;
        Edges.lFadeOut = 0;
        Edges.lPad = std::max(Timing.lOffsetMax + Timing.lTail + Timing.lHeld, lTailLeft - Edges.lKeep);
    }
    const long lCarry = Edges.lCarry;
    // What the chain gave beyond the time its input reached (a resampler's
    // outputs fall on a grid of its own): the music it leaves ringing comes
    // that much sooner in what follows.
    const double dAhead = static_cast<double>(lEdgesOut) - static_cast<double>(lEdgesIn) * Timing.dPerInput;
    // Whole source frames of silence enough for what is owed, read by read;
    // the count of the block read stays the turn's.
    const long lRead = lSamplesRead;
    const long lChannels = std::max<long>(uSourceChannels, 1);
    const auto Owed = [&] { return Edges.lKeep + Edges.lPad + Edges.lCarry; };
    for (int i = 0; Owed() > 0 && i < FLUSH_PIECES_MAX; i++)
    {
        const double dFrames = ceil(static_cast<double>(Owed()) / Timing.dPerInput) + 2.0;
        const long lSamples = static_cast<long>(ceil(dFrames * dSourceSamplesPerFrame));
        if (PushZeros((lSamples + lChannels - 1) / lChannels * lChannels) <= 0)
            break;
    }
    // A modulator that works a block behind gives the last one at the next
    // call.
    if (bChainSDM && bPipelineSDM && !(ChainPassesBytes() && bDirectSDM))
    {
        Edges = stEdges{};
        PushZeros(lChannels);
    }
    lSamplesRead = lRead;
    lCarried = bCarry ? lCarry : 0;
    dCarriedDelay = Timing.dDelay - dAhead;
    if (bCarry && lCarry < std::max(lround(Timing.dDelay) + Timing.lOffsetMax + Timing.lTail, lTailLeft))
    {
        // Kept short of its end: it fades out rather than stops.
        const long lFade = std::min(lCarry, FadeFrames(Timing.dRate));
        for (unsigned c = 0; c < uChannels; c++)
            for (long k = 0; k < lFade; k++)
                avecCarryOut[c][static_cast<size_t>(lCarry - 1 - k)] *=
                    FadeGain((static_cast<double>(k) + 0.5) / static_cast<double>(lFade));
    }
    Edges = stEdges{};
}

void clVorlentaEngine::BeginChain()
{
    if (!bChainFresh)
        return;
    bChainFresh = false;
    lEdgesIn = lEdgesOut = 0;
    sizeTrackStarts = 0;
    std::fill(std::begin(alLimiterFed), std::end(alLimiterFed), 0L);
    uDrainFrom = uDrainTo = 0;
    lMusicOrigin = 0;
    StartEdges();
    lMusicInBase = lEdgesIn;
}

void clVorlentaEngine::StartEdges()
{
    Timing = ChainTiming();
    const long lDelay = lround(Timing.dDelay);
    // A switch armed in this turn keeps its cut: it ends this chain's music.
    stEdges Cut;
    if (Edges.lKeepAfterBlock >= 0)
    {
        Cut.lKeepAfterBlock = Timing.bFades ? lDelay : 0;
        Cut.lFadeOut = Timing.bFades ? FadeFrames(Timing.dRate) : 0;
    }
    Edges = Cut;
    const bool bFollows = bChainFollows, bPrime = bPrimeNext, bMove = bMoveStarts;
    const long lCarriedNow = lCarried;
    bChainFollows = bPrimeNext = bMoveStarts = false;
    lCarried = 0;
    // A chain that starts the music gives its delay first; one that follows
    // drops it.
    lMusicOrigin = bFollows || bMove ? 0 : lDelay;
    if (bMove && !bChainSDM)
    {
        // A listener's move: the old place has faded out at the device, and
        // the new one comes in faded, at once.
        Edges.lDrop = lDelay;
        Edges.lFadeIn = FadeFrames(Timing.dRate);
        return;
    }
    if (!bFollows)
        return;
    if (ChainPassesBytes())
    {
        // DSD re-modulated fades in as the modulators decode it.
        if (bPrime && Timing.bFades)
            for (unsigned c = 0; c < OutputChannels(); c++)
                aModulator[c].FadeInput(0, 8 * FadeFrames(Timing.dRate), false);
        return;
    }
    if (!bChainSDM && !bPrime)
        StartDrain(lCarriedNow);
    // The old chain's last block, played on where the music goes on: the new
    // chain has heard what came before, and gives nothing of it.
    if (bPrime && pHistoryTransport == Transport && uHistoryMoves == uTransportMoves.load() &&
        uHistoryBuild == uChainBuilds && lHistorySamples > 0 && bufHistory.GetSize() <= bufRead.GetSize())
    {
        Edges = stEdges{};
        Edges.lDrop = NO_CUT;
        memcpy(bufRead.GetData(), bufHistory.GetData(), static_cast<size_t>(bufHistory.GetSize()));
        const long lRead = lSamplesRead;
        lSamplesRead = lHistorySamples;
        if (bChainSDM)
            ProcessBlockSDM();
        else
            ProcessBlockPCM();
        lSamplesRead = lRead;
        Edges = Cut;
        Edges.lFadeIn = FadeFrames(Timing.dRate);
        Edges.lDrop = lDelay;
        return;
    }
    if (lCarriedNow > 0 && !bChainSDM)
    {
        // The old chain's music rings on into this one's: where this one's
        // music comes sooner, the ringing plays alone first.
        for (unsigned c = 0; c < CHANNELS_MAX; c++)
        {
            avecCarryIn[c].swap(avecCarryOut[c]);
            avecCarryOut[c].clear();
        }
        Edges.lTailAdd = lCarriedNow;
        const long lShift = lDelay - lround(dCarriedDelay);
        // The new chain's music starts that far into the ringing.
        if (lShift >= 0)
        {
            Edges.lDrop = lShift;
            lMusicOrigin = lDelay - lShift;
        }
        else
        {
            Edges.lTailOnly = std::min(-lShift, lFramesOut);
            lMusicOrigin = Edges.lTailOnly + lDelay;
            ProcessBlockPCM();
        }
        return;
    }
    Edges.lDrop = lDelay;
}

void clVorlentaEngine::NoteTrack(uint32_t uSequenceRead)
{
    if (uSequenceRead == uPlayedSequence)
        return;
    uPlayedSequence = uSequenceRead;
    // A chain whose limiters were set up anew and have taken no music yet
    // is at its set gain already; DSD output has its modulators' own.
    if (bChainSDM || (lEdgesIn == lMusicInBase && !bStagesCarried))
        return;
    const long lAt =
        lMusicOrigin + lround(static_cast<double>(lEdgesIn - lMusicInBase) * Timing.dPerInput);
    // The old track rings on for the chain's tail, or for what an old chain
    // left ringing into this one; then the limiter's look-ahead lets its
    // last peak go.
    const long lLookAhead = LIMITER_LOOKAHEAD;
    const long lJoinEnd =
        std::max(lAt + Timing.lTail, lEdgesIn == lMusicInBase ? Edges.lTailAdd : 0L) + lLookAhead;
    // More starts than the delay can hold at once: the latest stand.
    if (sizeTrackStarts + 2 > TRACK_STARTS_MAX)
        sizeTrackStarts = TRACK_STARTS_MAX - 2;
    alTrackStart[sizeTrackStarts] = lAt;
    abJoinEnd[sizeTrackStarts++] = false;
    alTrackStart[sizeTrackStarts] = lJoinEnd;
    abJoinEnd[sizeTrackStarts++] = true;
}

void clVorlentaEngine::StartDrain(long lCarriedValues)
{
    const unsigned uOut = OutputChannels();
    const unsigned uFed = ChainChannels(uSourceChannels, uOut);
    const unsigned uBefore = std::min(uChainChannelsBefore, uOut);
    if (uBefore <= uFed)
        return;
    // What an old channel still holds: its share of the ringing carried
    // over, then what its limiter and speaker delay keep.
    const long lHeld = bStagesCarried ? (bVolumeControl ? aLimiterRamp[0].GetDelay() : aLimiter[0].GetDelay()) : 0;
    bool bOwed = false;
    for (unsigned c = uFed; c < uBefore; c++)
    {
        alDrainOwed[c] = std::max(0L, lCarriedValues) + lHeld + (bStagesCarried && bSpeakers ? aSpeaker[c].lDelay : 0);
        bOwed |= alDrainOwed[c] > 0;
    }
    if (!bOwed)
        return;
    uDrainFrom = uFed;
    uDrainTo = uBefore;
}

unsigned clVorlentaEngine::DrainChannels(unsigned uFed, unsigned uOutChannels) const
{
    if (bChainSDM || uDrainTo <= uFed)
        return uFed;
    return std::min(uDrainTo, uOutChannels);
}

void clVorlentaEngine::AfterLimiters(unsigned uChannels)
{
    if (uChannels == 0)
        return;
    long lPassed = alLimiterFed[0];
    for (unsigned c = 1; c < uChannels; c++)
        if (!IsDraining(c))
            lPassed = std::min(lPassed, alLimiterFed[c]);
    size_t sizeKept = 0;
    for (size_t k = 0; k < sizeTrackStarts; k++)
        if (alTrackStart[k] + Timing.lOffsetMax >= lPassed)
        {
            abJoinEnd[sizeKept] = abJoinEnd[k];
            alTrackStart[sizeKept++] = alTrackStart[k];
        }
    sizeTrackStarts = sizeKept;
    if (uDrainTo > uDrainFrom)
    {
        bool bDone = true;
        for (unsigned c = uDrainFrom; c < uDrainTo; c++)
            bDone &= alLimiterFed[c] >= alDrainOwed[c];
        if (bDone)
            uDrainFrom = uDrainTo = 0;
    }
}

bool clVorlentaEngine::ArmChosenSwitch(int iTurn)
{
    const unsigned uWanted = uRateWanted.load();
    const int iMode = iModeWanted.load();
    const bool bRate = uWanted != 0 && uWanted != uStartedRate;
    const bool bMode = iMode >= 0 && (iMode == 1) != bChainSDM;
    const bool bBuilt = sizeBlock.load() != 0;
    if (!bRate && !bMode)
    {
        // Asked for the mode the chain plays in: nothing to switch.
        if (iMode >= 0 && bBuilt && AEngine->GetSDM() == bChainSDM)
        {
            clSafeMutex guard(mutexEngine);
            guard.Wait();
            int iSeen = iMode;
            iModeWanted.compare_exchange_strong(iSeen, -1);
        }
        return false;
    }
    if (!bBuilt || !AEngine->IsRunning())
    {
        // No chain plays: the synchronisation puts the mode in force, and a
        // rate is set at once.
        if (bMode)
            sizeFrame.store(0);
        return false;
    }
    if (iTurn == ENGINE_PLAYING && !bSwitchArmed)
    {
        // The cut comes after the next block and what the chain then holds:
        // the old rate's or mode's music up to where the source stands.
        bSwitchArmed = true;
        Timing = ChainTiming();
        Edges.lKeepAfterBlock = Timing.bFades ? lround(Timing.dDelay) : 0;
        Edges.lFadeOut = Timing.bFades ? FadeFrames(Timing.dRate) : 0;
    }
    return true;
}

void clVorlentaEngine::SwitchChosen()
{
    bSwitchArmed = false;
    const unsigned uRate = uRateWanted.load();
    const int iMode = iModeWanted.load();
    if (uRate != 0)
        Log(clLogFile::LOG_INFO, clString("Output rate chosen while playing: ") + clString(uRate));
    if (iMode >= 0)
        Log(clLogFile::LOG_INFO,
            iMode == 1 ? "Output mode chosen while playing: SDM" : "Output mode chosen while playing: PCM");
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
    // The device plays out what it holds, then starts anew at the rate or
    // in the mode.
    AEngine->Stop();
    ApplyWantedRate();
    {
        clSafeMutex guard(mutexEngine);
        guard.Wait();
        ApplyWantedModeLocked(false);
    }
    bPrimeNext = true;
    sizeFrame.store(0);
}
