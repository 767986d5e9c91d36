/*
 * Answers queries about tracks from one list that a derived reader fills, and holds what reading
 * needs: the position, the reads kept for a way back, and the failure of a stream. Queries about
 * the current track pass GetTrack(), one above the index uTrack, to the per-track queries, which
 * look the record up through TrackAt. A reader puts PeekKept, TakeKept and KeepRead around its own
 * reads, and reports a broken stream through EndOnStreamFailure, from which EarlyEndText later
 * makes its words. Some methods take Mutex themselves, while the protected helpers and plain
 * getters take no lock.
 */
#include "transports/AudioTransport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/LogFile.h"
#include "formats/Playable.h"
#include "formats/id3/ID3tag.h"
#include "transports/StreamReader.h"
#include "transports/FailureWords.h"
#include "transports/ReadCut.h"
#include "transports/StreamReaderHTTP.h"

// ---------------------------------------------------------------------------
// Track record

void clAudioTransport::_track_info::SetTag(std::shared_ptr<const char[]> &Field,
                                           const char *cpText)
{
    if (cpText == nullptr)
        return;
    SetTag(Field, cpText, std::strlen(cpText));
}

void clAudioTransport::_track_info::SetTag(std::shared_ptr<const char[]> &Field,
                                           const char *cpText, size_t sizeText)
{
    if (cpText == nullptr || sizeText == 0)
        return;
    // One byte more than the text, because a text given by its length need not end in a zero: 3
    // characters take 4 bytes. The new block replaces the pointer only, so copies of the record
    // that share the old text keep it.
    std::shared_ptr<char[]> pCopy(new char[sizeText + 1]);
    std::memcpy(pCopy.get(), cpText, sizeText);
    pCopy[sizeText] = '\0';
    Field = std::move(pCopy);
}

void clAudioTransport::_track_info::SetPicture(const unsigned char *pucData, uint32_t uSize)
{
    // A picture too large to keep is passed over; the track keeps the rest.
    if (pucData == nullptr || uSize == 0 || uSize > clPlayable::kMaxPictureBytes)
    {
        // The earlier picture goes too, so pointer and size still agree. ePictureType is not
        // touched here; it is the caller's to set.
        Picture.reset();
        uPictureSize = 0;
        return;
    }
    std::shared_ptr<unsigned char[]> pCopy(new unsigned char[uSize]);
    std::memcpy(pCopy.get(), pucData, uSize);
    Picture = std::move(pCopy);
    uPictureSize = uSize;
}

clAudioTransport::_picture_type clAudioTransport::_track_info::PictureTypeOf(const char *cpMimeType)
{
    if (cpMimeType == nullptr)
        return PICTURE_NONE;
    if (std::strcmp(cpMimeType, "-->") == 0)
        return PICTURE_LINK;
    if (std::strcmp(cpMimeType, "image/jpeg") == 0)
        return PICTURE_JPEG;
    if (std::strcmp(cpMimeType, "image/png") == 0)
        return PICTURE_PNG;
    return PICTURE_NONE;
}

void clAudioTransport::_track_info::SetID3(const clID3tag &Tag)
{
    // A negative track number is stored as 0, since the cast alone would turn -1 into 4294967295.
    uTrackNumber = static_cast<uint32_t>(std::max(Tag.GetTrack(), 0));
    SetTag(Artist, Tag.GetArtist().c_str());
    SetTag(Performer, Tag.GetPerformer().c_str());
    SetTag(Album, Tag.GetAlbum().c_str());
    SetTag(Title, Tag.GetTitle().c_str());
    const uint64_t uSize = Tag.GetPictureSize();
    // Tested in 64 bits before the cast below, which would otherwise cut a size of 0x100000010
    // down to 16. Without a usable picture, the type and picture already in the record stay.
    if (uSize != 0 && uSize <= clPlayable::kMaxPictureBytes)
    {
        ePictureType = PictureTypeOf(Tag.GetPictureMimeType());
        SetPicture(Tag.GetPicture(), static_cast<uint32_t>(uSize));
    }
}

