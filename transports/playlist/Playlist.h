// The playlist: a transport that plays a list of files and stream URIs one
// entry after the other, reads M3U/M3U8/PLS and writes extended M3U.
//
// Only the current entry is open, in the reader its format names. The list's
// lock guards the entries and a record of the open entry's format and
// position; it is never held while the reader reads, opens or seeks, so the
// list is shown, saved and edited while a server keeps a read waiting. The
// reader itself is used by one thread at a time: its owner's (see
// SetReaderGuard). Entries are probed by a private reader before any lock is
// taken, so a slow open never stalls the playback thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Alloc.h"
#include "base/String.h"
#include "transports/AudioTransport.h"
#include "transports/playlist/EntryTail.h"

class clPlaylistEntry
{
public:
    enum Format_e : int32_t
    {
        FORMAT_NONE = 0,
        FORMAT_DSD = 1,
        FORMAT_FLAC = 2,
        FORMAT_WAV = 3,
        FORMAT_RAW = 4
    };

    clPlaylistEntry();
    clPlaylistEntry(Format_e eFormatP, double dLengthP, const char *cpURI, const char *cpTitle,
                    const char *cpArtist, const char *cpPerformer, const char *cpAlbum,
                    clAudioTransport::_picture_type ePictureTypeP, unsigned uPictureSizeP,
                    const unsigned char *pPictureP, bool bQueuedP);
    clPlaylistEntry(const clPlaylistEntry &src) = default;
    clPlaylistEntry &operator=(const clPlaylistEntry &src) = default;
    virtual ~clPlaylistEntry() = default;

    Format_e eFormat;
    double dLength;
    clString strURI;
    clString strTitle;
    clString strArtist;
    clString strPerformer;
    clString strAlbum;
    clAudioTransport::_picture_type ePictureType;
    uint32_t uPictureSize;
    // Immutable once made, so copies of an entry may share it.
    std::shared_ptr<const unsigned char[]> pPicture;
    bool bQueued;
    // Names the entry for as long as it is in its list, whatever number
    // the list's edits give it (0: not in a list yet); never used twice.
    uint64_t uId = 0;
};

// What the probe of an added link found, made apart from any playlist (see
// clPlaylist::ProbeURI): the entries it leads to (the stream, or what a list
// it names holds), whether any came in, and the entries passed over, each as
// TakeSkipped tells them, with the count of those beyond the ones named.
struct clPlaylistProbe
{
    clString strURI;
    bool bAdded = false;
    std::vector<clPlaylistEntry> vecEntries;
    std::vector<clString> vecSkipped;
    // Entries passed over beyond those named: they are counted, not kept.
    size_t sizeSkippedMore = 0;
    // The first entry, open in a reader of its format: a list that has no
    // entry open takes it as it stands instead of opening it again.
    std::unique_ptr<clAudioTransport> pFirstReader;
    // False: a list that has no entry open leaves a first entry that is a
    // link closed (its server is asked when it plays).
    bool bOpenStreams = true;
};

class clPlaylist : public clAudioTransport
{
public:
    // Nested playlists deeper than this are not followed.
    static constexpr int kMaxNesting = 8;
    // Largest playlist text read from a stream or file.
    static constexpr uint64_t kMaxPlaylistBytes = 4 * 1024 * 1024;
    // Most entries a PLS file may name, and most files one directory walk adds.
    static constexpr unsigned kMaxPLSEntries = 100000;
    static constexpr unsigned kMaxDirectoryFiles = 100000;
    static constexpr int kMaxDirectoryDepth = 32;
    // Longest path or link an entry may have: beyond any path the system
    // opens and any link a web server takes.
    static constexpr size_t kMaxEntryBytes = 8192;

    clPlaylist();
    ~clPlaylist() override;

    // --- the transport face ---------------------------------------------
    bool Open(const char *cpPath) override;
    bool OpenURI(clStreamReader *pReader, bool bQueued) override;
    void Close() override;
    size_t GetBlockSize() override;
    unsigned GetSampleSize() override;
    unsigned GetSampleBits() override;
    bool IsFloat() override;
    bool IsSDM() override;
    unsigned GetSampleRate() override;
    unsigned GetTransportRate() override;
    unsigned GetChannels() override;
    unsigned GetActiveChannels() override;
    size_t Read(void *pBuffer, size_t uBlocks) override;
    clString EarlyEndText() override;
    clString TakeNotice() override;
    std::string CurrentTrackName() override;
    bool TakeFormatChange() override;
    unsigned GetLastTrack() override;
    bool SetTrack(unsigned uiTrack) override;
    unsigned GetTrack() override;
    bool IsQueued() override;
    // The per-entry texts and picture are copies taken under the lock, held
    // for the calling thread until its next call of the same getter.
    const char *GetTrackURI(unsigned uiTrack) override;
    const char *GetTrackName(unsigned uiTrack) override;
    const char *GetTrackArtist(unsigned uiTrack) override;
    const char *GetTrackPerformer(unsigned uiTrack) override;
    const char *GetTrackAlbum(unsigned uiTrack) override;
    _picture_type GetTrackPictureType(unsigned uiTrack) override;
    unsigned GetTrackPictureSize(unsigned uiTrack) override;
    const unsigned char *GetTrackPicture(unsigned uiTrack) override;
    double GetTrackLength(unsigned uiTrack) override;
    double GetPosition() override;
    bool Previous() override;
    bool Next() override;
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;
    void SeekToTime(double dSeconds) override;
    bool ReturnToKept(double dSeconds) override;
    bool ReturnToKeptIn(unsigned uiTrack, double dSeconds) override;
    bool SetTrackAt(unsigned uiTrack, double dSeconds) override;

