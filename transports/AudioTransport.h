// The source interface: everything the engine can play is a clAudioTransport.
// The base holds what every file-based source shares (lock, track list with
// format and tags, current track and position, a cover image found beside the
// files) and answers every per-track query; a reader fills the list and
// delivers samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/Mutex.h"
#include "base/String.h"
#include "transports/KeptReads.h"

class clDirEntry;
class clID3tag;
class clStreamReader;

class clAudioTransport
{
public:
    enum _picture_type : int32_t
    {
        PICTURE_NONE = 0,
        PICTURE_LINK = 1,   // the tag holds a link, not an image (MIME type "-->")
        PICTURE_JPEG = 2,
        PICTURE_PNG = 3
    };

    // One track's format and tags. The tag strings and the picture are shared
    // between copies and freed with their last holder.
    struct _track_info
    {
        bool bFloat = false;
        bool bSDM = false;
        uint32_t uSampleRate = 0;   // 0: no rate known; length and position queries fail
        uint32_t uChannels = 0;
        uint32_t uBits = 0;
        uint32_t uBlockSize = 0;
        uint64_t uLength = 0;       // samples per channel
        uint32_t uTrackNumber = 0;
        std::shared_ptr<const char[]> Artist;
        std::shared_ptr<const char[]> Performer;
        std::shared_ptr<const char[]> Album;
        std::shared_ptr<const char[]> Title;
        _picture_type ePictureType = PICTURE_NONE;
        uint32_t uPictureSize = 0;
        std::shared_ptr<const unsigned char[]> Picture;

        // Stores a tag text only when it is present and not empty, so a later
        // source of the same tag can still fill it.
        static void SetTag(std::shared_ptr<const char[]> &Field, const char *cpText);
        static void SetTag(std::shared_ptr<const char[]> &Field, const char *cpText,
                           size_t sizeText);
        // An owned copy of the picture bytes and its size.
        void SetPicture(const unsigned char *pucData, uint32_t uSize);
        // The picture kind of a tag's MIME type, compared exactly.
        static _picture_type PictureTypeOf(const char *cpMimeType);
        // Track number, tag texts and picture of an ID3 tag.
        void SetID3(const clID3tag &Tag);
    };

    class clTrack
    {
    public:
        clTrack() = default;
        explicit clTrack(const clString &NameP) : Name(NameP) {}
        clTrack(const clString &NameP, const _track_info &InfoP) : Name(NameP), Info(InfoP) {}
        clTrack(const clTrack &src) = default;
        clTrack &operator=(const clTrack &src) = default;
        virtual ~clTrack() = default;

        // Every field of Info back to 0, false, PICTURE_NONE or null; Name stays.
        void ClearInfo() { Info = _track_info(); }

        clString Name;   // file name (directory mode), whole path, or stream URI
        _track_info Info;
    };

    clAudioTransport();
    clAudioTransport(const clAudioTransport &) = delete;
    clAudioTransport &operator=(const clAudioTransport &) = delete;

