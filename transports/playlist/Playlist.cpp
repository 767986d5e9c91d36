// The playlist's entries, their probing and the list edits.
#include "transports/playlist/Playlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>

#include "base/DirEntry.h"
#include "base/FileIO.h"
#include "base/LogFile.h"
#include "base/Mutex.h"
#include "transports/FailureWords.h"
#include "transports/StreamReader.h"
#include "transports/StreamReaderHTTP.h"

namespace
{

std::atomic_ref<uint32_t> AtomicIdx(uint32_t &uIdx)
{
    return std::atomic_ref<uint32_t>(uIdx);
}

// The kind of a name by its suffix, compared without regard to case.
enum class Kind_e
{
    None,
    Media,
    M3U,
    PLS
};

// A suffix or a MIME type and what it names.
struct KindRow
{
    const char *cpKey;
    Kind_e eKind;
    clPlaylistEntry::Format_e eFormat;
};

constexpr KindRow aSuffixes[] = {
    {".dff", Kind_e::Media, clPlaylistEntry::FORMAT_DSD},
    {".dsf", Kind_e::Media, clPlaylistEntry::FORMAT_DSD},
    {".flac", Kind_e::Media, clPlaylistEntry::FORMAT_FLAC},
    {".wav", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {".aif", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {".aiff", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    // Not read, but known: the WAV reader tells why.
    {".aifc", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {".m3u", Kind_e::M3U, clPlaylistEntry::FORMAT_NONE},
    {".m3u8", Kind_e::M3U, clPlaylistEntry::FORMAT_NONE},
    {".pls", Kind_e::PLS, clPlaylistEntry::FORMAT_NONE},
};

const KindRow *KindBySuffix(const clString &strName)
{
    for (const KindRow &Row : aSuffixes)
        if (strName.CaseEndsWith(Row.cpKey))
            return &Row;
    return nullptr;
}

// MIME types compare exactly, letter case included.
constexpr KindRow aMimeTypes[] = {
    {"application/x-vorlenta-raw", Kind_e::Media, clPlaylistEntry::FORMAT_RAW},
    {"audio/x-dsf", Kind_e::Media, clPlaylistEntry::FORMAT_DSD},
    {"application/x-dsf", Kind_e::Media, clPlaylistEntry::FORMAT_DSD},
    {"audio/x-dff", Kind_e::Media, clPlaylistEntry::FORMAT_DSD},
    {"application/x-dff", Kind_e::Media, clPlaylistEntry::FORMAT_DSD},
    {"audio/x-dsdiff", Kind_e::Media, clPlaylistEntry::FORMAT_DSD},
    {"audio/flac", Kind_e::Media, clPlaylistEntry::FORMAT_FLAC},
    {"audio/x-flac", Kind_e::Media, clPlaylistEntry::FORMAT_FLAC},
    {"application/flac", Kind_e::Media, clPlaylistEntry::FORMAT_FLAC},
    {"application/x-flac", Kind_e::Media, clPlaylistEntry::FORMAT_FLAC},
    {"application/ogg", Kind_e::Media, clPlaylistEntry::FORMAT_FLAC},
    {"audio/ogg", Kind_e::Media, clPlaylistEntry::FORMAT_FLAC},
    {"audio/wav", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {"audio/x-wav", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {"application/wav", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {"application/x-wav", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {"audio/aiff", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {"audio/x-aiff", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {"application/aiff", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {"application/x-aiff", Kind_e::Media, clPlaylistEntry::FORMAT_WAV},
    {"application/x-mpegurl", Kind_e::M3U, clPlaylistEntry::FORMAT_NONE},
    // The types servers give M3U lists as often as the one above.
    {"audio/x-mpegurl", Kind_e::M3U, clPlaylistEntry::FORMAT_NONE},
    {"audio/mpegurl", Kind_e::M3U, clPlaylistEntry::FORMAT_NONE},
    {"audio/x-scpls", Kind_e::PLS, clPlaylistEntry::FORMAT_NONE},
};

const KindRow *KindByMime(const clString &strMime)
{
    for (const KindRow &Row : aMimeTypes)
        if (strMime == Row.cpKey)
            return &Row;
    return nullptr;
}

// The raw stream is recognised by its type alone; the rest by suffix first.
void KindOfURI(const clString &strURI, const char *cpMime, Kind_e &eKind,
               clPlaylistEntry::Format_e &eFormat)
{
    const KindRow *pMime = KindByMime(clString(cpMime != nullptr ? cpMime : ""));
    const KindRow *pSuffix = KindBySuffix(strURI);
    const KindRow *pRow =
        (pMime != nullptr && pMime->eFormat == clPlaylistEntry::FORMAT_RAW) || pSuffix == nullptr
            ? pMime
            : pSuffix;
    eKind = pRow != nullptr ? pRow->eKind : Kind_e::None;
    eFormat = pRow != nullptr ? pRow->eFormat : clPlaylistEntry::FORMAT_NONE;
}

void LogFailure(const char *cpMethod, const char *cpWhat, const char *cpError)
{
    const std::string strLine = std::string("clPlaylist::") + cpMethod + "(\"" +
                                (cpWhat != nullptr ? cpWhat : "") + "\"): " + cpError;
    gLogFile.Add(clLogFile::LOG_FAILURE, strLine.c_str());
}

// Why a reader refused an entry of its format, for a person: the readers
// log their own detail, which names decoder calls.
std::string NotReadable(clPlaylistEntry::Format_e eFormat, const char *cpWhat)
{
    switch (eFormat)
    {
        case clPlaylistEntry::FORMAT_DSD: return std::string("not a DSF or DSDIFF ") + cpWhat + " the player can read";
        case clPlaylistEntry::FORMAT_FLAC: return std::string("not a FLAC ") + cpWhat + " the player can read";
        case clPlaylistEntry::FORMAT_WAV: return std::string("not a WAV or AIFF ") + cpWhat + " the player can read";
        case clPlaylistEntry::FORMAT_RAW: return std::string("not a raw stream the player can read");
        default: return std::string("not a ") + cpWhat + " the player can read";
    }
}

}  // namespace

std::string clPlaylist::WhyNotRead(const clAudioTransport &Reader, clPlaylistEntry::Format_e eFormat,
                                   const char *cpWhat)
{
    return Reader.RefusalText().empty() ? NotReadable(eFormat, cpWhat) : Reader.RefusalText();
}

namespace
{

// What a local file of a kind no reader takes is, for a person: Ogg FLAC,
// which the FLAC reader takes from HTTP streams, is named.
std::string NoMediaFile(const clString &strName)
{
    std::string str = "not a DSF, DSDIFF, FLAC, WAV or AIFF file, nor a playlist";
    if (strName.CaseEndsWith(".ogg") || strName.CaseEndsWith(".oga"))
        str += " (Ogg FLAC files are read only from HTTP streams)";
    return str;
}

// Closes and deletes a stream that no reader took over.
struct StreamOwner
{
    clStreamReader *pStream = nullptr;
    ~StreamOwner()
    {
        if (pStream == nullptr)
            return;
        try
        {
            pStream->Close();
        }
        catch (...)
        {
        }
        delete pStream;
    }
    clStreamReader *Release()
    {
        clStreamReader *p = pStream;
        pStream = nullptr;
        return p;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// clPlaylistEntry

clPlaylistEntry::clPlaylistEntry()
    : eFormat(FORMAT_NONE), dLength(0.0), ePictureType(clAudioTransport::PICTURE_NONE),
      uPictureSize(0), bQueued(false)
{
}

clPlaylistEntry::clPlaylistEntry(Format_e eFormatP, double dLengthP, const char *cpURI,
                                 const char *cpTitle, const char *cpArtist,
                                 const char *cpPerformer, const char *cpAlbum,
                                 clAudioTransport::_picture_type ePictureTypeP,
                                 unsigned uPictureSizeP, const unsigned char *pPictureP,
                                 bool bQueuedP)
    : eFormat(eFormatP), dLength(dLengthP), strURI(cpURI), strTitle(cpTitle),
      strArtist(cpArtist), strPerformer(cpPerformer), strAlbum(cpAlbum),
      ePictureType(clAudioTransport::PICTURE_NONE), uPictureSize(0), bQueued(bQueuedP)
{
    if (ePictureTypeP != clAudioTransport::PICTURE_NONE && uPictureSizeP != 0 &&
        pPictureP != nullptr)
    {
        std::shared_ptr<unsigned char[]> pCopy(new unsigned char[uPictureSizeP]);
        std::memcpy(pCopy.get(), pPictureP, uPictureSizeP);
        pPicture = std::move(pCopy);
        ePictureType = ePictureTypeP;
        uPictureSize = uPictureSizeP;
    }
}

// ---------------------------------------------------------------------------
// clPlaylist: construction and the list edits

clPlaylist::clPlaylist() : SubTr(nullptr)
{
    for (clPlaylistEntry::Format_e eFormat :
         {clPlaylistEntry::FORMAT_DSD, clPlaylistEntry::FORMAT_FLAC,
          clPlaylistEntry::FORMAT_RAW, clPlaylistEntry::FORMAT_WAV})
        apReaders[eFormat] = playlist_new_reader(eFormat);
}

clPlaylist::clPlaylist(_collect_only) : SubTr(nullptr), bCollectOnly(true)
{
}

clPlaylist::~clPlaylist()
{
    try
    {
        // The owner's guard may be gone already: nothing reads the list now.
        fnReaderGuard = nullptr;
        Close();
    }
    catch (const std::exception &x)
    {
        gLogFile.Add(clLogFile::LOG_ERROR,
                     (std::string("clPlaylist::~clPlaylist(): ") + x.what()).c_str());
    }
}

bool clPlaylist::SetTrack(unsigned uiTrack, bool bQueued)
{
    clAudioTransport *pOld = nullptr, *pReader = nullptr;
    clPlaylistEntry::Format_e eFormat;
    clString strURI;
    unsigned uRunRate = 0, uRunChannels = 0;
    // The entry left at its end, whose last moments are kept (KeepTail).
    size_t sizeOld = kNoEntry;
    _format FormatOld;
    clString strOld;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        if (uiTrack == 0)
            throw clXTransport("clPlaylist::SetTrack(): uiTrack == 0");
        if (uiTrack - 1 >= dequeEntries.size())
            throw clXTransport("clPlaylist::SetTrack(): uiTrack > last track");
        // Moving on from a DSD entry played to its end: the music of the
        // next one joins it when it has the same rate and channels.
        if (bRunContinues.load() && SubTr != nullptr && SubTr == apReaders[clPlaylistEntry::FORMAT_DSD].get())
        {
            uRunRate = Format.uSampleRate;
            uRunChannels = Format.uChannels;
        }
        pOld = SubTr;
        // An entry played to its end stays in the list, where it was (a
        // queued one leaves it, and the one after takes its place).
        const size_t sizeCurrent = AtomicIdx(uTrack).load();
        if (bRunContinues.load() && pOld != nullptr && pOld != &Tail && sizeCurrent < dequeEntries.size() &&
            sizeCurrent != uiTrack - 1 && !dequeEntries[sizeCurrent].bQueued)
        {
            sizeOld = sizeCurrent;
            FormatOld = Format;
            strOld = dequeEntries[sizeCurrent].strURI;
        }
        AtomicIdx(uTrack).store(uiTrack - 1);
        const clPlaylistEntry &Entry = dequeEntries[uiTrack - 1];
        eFormat = Entry.eFormat;
        strURI = Entry.strURI;
        const int iFormat = eFormat;
        if (iFormat <= clPlaylistEntry::FORMAT_NONE || iFormat > clPlaylistEntry::FORMAT_RAW || !apReaders[iFormat])
        {
            SubTr = nullptr;
            Format = _format();
        }
        else
            SubTr = pReader = apReaders[iFormat].get();
    }
    // The entry is closed and opened without the list's lock: an open waits
    // on its server, and the list is shown and saved meanwhile (the record
    // of the format keeps the last entry's until this one's is known).
    struct stKeep
    {
        clPlaylist &List;
        ~stKeep() { List.KeepFormat(); }
    } Keep{*this};
    if (pOld == &Tail)
    {
        // The tail played again to its end, or left: the entry after it goes
        // on from what its reader kept.
        if (pReader != nullptr && ResumeHeld(*pReader, uiTrack))
            return true;
        DropTail();
    }
    else
    {
        if (sizeOld != kNoEntry)
            KeepTail(*pOld, sizeOld, FormatOld, strOld);
        else
            DropTail();
        if (pOld != nullptr)
            pOld->Close();
    }
    if (pReader == nullptr)
        throw clXTransport("clPlaylist::SetTrack(): unsupported format");
    playlist_prepare_reader(eFormat, *pReader, bSilentDSDEdges.load());
    if (!pReader->OpenURI(clStreamReader::Create(strURI.c_str()), bQueued))
        throw clXTransport("clPlaylist::SetTrack(): " +
                           WhyNotRead(*pReader, eFormat, strURI.StartsWith("http") ? "stream" : "file"));
    if (uRunRate != 0 && pReader->GetSampleRate() == uRunRate && pReader->GetChannels() == uRunChannels)
        playlist_join_edge(*pReader, true, true);
    return true;
}

std::string clPlaylist::WhyNotPlayable(unsigned uiTrack)
{
    const clPlaylistEntry Entry = GetEntry(uiTrack);
    // A stream is asked when it plays: its server may take its time.
    if (Entry.strURI.StartsWith("http"))
        return std::string();
    const clString strPath = clStreamReaderFile::PathOf(Entry.strURI);
    if (clDirEntry::IsFile(strPath) && clFileIO::GetSize(strPath.c_str()) == 0)
        return "the file is empty";
    std::unique_ptr<clAudioTransport> pProbe = playlist_new_reader(Entry.eFormat);
    if (!pProbe)
        return "no reader for this format in this build";
    try
    {
        if (pProbe->OpenURI(clStreamReader::Create(Entry.strURI.c_str()), true))
            return std::string();
    }
    catch (const clException &x)
    {
        LogFailure("WhyNotPlayable", Entry.strURI.c_str(), x.what());
        return PersonDetail(x.what());
    }
    return WhyNotRead(*pProbe, Entry.eFormat, "file");
}

void clPlaylist::CloseReader()
{
    clAudioTransport *pReader;
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        pReader = SubTr;
        SubTr = nullptr;
        Format = _format();
    }
    if (pReader != nullptr)
        pReader->Close();
    DropTail();
}

void clPlaylist::OpenFirstIfClosed(bool bStreams)
{
    if (bCollectOnly)
        return;
    // A list another source took over opens nothing until it is the source
    // again: its entries are not read meanwhile.
    const auto fnNone = [&] {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        return SubTr == nullptr && !bParked && !dequeEntries.empty() &&
               (bStreams || !dequeEntries.front().strURI.CaseStartsWith("http"));
    };
    if (!fnNone())
        return;
    // Nothing of the list is being read: no read is cut for it.
    InReaderTurn(false, [&] {
        if (fnNone())
            SetTrack(GetFirstTrack(), true);
    });
}

void clPlaylist::Skip(const char *cpMethod, const clString &strEntry, const std::string &strWhy, bool bLog)
{
    if (bLog)
        LogFailure(cpMethod, strEntry.c_str(), strWhy.c_str());
    std::lock_guard<std::mutex> Lock(mutexSkipped);
    if (vecSkipped.size() >= kMaxSkippedKept)
    {
        sizeSkippedMore++;
        return;
    }
    vecSkipped.push_back(StripFileScheme(strEntry) + ": " + PersonDetail(strWhy).c_str());
}

void clPlaylist::CheckListSize(uint64_t uSize)
{
    if (uSize > kMaxPlaylistBytes)
        throw clXTransport("a playlist of " + std::to_string(uSize) + " bytes, more than the player reads (at most " +
                           std::to_string(kMaxPlaylistBytes) + ")");
}

clAlloc clPlaylist::ReadListText(clStreamReader &Stream)
{
    const uint64_t uSize = Stream.Size();
    CheckListSize(uSize);
    if (uSize != 0)
    {
        clAlloc Data(static_cast<unsigned long>(uSize));
        if (Stream.Read(Data.GetData(), uSize) < uSize)
            throw clXStreamReader("clStreamReader::Read() < Data.Size()");
        return Data;
    }
    // A server that gives no length ends the text by closing the connection.
    clAlloc Data;
    uint64_t uHave = 0;
    constexpr unsigned long kStep = 64 * 1024;
    for (;;)
    {
        Data.Resize(static_cast<long>(uHave + kStep));
        const size_t sizeGot = Stream.Read(static_cast<char *>(Data.GetData()) + uHave, kStep);
        uHave += sizeGot;
        if (sizeGot == 0)
            break;
        CheckListSize(uHave);
    }
    Data.Resize(static_cast<long>(uHave));
    return Data;
}

bool clPlaylist::CanHold(const char *cpMethod, const clString &strEntry)
{
    const std::string strText = strEntry.ToStdString();
    if (strText.size() > kMaxEntryBytes)
    {
        // Only its start is shown: enough to know it by.
        size_t sizeShown = 60;
        while (sizeShown > 0 && (static_cast<unsigned char>(strText[sizeShown]) & 0xC0) == 0x80)
            sizeShown--;
        Skip(cpMethod, clString(strText.substr(0, sizeShown) + "\u2026"),
             "a name of " + std::to_string(strText.size()) +
                 " bytes, longer than any path or link the player opens (at most " + std::to_string(kMaxEntryBytes) +
                 ")",
             false);
        return false;
    }
    if (strText.find_first_of("\r\n") != std::string::npos)
    {
        std::string strShown;
        for (const char c : strText)
            strShown += c == '\r' || c == '\n' ? std::string("\u21b5") : std::string(1, c);
        Skip(cpMethod, clString(strShown), "the name holds a line break, which a saved playlist cannot keep", false);
        return false;
    }
    return true;
}

std::vector<clString> clPlaylist::TakeSkipped()
{
    std::lock_guard<std::mutex> Lock(mutexSkipped);
    std::vector<clString> vecTaken;
    vecTaken.swap(vecSkipped);
    if (sizeSkippedMore > 0)
        vecTaken.push_back(clString(static_cast<unsigned long>(sizeSkippedMore)) + " more entries");
    sizeSkippedMore = 0;
    return vecTaken;
}

void clPlaylist::SetEditGuard(std::function<void(const std::function<void()> &)> fnGuard)
{
    fnEditGuard = std::move(fnGuard);
}

void clPlaylist::Edit(const std::function<void()> &fnEdit, bool bStreams)
{
    const auto fnLocked = [&] {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        fnEdit();
    };
    if (fnEditGuard)
        fnEditGuard(fnLocked);
    else
        fnLocked();
    // A list that had no entry open opens its first, apart from the edit.
    OpenFirstIfClosed(bStreams);
}

void clPlaylist::SetChangeNotice(std::function<void()> fnNotice)
{
    fnChangeNotice = std::move(fnNotice);
}

void clPlaylist::Changed()
{
    uRevision.fetch_add(1);
    // An entry kept for a way back may be elsewhere now, or gone.
    sizeTailEntry = sizeHeldEntry = kNoEntry;
    if (fnChangeNotice)
        fnChangeNotice();
}

void clPlaylist::Append(clPlaylistEntry &&Entry)
{
    Entry.uId = ++uEntriesNamed;
    dequeEntries.push_back(std::move(Entry));
    Changed();
}

clPlaylistProbe clPlaylist::ProbeURI(const char *cpURI, bool bQueued)
{
    clPlaylist Collector{_collect_only{}};
    clPlaylistProbe Probe;
    Probe.strURI = clString(cpURI != nullptr ? cpURI : "");
    Probe.bAdded = Collector.AddURI(cpURI, bQueued);
    Probe.vecEntries.assign(std::make_move_iterator(Collector.dequeEntries.begin()),
                            std::make_move_iterator(Collector.dequeEntries.end()));
    Collector.dequeEntries.clear();
    {
        std::lock_guard<std::mutex> Lock(Collector.mutexSkipped);
        Probe.vecSkipped.swap(Collector.vecSkipped);
        Probe.sizeSkippedMore = Collector.sizeSkippedMore;
        Collector.sizeSkippedMore = 0;
    }
    Probe.pFirstReader = std::move(Collector.pCollectedReader);
    return Probe;
}

bool clPlaylist::AddProbed(clPlaylistProbe &&Probe)
{
    {
        std::lock_guard<std::mutex> Lock(mutexSkipped);
        for (clString &strSkipped : Probe.vecSkipped)
        {
            if (vecSkipped.size() >= kMaxSkippedKept)
                sizeSkippedMore++;
            else
                vecSkipped.push_back(std::move(strSkipped));
        }
        sizeSkippedMore += Probe.sizeSkippedMore;
    }
    if (Probe.vecEntries.empty())
        return Probe.bAdded;
    // The probe's reader has the first entry open already: opening it again
    // would wait on its server a second time. Its format is known here, as
    // nothing else uses it.
    const clPlaylistEntry::Format_e eFirst = Probe.vecEntries.front().eFormat;
    const bool bReaderFits =
        Probe.pFirstReader && eFirst > clPlaylistEntry::FORMAT_NONE && eFirst <= clPlaylistEntry::FORMAT_RAW;
    _format Probed;
    if (bReaderFits)
    {
        playlist_prepare_reader(eFirst, *Probe.pFirstReader);
        Probed = FormatOf(*Probe.pFirstReader);
    }
    try
    {
        Edit([&] {
            const bool bWasEmpty = dequeEntries.empty();
            for (clPlaylistEntry &Entry : Probe.vecEntries)
            {
                // The collecting list's names are its own.
                Entry.uId = ++uEntriesNamed;
                dequeEntries.push_back(std::move(Entry));
            }
            Changed();
            // Taken only by a list with no entry open: no read of the list
            // is under way, and the reader swapped out is not in use.
            if (SubTr == nullptr && bWasEmpty && bReaderFits)
            {
                apReaders[eFirst] = std::move(Probe.pFirstReader);
                AtomicIdx(uTrack).store(0);
                SubTr = apReaders[eFirst].get();
                Format = Probed;
            }
        },
             Probe.bOpenStreams);
    }
    catch (const clException &x)
    {
        Skip("AddURI", Probe.strURI, x.what());
        return false;
    }
    return Probe.bAdded;
}

bool clPlaylist::AddFile(const char *cpPath)
{
    return AddFile(cpPath, nullptr);
}

bool clPlaylist::AddFile(const char *cpPath, const _load_context *pParent, const _folder_cover *pFolderCover)
{
    const clString strPath = AbsolutePath(clString(cpPath != nullptr ? cpPath : ""));
    if (!CanHold("AddFile", strPath))
        return false;
    try
    {
        if (!clDirEntry::IsFile(strPath))
        {
            const std::string strKind = clDirEntry::OtherKind(strPath);
            Skip("AddFile", strPath,
                 strKind.empty() ? "no such file"
                 : clDirEntry::IsDir(strPath) ? "a folder, not a file"
                                              : "not a regular file (" + strKind + ")",
                 false);
            return false;
        }
        const KindRow *pKind = KindBySuffix(strPath);
        if (pKind == nullptr)
        {
            Skip("AddFile", strPath, NoMediaFile(strPath), false);
            return false;
        }
        if (pKind->eKind != Kind_e::Media)
            return LoadFile(strPath, pKind->eKind == Kind_e::PLS, pParent);

        const clString strURI = clString("file://") + strPath;
        std::unique_ptr<clAudioTransport> pProbe = playlist_new_reader(pKind->eFormat);
        if (!pProbe)
        {
            Skip("AddFile", strPath, "no reader for this format in this build");
            return false;
        }
        if (clFileIO::GetSize(strPath.c_str()) == 0)
        {
            Skip("AddFile", strPath, "the file is empty");
            return false;
        }
        // The readers tell what failed in their own terms (decoder calls,
        // system errors): the log keeps that, the person reads the format.
        bool bOpened = false;
        try
        {
            bOpened = pProbe->OpenURI(clStreamReader::Create(strURI.c_str()), true);
        }
        catch (const clException &x)
        {
            LogFailure("AddFile", strPath.c_str(), x.what());
        }
        if (!bOpened)
        {
            Skip("AddFile", strPath, WhyNotRead(*pProbe, pKind->eFormat, "file"));
            return false;
        }
        // The current-track picture getters fall back to the reader's cover.
        const unsigned uProbeTrack = pProbe->GetTrack();
        clPlaylistEntry Entry(pKind->eFormat, pProbe->GetTrackLength(uProbeTrack), strURI.c_str(),
                              pProbe->GetTrackName(uProbeTrack),
                              pProbe->GetTrackArtist(uProbeTrack),
                              pProbe->GetTrackPerformer(uProbeTrack),
                              pProbe->GetTrackAlbum(uProbeTrack), pProbe->GetPictureType(),
                              pProbe->GetPictureSize(), pProbe->GetPicture(), false);
        pProbe.reset();
        if (Entry.ePictureType == PICTURE_NONE && pFolderCover && pFolderCover->eType != PICTURE_NONE)
        {
            Entry.ePictureType = pFolderCover->eType;
            Entry.uPictureSize = pFolderCover->uSize;
            Entry.pPicture = pFolderCover->Picture;
        }
        Edit([&] { Append(std::move(Entry)); });
        return true;
    }
    catch (const clException &x)
    {
        Skip("AddFile", strPath, x.what());
        return false;
    }
}

bool clPlaylist::AddURI(const char *cpURI, bool bQueued)
{
    return AddURI(cpURI, bQueued, nullptr);
}

bool clPlaylist::AddURI(const char *cpURI, bool bQueued, const _load_context *pParent)
{
    const clString strURI = AbsolutePath(clStreamReader::LowerScheme(clString(cpURI != nullptr ? cpURI : "")));
    if (!CanHold("AddURI", strURI))
        return false;
    try
    {
        // An empty local file (a playlist's entry) is told as AddFile tells
        // it; the stream could only give the mapping's "Invalid argument".
        if (!strURI.StartsWith("http:"))
        {
            const clString strPath = clStreamReaderFile::PathOf(strURI);
            if (clDirEntry::IsFile(strPath) && clFileIO::GetSize(strPath.c_str()) == 0)
            {
                Skip("AddURI", strURI, "the file is empty");
                return false;
            }
        }
        // A URL is decided from the start of what it serves: its probe ends
        // within a time limit and reads no more than a header can need.
        StreamOwner Stream;
        std::shared_ptr<const std::string> pWaitFailure;
        clStreamReaderHTTP *pHTTP = nullptr;
        if (strURI.StartsWith("http:"))
        {
            pHTTP = new clStreamReaderHTTP(strURI, true);
            pWaitFailure = pHTTP->WaitFailure();
            Stream.pStream = pHTTP;
        }
        else
            Stream.pStream = clStreamReader::Create(strURI.c_str());
        const clString strMime(Stream.pStream->GetMimeType());
        Kind_e eKind;
        clPlaylistEntry::Format_e eFormat;
        KindOfURI(strURI, strMime.c_str(), eKind, eFormat);

        if (eKind == Kind_e::None)
        {
            Skip("AddURI", strURI,
                 std::string("of a type the player cannot read (") +
                     (strMime.IsEmpty() ? "none given" : strMime.c_str()) + ")");
            return false;
        }

        if (eKind == Kind_e::M3U || eKind == Kind_e::PLS)
        {
            _load_context Context;
            if (!EnterList("AddURI", strURI, pParent, Context))
                return false;
            Context.strBase = strURI;
            Context.bRemote = strURI.StartsWith("http:");
            Stream.pStream->Start();
            const clAlloc Data = ReadListText(*Stream.pStream);
            if (!LoadText(Data, eKind == Kind_e::PLS, Context))
                return false;
            OpenFirstIfClosed();
            return true;
        }

        std::unique_ptr<clAudioTransport> pProbe = playlist_new_reader(eFormat);
        if (!pProbe)
        {
            Skip("AddURI", strURI, "no reader for this format in this build");
            return false;
        }
        if (eFormat != clPlaylistEntry::FORMAT_RAW)
            Stream.pStream->Start();
        if (!pProbe->OpenURI(Stream.Release(), true))
        {
            // A server that stalled is told as such, not as a stream of the
            // wrong kind.
            const bool bStalled = pWaitFailure && !pWaitFailure->empty();
            Skip("AddURI", strURI,
                 bStalled ? *pWaitFailure : WhyNotRead(*pProbe, eFormat, strURI.StartsWith("http") ? "stream" : "file"));
            return false;
        }
        clPlaylistEntry Entry;
        if (eFormat == clPlaylistEntry::FORMAT_RAW)
            Entry = clPlaylistEntry(eFormat, pProbe->GetTrackLength(pProbe->GetTrack()),
                                    strURI.c_str(), pProbe->GetSongName(), nullptr, nullptr,
                                    nullptr, PICTURE_NONE, 0, nullptr, bQueued);
        else
            Entry = clPlaylistEntry(eFormat, pProbe->GetLength(), strURI.c_str(),
                                    pProbe->GetSongName(), pProbe->GetArtistName(),
                                    pProbe->GetPerformerName(), pProbe->GetAlbumName(),
                                    pProbe->GetPictureType(), pProbe->GetPictureSize(),
                                    pProbe->GetPicture(), bQueued);
        // A collected first entry keeps its reader open, to be played as it
        // is: from here on its stream is read as any stream.
        if (bCollectOnly && dequeEntries.empty() && !pCollectedReader)
        {
            if (pHTTP != nullptr)
                pHTTP->EndProbe();
            pCollectedReader = std::move(pProbe);
        }
        pProbe.reset();
        Edit([&] { Append(std::move(Entry)); });
        return true;
    }
    catch (const clException &x)
    {
        Skip("AddURI", strURI, x.what());
        return false;
    }
}

bool clPlaylist::AddDirectory(const char *cpPath)
{
    const clString strPath = AbsolutePath(clString(cpPath != nullptr ? cpPath : ""));
    if (strPath.IsEmpty())
        return false;
    try
    {
        unsigned uFiles = 0;
        std::vector<std::pair<uint64_t, uint64_t>> vecVisited;
        WalkDirectory(strPath, 0, uFiles, vecVisited);
        return true;
    }
    catch (const clException &x)
    {
        LogFailure("AddDirectory", strPath.c_str(), x.what());
        return false;
    }
}

// Subdirectories first, each completely, then the files, both in byte order of
// their names. A directory met again through a link is not walked twice, and
// depth and file count are bounded so a pathological tree cannot run away.
void clPlaylist::WalkDirectory(const clString &strPath, int iDepth, unsigned &uFiles,
                               std::vector<std::pair<uint64_t, uint64_t>> &vecVisited)
{
    struct stat Stat;
    if (::stat(strPath.c_str(), &Stat) != 0 || !S_ISDIR(Stat.st_mode))
        return;
    const std::pair<uint64_t, uint64_t> Id(static_cast<uint64_t>(Stat.st_dev),
                                           static_cast<uint64_t>(Stat.st_ino));
    if (std::find(vecVisited.begin(), vecVisited.end(), Id) != vecVisited.end())
        return;
    if (iDepth >= kMaxDirectoryDepth)
    {
        LogFailure("AddDirectory", strPath.c_str(), "directories nested too deep; not followed");
        return;
    }
    vecVisited.push_back(Id);

    clDirEntry Dir;
    Dir.ReadDir(strPath);
    clString strDir = strPath;
    if (!strDir.EndsWith("/"))
        strDir += "/";
    for (const auto &Sub : Dir.mapDirs)
        WalkDirectory(strDir + Sub.first, iDepth + 1, uFiles, vecVisited);
    // The folder's cover shows for its files without a picture of their own,
    // as it does when the folder itself is played; read once, shared by all.
    const _folder_cover Cover = FindFolderCover(strDir, Dir);
    for (const auto &File : Dir.mapFiles)
    {
        if (uFiles >= kMaxDirectoryFiles)
        {
            LogFailure("AddDirectory", strPath.c_str(), "too many files; the rest are skipped");
            return;
        }
        ++uFiles;
        // Covers, notes and cue sheets sit beside the music: only files the
        // player takes are tried (and told when they fail).
        if (KindBySuffix(File.first) != nullptr)
            AddFile((strDir + File.first).c_str(), nullptr, &Cover);
    }
    vecVisited.pop_back();
}

bool clPlaylist::RemoveWhere(const std::function<size_t()> &fnFind)
{
    // Removed and renumbered under the lock; only the open entry's removal
    // waits for its owner's turn, which closes it and opens the next.
    const auto fnRemove = [&](bool bInTurn, bool &bReader) -> bool {
        unsigned uOpen = 0;
        clAudioTransport *pOld = nullptr;
        {
            clSafeMutex Lock(Mutex);
            Lock.Wait();
            const size_t sizeIdx = fnFind();
            if (sizeIdx >= dequeEntries.size())
                return false;
            const unsigned uCurrent = AtomicIdx(uTrack).load();
            const bool bOpen = sizeIdx == uCurrent && SubTr != nullptr;
            if (bOpen && !bInTurn)
            {
                bReader = true;
                return false;
            }
            dequeEntries.erase(dequeEntries.begin() + static_cast<long>(sizeIdx));
            Changed();
            if (bOpen)
            {
                pOld = SubTr;
                SubTr = nullptr;
                Format = _format();
                if (uCurrent < dequeEntries.size())
                    uOpen = uCurrent + 1;
            }
            else if (sizeIdx < uCurrent)
                AtomicIdx(uTrack).store(uCurrent - 1);
        }
        if (pOld != nullptr)
            pOld->Close();
        if (uOpen != 0)
            SetTrack(uOpen, false);
        return true;
    };
    bool bReader = false;
    bool bResult = fnRemove(false, bReader);
    if (bReader)
        InReaderTurn(true, [&] { bResult = fnRemove(true, bReader); });
    return bResult;
}

bool clPlaylist::Remove(unsigned uiTrack)
{
    if (uiTrack == 0)
        throw clXTransport("clPlaylist::Remove(): uRemoveIdx == 0");
    return RemoveWhere([&] { return static_cast<size_t>(uiTrack - 1); });
}

bool clPlaylist::RemoveURI(const char *cpURI)
{
    const clString strURI(cpURI != nullptr ? cpURI : "");
    return RemoveWhere([&] {
        for (size_t i = 0; i < dequeEntries.size(); ++i)
        {
            const clString &strEntry = dequeEntries[i].strURI;
            if (strEntry == strURI || StripFileScheme(strEntry) == strURI)
                return i;
        }
        return dequeEntries.size();
    });
}

bool clPlaylist::MoveUp(unsigned uiTrack)
{
    if (uiTrack == 0)
        throw clXTransport("clPlaylist::MoveUp(): uMoveTrack == 0");
    if (uiTrack == 1)
        return false;
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    if (uiTrack > dequeEntries.size())
        return false;
    const unsigned i = uiTrack - 1;
    std::swap(dequeEntries[i], dequeEntries[i - 1]);
    Changed();
    const unsigned uCurrent = AtomicIdx(uTrack).load();
    if (uCurrent == i)
        AtomicIdx(uTrack).store(i - 1);
    else if (uCurrent == i - 1)
        AtomicIdx(uTrack).store(i);
    return true;
}

bool clPlaylist::MoveDown(unsigned uiTrack)
{
    if (uiTrack == 0)
        throw clXTransport("clPlaylist::MoveDown(): uMoveTrack == 0");
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const unsigned i = uiTrack - 1;
    if (dequeEntries.empty() || i >= dequeEntries.size() - 1)
        return false;
    std::swap(dequeEntries[i], dequeEntries[i + 1]);
    Changed();
    const unsigned uCurrent = AtomicIdx(uTrack).load();
    if (uCurrent == i)
        AtomicIdx(uTrack).store(i + 1);
    else if (uCurrent == i + 1)
        AtomicIdx(uTrack).store(i);
    return true;
}

void clPlaylist::Close()
{
    InReaderTurn(true, [&] {
        CloseReader();
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        ClearEntries();
    });
}

void clPlaylist::Clear()
{
    Close();
}

void clPlaylist::CloseEntry()
{
    InReaderTurn(true, [&] {
        CloseReader();
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        bParked = true;
    });
}

void clPlaylist::ReopenEntry()
{
    InReaderTurn(false, [&] {
        unsigned uIdx;
        {
            clSafeMutex Lock(Mutex);
            Lock.Wait();
            bParked = false;
            if (SubTr != nullptr || dequeEntries.empty())
                return;
            uIdx = AtomicIdx(uTrack).load();
            if (uIdx >= dequeEntries.size())
                uIdx = 0;
        }
        try
        {
            SetTrack(uIdx + 1, false);
        }
        catch (const std::exception &x)
        {
            gLogFile.Add(clLogFile::LOG_ERROR, (std::string("clPlaylist::ReopenEntry(): ") + x.what()).c_str());
            CloseReader();
        }
    });
}

void clPlaylist::Unpark()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    bParked = false;
}

void clPlaylist::ClearEntries()
{
    if (!dequeEntries.empty())
    {
        dequeEntries.clear();
        Changed();
    }
    AtomicIdx(uTrack).store(0);
}

void clPlaylist::ClearExceptCurrent()
{
    ClearExcept(CurrentEntry());
}

void clPlaylist::ClearExcept(uint64_t uEntry)
{
    // Only an entry kept in place of the open one waits for its owner's
    // turn, which closes the one and opens the other.
    const auto fnClear = [&](bool bInTurn, bool &bReader) {
        clAudioTransport *pOld = nullptr;
        {
            clSafeMutex Lock(Mutex);
            Lock.Wait();
            size_t sizeKept = 0;
            while (sizeKept < dequeEntries.size() && dequeEntries[sizeKept].uId != uEntry)
                sizeKept++;
            const bool bKept = uEntry != 0 && sizeKept < dequeEntries.size();
            const bool bOther = bKept && SubTr != nullptr && sizeKept != AtomicIdx(uTrack).load();
            if (bOther && !bInTurn)
            {
                bReader = true;
                return;
            }
            if (bKept)
            {
                dequeEntries.erase(dequeEntries.begin() + static_cast<long>(sizeKept) + 1, dequeEntries.end());
                dequeEntries.erase(dequeEntries.begin(), dequeEntries.begin() + static_cast<long>(sizeKept));
            }
            else
                dequeEntries.clear();
            AtomicIdx(uTrack).store(bKept ? 0 : static_cast<uint32_t>(dequeEntries.size()));
            Changed();
            if (bOther)
            {
                pOld = SubTr;
                SubTr = nullptr;
                Format = _format();
            }
        }
        if (pOld != nullptr)
        {
            pOld->Close();
            SetTrack(1, false);
        }
    };
    bool bReader = false;
    fnClear(false, bReader);
    if (bReader)
        InReaderTurn(true, [&] { fnClear(true, bReader); });
}

bool clPlaylist::IsEmpty()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return dequeEntries.empty();
}

unsigned clPlaylist::DropQueuedHead(unsigned uCurrent)
{
    // The played queued entry leaves; the one after it takes its place.
    dequeEntries.pop_front();
    Changed();
    return uCurrent + 1 <= dequeEntries.size() ? uCurrent + 1 : 0;
}

bool clPlaylist::PopQueued()
{
    const auto fnQueued = [&] {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        const unsigned uCurrent = AtomicIdx(uTrack).load();
        return uCurrent < dequeEntries.size() && dequeEntries[uCurrent].bQueued;
    };
    if (!fnQueued())
        return false;
    bool bResult = false;
    InReaderTurn(true, [&] {
        unsigned uOpen = 0;
        {
            clSafeMutex Lock(Mutex);
            Lock.Wait();
            const unsigned uCurrent = AtomicIdx(uTrack).load();
            if (uCurrent >= dequeEntries.size() || !dequeEntries[uCurrent].bQueued)
                return;
            uOpen = DropQueuedHead(uCurrent);
        }
        bResult = uOpen != 0 && SetTrack(uOpen, false);
    });
    return bResult;
}
