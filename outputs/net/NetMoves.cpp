// The network output's pace and moves: what is pushed goes at the music's
// pace, a little ahead of the moment the endpoint plays it; a move, a pause
// or a stop fades out the music that follows what the endpoint got, and
// silence keeps the stream going while the music waits.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/LogFile.h"
#include "outputs/net/NetMiniEngine.h"

namespace
{

using Clock = std::chrono::steady_clock;

// A wait for the pace looks this often whether a stop or a move came.
constexpr int PACE_SLICE_MS = 5;
// The silence of a waiting stream is looked after this often, and one look
// sends no more pieces of it than this.
constexpr auto HOLD_SLICE = std::chrono::milliseconds(5);
constexpr int HOLD_PIECES_MAX = 8;

void Log(char cLevel, const std::string &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

Clock::duration Seconds(double dSeconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dSeconds));
}

}   // namespace

size_t clNetMiniEngine::FrameBytes() const
{
    return static_cast<size_t>(uChannels) * (bSDM ? 1 : sizeof(int));
}

double clNetMiniEngine::FramesPerSecond() const
{
    // A DSD frame is a byte a channel: eight one-bit samples.
    return std::max(1.0, bSDM ? uRate / 8.0 : static_cast<double>(uRate));
}

unsigned long clNetMiniEngine::FadeFrames() const
{
    // DSD has no fade: it goes over to its silence at once.
    if (bSDM)
        return 0;
    return std::max(1UL, static_cast<unsigned long>(FADE_US / 1e6 * uRate));
}

unsigned long clNetMiniEngine::UnitFrames() const
{
    if (bSDM)
        return bDualWire ? 4 : 2;
    return bDualWire ? 2 : 1;
}

std::string clNetMiniEngine::LostDetail()
{
    const std::lock_guard<std::mutex> lock(mtxStall);
    return strLossDetail.empty() ? std::string("connection lost in mid-stream") : strLossDetail;
}

bool clNetMiniEngine::PushItems(const void *pItems, unsigned long ulFrames)
{
    const size_t sizeFrame = FrameBytes();
    if (sizePendingAt > 0)
    {
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<long>(sizePendingAt));
        sizePendingAt = 0;
    }
    const auto *ucp = static_cast<const unsigned char *>(pItems);
    Pending.insert(Pending.end(), ucp, ucp + ulFrames * sizeFrame);
    if (ulFadeInLeft > 0)
        FadeIn(Pending.data() + Pending.size() - ulFrames * sizeFrame, ulFrames);
    ullItemsPushed.fetch_add(static_cast<uint64_t>(ulFrames) * uChannels);
    int iNow = iMove.load();
    if (iNow == MOVE_ASKED || iNow == MOVE_FADED)
    {
        // The old place's music after a move: its first moments are the
        // fade where it has not gone yet, and the rest is not heard.
        if (iNow == MOVE_ASKED)
            FadeOutPending();
        else
            DropPending();
        return false;
    }
    // The new place has come: the silence that kept the stream ends.
    if (iNow == MOVE_WAITING)
        iMove.compare_exchange_strong(iNow, MOVE_NONE);
    const bool bSent = SendPending(FadeFrames(), true);
    bPendingCut = !bSent && Pending.size() - sizePendingAt > FadeFrames() * sizeFrame;
    return bSent;
}

clNetMiniEngine::Pace_e clNetMiniEngine::AwaitPace()
{
    for (;;)
    {
        if (bPushRefused.load() || Clock::now() >= LetGoEnd())
            return PACE_REFUSED;
        if (iMove.load() == MOVE_ASKED)
            return PACE_MOVE;
        const auto tNow = Clock::now();
        const auto tGo = tPlayAt - std::chrono::milliseconds(LEAD_MS);
        if (tNow >= tGo)
            return PACE_GO;
        const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tGo - tNow).count() + 1;
        // The wake descriptor is readable once pushes are refused.
        pollfd pfd {iWakeFd, POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(std::min<long long>(msLeft, PACE_SLICE_MS)));
    }
}