// ---------------------------------------------------------------------------
// Life cycle

clAudioTransport::clAudioTransport()
    : uTrack(0), uPosition(0), eCoverType(PICTURE_NONE), uCoverSize(0)
{
}

clAudioTransport::~clAudioTransport()
{
    // Close() cannot be called from here: the derived part is already destroyed and Close is pure
    // in this class. What a reader opened must be closed by its own destructor.
    Reset();
}

void clAudioTransport::Reset()
{
    // With the list empty and uTrack 0, GetTrack() still answers 1 while CurrentTrack() gives
    // null. strRefusal is left alone, so the words for a refused source outlive a reset.
    uPosition = 0;
    uTrack = 0;
    URI.Clear();
    // Last to first, keeping the capacity for the next list.
    while (!Tracks.empty())
        Tracks.pop_back();
    pCover.reset();
    eCoverType = PICTURE_NONE;
    uCoverSize = 0;
    ClearStreamFailure();
    KeepReads(false);
}

// ---------------------------------------------------------------------------
// Base behaviour of the virtual operations

bool clAudioTransport::CloseForOpenURI(const char *cpClass, clStreamReader *pReader)
{
    // Cleared before the close, so an earlier refusal is not reported for this open even when the
    // close throws. After false the caller must not touch pReader again.
    strRefusal.clear();
    try
    {
        Close();
        return true;
    }
    catch (const std::exception &x)
    {
        delete pReader;
        gLogFile.Add(clLogFile::LOG_FAILURE, (XPrefix(cpClass, "OpenURI") + x.what()).c_str());
        return false;
    }
}

void clAudioTransport::OpenURIFailed(const char *cpClass, const std::exception &x)
{
    // The log gets the exception's own text; RefusalText gets only what RefusalOf makes of it.
    gLogFile.Add(clLogFile::LOG_FAILURE, (XPrefix(cpClass, "OpenURI") + x.what()).c_str());
    strRefusal = clPlayable::RefusalOf(x);
}

void clAudioTransport::SetStreamTrack(const clString &strName, const _track_info &Info)
{
    // The track is appended, yet index 0 becomes current, so the list must be empty before the
    // call. URI is cleared because CurrentName puts it in front of the track's name, which is
    // already whole for a stream.
    Tracks.emplace_back(strName, Info);
    URI.Clear();
    uPosition = 0;
    uTrack = 0;
    KeepReadsOf(strName);
}

bool clAudioTransport::IsContent(const clString &, const clString &)
{
    return false;
}

bool clAudioTransport::OpenURI(clStreamReader *pReader, bool)
{
    // The receiver owns the reader, also when it cannot open it.
    delete pReader;
    uTrack = 0;
    return false;
}

const char *clAudioTransport::GetURI()
{
    return GetTrackURI(GetTrack());
}

unsigned clAudioTransport::GetTrackNumber()
{
    return GetTrackNumber(GetTrack());
}

const char *clAudioTransport::GetSongName()
{
    return GetTrackName(GetTrack());
}

const char *clAudioTransport::GetArtistName()
{
    return GetTrackArtist(GetTrack());
}

const char *clAudioTransport::GetPerformerName()
{
    return GetTrackPerformer(GetTrack());
}

const char *clAudioTransport::GetAlbumName()
{
    return GetTrackAlbum(GetTrack());
}

clAudioTransport::_picture_type clAudioTransport::GetPictureType()
{
    // The track's own picture goes before the folder's cover, and the cover's type answers when
    // the track has none. Size and pointer fall back in the same way.
    const _picture_type eType = GetTrackPictureType(GetTrack());
    return eType != PICTURE_NONE ? eType : eCoverType;
}

