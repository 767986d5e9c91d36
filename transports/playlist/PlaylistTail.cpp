// The list's ways back without a server: into the last moments of the entry
// it moved on from (kept in Tail while the reader reads the next one ahead of
// what is heard), and to a place in another entry opened apart, so that a
// place that cannot be had leaves the list where it was.
#include <atomic>
#include <memory>
#include <utility>

#include "transports/StreamReader.h"
#include "transports/playlist/Playlist.h"

namespace
{
// How far short of the place asked an entry opened there may stand: a reader
// that seeks to the start of a block.
constexpr double kSeekSlackSeconds = 0.05;
}   // namespace

void clPlaylist::KeepTail(clAudioTransport &Old, size_t sizeOld, const _format &FormatOld, const clString &strOld)
{
    const uint64_t uRevisionBefore = uRevision.load();
    const bool bKept = Tail.Take(Old, FormatOld, strOld);
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    pHeldReader = nullptr;
    sizeHeldEntry = kNoEntry;
    // An edit meanwhile may have moved the entry.
    sizeTailEntry = bKept && uRevision.load() == uRevisionBefore ? sizeOld : kNoEntry;
}

bool clPlaylist::ResumeHeld(clAudioTransport &Reader, unsigned uiTrack)
{
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        if (pHeldReader != &Reader || sizeHeldEntry != uiTrack - 1)
            return false;
    }
    // The entry from its first frame, which its reader kept.
    if (!Reader.ReturnToKept(0.0))
        return false;
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    pHeldReader = nullptr;
    sizeHeldEntry = kNoEntry;
    // Played to its end, the tail may be heard again: it stays for a way
    // back while its last moments are in the output's queue.
    if (!bRunContinues.load())
        sizeTailEntry = kNoEntry;
    return true;
}

void clPlaylist::DropTail()
{
    clAudioTransport *pHeld;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        pHeld = pHeldReader != SubTr ? pHeldReader : nullptr;
        pHeldReader = nullptr;
        sizeHeldEntry = sizeTailEntry = kNoEntry;
    }
    Tail.Close();
    if (pHeld != nullptr)
        pHeld->Close();
}

bool clPlaylist::ReturnToKeptIn(unsigned uiTrack, double dSeconds)
{
    bool bCurrent;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        if (SubTr == nullptr)
            return false;
        bCurrent = uiTrack == std::atomic_ref<uint32_t>(uTrack).load() + 1;
        if (!bCurrent && (SubTr == &Tail || sizeTailEntry == kNoEntry || uiTrack - 1 != sizeTailEntry))
            return false;
    }
    // In the entry open (the tail too, while it plays): what it kept.
    if (bCurrent)
        return ReturnToKept(dSeconds);
    if (!Tail.ReturnToKept(dSeconds))
        return false;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        // An edit meanwhile let the tail go.
        if (sizeTailEntry != uiTrack - 1 || SubTr == nullptr || SubTr == &Tail)
            return false;
        // The reader stays where it read, for the entry after the tail.
        pHeldReader = SubTr;
        sizeHeldEntry = std::atomic_ref<uint32_t>(uTrack).load();
        SubTr = &Tail;
        std::atomic_ref<uint32_t>(uTrack).store(uiTrack - 1);
    }
    KeepFormat();
    return true;
}

bool clPlaylist::SetTrackAt(unsigned uiTrack, double dSeconds)
{
    // A place the list kept needs no server.
    if (ReturnToKeptIn(uiTrack, dSeconds))
        return true;
    clPlaylistEntry::Format_e eFormat;
    clString strURI;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        const clPlaylistEntry &Entry = EntryAt(uiTrack, "SetTrackAt");
        eFormat = Entry.eFormat;
        strURI = Entry.strURI;
    }
    // A raw stream is read only in order.
    if (eFormat == clPlaylistEntry::FORMAT_RAW)
        throw clXTransport("clPlaylist::SetTrackAt(): a raw stream cannot seek");
    std::unique_ptr<clAudioTransport> pNew = playlist_new_reader(eFormat);
    if (!pNew)
        throw clXTransport("clPlaylist::SetTrackAt(): unsupported format");
    playlist_prepare_reader(eFormat, *pNew, bSilentDSDEdges.load());
    // Opened and sought apart: the entry open now plays on meanwhile, and
    // stays when the place cannot be had.
    if (!pNew->OpenURI(clStreamReader::Create(strURI.c_str()), false))
        throw clXTransport("clPlaylist::SetTrackAt(): " +
                           WhyNotRead(*pNew, eFormat, strURI.StartsWith("http") ? "stream" : "file"));
    pNew->SeekToTime(dSeconds);
    if (pNew->GetPosition() + kSeekSlackSeconds < dSeconds)
        throw clXTransport("clPlaylist::SetTrackAt(): the stream cannot seek");
    std::unique_ptr<clAudioTransport> pGone;
    clAudioTransport *pOld;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        if (uiTrack - 1 >= dequeEntries.size() || dequeEntries[uiTrack - 1].strURI != strURI)
            throw clXTransport("clPlaylist::SetTrackAt(): the entry left the list meanwhile");
        pOld = SubTr;
        pGone = std::move(apReaders[eFormat]);
        apReaders[eFormat] = std::move(pNew);
        SubTr = apReaders[eFormat].get();
        std::atomic_ref<uint32_t>(uTrack).store(uiTrack - 1);
    }
    DropTail();
    // The reader of another format that was open, or the one replaced.
    if (pOld != nullptr && pOld != &Tail)
        pOld->Close();
    KeepFormat();
    return true;
}
