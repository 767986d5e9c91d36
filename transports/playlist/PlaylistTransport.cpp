// The playlist as a transport: the audio questions go to the active reader,
// the per-entry questions are answered from the entry records.
#include "transports/playlist/Playlist.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include "base/Mutex.h"

namespace
{

// The per-entry getters hand out pointers; the entry may be removed by another
// thread right after, so each getter answers from a copy that the calling
// thread holds until its next call of the same getter.
struct EntryCopies
{
    clString strURI, strFileName, strName, strArtist, strPerformer, strAlbum;
    std::shared_ptr<const unsigned char[]> pPicture;
};
thread_local EntryCopies tlsCopies;

}  // namespace

clAudioTransport &clPlaylist::Active()
{
    if (SubTr == nullptr)
        throw clXTransport("SubTr == NULL");
    return *SubTr;
}

void clPlaylist::InReaderTurn(bool bCut, const std::function<void()> &fnChange)
{
    if (fnReaderGuard)
        fnReaderGuard(bCut, fnChange);
    else
        fnChange();
}

void clPlaylist::SetReaderGuard(std::function<void(bool, const std::function<void()> &)> fnGuard)
{
    fnReaderGuard = std::move(fnGuard);
}

void clPlaylist::KeepFormat()
{
    clAudioTransport *pReader;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        pReader = SubTr;
    }
    // The reader answers here, in its owner's turn; everyone else reads the
    // record, so no question waits for a read or an open in progress.
    const _format Now = pReader != nullptr ? FormatOf(*pReader) : _format();
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    if (SubTr == pReader)
        Format = Now;
}

clPlaylist::_format clPlaylist::FormatOf(clAudioTransport &Reader)
{
    _format Now;
    Now.bOpen = true;
    try
    {
        Now.sizeBlock = Reader.GetBlockSize();
        Now.uSampleSize = Reader.GetSampleSize();
        Now.uSampleBits = Reader.GetSampleBits();
        Now.bFloat = Reader.IsFloat();
        Now.bSDM = Reader.IsSDM();
        Now.uSampleRate = Reader.GetSampleRate();
        Now.uTransportRate = Reader.GetTransportRate();
        Now.uChannels = Reader.GetChannels();
        Now.uActiveChannels = Reader.GetActiveChannels();
        Now.dPosition = Reader.GetPosition();
    }
    catch (const std::exception &)
    {
        // A reader left closed by an open that failed: what it gave.
    }
    return Now;
}

const clPlaylist::_format &clPlaylist::OpenFormat() const
{
    if (!Format.bOpen)
        throw clXTransport("SubTr == NULL");
    return Format;
}

#define VLT_FORMAT(Type, Field)      \
    clSafeMutex Lock(Mutex);         \
    Lock.Wait();                     \
    Type Result = OpenFormat().Field; \
    return Result;

size_t clPlaylist::GetBlockSize() { VLT_FORMAT(size_t, sizeBlock) }
unsigned clPlaylist::GetSampleSize() { VLT_FORMAT(unsigned, uSampleSize) }
unsigned clPlaylist::GetSampleBits() { VLT_FORMAT(unsigned, uSampleBits) }
bool clPlaylist::IsFloat() { VLT_FORMAT(bool, bFloat) }
unsigned clPlaylist::GetSampleRate() { VLT_FORMAT(unsigned, uSampleRate) }
unsigned clPlaylist::GetChannels() { VLT_FORMAT(unsigned, uChannels) }
unsigned clPlaylist::GetActiveChannels() { VLT_FORMAT(unsigned, uActiveChannels) }
double clPlaylist::GetPosition() { VLT_FORMAT(double, dPosition) }

#undef VLT_FORMAT

clAudioTransport &clPlaylist::ActiveReader()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return Active();
}

clString clPlaylist::EarlyEndText()
{
    return ActiveReader().EarlyEndText();
}

clString clPlaylist::TakeNotice()
{
    return ActiveReader().TakeNotice();
}

std::string clPlaylist::CurrentTrackName()
{
    return ActiveReader().CurrentTrackName();
}

bool clPlaylist::TakeFormatChange()
{
    // The reader's format is the list's once it moved on into the new one.
    const bool bChanged = ActiveReader().TakeFormatChange();
    if (bChanged)
        KeepFormat();
    return bChanged;
}