    // The virtual operations, in their order of declaration. Track numbers
    // (uiTrack) count from 1.
    virtual bool IsContent(const clString &strDir, const clString &strName);
    virtual ~clAudioTransport();
    virtual bool Open(const char *cpURI) = 0;
    // Takes the reader over: it is deleted at the receiver's next close, also
    // when the open fails.
    virtual bool OpenURI(clStreamReader *pReader, bool bQueued);
    virtual void Close() = 0;
    virtual const char *GetURI();
    virtual unsigned GetTrackNumber();
    virtual const char *GetSongName();
    virtual const char *GetArtistName();
    virtual const char *GetPerformerName();
    virtual const char *GetAlbumName();
    virtual _picture_type GetPictureType();
    virtual unsigned GetPictureSize();
    virtual const unsigned char *GetPicture();
    virtual double GetLength();
    virtual size_t GetBlockSize() = 0;
    virtual unsigned GetSampleSize() = 0;
    virtual unsigned GetSampleBits() = 0;
    virtual bool IsFloat();
    virtual bool IsSDM();
    virtual unsigned GetSampleRate() = 0;
    virtual unsigned GetTransportRate();
    virtual unsigned GetChannels() = 0;
    virtual unsigned GetActiveChannels();
    // Fills up to uBlocks x GetBlockSize() bytes; returns the samples
    // delivered over all channels (GetSampleSize() units). Fewer than asked
    // means the track ended.
    virtual size_t Read(void *pBuffer, size_t uBlocks) = 0;
    // Asked after a read came short: when the current track's source ended
    // before the length its header declares (cut on disk while it played,
    // or short from the start), the text saying so; otherwise empty.
    virtual clString EarlyEndText();
    // The name a person knows the current track by: its path or its URL.
    virtual std::string CurrentTrackName();
    // uSamples at uRate as minutes and seconds, "M:SS".
    static std::string ClockText(uint64_t uSamples, uint32_t uRate);
    // Once: what the person should know about how the current track plays
    // (a header that its audio contradicts, a tag passed over); empty when
    // there is nothing.
    virtual clString TakeNotice();
    // Asked after a read came short: true when the track does not end there
    // but changes its format (rate, channels or width); the reader then
    // answers for the new format and reads on in it.
    virtual bool TakeFormatChange() { return false; }
    // Why the last OpenURI refused its source, in a person's words, where
    // the reader knows the kind and does not read it ("8-bit samples are not
    // read") or the source is beyond what the player plays ("65535 channels,
    // more than the player plays (at most 32)"); empty after an open that
    // succeeded or failed otherwise.
    const std::string &RefusalText() const { return strRefusal; }
    virtual unsigned GetFirstTrack();
    virtual unsigned GetLastTrack();
    virtual bool SetTrack(unsigned uiTrack);
    virtual unsigned GetTrack();
    virtual bool IsQueued();
    virtual const char *GetTrackURI(unsigned uiTrack);
    virtual unsigned GetTrackNumber(unsigned uiTrack);
    virtual const char *GetTrackName(unsigned uiTrack);
    virtual const char *GetTrackArtist(unsigned uiTrack);
    virtual const char *GetTrackPerformer(unsigned uiTrack);
    virtual const char *GetTrackAlbum(unsigned uiTrack);
    virtual _picture_type GetTrackPictureType(unsigned uiTrack);
    virtual unsigned GetTrackPictureSize(unsigned uiTrack);
    virtual const unsigned char *GetTrackPicture(unsigned uiTrack);
    virtual double GetTrackLength(unsigned uiTrack);
    virtual void GetTrackLengthMS(unsigned uiTrack, int &iMin, int &iSec);
    virtual double GetPosition();
    virtual void GetPositionMS(int &iMin, int &iSec);
    virtual double GetPositionLeft();
    virtual void GetPositionLeftMS(int &iMin, int &iSec);
    virtual double GetTotalLeft();
    virtual void GetTotalLeftMS(int &iMin, int &iSec);
    virtual bool GetPreEmphasis(unsigned uiTrack);
    virtual bool Previous();
    virtual bool Next();
    virtual void SeekBackward(int iSeconds);
    virtual void SeekForward(int iSeconds);
    virtual void SeekTo(int iSeconds);
    // To a frame, not a whole second: where the music stood is found again.
    // A source that cannot goes to the whole second.
    virtual void SeekToTime(double dSeconds);
    // A stream goes back to a place it delivered a moment ago (dSeconds into
    // its current track) from what it kept of its reads, asking no server:
    // true when it stands there now (DSD: at the start of the block that
    // holds it); false, with nothing moved, where that place is no longer
    // kept, or the source keeps nothing (a file, which seeks at once).
    virtual bool ReturnToKept(double dSeconds);
    // The same in track uiTrack: the current one, or for a list also the
    // entry it moved on from while that was still to be heard (its reader
    // read ahead into the next), whose last moments it kept; the entry after
    // it then goes on from what its reader kept. False, nothing moved, where
    // the place is not kept.
    virtual bool ReturnToKeptIn(unsigned uiTrack, double dSeconds);
    // Makes track uiTrack current at dSeconds into it, as SetTrack and
    // SeekToTime do. A list opens the entry apart and takes it only once it
    // stands there: a place that its source cannot give throws, and the
    // list stays where it was.
    virtual bool SetTrackAt(unsigned uiTrack, double dSeconds);
    // What the current track's reads kept, handed over to a list that moves
    // on from it and may come back to it (see ReturnToKeptIn); nothing is
    // kept here any more.
    clKeptReads LeaveKeptReads();

    // Seconds as whole minutes and the whole seconds beyond them, both
    // truncated toward zero (-30.5 s gives 0 and -30).
    static void SecondsToMS(double dSeconds, int &iMin, int &iSec);
    // The most minutes a time display shows: a time beyond is left out of
    // the words, and given as 0:00 where a number must stand.
    static constexpr int kMaxShownMinutes = 0x7FFFFFFF;

