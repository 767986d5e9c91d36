#include "transports/ReadWAV.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/LogFile.h"
#include "formats/Playable.h"
#include "transports/SeekTarget.h"
#include "transports/StreamReader.h"

namespace
{

const char *const cpClass = "clReadWAV";

void LogFailure(const std::string &strText)
{
    gLogFile.Add(clLogFile::LOG_FAILURE, strText.c_str());
}

}  // namespace

clReadWAV::clReadWAV() = default;

clReadWAV::~clReadWAV()
{
    try
    {
        Close();
    }
    catch (const std::exception &x)
    {
        LogFailure(XPrefix(cpClass, "~clReadWAV") + x.what());
    }
    catch (...)
    {
    }
}

bool clReadWAV::IsContent(const clString &, const clString &strName)
{
    return strName.CaseEndsWith(".wav") || strName.CaseEndsWith(".aif") ||
           strName.CaseEndsWith(".aiff");
}

void clReadWAV::ReadTrackInfo(_track_info &Info)
{
    const clWaveFormatChunk *pFormat = Wave.GetFormatChunk();
    Info.bFloat = pFormat->IsFloat();
    Info.uSampleRate = pFormat->GetSampleRate();
    Info.uChannels = pFormat->GetChannels();
    Info.uBits = pFormat->GetBits();
    // Where the size cannot be trusted, the search for chunks after the
    // sound waits for the reading to get near them: nothing is read ahead.
    Info.uLength = Wave.GetFrameCountSoFar();
    if (const clID3tag *pTag = Wave.GetTag())
        Info.SetID3(*pTag);
}

std::string clReadWAV::TagDamage() const
{
    const clWaveTagChunk *pChunk = Wave.GetTagChunk();
    return pChunk == nullptr ? std::string() : pChunk->GetDamage();
}

clString clReadWAV::EarlyEndText()
{
    // A stream written into a pipe has no length to fall short of.
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        try
        {
            // A size beyond the end, with a chunk after the sound: the sound
            // ended where that chunk begins, and the header was wrong.
            const clTrack *pTrack = CurrentTrack();
            const clWaveDataChunk *pData = Wave.GetDataChunk();
            if (strStreamFailure.empty() && pData->EndsAtChunk() && pTrack != nullptr)
            {
                const std::string strName = CurrentName();
                const std::string strWhere =
                    pData->StatedEndInside()
                        ? "runs into the chunks after it"
                        : std::string("runs past the end of the ") +
                              (strName.rfind("http", 0) == 0 ? "stream" : "file");
                const std::string strText = strName + ": the size its header gives the sound " + strWhere +
                                            "; the sound ends at " +
                                            ClockText(uPosition, pTrack->Info.uSampleRate) +
                                            ", where the chunk after it begins";
                return clString(strText.c_str());
            }
            if (strStreamFailure.empty() && Wave.GetDataChunk()->IsSizeUnknown())
                return clString();
        }
        catch (const std::exception &)
        {
            // Nothing open: the base answers for that.
        }
    }
    return clAudioTransport::EarlyEndText();
}

