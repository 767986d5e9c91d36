/*
 * Plays 1-bit sound from DSF or DSDIFF through one shared pointer, pSource, which names one of two
 * member sources and is null while nothing is open. Opening a file or directory only collects each
 * track's header and closes it again, so a track must be set before reading; opening a stream
 * leaves it ready to read. Reads first hand out bytes the base class kept, then live ones, and
 * advance uPosition, which counts 1-bit samples per channel while buffers and source positions
 * count bytes. Reads, seeks and track changes hold Mutex.
 */
#include "transports/ReadDSD.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/LogFile.h"
#include "formats/Playable.h"
#include "transports/SeekTarget.h"
#include "transports/StreamReader.h"

namespace
{

const char *const cpClass = "clReadDSD";

void LogFailure(const std::string &strText)
{
    gLogFile.Add(clLogFile::LOG_FAILURE, strText.c_str());
}

}  // namespace

clReadDSD::clReadDSD()
    : bFillSilence(false), bJoinedHead(false), bJoinedTail(false), eContainer(CONTAINER_NONE), pSource(nullptr)
{
}

clReadDSD::~clReadDSD()
{
    // An exception that left a destructor would end the program, so a failing Close is logged at
    // most.
    try
    {
        Close();
    }
    catch (const std::exception &x)
    {
        LogFailure(XPrefix(cpClass, "~clReadDSD") + x.what());
    }
    catch (...)
    {
    }
}

bool clReadDSD::IsContent(const clString &, const clString &strName)
{
    // The first accepted file fixes the container kind of this scan.
    Container_e eKind = CONTAINER_NONE;
    if (strName.CaseEndsWith(".dsf"))
        eKind = CONTAINER_DSF;
    else if (strName.CaseEndsWith(".dff"))
        eKind = CONTAINER_DSDIFF;
    else
        return false;
    if (eContainer == CONTAINER_NONE)
        eContainer = eKind;
    return eContainer == eKind;
}

// Both sources are members, so pSource owns nothing and is never deleted. The casts give the two
// branches one common pointer type.
void clReadDSD::ChooseSource(Container_e eKind)
{
    eContainer = eKind;
    pSource = eKind == CONTAINER_DSF ? static_cast<clSourceDSD *>(&SourceDSF)
                                     : static_cast<clSourceDSD *>(&SourceDSDIFF);
}

std::string clReadDSD::TagDamage() const
{
    return pSource == nullptr ? std::string() : pSource->GetTagDamage();
}

void clReadDSD::ReadTrackInfo(_track_info &Info)
{
    Info.bSDM = true;
    Info.uSampleRate = pSource->GetSampleRate();
    Info.uChannels = pSource->GetChannels();
    Info.uBlockSize = pSource->GetBlockSize();
    Info.uLength = pSource->GetFrameCount();
    if (const clID3tag *pTag = pSource->GetTag())
        Info.SetID3(*pTag);
}

bool clReadDSD::Open(const char *cpURI)
{
    try
    {
        // Close has to run before the scan: it sets eContainer back to CONTAINER_NONE, without
        // which IsContent would still hold to the kind of the previous directory and turn down the
        // other one.
        Close();
        ScanTracks(cpURI);
        if (eContainer == CONTAINER_NONE)
            return false;
        ChooseSource(eContainer);
        // The first callback opens a file just long enough to copy its header. A throw inside it,
        // as for a compressed file, skips its own Close, so the second callback has a Close of its
        // own.
        ReadTrackList(
            cpClass,
            [this](const clString &strPath, _track_info &Info) {
                pSource->Open(clStreamReader::Create(strPath.c_str()));
                if (pSource->IsCompressed())
                    throw clXReadDSD("compressed file");
                ReadTrackInfo(Info);
                if (const std::string strDamage = TagDamage(); !strDamage.empty())
                    LogFailure(TagPassedOver(strPath.c_str(), strDamage) + " (" + strDamage + ")");
                pSource->Close();
            },
            [this] { pSource->Close(); });
        SortTracks();
        uTrack = 0;
        return !Tracks.empty();
    }
    catch (const std::exception &x)
    {
        LogFailure(XPrefix(cpClass, "Open") + x.what());
        return false;
    }
}