bool clNetMiniEngine::SendPending(unsigned long ulKeep, bool bPaced)
{
    const size_t sizeFrame = FrameBytes();
    const unsigned long ulUnit = UnitFrames();
    for (;;)
    {
        const unsigned long ulHave = static_cast<unsigned long>((Pending.size() - sizePendingAt) / sizeFrame);
        if (ulHave <= ulKeep)
            return true;
        const unsigned long ulPiece = ulPieceFrames != 0 ? ulPieceFrames : ulHave;
        // At the pace only whole pieces go: the rest leads the next push, so
        // that a block is cut into pieces as a stream of them would be.
        if (bPaced && ulHave < ulPiece + ulKeep)
            return true;
        unsigned long ulNow = std::min(ulPiece, ulHave - ulKeep);
        ulNow -= ulNow % ulUnit;
        if (ulNow == 0)
            return true;
        if (bPaced)
        {
            const Pace_e ePace = AwaitPace();
            if (ePace == PACE_REFUSED)
                return false;
            if (ePace == PACE_MOVE)
            {
                FadeOutPending();
                return false;
            }
        }
        if (!SendMusic(ulNow))
            return false;
    }
}

bool clNetMiniEngine::SendMusic(unsigned long ulFrames)
{
    // Counted as the endpoint's once it begins to leave (a frame begun is
    // always finished): a move asked meanwhile fades out what follows it,
    // and the place heard is reckoned from there.
    const uint64_t ullItems = static_cast<uint64_t>(ulFrames) * uChannels;
    ullItemsSent.fetch_add(ullItems);
    if (!SendFrames(Pending.data() + sizePendingAt, ulFrames))
    {
        ullItemsSent.fetch_sub(ullItems);
        return false;
    }
    sizePendingAt += ulFrames * FrameBytes();
    NoteSent(ulFrames);
    NoteLedger();
    const std::lock_guard<std::mutex> lock(mtxDue);
    ullMusicSent = ullItemsSent.load();
    tMusicDue = tPlayAt;
    dDueFramesPerSecond = FramesPerSecond();
    return true;
}

void clNetMiniEngine::NoteLedger(bool bFresh)
{
    // Pieces of 25 ms: seconds of them, more than any send buffer holds.
    constexpr size_t LEDGER_MAX = 512;
    if (bFresh)
        Ledger.clear();
    Ledger.push_back({ullBytesOut, ullItemsSent.load()});
    if (Ledger.size() > LEDGER_MAX)
        Ledger.pop_front();
}

void clNetMiniEngine::KeepHeard()
{
    // The endpoint plays what it gets at once, at the music's pace: what it
    // was sent but had not played yet when the connection was given up (an
    // endpoint gone all at once) was not heard, and nothing more is due.
    const auto tNow = Clock::now();
    if (tPlayAt > tNow)
    {
        const auto ullNotDue = static_cast<uint64_t>(std::chrono::duration<double>(tPlayAt - tNow).count() *
                                                     FramesPerSecond() * uChannels);
        ullItemsSent.store(ullItemsSent.load() - std::min(ullItemsSent.load(), ullNotDue));
        tPlayAt = tNow;
        const std::lock_guard<std::mutex> lock(mtxDue);
        tMusicDue = std::min(tMusicDue, tNow);
    }
    // Nor did what the endpoint never acknowledged reach it (a link cut, an
    // endpoint frozen).
    int iUnacked = 0;
    if (Ledger.empty() || ioctl(Socket.GetHandle(), SIOCOUTQ, &iUnacked) != 0 || iUnacked <= 0)
        return;
    const uint64_t ullAcked = ullBytesOut - std::min<uint64_t>(ullBytesOut, static_cast<uint64_t>(iUnacked));
    const auto itAfter = std::upper_bound(Ledger.begin(), Ledger.end(), ullAcked,
        [](uint64_t ullBytes, const stLedgerEntry &Entry) { return ullBytes < Entry.ullBytes; });
    if (itAfter == Ledger.begin())
    {
        ullItemsSent.store(std::min(ullItemsSent.load(), Ledger.front().ullItems));
        return;
    }
    const stLedgerEntry &Before = *std::prev(itAfter);
    const uint64_t ullSent = ullItemsSent.load();
    // The piece the acknowledged bytes end in: the next one noted, or the
    // one on its way when the connection was given up (its items counted as
    // sent once it began to leave, its bytes reckoned from them: a PCM word,
    // a framed DSD byte, a DoP word of two).
    stLedgerEntry After {Before.ullBytes, ullSent};
    if (itAfter != Ledger.end())
        After = *itAfter;
    else
        After.ullBytes += (ullSent - std::min(ullSent, Before.ullItems)) * (bSDM ? (bFramed ? 1 : 2) : 4);
    uint64_t ullItems = Before.ullItems;
    if (After.ullBytes > Before.ullBytes && After.ullItems > Before.ullItems)
        ullItems += static_cast<uint64_t>(static_cast<double>(After.ullItems - Before.ullItems) *
            std::min(1.0, static_cast<double>(ullAcked - Before.ullBytes) /
                static_cast<double>(After.ullBytes - Before.ullBytes)));
    ullItemsSent.store(std::min(ullSent, ullItems));
}