unsigned clAudioTransport::GetPictureSize()
{
    const unsigned uSize = GetTrackPictureSize(GetTrack());
    return uSize != 0 ? uSize : uCoverSize;
}

const unsigned char *clAudioTransport::GetPicture()
{
    const unsigned char *pucPicture = GetTrackPicture(GetTrack());
    return pucPicture != nullptr ? pucPicture : pCover.get();
}

double clAudioTransport::GetLength()
{
    return GetTrackLength(GetTrack());
}

bool clAudioTransport::IsFloat()
{
    return false;
}

bool clAudioTransport::IsSDM()
{
    return false;
}

unsigned clAudioTransport::GetTransportRate()
{
    // Uses CurrentTrack rather than TrackAt, so a missing track gives 0 and no exception.
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr ? pTrack->Info.uSampleRate : 0;
}

unsigned clAudioTransport::GetActiveChannels()
{
    return GetChannels();
}

unsigned clAudioTransport::GetFirstTrack()
{
    // The base stands for a source of one track: first and last are both 1, so Next and Previous
    // refuse to move until a derived class overrides these.
    return 1;
}

unsigned clAudioTransport::GetLastTrack()
{
    return 1;
}

bool clAudioTransport::SetTrack(unsigned)
{
    return false;
}

unsigned clAudioTransport::GetTrack()
{
    return uTrack + 1;
}

bool clAudioTransport::IsQueued()
{
    return false;
}

const char *clAudioTransport::GetTrackURI(unsigned)
{
    return nullptr;
}

const clAudioTransport::clTrack &clAudioTransport::TrackAt(unsigned uiTrack,
                                                             const char *cpMethod) const
{
    // Track 0 wraps to the largest index and so fails the range test too.
    const uint32_t uIdx = static_cast<uint32_t>(uiTrack - 1u);
    // With 3 tracks, number 3 becomes index 2 and passes, while number 4 becomes index 3 and
    // throws.
    if (uIdx >= Tracks.size())
        XThrow<clXTransport>("clAudioTransport", cpMethod, "invalid track");
    // The reference holds only until Tracks changes, as does the pointer CurrentTrack gives.
    return Tracks[uIdx];
}

const clAudioTransport::clTrack *clAudioTransport::CurrentTrack() const
{
    return uTrack < Tracks.size() ? &Tracks[uTrack] : nullptr;
}

unsigned clAudioTransport::GetTrackNumber(unsigned uiTrack)
{
    // An empty list is an ordinary state and answers 0, as the queries below answer null or zero.
    // A wrong number throws only when there are tracks.
    if (Tracks.empty())
        return 0;
    return TrackAt(uiTrack, "GetTrackNumber").Info.uTrackNumber;
}

const char *clAudioTransport::GetTrackName(unsigned uiTrack)
{
    if (Tracks.empty())
        return nullptr;
    const clTrack &Track = TrackAt(uiTrack, "GetTrackName");
    // Without a title tag the track's name stands in, so a listed track always has something to
    // show. The text belongs to the record, and the caller must not free it.
    return Track.Info.Title ? Track.Info.Title.get() : Track.Name.c_str();
}

const char *clAudioTransport::GetTrackArtist(unsigned uiTrack)
{
    if (Tracks.empty())
        return nullptr;
    return TrackAt(uiTrack, "GetTrackArtist").Info.Artist.get();
}

const char *clAudioTransport::GetTrackPerformer(unsigned uiTrack)
{
    if (Tracks.empty())
        return nullptr;
    return TrackAt(uiTrack, "GetTrackPerformer").Info.Performer.get();
}

const char *clAudioTransport::GetTrackAlbum(unsigned uiTrack)
{
    if (Tracks.empty())
        return nullptr;
    return TrackAt(uiTrack, "GetTrackAlbum").Info.Album.get();
}

clAudioTransport::_picture_type clAudioTransport::GetTrackPictureType(unsigned uiTrack)
{
    if (Tracks.empty())
        return PICTURE_NONE;
    return TrackAt(uiTrack, "GetTrackPictureType").Info.ePictureType;
}

