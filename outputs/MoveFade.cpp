// A listener's stop or move as an output whose device side pulls the queue
// a period at a time carries it out (the local device, ASIO): the fade out
// over as many periods as it takes, the silence until the writer has dropped
// the old place, the wait for a lead of the new one, and the moves asked
// and dropped for, across a stop and start between tracks of two rates.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/Mutex.h"
#include "outputs/MiniEngine.h"

namespace
{
// The fade of a halt or a move: long enough not to click, short enough to be
// the stop.
constexpr double kHaltFadeSeconds = 0.004;
// A halt waits for the device to take its faded period: 5 ms polls, 250 ms
// at most, for a device that takes nothing any more.
constexpr unsigned int kHaltPolls = 50;
constexpr long kHaltPollUs = 5000;
// A move waits for the device to play its fade out before it drops the
// queue: 1 ms polls, 250 ms at most.
constexpr unsigned int kMovePolls = 250;
constexpr long kMovePollUs = 1000;
// What the queue holds of the new place before a move plays it.
constexpr double kMoveLeadSeconds = 0.25;
}   // namespace

bool clMiniEngine::AskFadeForMove()
{
    const std::lock_guard<std::mutex> lockMove(mtxMove);
    ulMovesAsked++;
    RefuseForMove(true);
    // What plays fades out. A new place still awaiting its lead is never
    // heard: the device stays silent until this move's own drop.
    int iStage = iHaltStage.load();
    for (;;)
    {
        const int iNext = iStage == HALT_NONE ? HALT_FADE : iStage == HALT_WAIT ? HALT_CUT : iStage;
        if (iNext == iStage || iHaltStage.compare_exchange_weak(iStage, iNext))
            break;
    }
    GiveBackHeld();
    return true;
}

void clMiniEngine::DropQueuesForMove(const std::function<bool()> &fnDeviceTakes)
{
    unsigned long ulServed;
    {
        const std::lock_guard<std::mutex> lockMove(mtxMove);
        ulServed = ulMovesAsked;
        // A queue that is heard is never dropped at its level: it fades
        // first.
        int iStage = HALT_NONE;
        if (IsRunning())
            iHaltStage.compare_exchange_strong(iStage, HALT_FADE);
    }
    AwaitQueueFade(fnDeviceTakes);
    PCMQueue.Drop();
    SDMQueue.Drop();
    const std::lock_guard<std::mutex> lockMove(mtxMove);
    ulMovesDropped = ulServed;
    // A move asked since this drop began keeps the device silent and the
    // writes refused: what the writer has of it yet is of the place before,
    // and the drop for it follows.
    if (ulMovesAsked != ulServed)
        return;
    // The engine brings the new place in faded, once there is a lead of it.
    iHaltStage = HALT_WAIT;
    bLeadAwaited = true;
    RefuseForMove(false);
}

void clMiniEngine::AwaitQueueFade(const std::function<bool()> &fnDeviceTakes)
{
    // The fade is taken from the queue: it is heard whole before the rest
    // goes.
    for (unsigned int uPoll = 0; uPoll < kMovePolls && iHaltStage.load() == HALT_FADE && IsRunning() && fnDeviceTakes();
         uPoll++)
        uSleep(kMovePollUs);
}

void clMiniEngine::StageForStart()
{
    lFadeAt = LONG_MAX;
    // A move asked while the output stood stopped (between two tracks of
    // different rates) keeps the device silent, and the writes refused,
    // until the writer has dropped for it; a new place written after the
    // drop waits for its lead.
    const std::lock_guard<std::mutex> lockMove(mtxMove);
    const bool bPending = ulMovesAsked != ulMovesDropped;
    iHaltStage = bPending ? HALT_CUT : bLeadAwaited.load() ? HALT_WAIT : HALT_NONE;
    RefuseForMove(bPending);
}

void clMiniEngine::FadeForHalt()
{
    // What a move cut already stays cut.
    int iStage = HALT_NONE;
    iHaltStage.compare_exchange_strong(iStage, HALT_FADE);
    GiveBackHeld();
    for (unsigned int uPoll = 0; uPoll < kHaltPolls && iHaltStage.load() == HALT_FADE; uPoll++)
        uSleep(kHaltPollUs);
}

void clMiniEngine::EndHalt()
{
    iHaltStage = HALT_NONE;
    // What a move began ends here: the next start plays at once.
    bLeadAwaited = false;
}

bool clMiniEngine::HoldsLead()
{
    // A stopped queue waits for nothing: what it holds plays out.
    if (!IsRunning())
        return true;
    const double dPerSecond = bSDM ? uChannels * (uRate / 8.0) : static_cast<double>(uChannels) * uRate;
    const auto ulLead = static_cast<unsigned long>(kMoveLeadSeconds * dPerSecond);
    if (bSDM)
        return SDMQueue.GetUsedSync() >= std::min(ulLead, SDMQueue.GetSize() / 2);
    return PCMQueue.GetUsedSync() >= std::min(ulLead, PCMQueue.GetSize() / 2);
}