void clNetMiniEngine::NoteSent(unsigned long ulFrames)
{
    // An endpoint that ran dry plays on from now, not from where it should
    // have been. It ran dry by the connection's fault for as long as the
    // sends waited on it meanwhile (a push that came late is not the link's).
    const auto tNow = Clock::now();
    Clock::duration durDry {};
    if (tPlayAt < tNow)
    {
        durDry = std::min(tNow - tPlayAt, durSendWaited);
        tPlayAt = tNow;
    }
    durSendWaited = Clock::duration::zero();
    NotePace(durDry, tNow);
    tPlayAt += Seconds(static_cast<double>(ulFrames) / FramesPerSecond());
}

void clNetMiniEngine::StartPace(Clock::time_point tFrom)
{
    durSendWaited = Clock::duration::zero();
    tWindowFrom = tFrom;
    durWindowDry = Clock::duration::zero();
    uShortWindows = 0;
    const std::lock_guard<std::mutex> lock(mtxStall);
    strShortfall.Clear();
}

void clNetMiniEngine::NotePace(Clock::duration durDry, Clock::time_point tNow)
{
    durWindowDry += durDry;
    const Clock::duration durWindow = tNow - tWindowFrom;
    if (durWindow < std::chrono::milliseconds(SHORTFALL_WINDOW_MS))
        return;
    const bool bShort = 100 * durWindowDry > (100 - PACE_KEPT_PERCENT) * durWindow;
    if (bShort)
    {
        if (uShortWindows == 0)
            durShortTime = durShortDry = Clock::duration::zero();
        uShortWindows++;
        durShortTime += durWindow;
        durShortDry += durWindowDry;
    }
    else
        uShortWindows = 0;
    tWindowFrom = tNow;
    durWindowDry = Clock::duration::zero();
    // Told once, in the words of the windows that fell short, until the
    // pace is kept again.
    if (uShortWindows == SHORTFALL_WINDOWS)
    {
        const double dPace = 1.0 - std::chrono::duration<double>(durShortDry).count() /
                                       std::chrono::duration<double>(durShortTime).count();
        const std::lock_guard<std::mutex> lock(mtxStall);
        strShortfall = EndpointText() + ": takes the audio at only " + clString(static_cast<int>(100.0 * dPace)) +
            " % of the music's pace (the link or the endpoint is too slow for the stream), so the music plays "
            "in pieces";
    }
}

clString clNetMiniEngine::TakeShortfall()
{
    const std::lock_guard<std::mutex> lock(mtxStall);
    clString strTaken(strShortfall.c_str());
    strShortfall.Clear();
    return strTaken;
}

void clNetMiniEngine::FadeOutPending()
{
    const size_t sizeFrame = FrameBytes();
    const unsigned long ulFadeFull = FadeFrames();
    unsigned long ulFade =
        std::min(ulFadeFull, static_cast<unsigned long>((Pending.size() - sizePendingAt) / sizeFrame));
    ulFade -= ulFade % UnitFrames();
    struct stDrops
    {
        clNetMiniEngine &Output;
        ~stDrops()
        {
            Output.DropPending();
            int iAsked = MOVE_ASKED;
            if (Output.iMove.compare_exchange_strong(iAsked, MOVE_FADED))
                Output.NotifyHolding();
        }
    } Drops {*this};
    if (ulFade == 0)
        return;
    // The cosine of a local device's fade: the first frame at the level it
    // starts from.
    int *piWords = reinterpret_cast<int *>(Pending.data() + sizePendingAt);
    for (unsigned long f = 0; f < ulFade; f++)
    {
        const double dAt = static_cast<double>(ulFadeFull - f) / static_cast<double>(ulFadeFull);
        const double dGain = 0.5 * (1.0 - std::cos(M_PI * dAt));
        int *piFrame = piWords + f * uChannels;
        for (unsigned int c = 0; c < uChannels; c++)
            piFrame[c] = static_cast<int>(std::lrint(piFrame[c] * dGain));
    }
    SendMusic(ulFade);
}

void clNetMiniEngine::SendSilence(unsigned long ulFrames)
{
    const size_t sizeBytes = ulFrames * FrameBytes();
    const unsigned char ucSilence = bSDM ? SDM_SILENCE : 0;
    if (HoldSilence.size() != sizeBytes || (sizeBytes > 0 && HoldSilence[0] != ucSilence))
        HoldSilence.assign(sizeBytes, ucSilence);
    if (SendFrames(HoldSilence.data(), ulFrames))
    {
        NoteSent(ulFrames);
        NoteLedger();
    }
}

