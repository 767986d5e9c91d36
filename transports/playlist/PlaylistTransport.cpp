// The playlist as a transport: the audio questions go to the active reader,
// the per-entry questions are answered from the entry records.
#include "transports/playlist/Playlist.h"

#include <atomic>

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

#define VLT_FORWARD(Type, Call)     \
    clSafeMutex Lock(Mutex);        \
    Lock.Wait();                    \
    Type Result = Active().Call;    \
    return Result;

size_t clPlaylist::GetBlockSize() { VLT_FORWARD(size_t, GetBlockSize()) }
unsigned clPlaylist::GetSampleSize() { VLT_FORWARD(unsigned, GetSampleSize()) }
unsigned clPlaylist::GetSampleBits() { VLT_FORWARD(unsigned, GetSampleBits()) }
bool clPlaylist::IsFloat() { VLT_FORWARD(bool, IsFloat()) }
unsigned clPlaylist::GetSampleRate() { VLT_FORWARD(unsigned, GetSampleRate()) }
unsigned clPlaylist::GetChannels() { VLT_FORWARD(unsigned, GetChannels()) }
unsigned clPlaylist::GetActiveChannels() { VLT_FORWARD(unsigned, GetActiveChannels()) }
double clPlaylist::GetPosition() { VLT_FORWARD(double, GetPosition()) }
clString clPlaylist::EarlyEndText() { VLT_FORWARD(clString, EarlyEndText()) }
clString clPlaylist::TakeNotice() { VLT_FORWARD(clString, TakeNotice()) }
bool clPlaylist::TakeFormatChange() { VLT_FORWARD(bool, TakeFormatChange()) }

#undef VLT_FORWARD

size_t clPlaylist::Read(void *pBuffer, size_t uBlocks)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    clAudioTransport &Reader = Active();
    // The end of the entry runs on into the next one when that is DSD too;
    // the list may have grown since the entry was opened.
    const size_t sizeNext = static_cast<size_t>(uTrack) + 1;
    playlist_join_edge(Reader, false,
        sizeNext < dequeEntries.size() && dequeEntries[sizeNext].eFormat == clPlaylistEntry::FORMAT_DSD);
    return Reader.Read(pBuffer, uBlocks);
}

bool clPlaylist::IsSDM()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    // A list left closed while another source played has no format yet.
    if (uTrack >= dequeEntries.size() || SubTr == nullptr)
        return false;
    return Active().IsSDM();
}

unsigned clPlaylist::GetTransportRate()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    if (dequeEntries.empty() || SubTr == nullptr)
        return 0;
    return Active().GetTransportRate();
}

void clPlaylist::SeekBackward(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    Active().SeekBackward(iSeconds);
}

void clPlaylist::SeekForward(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    Active().SeekForward(iSeconds);
}

void clPlaylist::SeekTo(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    Active().SeekTo(iSeconds);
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
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return SetTrack(uiTrack, false);
}

bool clPlaylist::Next()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const unsigned uCurrent = uTrack;
    if (uCurrent >= dequeEntries.size())
        return false;
    if (dequeEntries[uCurrent].bQueued)
        return DropQueuedHead(uCurrent);
    if (uCurrent + 2 > dequeEntries.size())
        return false;
    return SetTrack(uCurrent + 2, false);
}

bool clPlaylist::Previous()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const unsigned uCurrent = uTrack;
    if (uCurrent >= dequeEntries.size() || dequeEntries[uCurrent].bQueued)
        return false;
    if (GetTrack() <= GetFirstTrack())
        return false;
    return SetTrack(GetTrack() - 1, false);
}