    // --- the playlist's own operations ----------------------------------
    // The list is copied under the lock and written without it, so a slow
    // disk never holds up the playback thread. On failure *piErrno, when
    // given, holds why (0 for an empty path).
    virtual bool Save(const char *cpPath, int *piErrno = nullptr);
    // Opens entry uiTrack; the caller has the reader's turn and does not
    // hold the list's lock.
    virtual bool SetTrack(unsigned uiTrack, bool bQueued);
    virtual const char *GetTrackFileName(unsigned uiTrack);
    virtual bool AddDirectory(const char *cpPath);
    virtual bool AddFile(const char *cpPath);
    virtual bool AddURI(const char *cpURI, bool bQueued);
    // AddURI's probe without a playlist: a list of its own takes what it
    // finds, so it may run on any thread, for as long as its server takes,
    // while any playlist is played and edited.
    static clPlaylistProbe ProbeURI(const char *cpURI, bool bQueued);
    // Appends what a probe found, in one edit, and keeps its passed-over
    // entries for TakeSkipped; true when an entry came in.
    virtual bool AddProbed(clPlaylistProbe &&Probe);
    virtual bool RemoveURI(const char *cpURI);
    virtual bool Remove(unsigned uiTrack);
    virtual bool MoveUp(unsigned uiTrack);
    virtual bool MoveDown(unsigned uiTrack);
    virtual void Clear();
    // Another source takes over: the open entry's reader closes and the
    // entries stay, so that the list comes back as it was left.
    virtual void CloseEntry();
    // The list is the source again: its current entry (the first when none
    // is) opens as SetTrack opens it. An entry that cannot be opened now is
    // left closed; playing it tells why.
    virtual void ReopenEntry();
    // Empties the list; the caller holds the lock.
    virtual void ClearEntries();
    virtual void ClearExceptCurrent();
    // Keeps entry uEntry (a uId) as the list's only entry, or none when it
    // is not there; one that is not the open entry opens, from its start,
    // in place of it.
    void ClearExcept(uint64_t uEntry);
    virtual bool IsEmpty();
    virtual bool PopQueued();

    // Playlist loaders; they append to the list.
    bool LoadM3U(const clString &strPath);
    bool LoadM3U(const clAlloc &Text);
    bool LoadPLS(const clString &strPath);
    bool LoadPLS(const clAlloc &Text);

    // A copy of entry uiTrack, taken under the lock.
    clPlaylistEntry GetEntry(unsigned uiTrack);
    // The name (uId) of entry uiTrack, and of the current entry; 0 for none.
    uint64_t EntryOf(unsigned uiTrack);
    uint64_t CurrentEntry();
    // The number entry uEntry has now (0: it has left the list); uHint, the
    // number it had, is looked at first.
    unsigned TrackOf(uint64_t uEntry, unsigned uHint = 0);
    // Why entry uiTrack cannot be opened now, in a person's words (empty:
    // it opens, or it is a stream). It is opened by a reader of its own,
    // without the lock, so the entry being played plays on meanwhile.
    std::string WhyNotPlayable(unsigned uiTrack);

    // Set by the player while it moves on from an entry it played to its
    // end: the entry then opened continues the same run, and a DSD entry of
    // the same rate and channels takes up the music without a silent edge.
    void SetRunContinues(bool bContinues) { bRunContinues.store(bContinues); }

    // The entries that adds and loads passed over since the last call, each
    // as "<path or link>: <why>" in a person's words, oldest first (the log
    // has each with its whole chain). At most kMaxSkippedKept are kept; a
    // last line counts the rest.
    std::vector<clString> TakeSkipped();
    static constexpr size_t kMaxSkippedKept = 100;