size_t clPlaylist::Read(void *pBuffer, size_t uBlocks)
{
    clAudioTransport *pReader;
    bool bJoinTail;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        pReader = &Active();
        // The end of the entry runs on into the next one when that is DSD
        // too; the list may have grown since the entry was opened.
        const size_t sizeNext = static_cast<size_t>(uTrack) + 1;
        bJoinTail = sizeNext < dequeEntries.size() && dequeEntries[sizeNext].eFormat == clPlaylistEntry::FORMAT_DSD;
    }
    // The read itself runs without the list's lock: the list is shown,
    // saved and edited while a server keeps it waiting.
    playlist_join_edge(*pReader, false, bJoinTail);
    size_t sizeRead = 0;
    try
    {
        sizeRead = pReader->Read(pBuffer, uBlocks);
    }
    catch (...)
    {
        KeepFormat();
        throw;
    }
    KeepFormat();
    return sizeRead;
}

bool clPlaylist::IsSDM()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    // A list left closed while another source played has no format yet.
    if (uTrack >= dequeEntries.size() || !Format.bOpen)
        return false;
    return Format.bSDM;
}

unsigned clPlaylist::GetTransportRate()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    if (dequeEntries.empty() || !Format.bOpen)
        return 0;
    return Format.uTransportRate;
}

template <class F>
void clPlaylist::SeekReader(F &&fnSeek)
{
    clAudioTransport &Reader = ActiveReader();
    try
    {
        fnSeek(Reader);
    }
    catch (...)
    {
        KeepFormat();
        throw;
    }
    KeepFormat();
}

bool clPlaylist::PlaysTail()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return SubTr == &Tail;
}

// While an entry's kept last moments play again, a place in it outside them
// is had by opening the entry apart (SetTrackAt).
void clPlaylist::SeekBackward(int iSeconds)
{
    if (PlaysTail())
        SetTrackAt(GetTrack(), std::max(0.0, GetPosition() - iSeconds));
    else
        SeekReader([&](clAudioTransport &Reader) { Reader.SeekBackward(iSeconds); });
}

void clPlaylist::SeekForward(int iSeconds)
{
    if (PlaysTail())
        SetTrackAt(GetTrack(), GetPosition() + iSeconds);
    else
        SeekReader([&](clAudioTransport &Reader) { Reader.SeekForward(iSeconds); });
}

void clPlaylist::SeekTo(int iSeconds)
{
    if (PlaysTail())
        SetTrackAt(GetTrack(), std::fabs(static_cast<double>(iSeconds)));
    else
        SeekReader([&](clAudioTransport &Reader) { Reader.SeekTo(iSeconds); });
}

void clPlaylist::SeekToTime(double dSeconds)
{
    if (PlaysTail())
        SetTrackAt(GetTrack(), dSeconds);
    else
        SeekReader([&](clAudioTransport &Reader) { Reader.SeekToTime(dSeconds); });
}

bool clPlaylist::ReturnToKept(double dSeconds)
{
    bool bBack = false;
    SeekReader([&](clAudioTransport &Reader) { bBack = Reader.ReturnToKept(dSeconds); });
    return bBack;
}

unsigned clPlaylist::GetLastTrack()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return static_cast<unsigned>(dequeEntries.size());
}

unsigned clPlaylist::GetTrack()
{
    return std::atomic_ref<uint32_t>(uTrack).load() + 1;
}

bool clPlaylist::IsQueued()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    if (uTrack >= dequeEntries.size())
        return true;
    return dequeEntries[uTrack].bQueued;
}

const clPlaylistEntry &clPlaylist::EntryAt(unsigned uiTrack, const char *cpMethod)
{
    if (uiTrack - 1 >= dequeEntries.size())
        throw clXTransport(std::string("clPlaylist::") + cpMethod + "(): trackn > last");
    return dequeEntries[uiTrack - 1];
}

clPlaylistEntry clPlaylist::GetEntry(unsigned uiTrack)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return EntryAt(uiTrack, "GetEntry");
}

uint64_t clPlaylist::EntryOf(unsigned uiTrack)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return uiTrack != 0 && uiTrack <= dequeEntries.size() ? dequeEntries[uiTrack - 1].uId : 0;
}

uint64_t clPlaylist::CurrentEntry()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return uTrack < dequeEntries.size() ? dequeEntries[uTrack].uId : 0;
}