unsigned clAudioTransport::GetTrackPictureSize(unsigned uiTrack)
{
    if (Tracks.empty())
        return 0;
    return TrackAt(uiTrack, "GetTrackPictureSize").Info.uPictureSize;
}

const unsigned char *clAudioTransport::GetTrackPicture(unsigned uiTrack)
{
    if (Tracks.empty())
        return nullptr;
    return TrackAt(uiTrack, "GetTrackPicture").Info.Picture.get();
}

double clAudioTransport::GetTrackLength(unsigned uiTrack)
{
    if (Tracks.empty())
        return 0.0;
    const clTrack &Track = TrackAt(uiTrack, "GetTrackLength");
    // A rate of 0 would make the division below give infinity or NaN. Otherwise 441000 samples at
    // 44100 give 10.0 seconds.
    if (Track.Info.uSampleRate == 0)
        throw clXTransport("clAudioTransport::GetTrackLength(): uSampleRate == 0");
    return static_cast<double>(Track.Info.uLength) / static_cast<double>(Track.Info.uSampleRate);
}

std::string clAudioTransport::CurrentTrackName()
{
    // The lock is taken here and not in CurrentName, which EarlyEndText calls with Mutex already
    // held.
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    return CurrentName();
}

clString clAudioTransport::TakeNotice()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    clString strTaken;
    // The swap hands the text out and leaves an empty one behind, so a second call gets nothing.
    std::swap(strTaken, strTrackNotice);
    return strTaken;
}

std::string clAudioTransport::TagPassedOver(const std::string &strName, const std::string &strDamage)
{
    // strDamage only decides whether there is a notice; its words do not appear in it.
    return strDamage.empty() ? std::string() : strName + ": a damaged tag was passed over";
}

void clAudioTransport::NoteStreamFailure(const std::exception &x)
{
    strStreamFailure = x.what();
    // The flag tells a cut from a real failure, since both leave their text in strStreamFailure.
    // StreamHasEnded throws for the first and answers true for the second.
    bStreamCut = dynamic_cast<const clXReadCut *>(&x) != nullptr;
}

void clAudioTransport::KeepReadsOf(const clString &strPath)
{
    // Only a name that starts with "http:" once LowerScheme has been applied turns keeping on; a
    // plain path or a "file:" name turns it off.
    KeepReads(clStreamReader::LowerScheme(strPath).StartsWith("http:"));
}

void clAudioTransport::KeepReads(bool bKeep)
{
    bKeepReads = bKeep;
    // Dropped also when keeping stays on, or bytes of the track before could be replayed into the
    // new one.
    Kept.Forget();
}

void clAudioTransport::KeptGrain(size_t &sizeGrain, uint64_t &uPerGrain)
{
    // DSD is read in whole blocks of every channel; PCM in frames.
    const unsigned uChannels = GetChannels();
    if (IsSDM())
    {
        // For example, a block of 8192 bytes for 2 channels holds 4096 bytes each, which is 32768
        // one-bit samples per channel. Without channels the places are 0, which avoids a division
        // by zero.
        sizeGrain = GetBlockSize();
        uPerGrain = uChannels != 0 ? static_cast<uint64_t>(sizeGrain / uChannels) * 8 : 0;
    }
    else
    {
        // One PCM frame is one place: 4-byte samples on 2 channels make a grain of 8 bytes.
        sizeGrain = static_cast<size_t>(GetSampleSize()) * uChannels;
        uPerGrain = 1;
    }
}

bool clAudioTransport::ReturnToKept(double dSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const unsigned uRate = GetSampleRate();
    // Without a rate, seconds cannot be turned into a place. With one, 1.5 s at 44100 is place
    // 66150, and negative seconds or NaN count as 0.
    if (!bKeepReads || uRate == 0)
        return false;
    // The nearest frame: a place given back as seconds finds its frame again.
    return ReplayKept(dSeconds > 0.0 ? static_cast<uint64_t>(std::llround(dSeconds * uRate)) : 0);
}