void clNetMiniEngine::FadeIn(unsigned char *ucpItems, unsigned long ulFrames)
{
    if (bSDM)
    {
        ulFadeInLeft = 0;
        return;
    }
    const unsigned long ulFade = FadeFrames();
    int *piWords = reinterpret_cast<int *>(ucpItems);
    unsigned long f = 0;
    // The fade starts with the music, after the silence the chain leads in
    // with.
    if (ulFadeInLeft == ulFade)
        while (f < ulFrames && std::all_of(piWords + f * uChannels, piWords + (f + 1) * uChannels,
                                           [](int i) { return i == 0; }))
            f++;
    for (; f < ulFrames && ulFadeInLeft > 0; f++, ulFadeInLeft--)
    {
        const double dAt = (static_cast<double>(ulFade - ulFadeInLeft) + 0.5) / static_cast<double>(ulFade);
        const double dGain = 0.5 * (1.0 - std::cos(M_PI * dAt));
        int *piFrame = piWords + f * uChannels;
        for (unsigned int c = 0; c < uChannels; c++)
            piFrame[c] = static_cast<int>(std::lrint(piFrame[c] * dGain));
    }
}

void clNetMiniEngine::DropPending()
{
    Pending.clear();
    sizePendingAt = 0;
    bPendingCut = false;
}

bool clNetMiniEngine::FadeForMove()
{
    // Nothing plays, or the endpoint is lost: nothing to fade.
    if (!IsRunning() || !GetLoss().IsEmpty())
        return false;
    // Refused first: a push that meets the move is not the output's failure.
    RefuseForMove(true);
    // Music plays: it fades out. The stream waits for a new place still: it
    // has nothing to fade, and waits for the next one instead.
    int iNow = iMove.load();
    while ((iNow == MOVE_NONE || iNow == MOVE_WAITING) &&
           !iMove.compare_exchange_weak(iNow, iNow == MOVE_NONE ? MOVE_ASKED : MOVE_FADED))
    {
    }
    return true;
}

void clNetMiniEngine::AwaitFadeForMove()
{
    const std::lock_guard<std::recursive_mutex> lockStream(mutexStream);
    // No push came since the move: the fade goes now.
    if (iMove.load() == MOVE_ASKED && IsRunning() && !bBroken)
    {
        try
        {
            FadeOutPending();
        }
        catch (const std::exception &x)
        {
            // The next push tells it.
            Log('!', std::string("clNetMiniEngine::AwaitFadeForMove(): ") + x.what());
        }
    }
}

void clNetMiniEngine::DropForMove()
{
    {
        const std::lock_guard<std::recursive_mutex> lockStream(mutexStream);
        AwaitFadeForMove();
        DropPending();
        // What was pushed of the old place is past: the place heard was kept
        // before the drop.
        ullItemsSent.store(ullItemsPushed.load());
        NoteLedger(true);
        {
            // The old place's music still on its way is not the new one's.
            const std::lock_guard<std::mutex> lock(mtxDue);
            ullMusicSent = ullItemsSent.load();
        }
        int iNow = iMove.load();
        if (iNow == MOVE_ASKED || iNow == MOVE_FADED)
            iMove.compare_exchange_strong(iNow, MOVE_WAITING);
    }
    RefuseForMove(false);
    NotifyHolding();
}

void clNetMiniEngine::Halt()
{
    const std::lock_guard<std::recursive_mutex> lockStream(mutexStream);
    Log('-', "Network engine stopping...");
    if (!IsRunning())
        return;
    try
    {
        EndStream(false);
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Stop(): ") + x.what());
    }
}

clString clNetMiniEngine::GetLoss()
{
    const std::lock_guard<std::mutex> lock(mtxStall);
    return clString(strLoss.c_str());
}

void clNetMiniEngine::GetQueueCounts(bool, uint64_t &ullWritten, uint64_t &ullTaken)
{
    // Sent before pushed is read: never more taken than written.
    const uint64_t ullSent = ullItemsSent.load();
    ullWritten = std::max(ullItemsPushed.load(), ullSent);
    // Taken is what the endpoint has played: sent, less what it is sent
    // ahead of the moment it plays it (up to LEAD_MS).
    const std::lock_guard<std::mutex> lock(mtxDue);
    const double dAhead = std::chrono::duration<double>(tMusicDue - Clock::now()).count();
    const uint64_t ullAhead =
        dAhead > 0.0 ? static_cast<uint64_t>(dAhead * dDueFramesPerSecond) * uChannels : uint64_t(0);
    ullTaken = std::min(ullSent, ullMusicSent - std::min(ullMusicSent, ullAhead));
}