bool clReadWAV::Open(const char *cpURI)
{
    try
    {
        Close();
        ScanTracks(cpURI);
        ReadTrackList(
            cpClass,
            [this](const clString &strPath, _track_info &Info) {
                Wave.Open(clStreamReader::Create(strPath.c_str()));
                ReadTrackInfo(Info);
                if (const std::string strDamage = TagDamage(); !strDamage.empty())
                    LogFailure(TagPassedOver(strPath.c_str(), strDamage) + " (" + strDamage + ")");
                Wave.Close();
            },
            [this] { Wave.Close(); });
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

bool clReadWAV::OpenURI(clStreamReader *pReader, bool)
{
    if (!CloseForOpenURI(cpClass, pReader))
        return false;
    try
    {
        if (pReader == nullptr)
            throw clXReadWAV("clReadWAV::OpenURI(): no stream");
        const clString strName = pReader->URI;
        Wave.Open(pReader);
        _track_info Info;
        ReadTrackInfo(Info);
        // A data chunk that states less than one frame: nothing would play,
        // and the end would look like any other.
        if (!Wave.GetDataChunk()->IsSizeUnknown())
            clPlayable::CheckMusic(Info.uLength);
        SetStreamTrack(strName, Info);
        strTrackNotice = clString(TagPassedOver(CurrentName(), TagDamage()).c_str());
        if (!strTrackNotice.IsEmpty())
            LogFailure(std::string(strTrackNotice.c_str()) + " (" + TagDamage() + ")");
        return true;
    }
    catch (const std::exception &x)
    {
        OpenURIFailed(cpClass, x);
        if (dynamic_cast<const clXWaveNotRead *>(&x) != nullptr)
            strRefusal = XDetail(x.what());
        Tracks.clear();
        try
        {
            Wave.Close();
        }
        catch (...)
        {
        }
        return false;
    }
}

void clReadWAV::Close()
{
    Wave.Close();
    Reset();
    uPosition = 0;
    strTrackNotice = clString();
}

size_t clReadWAV::GetBlockSize()
{
    if (Tracks.empty())
        return 0;
    return static_cast<size_t>(GetSampleSize()) * GetChannels() * (GetSampleRate() / 75);
}

unsigned clReadWAV::GetSampleSize()
{
    return 4;
}

unsigned clReadWAV::GetSampleBits()
{
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr ? pTrack->Info.uBits : 0;
}

bool clReadWAV::IsFloat()
{
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr && pTrack->Info.bFloat;
}

unsigned clReadWAV::GetSampleRate()
{
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr ? pTrack->Info.uSampleRate : 0;
}

unsigned clReadWAV::GetChannels()
{
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr ? pTrack->Info.uChannels : 0;
}

size_t clReadWAV::Read(void *pBuffer, size_t uBlocks)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const size_t sizeBlock = GetBlockSize();
    // The unfilled rest of the buffer is silence, never what it held before.
    std::memset(pBuffer, 0, uBlocks * sizeBlock);
    const size_t sizeCount = uBlocks * (sizeBlock / 4);
    if (sizeCount == 0)
        return 0;
    // After a way back into what a stream's reads kept, that comes first.
    const size_t sizeKept = PeekKept(pBuffer, sizeCount);
    size_t sizeRead = sizeKept;
    if (sizeRead < sizeCount && !StreamHasEnded())
    {
        try
        {
            // A read that comes short is made again: the samples of a stream
            // that broke off or fell silent are delivered, and why no more
            // came is learnt with them (the end of a file answers 0).
            const bool bFloat = IsFloat();
            for (;;)
            {
                const size_t sizeGot =
                    bFloat ? Wave.Read(static_cast<float *>(pBuffer) + sizeRead, sizeCount - sizeRead)
                           : Wave.Read(static_cast<int *>(pBuffer) + sizeRead, sizeCount - sizeRead);
                sizeRead += sizeGot;
                if (sizeGot == 0 || sizeRead >= sizeCount)
                    break;
            }
        }
        catch (const clXStreamReader &x)
        {
            EndOnStreamFailure(x);
        }
    }
    TakeKept(sizeKept);
    uPosition += (sizeRead - sizeKept) / GetChannels();
    KeepRead(static_cast<int *>(pBuffer) + sizeKept, sizeRead - sizeKept);
    return sizeRead;
}

unsigned clReadWAV::GetFirstTrack()
{
    return 1;
}

unsigned clReadWAV::GetLastTrack()
{
    return static_cast<unsigned>(Tracks.size());
}

bool clReadWAV::SetTrack(unsigned uiTrack)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    if (uiTrack < GetFirstTrack() || uiTrack > GetLastTrack())
        throw clXReadWAV("clReadWAV::SetTrack(): invalid track");
    uTrack = uiTrack - 1;
    // The previous track's stream goes first: a track that cannot be opened
    // must not play on from the one before it.
    Wave.Close();
    const clString strPath = URI + Tracks[uTrack].Name;
    ClearStreamFailure();
    strTrackNotice = clString();
    Wave.Open(clStreamReader::Create(strPath.c_str()));
    uPosition = 0;
    strTrackNotice = clString(TagPassedOver(CurrentName(), TagDamage()).c_str());
    KeepReadsOf(strPath);
    return true;
}

void clReadWAV::SeekFrame(uint64_t uTarget, bool bAsked)
{
    // A place a stream's reads kept needs no server.
    if (ReplayKept(uTarget))
        return;
    Wave.SeekFrame(uTarget, bAsked);
    uPosition = uTarget;
    ForgetKept();
    // The stream is asked anew from there: a break before is behind it.
    ClearStreamFailure();
}

void clReadWAV::SeekBackward(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr)
        return;
    SeekFrame(seek_target::Backward(uPosition, seek_target::Distance(iSeconds, pTrack->Info.uSampleRate)));
}

void clReadWAV::SeekForward(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr)
        return;
    SeekFrame(seek_target::Forward(uPosition, seek_target::Distance(iSeconds, pTrack->Info.uSampleRate),
                                   pTrack->Info.uLength));
}

void clReadWAV::SeekToTime(double dSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr)
        return;
    SeekFrame(seek_target::To(seek_target::FrameAt(dSeconds, pTrack->Info.uSampleRate), pTrack->Info.uLength), true);
}

void clReadWAV::SeekTo(int iSeconds)
{
    // The whole second as a time: the distance is its magnitude.
    SeekToTime(std::fabs(static_cast<double>(iSeconds)));
}