bool clAudioTransport::ReturnToKeptIn(unsigned uiTrack, double dSeconds)
{
    // The base keeps reads of its current track only, so another number is refused before anything
    // is locked or moved.
    return uiTrack == GetTrack() && ReturnToKept(dSeconds);
}

bool clAudioTransport::SetTrackAt(unsigned uiTrack, double dSeconds)
{
    // The track changes first, so if the seek throws, the new track is already current.
    if (!SetTrack(uiTrack))
        return false;
    SeekToTime(dSeconds);
    return true;
}

clKeptReads clAudioTransport::LeaveKeptReads()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    clKeptReads Left = std::move(Kept);
    // A moved-from object has no state to rely on, so a fresh one takes its place. bKeepReads
    // stays as it was, and later reads can be kept again.
    Kept = clKeptReads();
    return Left;
}

void clAudioTransport::TakeOverKept(clKeptReads &&Reads)
{
    Kept = std::move(Reads);
    // Set directly, because KeepReads(true) would forget the reads just taken over.
    bKeepReads = true;
}

bool clAudioTransport::ReplayKept(uint64_t uAt)
{
    if (!bKeepReads)
        return false;
    size_t sizeGrain = 0;
    uint64_t uPerGrain = 0;
    KeptGrain(sizeGrain, uPerGrain);
    uint64_t uLanded = 0;
    // uPosition moves only after ReturnTo succeeds, and to uLanded rather than uAt, because the
    // way back may land at the start of a grain.
    if (!Kept.ReturnTo(uAt, sizeGrain, uPerGrain, uLanded))
        return false;
    uPosition = uLanded;
    return true;
}

size_t clAudioTransport::PeekKept(void *pBuffer, size_t sizeSamples)
{
    const size_t sizeSample = GetSampleSize();
    // A sample size of 0 would divide by zero below. Kept counts in bytes, so 1024 bytes of 4-byte
    // samples are returned as 256.
    if (!bKeepReads || sizeSample == 0)
        return 0;
    return Kept.Peek(static_cast<unsigned char *>(pBuffer), sizeSamples * sizeSample) / sizeSample;
}

void clAudioTransport::TakeKept(size_t sizeSamples)
{
    // Take answers in places per channel, not in samples over all channels: 512 samples of stereo
    // PCM move uPosition by 256.
    if (sizeSamples != 0)
        uPosition += Kept.Take(sizeSamples * GetSampleSize());
}

void clAudioTransport::KeepRead(const void *pData, size_t sizeSamples)
{
    if (!bKeepReads)
        return;
    size_t sizeGrain = 0;
    uint64_t uPerGrain = 0;
    KeptGrain(sizeGrain, uPerGrain);
    // uPosition is handed over as the place after these bytes, so a call made before it has moved
    // on would file them under the wrong place.
    Kept.Keep(static_cast<const unsigned char *>(pData), sizeSamples * GetSampleSize(), uPosition, sizeGrain,
              uPerGrain, GetSampleRate());
}

void clAudioTransport::ClearStreamFailure()
{
    strStreamFailure.clear();
    bStreamCut = false;
}

bool clAudioTransport::StreamHasEnded() const
{
    // The cut is tested first because it fills strStreamFailure too and would otherwise pass for
    // the end of the track.
    if (bStreamCut)
        throw clXReadCut(strStreamFailure);
    return !strStreamFailure.empty();
}