uint64_t clNetMiniEngine::GetHeldForGood(bool bSDMQueue)
{
    uint64_t ullWritten = 0, ullPlayed = 0;
    GetQueueCounts(bSDMQueue, ullWritten, ullPlayed);
    return ullItemsSent.load() - std::min(ullItemsSent.load(), ullPlayed);
}

void clNetMiniEngine::StartHolding()
{
    if (!threadHold.joinable())
        threadHold = std::thread([this] { HoldStream(); });
}

void clNetMiniEngine::NotifyHolding()
{
    // Taken so that a thread about to wait sees the change.
    {
        const std::lock_guard<std::mutex> lock(mtxHold);
    }
    cvHold.notify_all();
}

void clNetMiniEngine::EndHolding()
{
    {
        const std::lock_guard<std::mutex> lock(mtxHold);
        bHoldEnds = true;
    }
    cvHold.notify_all();
    if (threadHold.joinable())
        threadHold.join();
}

void clNetMiniEngine::HoldStream()
{
    try
    {
        std::unique_lock<std::mutex> lock(mtxHold);
        while (!bHoldEnds)
        {
            const auto Holding = [this] {
                const int iNow = iMove.load();
                return iNow == MOVE_FADED || iNow == MOVE_WAITING;
            };
            cvHold.wait(lock, [&] { return bHoldEnds || Holding(); });
            if (bHoldEnds)
                break;
            lock.unlock();
            {
                // A push or a stop that has the stream goes first.
                std::unique_lock<std::recursive_mutex> lockStream(mutexStream, std::try_to_lock);
                if (lockStream.owns_lock())
                    HoldTurn();
            }
            lock.lock();
            cvHold.wait_for(lock, HOLD_SLICE, [this] { return bHoldEnds; });
        }
    }
    catch (const std::exception &x)
    {
        gLogFile.Add('#', (std::string("clNetMiniEngine::HoldStream(): ") + x.what()).c_str());
    }
}

void clNetMiniEngine::HoldTurn()
{
    const int iNow = iMove.load();
    if ((iNow != MOVE_FADED && iNow != MOVE_WAITING) || !IsRunning() || bBroken || Socket.GetHandle() < 0 ||
        bPushRefused.load() || Clock::now() >= LetGoEnd())
        return;
    try
    {
        if (bStartPending && !AwaitStartReply())
            return;
        // An endpoint that went (ended, restarted, reset the connection) is
        // found now, not at the resume.
        pollfd pfd {Socket.GetHandle(), POLLRDHUP, 0};
        if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            throw clXNetMiniEngine("connection closed");
        // As much as keeps the endpoint from running dry until the next
        // turn, however late this one came.
        for (int iPiece = 0; iPiece < HOLD_PIECES_MAX; iPiece++)
        {
            const auto tNow = Clock::now();
            if (tPlayAt < tNow)
                tPlayAt = tNow;
            if (tPlayAt - tNow >= std::chrono::milliseconds(HOLD_AHEAD_MS))
                return;
            // Sent only where the connection has room: the stream is never
            // held waiting on an endpoint that takes nothing (a resume or a
            // stop must not wait behind it), and one that has taken nothing
            // for as long as a push would wait is gone.
            pfd = {Socket.GetHandle(), POLLOUT, 0};
            if (poll(&pfd, 1, 0) == 0)
            {
                if (tHoldStuck == Clock::time_point())
                    tHoldStuck = tNow;
                if (tNow - tHoldStuck >= std::chrono::milliseconds(uSendTimeoutMs))
                    throw clXNetMiniEngine("clNetMiniEngine::HoldStream(): send time-out");
                return;
            }
            tHoldStuck = Clock::time_point();
            SendSilence(ulPieceFrames != 0 ? ulPieceFrames : UnitFrames());
        }
    }
    catch (const std::exception &x)
    {
        // The music waits where it stood; the person learns now that the
        // endpoint is gone, and the resume makes a new stream.
        bBroken = true;
        GiveUpConnection();
        const clXNetMiniEngine xTold = EndpointFailure("HoldStream", x);
        const std::lock_guard<std::mutex> lock(mtxStall);
        strLoss = xTold.what();
        strLossDetail = XDetail(x.what());
    }
}