int clMiniEngine::PeriodStage()
{
    // After a halt's fade nothing more of the queue is heard; after a
    // move's, the new place once the queue holds a lead of it.
    int iHalt = iHaltStage.load();
    if (iHalt == HALT_WAIT && HoldsLead() && iHaltStage.compare_exchange_strong(iHalt, HALT_NONE))
    {
        iHalt = HALT_NONE;
        // Played from a queue that runs: the new place is heard. (One that
        // stops plays out what it holds, and the place goes on at another
        // rate.)
        if (IsRunning())
            bLeadAwaited = false;
    }
    return iHalt;
}

long clMiniEngine::FadeFrames() const
{
    return std::max(1L, static_cast<long>(kHaltFadeSeconds * static_cast<double>(std::max(1u, uRate))));
}

void clMiniEngine::FadeOut(int *piWords, unsigned long ulFrames)
{
    const long lFade = FadeFrames();
    long lAt = std::min(lFadeAt, lFade);
    unsigned long f = 0;
    // The first frame keeps the level the fade starts from.
    for (; f < ulFrames && lAt > 0; f++, lAt--)
    {
        const double dGain = 0.5 * (1.0 - std::cos(M_PI * static_cast<double>(lAt) / static_cast<double>(lFade)));
        int *piFrame = piWords + f * uChannels;
        for (unsigned int c = 0; c < uChannels; c++)
            piFrame[c] = static_cast<int>(std::lrint(piFrame[c] * dGain));
    }
    if (f < ulFrames)
        std::memset(piWords + f * uChannels, 0, (ulFrames - f) * uChannels * sizeof(int));
    lFadeAt = lAt;
}

int clMiniEngine::PullStaged(int *piWords, size_t sizeWords, unsigned long ulFrames, int iHalt, bool bMarked)
{
    // Cut: no data, as in an underrun (a device writes silence only where
    // it would run dry, and waits meanwhile).
    int iStatus = 1;
    // A fade takes from the queue only the frames it plays: what the queue
    // counts as taken is what was heard, the way back after a move goes on
    // from the frame after it.
    const unsigned long ulPulled =
        iHalt == HALT_FADE ? std::min(ulFrames, static_cast<unsigned long>(std::min(lFadeAt, FadeFrames()))) : ulFrames;
    const unsigned long ulItems = static_cast<unsigned long>(uChannels) * ulPulled;
    if ((iHalt == HALT_NONE || iHalt == HALT_FADE) && ulItems > 0)
        iStatus = bMarked ? PullPeriodMarked(PCMQueue, piWords, ulItems, PCM_SILENCE, PCM_SILENCE)
                          : PullPeriod(PCMQueue, piWords, ulItems, PCM_SILENCE);
    if (iHalt == HALT_CUT || iHalt == HALT_WAIT || (iStatus != 0 && iStatus != PULL_PADDING))
    {
        std::memset(piWords, 0, sizeWords * sizeof(int));
        // Nothing left to fade: the fade is over.
        if (iHalt == HALT_FADE)
            lFadeAt = 0;
    }
    else if (iHalt == HALT_FADE)
        FadeOut(piWords, ulFrames);
    // Waiting for the new place (or paused) the device plays its silence on,
    // so that it keeps running and a device that goes away meanwhile is
    // found.
    if (iHalt == HALT_WAIT)
        iStatus = 0;
    return iStatus;
}

bool clMiniEngine::FadeGivenBack(int *piWords, unsigned long ulFrames, int iHalt, bool bFromStart)
{
    if (iHalt == HALT_NONE)
        return false;
    // The fade starts anew from the level of the first frame given back: one
    // that began later, on what the device then still held, is not heard.
    if (bFromStart)
        lFadeAt = FadeFrames();
    FadeOut(piWords, ulFrames);
    return lFadeAt == 0;
}

void clMiniEngine::SilentForHalt(int iHalt)
{
    // DSD has no fade: a halt or a move goes over to DSD silence at once.
    if (iHalt != HALT_NONE)
        lFadeAt = 0;
}

void clMiniEngine::EndPeriod(int iHalt)
{
    // The fade goes on over as many periods as it takes.
    int iStage = iHalt;
    if (iHalt == HALT_NONE)
        lFadeAt = FadeFrames();
    else if (iHalt == HALT_FADE && lFadeAt == 0)
        iHaltStage.compare_exchange_strong(iStage, HALT_CUT);
}