void clAudioTransport::EndOnStreamFailure(const std::exception &x)
{
    // A read cut short by another thread is no failure of the stream, and
    // the track does not end there: the reader gave nothing of it and goes
    // on from where it stood, or fails as its connection allows.
    if (dynamic_cast<const clXReadCut *>(&x) != nullptr)
        throw clXReadCut(x.what());
    // Noted before logging, as the log line reads strStreamFailure. A cut has already left by the
    // throw above, so bStreamCut becomes false here.
    NoteStreamFailure(x);
    gLogFile.Add(clLogFile::LOG_FAILURE, (CurrentName() + ": " + strStreamFailure).c_str());
}

std::string clAudioTransport::CurrentName() const
{
    const clTrack *pTrack = CurrentTrack();
    // In a directory URI supplies the front, "/music/" and "a.flac"; for a single file or a stream
    // it is empty and Name is whole. Without a current track only URI remains.
    std::string strName = std::string(URI.c_str()) + (pTrack != nullptr ? pTrack->Name.c_str() : "");
    if (strName.rfind("file://", 0) == 0)
        strName.erase(0, 7);
    return strName;
}

std::string clAudioTransport::ClockText(uint64_t uSamples, uint32_t uRate)
{
    // Whole numbers throughout: no count a header gives can overflow them.
    const uint64_t uSeconds = uRate != 0 ? uSamples / uRate : 0;
    // Room enough for the largest 64-bit count. Minutes are not folded into hours: 5733000 samples
    // at 44100 are 130 s, "2:10", and 4500 s are "75:00". A rate of 0 gives "0:00".
    char acText[48];
    std::snprintf(acText, sizeof(acText), "%llu:%02u", static_cast<unsigned long long>(uSeconds / 60),
                  static_cast<unsigned>(uSeconds % 60));
    return acText;
}

bool clAudioTransport::IsShownLength(uint64_t uSamples, uint32_t uRate)
{
    // The rate is tested before it divides, and the minutes are compared in 64 bits, so a huge
    // length is refused and not wrapped.
    return uSamples != 0 && uRate != 0 && uSamples / uRate / 60 <= static_cast<uint64_t>(kMaxShownMinutes);
}

std::string clAudioTransport::PlaceText(uint64_t uAt, uint64_t uLength, uint32_t uRate)
{
    return ClockText(uAt, uRate) + (IsShownLength(uLength, uRate) ? " of " + ClockText(uLength, uRate) : std::string());
}

std::string clAudioTransport::BrokenOffText(const std::string &strName, uint64_t uAt, uint64_t uLength,
                                            uint32_t uRate) const
{
    const std::string strWhere = PlaceText(uAt, uLength, uRate);
    std::string strFrom;
    const std::string strDetail = XDetail(strStreamFailure, &strFrom);
    const std::string strEnd = HttpConnectionEnd(strFrom, strDetail);
    // Words that HttpConnectionEnd has for the failure go before the place; otherwise the general
    // sentence carries the detail after it.
    if (!strEnd.empty())
        return strName + ": " + strEnd + " at " + strWhere;
    return strName + ": the stream broke off at " + strWhere + ": " + PersonDetail(strStreamFailure);
}

clString clAudioTransport::EarlyEndText()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    // Without a record or a rate there is no place to name, so nothing is said.
    if (pTrack == nullptr || pTrack->Info.uSampleRate == 0)
        return clString();
    const uint32_t uRate = pTrack->Info.uSampleRate;
    const uint64_t uLength = pTrack->Info.uLength;
    // Asked before the length, so a live stream without a known length still gets its reason.
    if (!strStreamFailure.empty())
        return clString(BrokenOffText(CurrentName(), uPosition, uLength, uRate).c_str());
    if (uLength == 0)
        return clString();
    // DSD positions move by whole bytes, so a declared length that is not a
    // multiple of eight is never quite reached: the bits of its last partial
    // byte are all it may fall short by (a whole byte short is a frame lost).
    const uint64_t uSlack = pTrack->Info.bSDM ? uLength % 8 : 0;
    // A DSD length of 1003 has a slack of 3: position 1000 counts as the end, while 992 is early.
    // The slack is added on the left because subtracting the position from the length could wrap
    // below zero.
    if (uPosition + uSlack >= uLength)
        return clString();
    const std::string strText = CurrentName() + ": the file ended early, at " + PlaceText(uPosition, uLength, uRate);
    return clString(strText.c_str());
}