unsigned clPlaylist::TrackOf(uint64_t uEntry, unsigned uHint)
{
    if (uEntry == 0)
        return 0;
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    // An edit moves an entry by one place at most, but for a removal
    // before it: the place it had and its neighbours are looked at first.
    const size_t sizeCount = dequeEntries.size();
    for (const size_t sizeAt : {size_t(uHint), size_t(uHint) - 1, size_t(uHint) + 1})
        if (sizeAt >= 1 && sizeAt <= sizeCount && dequeEntries[sizeAt - 1].uId == uEntry)
            return static_cast<unsigned>(sizeAt);
    for (size_t i = 0; i < sizeCount; i++)
        if (dequeEntries[i].uId == uEntry)
            return static_cast<unsigned>(i + 1);
    return 0;
}

// Copies one field of entry uiTrack under the lock into the caller's slot.
#define VLT_ENTRY_FIELD(Method, Slot, Field)              \
    {                                                     \
        clSafeMutex Lock(Mutex);                          \
        Lock.Wait();                                      \
        tlsCopies.Slot = EntryAt(uiTrack, Method).Field;  \
    }

const char *clPlaylist::GetTrackURI(unsigned uiTrack)
{
    VLT_ENTRY_FIELD("GetTrackURI", strURI, strURI)
    return tlsCopies.strURI.c_str();
}

const char *clPlaylist::GetTrackFileName(unsigned uiTrack)
{
    VLT_ENTRY_FIELD("GetTrackFileName", strFileName, strURI)
    return tlsCopies.strFileName.c_str();
}

const char *clPlaylist::GetTrackName(unsigned uiTrack)
{
    VLT_ENTRY_FIELD("GetTrackName", strName, strTitle)
    return tlsCopies.strName.c_str();
}

const char *clPlaylist::GetTrackArtist(unsigned uiTrack)
{
    VLT_ENTRY_FIELD("GetTrackArtist", strArtist, strArtist)
    return tlsCopies.strArtist.c_str();
}

const char *clPlaylist::GetTrackPerformer(unsigned uiTrack)
{
    VLT_ENTRY_FIELD("GetTrackPerformer", strPerformer, strPerformer)
    return tlsCopies.strPerformer.Length() == 0 ? nullptr : tlsCopies.strPerformer.c_str();
}

const char *clPlaylist::GetTrackAlbum(unsigned uiTrack)
{
    VLT_ENTRY_FIELD("GetTrackAlbum", strAlbum, strAlbum)
    return tlsCopies.strAlbum.c_str();
}

const unsigned char *clPlaylist::GetTrackPicture(unsigned uiTrack)
{
    VLT_ENTRY_FIELD("GetTrackPicture", pPicture, pPicture)
    return tlsCopies.pPicture.get();
}

#undef VLT_ENTRY_FIELD

clAudioTransport::_picture_type clPlaylist::GetTrackPictureType(unsigned uiTrack)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return EntryAt(uiTrack, "GetTrackPictureType").ePictureType;
}

unsigned clPlaylist::GetTrackPictureSize(unsigned uiTrack)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return EntryAt(uiTrack, "GetTrackPictureSize").uPictureSize;
}

double clPlaylist::GetTrackLength(unsigned uiTrack)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return EntryAt(uiTrack, "GetTrackLength").dLength;
}

bool clPlaylist::SetTrack(unsigned uiTrack)
{
    return SetTrack(uiTrack, false);
}

bool clPlaylist::Next()
{
    unsigned uOpen = 0;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        const unsigned uCurrent = uTrack;
        if (uCurrent >= dequeEntries.size())
            return false;
        if (dequeEntries[uCurrent].bQueued)
            uOpen = DropQueuedHead(uCurrent);
        else if (uCurrent + 2 <= dequeEntries.size())
            uOpen = uCurrent + 2;
        if (uOpen == 0)
            return false;
    }
    return SetTrack(uOpen, false);
}

bool clPlaylist::Previous()
{
    unsigned uOpen = 0;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        const unsigned uCurrent = uTrack;
        if (uCurrent >= dequeEntries.size() || dequeEntries[uCurrent].bQueued)
            return false;
        if (uCurrent == 0)
            return false;
        uOpen = uCurrent;
    }
    return SetTrack(uOpen, false);
}