    // Each change an add makes to the list (an entry appended, the first
    // entry opened) runs inside fnGuard, which runs what it is given: its
    // owner takes the locks its own reader holds there, so the probes before
    // (an HTTP request, a file's header) never hold them.
    void SetEditGuard(std::function<void(const std::function<void()> &)> fnGuard);
    // Each change of the open entry that an edit makes (the entry played
    // removed, the list cleared, the first entry opened, a played queued
    // entry dropped) runs inside fnGuard, which runs what it is given in the
    // turn of the thread that reads the list: its owner takes that turn
    // there, first cutting the read under way (see clReadCut) when bCut is
    // set. Reads, moves and seeks are made in that turn by the owner itself.
    void SetReaderGuard(std::function<void(bool bCut, const std::function<void()> &)> fnGuard);

    // Counts the changes to the entries (added, removed, moved, cleared, a
    // played queued entry dropped): a saver compares it with the count it
    // last wrote.
    uint64_t GetRevision() const { return uRevision.load(); }
    // Called after each such change, on the thread that made it, with the
    // list's lock held: it may only take note.
    void SetChangeNotice(std::function<void()> fnNotice);
    // Whether DSD entries open with their first and last block silenced
    // (the default), or whole, for an output that frames each DSD stream in
    // silence of its own. Read when an entry opens.
    void SetSilentDSDEdges(bool bSilent) { bSilentDSDEdges.store(bSilent); }

private:
    std::atomic<bool> bSilentDSDEdges{true};
    struct _collect_only
    {
    };
    // A list that only collects what adds find: no entry is ever opened, and
    // no reader is embedded.
    explicit clPlaylist(_collect_only);

    // Where a nested load stands: the playlists being loaded, outermost
    // first (to refuse one that lists itself), and whether the innermost was
    // fetched over HTTP (its entries may then only be http: URIs, resolved
    // against its URL; a local list resolves relative paths against its own
    // directory).
    struct _load_context
    {
        std::vector<clString> vecChain;
        clString strBase;
        bool bRemote = false;
    };

    // Why a reader refused an entry of its format (cpWhat: "stream" or
    // "file"), in a person's words: the kind it does not read, where it
    // knows it, else not its format.
    static std::string WhyNotRead(const clAudioTransport &Reader, clPlaylistEntry::Format_e eFormat,
                                  const char *cpWhat);
    // The path of a "file://" or "file:" URI; any other text unchanged.
    static clString StripFileScheme(const clString &str);
    // Throws, in words, for a playlist text (its size as the file or the
    // server's Content-Length gives it) larger than kMaxPlaylistBytes:
    // nothing is allocated for it.
    static void CheckListSize(uint64_t uSize);
    // The whole text of a playlist read from pStream (started): as many
    // bytes as its size when known, else up to the end its server makes,
    // within kMaxPlaylistBytes.
    static clAlloc ReadListText(clStreamReader &Stream);
    // A path taken from where the program runs is kept whole, so that a
    // saved list finds its entries from wherever the next run starts.
    static clString AbsolutePath(const clString &strPath);
    // Notes an entry passed over, and logs why with cpMethod's prefix unless
    // bLog is false (a plain refusal the log never held).
    void Skip(const char *cpMethod, const clString &strEntry, const std::string &strWhy, bool bLog = true);
    // False, with the entry noted as passed over, for a path or link the
    // list cannot hold: one with a line break, which no line of a saved list
    // can carry, or one longer than kMaxEntryBytes.
    bool CanHold(const char *cpMethod, const clString &strEntry);
    // pFolderCover, when given, stands for the file's own picture where it
    // has none.
    bool AddFile(const char *cpPath, const _load_context *pParent,
                 const _folder_cover *pFolderCover = nullptr);
    bool AddURI(const char *cpURI, bool bQueued, const _load_context *pParent);
    // Starts loading the nested list strId; false (logged) when it is nested
    // too deep or already being loaded.
    bool EnterList(const char *cpMethod, const clString &strId, const _load_context *pParent,
                   _load_context &Context);
    bool LoadFile(const clString &strPath, bool bPLS, const _load_context *pParent);
    bool LoadText(const clAlloc &Text, bool bPLS, const _load_context &Context);
    bool LoadM3UText(const clAlloc &Text, const _load_context &Context);
    bool LoadPLSText(const clAlloc &Text, const _load_context &Context);
    bool AddListedURI(const clString &strLine, const _load_context &Context);
    void WalkDirectory(const clString &strPath, int iDepth, unsigned &uFiles,
                       std::vector<std::pair<uint64_t, uint64_t>> &vecVisited);
    // The entry at uiTrack - 1 under the lock, or the Part's out-of-range error.
    const clPlaylistEntry &EntryAt(unsigned uiTrack, const char *cpMethod);
    // The active reader, or "SubTr == NULL"; the caller holds the lock.
    clAudioTransport &Active();
    // The same, taking the lock for the look.
    clAudioTransport &ActiveReader();
    // The open entry's format and position as its reader gave them last.
    struct _format : clEntryTail::clShape
    {
        bool bOpen = false;
        double dPosition = 0.0;
    };
    // Takes the record from the reader; in the reader's turn.
    void KeepFormat();
    static _format FormatOf(clAudioTransport &Reader);
    // The record, or "SubTr == NULL" when no entry is open; the caller
    // holds the lock.
    const _format &OpenFormat() const;
    template <class F>
    void SeekReader(F &&fnSeek);
    // Runs fnChange in the reader's turn (see SetReaderGuard).
    void InReaderTurn(bool bCut, const std::function<void()> &fnChange);
    // Closes the open entry's reader; in the reader's turn.
    void CloseReader();
    // Opens the first entry of a list that has none open; a link only with
    // bStreams.
    void OpenFirstIfClosed(bool bStreams = true);
    // The list is to be played again (see bParked).
    void Unpark();
    // Removes the entry fnFind names (an index; past the end: none) under
    // the lock.
    bool RemoveWhere(const std::function<size_t()> &fnFind);
    // Removes the played queued head entry (at uCurrent); the entry to open
    // after it (from 1), or 0 when none follows. The caller holds the lock.
    unsigned DropQueuedHead(unsigned uCurrent);
    void Append(clPlaylistEntry &&Entry);
    // Runs fnEdit under the edit guard and the object lock, then opens the
    // first entry of a list that had none open (a link only with bStreams).
    void Edit(const std::function<void()> &fnEdit, bool bStreams = true);
    // Counts a change of the entries and tells it; the caller holds the lock.
    void Changed();