    // A folder's cover: the picture file beside its tracks.
    struct _folder_cover
    {
        _picture_type eType = PICTURE_NONE;
        uint32_t uSize = 0;
        std::shared_ptr<const unsigned char[]> Picture;
    };
    // The cover among the files of Dir (read from strDir, ending in "/"):
    // the first name, in byte order, that holds "cover" or "folder" and ends
    // in ".jpg", ".jpeg" or ".png" (letter case ignored) and can be read.
    // PICTURE_NONE when there is none.
    static _folder_cover FindFolderCover(const clString &strDir, const clDirEntry &Dir);

protected:
    // Empties the transport: position, current track, URI, tracks and cover.
    void Reset();
    // Rebuilds Tracks and the cover from a file or a directory.
    void ScanTracks(const char *cpPath);
    // Clears the information of every track (names and order stay).
    void ResetTrackInfo();
    // Fills every track's information with fnRead (path, record). A track
    // whose read throws a clException is logged "<cpClass>::Open(<path>): ..."
    // at '#', fnAbandon closes what the read left open, the track is dropped
    // and the others are read again from the first, so every track that
    // remains has been read in one and the same pass.
    void ReadTrackList(const char *cpClass,
                       const std::function<void(const clString &strPath, _track_info &Info)> &fnRead,
                       const std::function<void()> &fnAbandon);
    // Closes what was open before a stream is taken over. When the close
    // throws, the reader is deleted, the failure logged as
    // "<cpClass>::OpenURI(): ..." and false returned.
    bool CloseForOpenURI(const char *cpClass, clStreamReader *pReader);
    // An OpenURI failed: logged as "<cpClass>::OpenURI(): ..." at '#'; a
    // source beyond what the player plays keeps its words for RefusalText.
    void OpenURIFailed(const char *cpClass, const std::exception &x);
    // Makes the stream's track (named strName) the one and only, current track.
    void SetStreamTrack(const clString &strName, const _track_info &Info);
    // A read of the byte stream failed (an HTTP server that stopped sending
    // or dropped the connection): the track ends where it stands, as a cut
    // file does, and EarlyEndText tells why. A read that another thread cut
    // is thrown on as clXReadCut, unlogged, and the track's reads go on.
    void EndOnStreamFailure(const std::exception &x);
    // The same without the log line (a reader whose decoder logs it).
    void NoteStreamFailure(const std::exception &x);
    // The track goes on as its stream allows again (a new track, a seek).
    void ClearStreamFailure();
    // Whether the stream failed under the track (its reads deliver nothing
    // more); a read that another thread cut throws clXReadCut instead, for
    // the caller to tell it from the end of the track.
    bool StreamHasEnded() const;
    // The name a person knows the current track by: its path (without
    // "file://") or its URL.
    std::string CurrentName() const;
    // Where uAt stands in a track of uLength samples, "M:SS of M:SS"; "M:SS"
    // alone when the length is not known (a live stream).
    static std::string PlaceText(uint64_t uAt, uint64_t uLength, uint32_t uRate);
    // Whether a length can be shown: known, and within kMaxShownMinutes.
    static bool IsShownLength(uint64_t uSamples, uint32_t uRate);
    // "<strName>: the stream broke off at M:SS[ of M:SS]: <why>", the why of
    // strStreamFailure in words where the HTTP reader has them.
    std::string BrokenOffText(const std::string &strName, uint64_t uAt, uint64_t uLength, uint32_t uRate) const;
    // Orders the tracks by tag track number, then by name.
    void SortTracks();

    // The reads of a track read from strPath are kept for a way back (see
    // ReturnToKept) when it is a stream; what was kept before goes.
    void KeepReadsOf(const clString &strPath);
    void KeepReads(bool bKeep);
    // With Mutex held: the reads go back to place uAt (samples per channel,
    // as uPosition counts) when it is kept, and uPosition with them.
    bool ReplayKept(uint64_t uAt);
    // The front of a read after such a way back: up to sizeSamples samples
    // (whole frames) copied to pBuffer; they count as delivered, and move
    // uPosition on, only with TakeKept, once the read went through.
    size_t PeekKept(void *pBuffer, size_t sizeSamples);
    void TakeKept(size_t sizeSamples);
    // What a read delivered from the live stream (sizeSamples samples at
    // pData, uPosition already past them) is kept.
    void KeepRead(const void *pData, size_t sizeSamples);
    // The stream moved to another place: nothing kept leads back.
    void ForgetKept() { Kept.Forget(); }
    // Reads another transport kept (LeaveKeptReads) are this one's.
    void TakeOverKept(clKeptReads &&Reads);

    // The tag record of track uiTrack (from 1); throws "<method>(): invalid
    // track" when it is not in the list. Only called with a non-empty list.
    const clTrack &TrackAt(unsigned uiTrack, const char *cpMethod) const;
    // The current track's record, null when uTrack is not a valid index.
    const clTrack *CurrentTrack() const;

    // What TakeNotice tells of the current track: set as a track opens,
    // cleared as the reader closes; with Mutex held.
    clString strTrackNotice;
    // The words for a damaged tag of the track named strName that was
    // passed over (strDamage says how it was damaged); empty where the tag
    // was whole.
    static std::string TagPassedOver(const std::string &strName, const std::string &strDamage);

    clMutex Mutex;
    uint32_t uTrack;      // index of the current track in Tracks, from 0
    uint64_t uPosition;   // samples per channel into the current track
    clString URI;         // directory of the tracks ending in "/"; empty for a single file
    std::vector<clTrack> Tracks;
    _picture_type eCoverType;
    uint32_t uCoverSize;
    std::shared_ptr<const unsigned char[]> pCover;
    // What failed under the current track's reads (see EndOnStreamFailure);
    // empty while its stream holds.
    std::string strStreamFailure;
    // ... and it was a cut (see clReadCut), not a failure.
    bool bStreamCut = false;
    // See RefusalText; set by the readers' OpenURI.
    std::string strRefusal;

private:
    // The grain the reads are kept in: bytes, and places they stand for.
    void KeptGrain(size_t &sizeGrain, uint64_t &uPerGrain);
    bool bKeepReads = false;
    clKeptReads Kept;
};