bool clReadDSD::OpenURI(clStreamReader *pReader, bool)
{
    if (!CloseForOpenURI(cpClass, pReader))
        return false;
    try
    {
        if (pReader == nullptr)
            throw clXReadDSD("no stream");
        // Copied before the reader is handed on: pReader is not touched after pSource->Open or the
        // delete below, yet the track still needs its name.
        const clString strURI = pReader->URI;
        const char *cpMime = pReader->GetMimeType();
        const clString strMime(cpMime != nullptr ? cpMime : "");
        auto MimeIs = [&strMime](const char *cpType) { return strMime.Compare(cpType) == 0; };
        if (strURI.CaseEndsWith(".dsf") || MimeIs("audio/x-dsf") || MimeIs("application/x-dsf"))
            ChooseSource(CONTAINER_DSF);
        else if (strURI.CaseEndsWith(".dff") || MimeIs("audio/x-dff") || MimeIs("application/x-dff") ||
                 MimeIs("audio/x-dsdiff"))
            ChooseSource(CONTAINER_DSDIFF);
        else
        {
            // No reader takes the stream: it goes at once.
            delete pReader;
            throw clXReadDSD("unknown mime type");
        }
        pSource->Open(pReader);
        if (pSource->IsCompressed())
            throw clXReadDSD("compressed, not supported");
        // Reads go by whole bytes of every channel: a sound chunk smaller
        // than that plays nothing.
        clPlayable::CheckMusic(pSource->GetDataSize() / pSource->GetChannels());
        _track_info Info;
        ReadTrackInfo(Info);
        SetStreamTrack(strURI, Info);
        strTrackNotice = clString(TagPassedOver(CurrentName(), TagDamage()).c_str());
        if (!strTrackNotice.IsEmpty())
            LogFailure(std::string(strTrackNotice.c_str()) + " (" + TagDamage() + ")");
        return true;
    }
    catch (const std::exception &x)
    {
        OpenURIFailed(cpClass, x);
        return false;
    }
}

void clReadDSD::Close()
{
    eContainer = CONTAINER_NONE;
    bJoinedHead = bJoinedTail = false;
    if (pSource != nullptr)
    {
        clSourceDSD *pClosing = pSource;
        // Cleared before the source closes: should that throw, reads and seeks find no open
        // transport instead of a half-closed source.
        pSource = nullptr;
        pClosing->Close();
    }
    Reset();
    uPosition = 0;
    strTrackNotice = clString();
}

// Bytes of one block over all delivered channels, not those of the file. With 4704 bytes per
// channel, stereo gives 9408, and five channels give 28224 because they go out as six.
size_t clReadDSD::GetBlockSize()
{
    if (pSource == nullptr)
        return 0;
    const uint32_t uChannels = pSource->GetChannels();
    return static_cast<uint32_t>(pSource->GetBlockSize() * (uChannels > 2 ? 6u : uChannels));
}

unsigned clReadDSD::GetSampleRate()
{
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr ? pTrack->Info.uSampleRate : 0;
}

unsigned clReadDSD::GetActiveChannels()
{
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr ? pTrack->Info.uChannels : 0;
}

// The delivered width: mono and stereo stay as they are, anything wider becomes six.
// GetActiveChannels gives the file's own count.
unsigned clReadDSD::GetChannels()
{
    const unsigned uChannels = GetActiveChannels();
    return uChannels > 2 ? 6 : uChannels;
}

size_t clReadDSD::Read(void *pBuffer, size_t uBlocks)
{
    if (pSource == nullptr)
        throw clXReadDSD("clReadDSD::Read(): transport is not open");
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const uint64_t t = GetBlockSize();
    const uint64_t n = uBlocks * t;
    auto *pucBuffer = static_cast<unsigned char *>(pBuffer);
    // Taken before the read moves the source; the edge fill below needs the place where this read
    // began.
    uint64_t p0 = pSource->GetPosition();
    uint64_t uSize = pSource->GetDataSize();
    // Bytes that carry no sound are silence, never a tone.
    std::memset(pucBuffer, clSourceDSD::kSilence, n);
    const unsigned uChannels = GetChannels();
    const bool b51 = uChannels > 2;
    // After a way back into what a stream's reads kept, that comes first
    // (whole blocks, as the containers read).
    const uint64_t uKept = PeekKept(pucBuffer, n);
    if (uKept == n)
    {
        TakeKept(uKept);
        return uKept;
    }
    // A stream that broke off ends the track here, as a short file does;
    // EarlyEndText tells where and why.
    if (StreamHasEnded())
    {
        TakeKept(uKept);
        return uKept;
    }
    pucBuffer += uKept;
    uint64_t uGot = 0;
    try
    {
        uGot = b51 ? pSource->Read_5_1(pucBuffer, n - uKept) : pSource->Read(pucBuffer, n - uKept);
    }
    catch (const clXStreamReader &x)
    {
        EndOnStreamFailure(x);
        TakeKept(uKept);
        return uKept;
    }
    // A stream that broke off inside the read delivered the whole frames
    // that came before the break, and the track ends after them.
    if (uGot < n - uKept)
    {
        // Caught here rather than passed on, so the uGot bytes already in the buffer are still
        // returned.
        try
        {
            pSource->ThrowBreak();
        }
        catch (const clXStreamReader &x)
        {
            EndOnStreamFailure(x);
        }
    }
    if (bFillSilence)
    {
        if (b51)
        {
            // Position and size count the file's channels, uGot the six delivered ones, so both
            // are scaled to match: for five channels, byte 23520 becomes 23520 / 5 * 6 = 28224.
            const uint64_t c = pSource->GetChannels();
            p0 = (p0 / c) * 6;
            uSize = (uSize / c) * 6;
        }
        const uint64_t uEnd = p0 + uGot;
        if (p0 < t && !bJoinedHead)
            std::memset(pucBuffer, clSourceDSD::kSilence, std::min(t - p0, uGot));
        // Silences whatever part of this read lies in the track's last t bytes; testing uEnd <=
        // uSize first keeps the unsigned subtraction from wrapping. With t = 9408 and uSize =
        // 100000, a read ending at 94080 leaves 5920, so its last 9408 - 5920 = 3488 bytes go
        // silent. The next read gets only 5920 bytes, less than a block, and is silenced whole.
        if (uEnd <= uSize && uSize - uEnd < t && !bJoinedTail)
        {
            const uint64_t k = uGot < t ? uGot : t - (uSize - uEnd);
            std::memset(pucBuffer + (uGot - k), clSourceDSD::kSilence, k);
        }
    }
    TakeKept(uKept);
    // Each byte holds eight samples of one channel: 9408 stereo bytes move the position by 9408 /
    // 2 * 8 = 37632. Without a current track the width is 0 and must not divide.
    if (uChannels != 0)
        uPosition += (uGot / uChannels) * 8;
    // Kept only after the edge fill, so a replay gives the same silence as the first pass.
    // pucBuffer already stands past the replayed part, which is not kept twice.
    KeepRead(pucBuffer, uGot);
    return uKept + uGot;
}