void clAudioTransport::SecondsToMS(double dSeconds, int &iMin, int &iSec)
{
    // A time beyond what the display shows (a header's length gone wild) is
    // shown as none, never as a number it was folded into.
    if (!(std::fabs(dSeconds) / 60.0 <= kMaxShownMinutes))
    {
        // The negated test above sends NaN here too, as every comparison with NaN is false.
        // Converting NaN or a value too large to int would be undefined.
        iMin = iSec = 0;
        return;
    }
    // For example, 125.9 s gives 2 minutes, and the 5.9 s left over become 5.
    iMin = static_cast<int>(dSeconds / 60.0);
    iSec = static_cast<int>(dSeconds - 60.0 * iMin);
}

void clAudioTransport::GetTrackLengthMS(unsigned uiTrack, int &iMin, int &iSec)
{
    SecondsToMS(GetTrackLength(uiTrack), iMin, iSec);
}

double clAudioTransport::GetPosition()
{
    // No tracks means position 0, but a current index outside a filled list is an error and
    // throws.
    if (Tracks.empty())
        return 0.0;
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr)
        throw clXTransport("clAudioTransport::GetPosition(): invalid track");
    if (pTrack->Info.uSampleRate == 0)
        throw clXTransport("clAudioTransport::GetPosition(): uSampleRate == 0");
    return static_cast<double>(uPosition) / static_cast<double>(pTrack->Info.uSampleRate);
}

void clAudioTransport::GetPositionMS(int &iMin, int &iSec)
{
    SecondsToMS(GetPosition(), iMin, iSec);
}

double clAudioTransport::GetPositionLeft()
{
    // Negative once the position passes the recorded length: with a length of 0, 30 s into the
    // track gives -30.
    return GetTrackLength(GetTrack()) - GetPosition();
}

void clAudioTransport::GetPositionLeftMS(int &iMin, int &iSec)
{
    SecondsToMS(GetPositionLeft(), iMin, iSec);
}

double clAudioTransport::GetTotalLeft()
{
    // Starts with the rest of the current track and adds the whole tracks after it. A single later
    // track without a sample rate makes the whole sum throw.
    double dLeft = GetPositionLeft();
    // The last track is asked again every step: a playlist may grow meanwhile.
    for (unsigned uiTrack = GetTrack() + 1; uiTrack <= GetLastTrack(); ++uiTrack)
        dLeft += GetTrackLength(uiTrack);
    return dLeft;
}

void clAudioTransport::GetTotalLeftMS(int &iMin, int &iSec)
{
    SecondsToMS(GetTotalLeft(), iMin, iSec);
}

bool clAudioTransport::GetPreEmphasis(unsigned)
{
    return false;
}

bool clAudioTransport::Previous()
{
    // There is no wrap from the first track to the last, and Next stops at the last in the same
    // way. The result is that of SetTrack, which may still refuse.
    if (GetTrack() > GetFirstTrack())
        return SetTrack(GetTrack() - 1);
    return false;
}

bool clAudioTransport::Next()
{
    if (GetTrack() < GetLastTrack())
        return SetTrack(GetTrack() + 1);
    return false;
}

void clAudioTransport::SeekBackward(int)
{
}

void clAudioTransport::SeekForward(int)
{
}

// Does nothing in the base, so SeekToTime and SetTrackAt leave the position alone until a derived
// class overrides one of the seeks.
void clAudioTransport::SeekTo(int)
{
}

void clAudioTransport::SeekToTime(double dSeconds)
{
    // The fraction is cut off, so 12.9 goes to second 12. A reader that overrides only SeekTo is
    // still reached from here.
    SeekTo(static_cast<int>(dSeconds));
}