    clAudioTransport *SubTr;
    // The embedded readers, by format; null where no reader is built in.
    std::unique_ptr<clAudioTransport> apReaders[5];
    // The last moments of the entry the list moved on from at its end, a
    // stream (see clEntryTail), and its index (kNoEntry: none kept). While
    // they play again (SubTr is Tail), the reader that went on stays open
    // where it read, in the entry after (pHeldReader, sizeHeldEntry), and
    // that entry goes on from what the reader kept. An edit of the list
    // lets both go (the held reader is closed at the next change of entry).
    static constexpr size_t kNoEntry = SIZE_MAX;
    clEntryTail Tail;
    size_t sizeTailEntry = kNoEntry;
    clAudioTransport *pHeldReader = nullptr;
    size_t sizeHeldEntry = kNoEntry;
    // SetTrack's parts for the tail, in the reader's turn: the tail of the
    // entry left (pOld, index sizeOld) taken where the run goes on; true
    // when the entry asked is the held reader's, taken up where its kept
    // reads begin.
    void KeepTail(clAudioTransport &Old, size_t sizeOld, const _format &FormatOld, const clString &strOld);
    bool ResumeHeld(clAudioTransport &Reader, unsigned uiTrack);
    // Lets the tail and the held reader go (closed); in the reader's turn.
    void DropTail();
    // The tail plays (SubTr is Tail).
    bool PlaysTail();
    std::deque<clPlaylistEntry> dequeEntries;
    std::atomic<bool> bRunContinues{false};
    // Closed by CloseEntry until ReopenEntry: another source plays.
    bool bParked = false;
    const bool bCollectOnly = false;
    // A collecting list's first entry, left open by its probe.
    std::unique_ptr<clAudioTransport> pCollectedReader;
    // Entries passed over and not yet taken, and how many more there were.
    std::function<void(const std::function<void()> &)> fnEditGuard;
    std::function<void(bool, const std::function<void()> &)> fnReaderGuard;
    _format Format;
    std::atomic<uint64_t> uRevision{0};
    // The names given to entries so far.
    uint64_t uEntriesNamed = 0;
    std::function<void()> fnChangeNotice;
    std::mutex mutexSkipped;
    std::vector<clString> vecSkipped;
    size_t sizeSkippedMore = 0;
};

// The reader kinds the playlist can embed and probe with. A format without a
// reader answers null.
std::unique_ptr<clAudioTransport> playlist_new_reader(clPlaylistEntry::Format_e eFormat);
// Done to a reader before it opens an entry of its format (DSD entries play
// with silence filled in at the edges, unless bSilentEdges is false).
void playlist_prepare_reader(clPlaylistEntry::Format_e eFormat, clAudioTransport &Reader, bool bSilentEdges = true);
// Lets the start (bHead) or the end of the open entry join the music of the
// entry before or after it, where the reader fills its edges with silence
// (DSD); other readers are left as they are.
void playlist_join_edge(clAudioTransport &Reader, bool bHead, bool bJoin);