bool clReadDSD::SetTrack(unsigned uiTrack)
{
    if (pSource == nullptr)
        throw clXReadDSD("clReadDSD::SetTrack(): transport is not open");
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    if (uiTrack < GetFirstTrack() || uiTrack > GetLastTrack())
        throw clXReadDSD("clReadDSD::SetTrack(): invalid track");
    // Callers count tracks from 1, the list from 0.
    uTrack = uiTrack - 1;
    const clString strPath = URI + Tracks[uTrack].Name;
    // The joins belonged to the track being left, so JoinHead and JoinTail have to be called after
    // SetTrack to count for the new one.
    bJoinedHead = bJoinedTail = false;
    strTrackNotice = clString();
    pSource->Open(clStreamReader::Create(strPath.c_str()));
    uPosition = 0;
    strTrackNotice = clString(TagPassedOver(CurrentName(), TagDamage()).c_str());
    KeepReadsOf(strPath);
    return true;
}

// The caller holds Mutex. Kept bytes are tried with the exact target; only a move of the source is
// lowered to the grid.
void clReadDSD::SeekGrid(uint64_t uTarget)
{
    // A place a stream's reads kept needs no server.
    if (ReplayKept(uTarget))
        return;
    // A grid of whole blocks of every channel: the sources seek only there.
    const uint64_t uGrid = 8 * static_cast<uint64_t>(GetBlockSize());
    if (uGrid == 0)
        throw clXReadDSD("clReadDSD::Seek(): no track open");
    // For stereo blocks of 9408 bytes the grid is 75264 samples, so a target of 100000 becomes
    // 75264: a seek may land early, never late.
    uTarget -= uTarget % uGrid;
    pSource->SeekFrame(uTarget);
    // Set only once the source has moved: if SeekFrame throws, the position, the kept bytes and
    // the joins stay as they were.
    uPosition = uTarget;
    ForgetKept();
    // The stream is asked anew from there: a break before is behind it.
    ClearStreamFailure();
    // A jump: the music no longer runs on from what played before.
    bJoinedHead = bJoinedTail = false;
}

void clReadDSD::SeekBackward(int iSeconds)
{
    if (pSource == nullptr)
        throw clXReadDSD("clReadDSD::SeekBackward(): transport is not open");
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr)
        return;
    // Going back needs only the present position, so this works for a track of length 0, where the
    // other seeks return without moving.
    SeekGrid(seek_target::Backward(uPosition, seek_target::Distance(iSeconds, pTrack->Info.uSampleRate)));
}

void clReadDSD::SeekForward(int iSeconds)
{
    if (pSource == nullptr)
        throw clXReadDSD("clReadDSD::SeekForward(): transport is not open");
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr || pTrack->Info.uLength == 0)
        return;
    SeekGrid(seek_target::Forward(uPosition, seek_target::Distance(iSeconds, pTrack->Info.uSampleRate),
                                  pTrack->Info.uLength));
}

void clReadDSD::SeekToTime(double dSeconds)
{
    if (pSource == nullptr)
        throw clXReadDSD("clReadDSD::SeekToTime(): transport is not open");
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr || pTrack->Info.uLength == 0)
        return;
    SeekGrid(seek_target::To(seek_target::FrameAt(dSeconds, pTrack->Info.uSampleRate), pTrack->Info.uLength));
}

// Takes no lock itself, as SeekToTime does so for the whole move. A value of -90 goes to 90
// seconds from the start, not back from the present place.
void clReadDSD::SeekTo(int iSeconds)
{
    if (pSource == nullptr)
        throw clXReadDSD("clReadDSD::SeekTo(): transport is not open");
    // The whole second as a time: the distance is its magnitude.
    SeekToTime(std::fabs(static_cast<double>(iSeconds)));
}
