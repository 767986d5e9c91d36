#include "transports/ReadFLAC.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/LogFile.h"
#include "formats/Playable.h"
#include "transports/ReadCut.h"
#include "transports/SeekTarget.h"
#include "transports/StreamReader.h"

namespace
{

const char *const cpClass = "clReadFLAC";

void Log(char cLevel, const std::string &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

clReadFLAC *Self(void *pClient)
{
    return static_cast<clReadFLAC *>(pClient);
}

// The callbacks: every exception ends here, none crosses libFLAC.

FLAC__StreamDecoderReadStatus ReadFLACReadCB(const FLAC__StreamDecoder *, FLAC__byte pucBuffer[],
                                             size_t *pBytes, void *pClient)
{
    if (*pBytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    try
    {
        *pBytes = Self(pClient)->ReadStream(pucBuffer, *pBytes);
        return *pBytes != 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                            : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    catch (const clXReadCut &)
    {
        // Cut by another thread: no failure to log.
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_ERROR, std::string("ReadFLACReadCB(): ") + x.what());
    }
    catch (...)
    {
    }
    *pBytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
}

FLAC__StreamDecoderSeekStatus ReadFLACSeekCB(const FLAC__StreamDecoder *, FLAC__uint64 uOffset,
                                             void *pClient)
{
    try
    {
        Self(pClient)->SeekStream(uOffset);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_ERROR, std::string("ReadFLACSeekCB(): ") + x.what());
    }
    catch (...)
    {
    }
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus ReadFLACTellCB(const FLAC__StreamDecoder *, FLAC__uint64 *pOffset,
                                             void *pClient)
{
    try
    {
        *pOffset = Self(pClient)->TellStream();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_ERROR, std::string("ReadFLACTellCB(): ") + x.what());
    }
    catch (...)
    {
    }
    return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
}

FLAC__StreamDecoderLengthStatus ReadFLACLengthCB(const FLAC__StreamDecoder *, FLAC__uint64 *pLength,
                                                 void *pClient)
{
    try
    {
        *pLength = Self(pClient)->LengthStream();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_ERROR, std::string("ReadFLACLengthCB(): ") + x.what());
    }
    catch (...)
    {
    }
    return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
}

FLAC__bool ReadFLACEofCB(const FLAC__StreamDecoder *, void *pClient)
{
    try
    {
        return Self(pClient)->EOFStream();
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_ERROR, std::string("ReadFLACEofCB(): ") + x.what());
    }
    catch (...)
    {
    }
    return true;
}

FLAC__StreamDecoderWriteStatus ReadFLACWriteCB(const FLAC__StreamDecoder *, const FLAC__Frame *pFrame,
                                               const FLAC__int32 *const ppBuffer[], void *pClient)
{
    try
    {
        Self(pClient)->WriteStream(pFrame, ppBuffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_ERROR, std::string("ReadFLACWriteCB(): ") + x.what());
    }
    catch (...)
    {
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void ReadFLACMetadataCB(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *pBlock, void *pClient)
{
    try
    {
        Self(pClient)->MetadataStream(pBlock);
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_ERROR, std::string("ReadFLACMetadataCB(): ") + x.what());
    }
    catch (...)
    {
    }
}

void ReadFLACErrorCB(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus eStatus, void *pClient)
{
    try
    {
        Self(pClient)->ErrorStream(eStatus);
        std::string strText;
        switch (eStatus)
        {
            case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
                strText = "lost sync";
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
                strText = "bad/corrupted frame header";
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
                strText = "CRC error";
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
                strText = "unparseable stream";
                break;
            default:
                strText = "unknown error (" + std::to_string(static_cast<int>(eStatus)) + ")";
                break;
        }
        Log(clLogFile::LOG_FAILURE, "ReadFLACErrorCB(): " + strText);
    }
    catch (...)
    {
    }
}

// Digital silence in every channel: what libFLAC writes for a frame it could
// not decode.
bool IsSilent(const FLAC__Frame *pFrame, const FLAC__int32 *const ppBuffer[])
{
    for (unsigned uCh = 0; uCh < pFrame->header.channels; ++uCh)
        for (unsigned j = 0; j < pFrame->header.blocksize; ++j)
            if (ppBuffer[uCh][j] != 0)
                return false;
    return true;
}

bool IsOggName(const clString &strName)
{
    return strName.CaseEndsWith(".oga") || strName.CaseEndsWith(".ogg");
}

bool IsOggMime(const char *cpMime)
{
    return cpMime != nullptr &&
           (std::strcmp(cpMime, "application/ogg") == 0 || std::strcmp(cpMime, "audio/ogg") == 0);
}

// Where source channel i of a c-channel frame lands in the delivered frame.
const unsigned auChannelMap[9][8] = {
    {},
    {0},
    {0, 1},
    {0, 1, 2},
    {0, 1, 4, 5},
    {0, 1, 2, 4, 5},
    {0, 1, 2, 3, 4, 5},
    {0, 1, 2, 3, 4, 5, 6},
    {0, 1, 2, 3, 4, 5, 6, 7},
};

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

clReadFLAC::clReadFLAC() : pDecoder(FLAC__stream_decoder_new()), bOpenedOgg(false)
{
    if (pDecoder == nullptr)
        throw clXReadFLAC("clReadFLAC::clReadFLAC(): FLAC__stream_decoder_new()");
}

clReadFLAC::~clReadFLAC()
{
    try
    {
        FinishDecoder();
        Reset();
        CloseStream();
        uPosition = 0;
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_ERROR, XPrefix(cpClass, "~clReadFLAC") + x.what());
    }
    catch (...)
    {
    }
    FLAC__stream_decoder_delete(pDecoder);
}

void clReadFLAC::FinishDecoder()
{
    if (FLAC__stream_decoder_get_state(pDecoder) != FLAC__STREAM_DECODER_UNINITIALIZED)
        FLAC__stream_decoder_finish(pDecoder);
}

void clReadFLAC::CloseStream()
{
    if (!pStream)
        return;
    pStream->Close();
    pStream.reset();
}

void clReadFLAC::InitDecoder(bool bOgg, bool bMetadata)
{
    bDecodingOgg = bOgg;
    uOggUnheard = 0;
    OggPages.Reset();
    ForgetHeard();
    bReadCut = false;
    // A stream's bytes are kept from its start: a seek before the second
    // frame can go back too.
    if (pStream->IsStream())
    {
        try
        {
            uHeardFrom = pStream->Tell();
            bRecording = true;
        }
        catch (const clXStreamReader &)
        {
            // A stream that cannot tell its place keeps nothing.
        }
    }
    // Only the blocks the track record reads are handed over: the decoder
    // loads every block it hands over into memory, and an application or
    // unknown block may claim 16 MiB. STREAMINFO and the seek table are read
    // in any case.
    bool bFilter = FLAC__stream_decoder_set_metadata_ignore_all(pDecoder);
    if (bMetadata)
        for (const FLAC__MetadataType eType :
             {FLAC__METADATA_TYPE_STREAMINFO, FLAC__METADATA_TYPE_VORBIS_COMMENT, FLAC__METADATA_TYPE_PICTURE})
            bFilter = bFilter && FLAC__stream_decoder_set_metadata_respond(pDecoder, eType);
    if (!bFilter)
        throw clXReadFLAC("FLAC__stream_decoder_set_metadata_respond()");
    const bool bSeek = pStream->CanSeek();
    const auto fnInit = bOgg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
    const FLAC__StreamDecoderInitStatus eStatus =
        fnInit(pDecoder, ReadFLACReadCB, bSeek ? ReadFLACSeekCB : nullptr, bSeek ? ReadFLACTellCB : nullptr,
               bSeek ? ReadFLACLengthCB : nullptr, bSeek ? ReadFLACEofCB : nullptr, ReadFLACWriteCB,
               bMetadata ? ReadFLACMetadataCB : nullptr, ReadFLACErrorCB, this);
    if (eStatus != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw clXReadFLAC(bOgg ? "FLAC__stream_decoder_init_ogg_stream()" : "FLAC__stream_decoder_init_stream()");
}

void clReadFLAC::CheckInfo(const _track_info &Info)
{
    // A track the engine could not size its blocks for is refused at once.
    if (Info.uSampleRate == 0)
        throw clXReadFLAC("STREAMINFO: sample rate 0");
    if (Info.uBlockSize == 0)
        throw clXReadFLAC("STREAMINFO: block size 0");
    clPlayable::CheckChannels(Info.uChannels);
    clPlayable::CheckRate(Info.uSampleRate, false);
    clPlayable::CheckBits(Info.uBits, false);
}

// ---------------------------------------------------------------------------
// Opening

bool clReadFLAC::IsContent(const clString &, const clString &strName)
{
    return strName.CaseEndsWith(".flac") || IsOggName(strName);
}

bool clReadFLAC::Open(const char *cpURI)
{
    try
    {
        Close();
        ScanTracks(cpURI);
        for (uTrack = 0; uTrack < Tracks.size();)
        {
            const clString strPath = URI + Tracks[uTrack].Name;
            try
            {
                if (pStream)
                {
                    FinishDecoder();
                    pStream.reset();
                }
                pStream.reset(clStreamReader::Create(strPath.c_str()));
                InitDecoder(IsOggName(Tracks[uTrack].Name), true);
                if (!ReadMetadata())
                    throw clXReadFLAC("FLAC__stream_decoder_process_until_end_of_metadata()");
                CheckInfo(Tracks[uTrack].Info);
                uDecoded = 0;
                DecodeFirstFrame();
                // The first frame's format, where it differs, is the one played.
                CheckInfo(Tracks[uTrack].Info);
                if (const clString strOpenNotice = OpenNotice(); !strOpenNotice.IsEmpty())
                    mapHeaderNotices[Tracks[uTrack].Name] = strOpenNotice;
                strNotice = clString();
                SampleBuffer.Reset();
                uPosition = 0;
                uDecoded = 0;
                ResetDamage();
                FinishDecoder();
                CloseStream();
                uTrack++;
            }
            catch (const clException &x)
            {
                Log(clLogFile::LOG_FAILURE, std::string("clReadFLAC::Open(") + strPath.c_str() + "): " + x.what());
                // Read the others again from the first, so every track that
                // remains was read in one and the same pass.
                Tracks.erase(Tracks.begin() + uTrack);
                ResetTrackInfo();
                uTrack = 0;
            }
        }
        FinishDecoder();
        pStream.reset();
        SortTracks();
        uTrack = 0;
        return !Tracks.empty();
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_FAILURE, XPrefix(cpClass, "Open") + x.what());
        uTrack = 0;
        return false;
    }
}

bool clReadFLAC::OpenURI(clStreamReader *pReader, bool)
{
    if (!CloseForOpenURI(cpClass, pReader))
        return false;
    pStream.reset(pReader);
    try
    {
        if (!pStream)
            throw clXReadFLAC("no stream");
        // Ogg by the stream's type, or by the name of a local file.
        const bool bOgg = IsOggMime(pStream->GetMimeType()) || (!pStream->IsStream() && IsOggName(pStream->URI));
        InitDecoder(bOgg, true);
        Tracks.emplace_back(pStream->URI);
        uTrack = 0;
        // libFLAC looks for the stream's start through whatever comes first:
        // a stream that does not begin as FLAC is refused at its first bytes
        // rather than read to its end.
        bSeekingStart = pStream->IsStream();
        bNoStart = false;
        // A stream that broke off ends the decoder's stream, which is no
        // failure to it: without its STREAMINFO the break is why it fails.
        const bool bMetadata = ReadMetadata() && (Tracks[0].Info.uSampleRate != 0 || strStreamFailure.empty());
        bSeekingStart = false;
        if (!bMetadata)
            throw clXReadFLAC("FLAC__stream_decoder_process_until_end_of_metadata()" +
                              (bNoStart ? std::string(": the stream does not begin as FLAC")
                                        : strStreamFailure.empty() ? std::string() : ": " + strStreamFailure));
        CheckInfo(Tracks[0].Info);
        bOpenedOgg = bOgg;
        bFormatChanged = false;
        uPosition = 0;
        uDecoded = 0;
        SampleBuffer.Reset();
        // A stream cannot go back: the first frame waits in the ring, and
        // the position stays at the start until a read delivers it.
        DecodeFirstFrame();
        CheckInfo(Tracks[0].Info);
        strNotice = OpenNotice();
        KeepReadsOf(pStream->URI);
        return true;
    }
    catch (const std::exception &x)
    {
        OpenURIFailed(cpClass, x);
        // Nothing half-open stays behind to be read.
        try
        {
            FinishDecoder();
            Reset();
            CloseStream();
        }
        catch (...)
        {
            pStream.reset();
        }
        return false;
    }
}

void clReadFLAC::DecodeFirstFrame()
{
    // A stream without frames, or one whose first frame cannot be decoded,
    // is left for the reads to report.
    while (uDecoded == 0 && !bFormatChanged)
    {
        const bool bDecoded = FLAC__stream_decoder_process_single(pDecoder);
        const FLAC__StreamDecoderState eState = FLAC__stream_decoder_get_state(pDecoder);
        if (!bDecoded || eState == FLAC__STREAM_DECODER_END_OF_STREAM || eState == FLAC__STREAM_DECODER_ABORTED ||
            eState == FLAC__STREAM_DECODER_OGG_ERROR || eState == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
            break;
    }
}

clString clReadFLAC::AdoptFrameFormat(_track_info &Info, const FLAC__FrameHeader &Header, const clString &strName)
{
    if (Header.sample_rate == Info.uSampleRate && Header.channels == Info.uChannels &&
        Header.bits_per_sample == Info.uBits)
        return clString();
    auto Describe = [](unsigned uRate, unsigned uChannels, unsigned uBits) {
        return std::to_string(uBits) + "-bit, " + std::to_string(uChannels) +
               (uChannels == 1 ? " channel, " : " channels, ") + std::to_string(uRate) + " Hz";
    };
    const std::string strText = std::string(strName.c_str()) + ": its header says " +
                                Describe(Info.uSampleRate, Info.uChannels, Info.uBits) + ", but its audio is " +
                                Describe(Header.sample_rate, Header.channels, Header.bits_per_sample) +
                                "; it plays as its audio is";
    Info.uSampleRate = Header.sample_rate;
    Info.uChannels = Header.channels;
    Info.uBits = Header.bits_per_sample;
    Log(clLogFile::LOG_WARNING, strText);
    return clString(strText.c_str());
}

clString clReadFLAC::TakeNotice()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    clString strTaken;
    std::swap(strTaken, strNotice.IsEmpty() ? strDamageNotice : strNotice);
    return strTaken;
}

clString clReadFLAC::OpenNotice() const
{
    if (strMetadataNotice.IsEmpty() || strNotice.IsEmpty())
        return strMetadataNotice.IsEmpty() ? strNotice : strMetadataNotice;
    return strMetadataNotice + "; " + strNotice;
}

bool clReadFLAC::ReadMetadata()
{
    bBadMetadata = false;
    strMetadataNotice = clString();
    if (FLAC__stream_decoder_process_until_end_of_metadata(pDecoder))
        return true;
    const FLAC__StreamDecoderState eState = FLAC__stream_decoder_get_state(pDecoder);
    if (!bBadMetadata || Tracks.at(uTrack).Info.uSampleRate == 0 || eState == FLAC__STREAM_DECODER_ABORTED ||
        eState == FLAC__STREAM_DECODER_OGG_ERROR || eState == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
        return false;
    const std::string strText = CurrentName() + ": a damaged metadata block (a tag or a picture) was passed over";
    Log(clLogFile::LOG_FAILURE, strText);
    strMetadataNotice = clString(strText.c_str());
    return true;
}

void clReadFLAC::ErrorStream(FLAC__StreamDecoderErrorStatus eStatus)
{
    uOggUnheard = 0;
    if (eStatus == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA)
        bBadMetadata = true;
    bErrorInStep = true;
    // Lost sync after the stream's STREAMINFO is a tag block of a wrong size
    // that the decoder looks past for the first frame, as it does in a file:
    // the stream did begin as FLAC.
    if (bSeekingStart && Tracks.at(uTrack).Info.uSampleRate == 0)
        bNoStart = true;
}

bool clReadFLAC::DecodeStep()
{
    bCountDamage = true;
    bErrorInStep = false;
    bLostInStep = false;
    uFramesInStep = 0;
    uSilentInStep = 0;
    const bool bDecoded = FLAC__stream_decoder_process_single(pDecoder);
    bCountDamage = false;
    // A gap in the frames (an Ogg page dropped for a bad checksum) is filled
    // with silent frames, untold, in a step of its own: a step that wrote
    // more than one frame, all silent, wrote such stand-ins.
    if (!bErrorInStep && uFramesInStep > 1 && uSilentInStep == uFramesInStep)
    {
        if (uStretchLost == 0)
            uStretchAt = uSilentAt;
        uStretchLost += uSilentSamples;
        bLostInStep = true;
    }
    // A step that wrote no stand-in after those before closes the stretch.
    if (uStretchLost != 0 && !bLostInStep)
        EndDamagedStretch();
    return bDecoded;
}

void clReadFLAC::EndDamagedStretch()
{
    const clTrack *pTrack = CurrentTrack();
    if (pTrack != nullptr && pTrack->Info.uSampleRate != 0)
    {
        char acSeconds[32];
        std::snprintf(acSeconds, sizeof(acSeconds), "%.2f",
                      static_cast<double>(uStretchLost) / pTrack->Info.uSampleRate);
        const std::string strText = CurrentName() + ": " + acSeconds + " s lost to damaged frames at " +
                                    ClockText(uStretchAt, pTrack->Info.uSampleRate);
        Log(clLogFile::LOG_FAILURE, strText);
        // A badly damaged file would otherwise tell of every stretch.
        if (!bDamageTold)
            strDamageNotice = clString(strText.c_str());
        bDamageTold = true;
    }
    uStretchLost = 0;
}

bool clReadFLAC::PutDamagedLastPage(long lRoom)
{
    const clTrack *pTrack = CurrentTrack();
    if (uSilenceEnd == 0 && bDecodingOgg && strStreamFailure.empty() && !bFormatChanged && pTrack != nullptr &&
        pTrack->Info.uLength > uDecoded && OggPages.EndsInDamagedPage())
    {
        // A page ends at most 255 packets and the rest of one begun before:
        // more missing than that is a header that states too much, told as
        // an early end.
        const uint64_t uMissing = pTrack->Info.uLength - uDecoded;
        if (uMissing <= 256 * static_cast<uint64_t>(pTrack->Info.uBlockSize))
        {
            uSilenceEnd = pTrack->Info.uLength;
            uStretchAt = uDecoded;
            uStretchLost = uMissing;
            EndDamagedStretch();
        }
    }
    const uint64_t uChannels = GetChannels();
    if (uSilenceEnd <= uDecoded || uChannels == 0)
        return false;
    // As much as the read asks for: the ring does not grow by the page.
    const uint64_t uFrames = std::min<uint64_t>(uSilenceEnd - uDecoded, static_cast<uint64_t>(lRoom) / uChannels + 1);
    const std::vector<int> vSilence(static_cast<size_t>(uFrames * uChannels), 0);
    SampleBuffer.Put(vSilence.data(), static_cast<long>(vSilence.size()));
    uDecoded += uFrames;
    return true;
}

void clReadFLAC::ResetDamage()
{
    uSilenceEnd = 0;
    bErrorInStep = false;
    bLostInStep = false;
    uStretchLost = 0;
    uStretchAt = 0;
    bDamageTold = false;
    strDamageNotice = clString();
}

void clReadFLAC::Close()
{
    FinishDecoder();
    Reset();
    mapHeaderNotices.clear();
    strNotice = clString();
    // No sample of this source may come out of the next one's first Read.
    SampleBuffer.Reset();
    bOpenedOgg = false;
    bFormatChanged = false;
    CloseStream();
    uPosition = 0;
    uDecoded = 0;
    bNoStart = false;
    ResetDamage();
    ForgetHeard();
}

// ---------------------------------------------------------------------------
// Format

unsigned clReadFLAC::DeliveredChannels(unsigned uChannels)
{
    if (uChannels <= 2)
        return uChannels;
    return uChannels <= 6 ? 6 : 8;
}

size_t clReadFLAC::GetBlockSize()
{
    if (Tracks.empty())
        return 0;
    return static_cast<size_t>(GetSampleRate() / 75) * GetChannels() * GetSampleSize();
}

unsigned clReadFLAC::GetSampleSize()
{
    return 4;
}

unsigned clReadFLAC::GetSampleBits()
{
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr ? pTrack->Info.uBits : 0;
}

unsigned clReadFLAC::GetSampleRate()
{
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr ? pTrack->Info.uSampleRate : 0;
}

unsigned clReadFLAC::GetChannels()
{
    const clTrack *pTrack = CurrentTrack();
    return pTrack != nullptr ? DeliveredChannels(pTrack->Info.uChannels) : 0;
}

unsigned clReadFLAC::GetFirstTrack()
{
    return 1;
}

unsigned clReadFLAC::GetLastTrack()
{
    return static_cast<unsigned>(Tracks.size());
}

// ---------------------------------------------------------------------------
// Playing

bool clReadFLAC::SetTrack(unsigned uiTrack)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    if (uiTrack < GetFirstTrack() || uiTrack > GetLastTrack())
        throw clXReadFLAC("clReadFLAC::SetTrack(): invalid track");
    uTrack = uiTrack - 1;
    try
    {
        FinishDecoder();
        SampleBuffer.Reset();
        CloseStream();
        const clString &strName = Tracks[uTrack].Name;
        pStream.reset(clStreamReader::Create((URI + strName).c_str()));
        InitDecoder(bOpenedOgg || IsOggName(strName), false);
    }
    catch (const std::exception &x)
    {
        const std::string strText = XPrefix(cpClass, "SetTrack") + x.what();
        Log(clLogFile::LOG_FAILURE, strText);
        throw clXReadFLAC(strText);
    }
    SampleBuffer.Reset();
    bFormatChanged = false;
    uPosition = 0;
    uDecoded = 0;
    KeepReadsOf(URI + Tracks[uTrack].Name);
    ClearStreamFailure();
    ResetDamage();
    const auto itNotice = mapHeaderNotices.find(Tracks[uTrack].Name);
    strNotice = itNotice != mapHeaderNotices.end() ? itNotice->second : clString();
    return true;
}

size_t clReadFLAC::Read(void *pBuffer, size_t uBlocks)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const size_t sizeBlock = GetBlockSize();
    const long lWanted = static_cast<long>(uBlocks * (sizeBlock / 4));
    if (lWanted == 0)
        return 0;
    if (FLAC__stream_decoder_get_state(pDecoder) == FLAC__STREAM_DECODER_UNINITIALIZED)
        throw clXReadFLAC("clReadFLAC::Read(): FLAC__STREAM_DECODER_UNINITIALIZED");
    // After a way back into what a stream's reads kept, that comes first;
    // the decoder goes on where the live stream stands.
    const long lKept = static_cast<long>(PeekKept(pBuffer, static_cast<size_t>(lWanted)));
    if (lKept == lWanted)
    {
        TakeKept(static_cast<size_t>(lKept));
        return static_cast<size_t>(lKept);
    }
    const long lLive = lWanted - lKept;
    StreamHasEnded();
    if (bReadCut && FLAC__stream_decoder_get_state(pDecoder) == FLAC__STREAM_DECODER_ABORTED)
        ResumeFromHeard();
    while (SampleBuffer.GetCount() < lLive && !bFormatChanged)
    {
        const bool bDecoded = DecodeStep();
        const FLAC__StreamDecoderState eState = FLAC__stream_decoder_get_state(pDecoder);
        // A read cut under the decoder is no end of the music: what came
        // stays, and the next read goes on at the frame it was in.
        if (bReadCut && eState == FLAC__STREAM_DECODER_ABORTED)
            throw clXReadCut("clReadFLAC::Read(): cut");
        // A file cut inside a frame ends the stream within that frame: the
        // end of the track, told by EarlyEndText, not a decoder error. So
        // does a stream that failed under the decoder.
        if (eState == FLAC__STREAM_DECODER_END_OF_STREAM || StreamHasEnded())
        {
            if (uStretchLost != 0)
                EndDamagedStretch();
            if (eState == FLAC__STREAM_DECODER_END_OF_STREAM &&
                PutDamagedLastPage(lWanted - SampleBuffer.GetCount()))
                continue;
            break;
        }
        // A seek recovers before it returns: a seek error left over is an
        // error, not the end of the track.
        if (!bDecoded || eState == FLAC__STREAM_DECODER_OGG_ERROR || eState == FLAC__STREAM_DECODER_SEEK_ERROR ||
            eState == FLAC__STREAM_DECODER_ABORTED || eState == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR ||
            eState == FLAC__STREAM_DECODER_UNINITIALIZED)
            FailDecoding(eState);
    }
    // Whole frames only: a ring that somehow holds a partial frame keeps it.
    const long lChannels = static_cast<long>(GetChannels());
    long lCopy = std::min(lLive, SampleBuffer.GetCount());
    lCopy -= lCopy % lChannels;
    int *piLive = static_cast<int *>(pBuffer) + lKept;
    SampleBuffer.Get(piLive, lCopy);
    TakeKept(static_cast<size_t>(lKept));
    uPosition += static_cast<uint64_t>(lCopy / lChannels);
    KeepRead(piLive, static_cast<size_t>(lCopy));
    // The rest of a short block is silence.
    std::memset(piLive + lCopy, 0, static_cast<size_t>(lLive - lCopy) * sizeof(int));
    return static_cast<size_t>(lKept + lCopy);
}

void clReadFLAC::FailDecoding(FLAC__StreamDecoderState eState)
{
    // Where the music stopped and why, in the listener's words; the log
    // keeps what the decoder said on the way (ReadFLACErrorCB).
    const char *cpWhy = "the decoder stopped";
    switch (eState)
    {
        case FLAC__STREAM_DECODER_OGG_ERROR: cpWhy = "the Ogg container of the FLAC stream is damaged"; break;
        case FLAC__STREAM_DECODER_SEEK_ERROR: cpWhy = "the FLAC stream lost its place while seeking"; break;
        case FLAC__STREAM_DECODER_ABORTED: cpWhy = "reading the FLAC stream was cut short"; break;
        case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR: cpWhy = "not enough memory to decode the FLAC stream"; break;
        case FLAC__STREAM_DECODER_UNINITIALIZED: cpWhy = "the FLAC file is not open"; break;
        default: cpWhy = "the FLAC decoder could not go on (damaged audio)"; break;
    }
    const clTrack *pTrack = CurrentTrack();
    const uint32_t uRate = pTrack != nullptr ? pTrack->Info.uSampleRate : 0;
    const uint64_t uLength = pTrack != nullptr ? pTrack->Info.uLength : 0;
    const std::string strText = CurrentName() + ": the music stopped at " + PlaceText(uPosition, uLength, uRate) +
                                ": " + cpWhy;
    throw clXReadFLAC(XPrefix(cpClass, "Read") + strText);
}

clString clReadFLAC::EarlyEndText()
{
    // A change of format ends the track where it happens, logged as such.
    {
        clSafeMutex Lock(Mutex);
        Lock.Wait();
        if (bFormatChanged)
            return clString();
    }
    return clAudioTransport::EarlyEndText();
}

void clReadFLAC::SeekFrame(uint64_t uTarget)
{
    if (!pStream || FLAC__stream_decoder_get_state(pDecoder) == FLAC__STREAM_DECODER_UNINITIALIZED)
        return;
    if (pStream->IsStream())
    {
        // A place the reads kept needs no server.
        if (!ReplayKept(uTarget))
            SeekInStream(uTarget);
        return;
    }
    // A source without a seek callback cannot move: the position stays
    // where the audio is.
    if (!pStream->CanSeek())
        return;
    if (uStretchLost != 0)
        EndDamagedStretch();
    // A read that was cut or broke off left the decoder aborted, which does
    // not seek; the stream is asked anew from the target.
    if (FLAC__stream_decoder_get_state(pDecoder) == FLAC__STREAM_DECODER_ABORTED)
        FLAC__stream_decoder_flush(pDecoder);
    ClearStreamFailure();
    const uint64_t uChannels = GetChannels();
    const uint64_t uDelivered = uPosition;
    // Nothing decoded before the seek may play after it.
    SampleBuffer.Reset();
    bFormatChanged = false;
    strSeekFailure.clear();
    // The ring then holds the rest of the frame the decoder landed in.
    const auto fnLanded = [&](uint64_t uAt) {
        uPosition = uAt;
        uDecoded = uAt + (uChannels != 0 ? static_cast<uint64_t>(SampleBuffer.GetCount()) / uChannels : 0);
    };
    if (FLAC__stream_decoder_seek_absolute(pDecoder, uTarget))
    {
        fnLanded(uTarget);
        return;
    }
    const std::string strWhy = strSeekFailure;
    // A failed seek leaves the decoder in its seek-error state: flush it and
    // go back to where delivery stood, rather than end the track.
    Log(clLogFile::LOG_FAILURE, XPrefix(cpClass, "SeekFrame") + "seek to sample " + std::to_string(uTarget) +
                                    " failed");
    FLAC__stream_decoder_flush(pDecoder);
    SampleBuffer.Reset();
    if (FLAC__stream_decoder_seek_absolute(pDecoder, uDelivered))
    {
        fnLanded(uDelivered);
        return;
    }
    FLAC__stream_decoder_flush(pDecoder);
    throw clXReadFLAC(XPrefix(cpClass, "SeekFrame") +
                      (strWhy.empty() ? "cannot return to sample " + std::to_string(uDelivered) : strWhy));
}

void clReadFLAC::SeekInStream(uint64_t uTarget)
{
    if (uStretchLost != 0)
        EndDamagedStretch();
    // What the decoder holds, as it was; the bytes kept of the frame it is
    // in stay as they are while it looks (see bMovingStream).
    std::vector<int> vRing(static_cast<size_t>(SampleBuffer.GetCount()));
    SampleBuffer.Get(vRing.data(), static_cast<long>(vRing.size()));
    const uint64_t uPositionWas = uPosition, uDecodedWas = uDecoded;
    const bool bFormatChangedWas = bFormatChanged;
    const stFormat FormatNextWas = FormatNext;
    const std::vector<int> vPendingWas = vPending;
    const std::string strStreamFailureWas = strStreamFailure;
    const bool bStreamCutWas = bStreamCut;
    // A read given up inside a frame left the decoder aborted: it goes on
    // from that frame's start, even where the stream cannot move.
    bool bResume = FLAC__stream_decoder_get_state(pDecoder) == FLAC__STREAM_DECODER_ABORTED;
    strSeekFailure.clear();
    bool bLanded = false;
    if (pStream->CanSeek())
    {
        pStream->HoldPlace(clStreamReader::MoveLimitMs());
        bool bServed = true;
        if (!bHeardWhole && !bResume)
        {
            // Without every byte of the frame it is in, the decoder cannot
            // take it up again: the server is asked for a part before the
            // decoder lets go of what it holds.
            try
            {
                pStream->Seek(pStream->Tell());
            }
            catch (const clXStreamReader &x)
            {
                strSeekFailure = x.what();
                bServed = false;
            }
        }
        if (bServed)
        {
            if (bResume)
                FLAC__stream_decoder_flush(pDecoder);
            ClearStreamFailure();
            bFormatChanged = false;
            bMovingStream = true;
            bLanded = FLAC__stream_decoder_seek_absolute(pDecoder, uTarget);
            bMovingStream = false;
            bResume = true;
        }
    }
    if (bLanded)
    {
        pStream->DropHeldPlace();
        ForgetHeard();
        ForgetKept();
        bReadCut = false;
        // The ring holds the rest of the frame the decoder landed in.
        const uint64_t uChannels = GetChannels();
        uPosition = uTarget;
        uDecoded = uTarget + (uChannels != 0 ? static_cast<uint64_t>(SampleBuffer.GetCount()) / uChannels : 0);
        return;
    }
    // Back where the stream stood: its connection as it was, and the frame
    // the decoder was in read again.
    pStream->ReturnToHeldPlace();
    if (bResume)
        ResumeFromHeard();
    SampleBuffer.Reset();
    SampleBuffer.Put(vRing.data(), static_cast<long>(vRing.size()));
    uPosition = uPositionWas;
    uDecoded = uDecodedWas;
    bFormatChanged = bFormatChangedWas;
    FormatNext = FormatNextWas;
    vPending = vPendingWas;
    strStreamFailure = strStreamFailureWas;
    bStreamCut = bStreamCutWas;
    if (strSeekFailure.empty())
    {
        // A stream that cannot move at all stays where it is, untold here.
        if (!pStream->CanSeek())
            return;
        strSeekFailure = "sample " + std::to_string(uTarget) + " was not found in the stream";
    }
    Log(clLogFile::LOG_FAILURE, XPrefix(cpClass, "SeekFrame") + "seek to sample " + std::to_string(uTarget) +
                                    " failed; the stream plays on from where it stood");
    throw clXReadFLAC(XPrefix(cpClass, "SeekFrame") + strSeekFailure);
}

void clReadFLAC::ResumeFromHeard()
{
    FLAC__stream_decoder_flush(pDecoder);
    OggPages.Reset();
    bReadCut = false;
    // Without every byte since the last frame's end the decoder finds the
    // next frame in what follows.
    std::vector<unsigned char> vAgain;
    if (bHeardWhole)
        vAgain = std::move(vHeard);
    vAgain.insert(vAgain.end(), vReplay.begin() + static_cast<long>(sizeReplayAt), vReplay.end());
    const bool bWhole = bHeardWhole;
    uint64_t uFrom = uHeardFrom;
    if (!bWhole)
    {
        try
        {
            uFrom = pStream->Tell() - (vReplay.size() - sizeReplayAt);
        }
        catch (const clXStreamReader &)
        {
            uFrom = 0;
        }
    }
    vHeard.clear();
    vReplay = std::move(vAgain);
    sizeReplayAt = 0;
    uHeardFrom = uFrom;
    bRecording = true;
    bHeardWhole = bWhole;
}

void clReadFLAC::NoteFrameEnd()
{
    if (!pStream || !pStream->IsStream() || bMovingStream)
        return;
    FLAC__uint64 uAt = 0;
    // Ogg FLAC has no byte place for a frame: nothing is kept.
    if (!FLAC__stream_decoder_get_decode_position(pDecoder, &uAt))
    {
        ForgetHeard();
        return;
    }
    const uint64_t uEnd = uHeardFrom + vHeard.size();
    if (bRecording && uAt >= uHeardFrom && uAt <= uEnd)
    {
        vHeard.erase(vHeard.begin(), vHeard.begin() + static_cast<long>(uAt - uHeardFrom));
        uHeardFrom = uAt;
        bHeardWhole = true;
        return;
    }
    // The bytes the decoder holds beyond this frame came before the
    // recording: it is whole from the next frame on.
    vHeard.clear();
    uHeardFrom = TellStream();
    bRecording = true;
    bHeardWhole = false;
}

void clReadFLAC::ForgetHeard()
{
    vHeard.clear();
    uHeardFrom = 0;
    bRecording = false;
    bHeardWhole = false;
    vReplay.clear();
    sizeReplayAt = 0;
}

void clReadFLAC::SeekBackward(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr)
        return;
    SeekFrame(seek_target::Backward(uPosition, seek_target::Distance(iSeconds, pTrack->Info.uSampleRate)));
}

void clReadFLAC::SeekForward(int iSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr)
        return;
    SeekFrame(seek_target::Forward(uPosition, seek_target::Distance(iSeconds, pTrack->Info.uSampleRate),
                                   pTrack->Info.uLength));
}

void clReadFLAC::SeekToTime(double dSeconds)
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    const clTrack *pTrack = CurrentTrack();
    if (pTrack == nullptr)
        return;
    SeekFrame(seek_target::To(seek_target::FrameAt(dSeconds, pTrack->Info.uSampleRate), pTrack->Info.uLength));
}

void clReadFLAC::SeekTo(int iSeconds)
{
    // The whole second as a time: the distance is its magnitude.
    SeekToTime(std::fabs(static_cast<double>(iSeconds)));
}

// ---------------------------------------------------------------------------
// Callback members

size_t clReadFLAC::ReadStream(unsigned char *pucBuffer, size_t sizeBytes)
{
    if (!pStream)
        throw clXReadFLAC("clReadFLAC::ReadStream(): not a stream");
    if (sizeReplayAt < vReplay.size() && !bMovingStream)
    {
        const size_t sizeGiven = std::min(sizeBytes, vReplay.size() - sizeReplayAt);
        std::memcpy(pucBuffer, vReplay.data() + sizeReplayAt, sizeGiven);
        sizeReplayAt += sizeGiven;
        if (sizeReplayAt == vReplay.size())
        {
            vReplay.clear();
            sizeReplayAt = 0;
        }
        if (bRecording)
            vHeard.insert(vHeard.end(), pucBuffer, pucBuffer + sizeGiven);
        if (bDecodingOgg)
            OggPages.Take(pucBuffer, sizeGiven);
        return sizeGiven;
    }
    if (bNoStart)
        throw clXReadFLAC("clReadFLAC::ReadStream(): the stream does not begin as FLAC");
    // A stream that broke off stays ended: the decoder is not to wait on
    // its server again for the same bytes.
    if (StreamHasEnded())
        return 0;
    // The Ogg layer holds a packet whole until it ends: one that never ends
    // would take memory as long as the stream runs. The stream ends there as
    // one that broke off does: the decoder is told it ended, so that every
    // frame of the whole pages before plays.
    if (bDecodingOgg && uOggUnheard > kMaxOggUnheard)
    {
        strStreamFailure = "an Ogg packet of more than " + std::to_string(kMaxOggUnheard) +
                           " bytes, longer than any FLAC frame or tag the player reads";
        Log(clLogFile::LOG_FAILURE, CurrentName() + ": " + strStreamFailure);
        return 0;
    }
    try
    {
        const size_t sizeRead = pStream->ReadSome(pucBuffer, sizeBytes);
        uOggUnheard += sizeRead;
        if (bDecodingOgg)
            OggPages.Take(pucBuffer, sizeRead);
        if (bRecording && !bMovingStream)
        {
            if (vHeard.size() + sizeRead > kMaxHeard)
                ForgetHeard();
            else
                vHeard.insert(vHeard.end(), pucBuffer, pucBuffer + sizeRead);
        }
        return sizeRead;
    }
    catch (const clXStreamReader &x)
    {
        // A place that cannot be read fails the seek, not the track: the
        // stream goes back to where it stood.
        if (bMovingStream)
        {
            if (dynamic_cast<const clXReadCut *>(&x) == nullptr)
                strSeekFailure = x.what();
            throw;
        }
        // A read another thread cut or gave up leaves the decoder aborted
        // inside a frame: the next read takes that frame up again.
        if (dynamic_cast<const clXReadCut *>(&x) != nullptr)
            bReadCut = true;
        // The track ends here; Read and EarlyEndText tell it. The decoder
        // is told the stream ended, not that its read failed: an abort
        // would drop what it holds undecoded (the Ogg layer's last pages),
        // where an end lets it decode every frame that came whole. A read
        // that another thread cut still aborts (clXReadCut).
        EndOnStreamFailure(x);
        return 0;
    }
}

void clReadFLAC::SeekStream(uint64_t uOffset)
{
    if (!pStream)
        throw clXReadFLAC("clReadFLAC::SeekStream(): not a stream");
    // The pages go on from another place.
    OggPages.Reset();
    // A step back into the bytes kept since the last frame's end (the
    // decoder looks again after a damaged frame) is served from them: a
    // server need not serve parts for it.
    if (!bMovingStream && bRecording && uOffset >= uHeardFrom)
    {
        const uint64_t uHeardEnd = uHeardFrom + vHeard.size();
        const size_t sizeReplayLeft = vReplay.size() - sizeReplayAt;
        if (uOffset <= uHeardEnd)
        {
            const size_t sizeKeep = static_cast<size_t>(uOffset - uHeardFrom);
            std::vector<unsigned char> vAgain(vHeard.begin() + static_cast<long>(sizeKeep), vHeard.end());
            vAgain.insert(vAgain.end(), vReplay.begin() + static_cast<long>(sizeReplayAt), vReplay.end());
            vHeard.resize(sizeKeep);
            vReplay = std::move(vAgain);
            sizeReplayAt = 0;
            return;
        }
        if (uOffset - uHeardEnd <= sizeReplayLeft)
        {
            const size_t sizeStep = static_cast<size_t>(uOffset - uHeardEnd);
            vHeard.insert(vHeard.end(), vReplay.begin() + static_cast<long>(sizeReplayAt),
                          vReplay.begin() + static_cast<long>(sizeReplayAt + sizeStep));
            sizeReplayAt += sizeStep;
            return;
        }
    }
    // What was kept of the place the decoder leaves belongs to it; a seek
    // on a held stream keeps it, for the way back.
    if (!bMovingStream)
        ForgetHeard();
    try
    {
        pStream->Seek(uOffset);
    }
    catch (const clXStreamReader &x)
    {
        strSeekFailure = x.what();
        throw;
    }
}

uint64_t clReadFLAC::TellStream()
{
    if (!pStream)
        throw clXReadFLAC("clReadFLAC::TellStream(): not a stream");
    return bMovingStream ? pStream->Tell() : pStream->Tell() - (vReplay.size() - sizeReplayAt);
}

uint64_t clReadFLAC::LengthStream()
{
    if (!pStream)
        throw clXReadFLAC("clReadFLAC::LengthStream(): not a stream");
    return pStream->Size();
}

bool clReadFLAC::EOFStream()
{
    if (!pStream)
        throw clXReadFLAC("clReadFLAC::EOFStream(): not a stream");
    return (bMovingStream || sizeReplayAt == vReplay.size()) && pStream->IsEOF();
}

void clReadFLAC::MetadataStream(const FLAC__StreamMetadata *pBlock)
{
    uOggUnheard = 0;
    ParseMetadata(Tracks.at(uTrack).Info, pBlock);
}

void clReadFLAC::WriteStream(const FLAC__Frame *pFrame, const FLAC__int32 *const ppBuffer[])
{
    uOggUnheard = 0;
    // The format may change between frames (legal, rare): the first frame of
    // the new format waits until the reads have taken the old one's, and
    // TakeFormatChange moves the track on into it.
    if (bFormatChanged)
        return;
    if (uDecoded == 0 && uTrack < Tracks.size())
    {
        // The first frame: a header it contradicts gives way to it.
        const clString strFound = AdoptFrameFormat(Tracks[uTrack].Info, pFrame->header, Tracks[uTrack].Name);
        if (!strFound.IsEmpty())
            strNotice = strFound;
    }
    const clTrack *pTrack = CurrentTrack();
    if (pTrack != nullptr)
    {
        const _track_info &Info = pTrack->Info;
        const FLAC__FrameHeader &H = pFrame->header;
        if (H.sample_rate != Info.uSampleRate || H.channels != Info.uChannels || H.bits_per_sample != Info.uBits)
        {
            bFormatChanged = true;
            FormatNext = {H.sample_rate, H.channels, H.bits_per_sample};
            Log(clLogFile::LOG_INFO,
                XPrefix(cpClass, "WriteStream") + CurrentName() + ": the format changes at sample " +
                    std::to_string(uDecoded) + " to " + std::to_string(H.sample_rate) + " Hz, " +
                    std::to_string(H.channels) + " channels, " + std::to_string(H.bits_per_sample) + " bits (from " +
                    std::to_string(Info.uSampleRate) + " Hz, " + std::to_string(Info.uChannels) + " channels, " +
                    std::to_string(Info.uBits) + " bits): the track plays on in it");
            uDecoded += H.blocksize;
            vPending.clear();
            LayOutFrame(pFrame, ppBuffer, DeliveredChannels(H.channels), vPending);
            NoteFrameEnd();
            return;
        }
    }
    const unsigned uBlock = pFrame->header.blocksize;
    const bool bSilent = bCountDamage && IsSilent(pFrame, ppBuffer);
    if (bCountDamage && !bErrorInStep)
    {
        if (bSilent && uSilentInStep++ == 0)
        {
            uSilentAt = uDecoded;
            uSilentSamples = 0;
        }
        uSilentSamples += bSilent ? uBlock : 0;
        uFramesInStep++;
    }
    if (bErrorInStep && bSilent)
    {
        // The stand-in for the frame a broken-off stream ended inside: the
        // music ends before it, as a file cut there ends.
        if (!strStreamFailure.empty())
            return;
        if (uStretchLost == 0)
            uStretchAt = uDecoded;
        uStretchLost += uBlock;
        bLostInStep = true;
    }
    uDecoded += uBlock;
    vScratch.clear();
    LayOutFrame(pFrame, ppBuffer, GetChannels(), vScratch);
    SampleBuffer.Put(vScratch.data(), static_cast<long>(vScratch.size()));
    NoteFrameEnd();
}

void clReadFLAC::LayOutFrame(const FLAC__Frame *pFrame, const FLAC__int32 *const ppBuffer[], unsigned uWidth,
    std::vector<int> &vOut)
{
    const unsigned uBlock = pFrame->header.blocksize;
    // A frame with more channels than the stream announced gives only those
    // the delivered layout has room for; positions no source channel fills
    // carry silence.
    const unsigned uSource = std::min<unsigned>(pFrame->header.channels, uWidth);
    const size_t sizeSamples = static_cast<size_t>(uBlock) * uWidth;
    vOut.assign(sizeSamples, 0);
    const unsigned *puMap = auChannelMap[std::min<unsigned>(pFrame->header.channels, 8)];
    for (unsigned uCh = 0; uCh < uSource; ++uCh)
    {
        const unsigned uPos = pFrame->header.channels <= 8 ? puMap[uCh] : uCh;
        if (uPos >= uWidth)
            continue;
        const FLAC__int32 *piSrc = ppBuffer[uCh];
        int *piDst = vOut.data() + uPos;
        for (unsigned j = 0; j < uBlock; ++j)
            piDst[static_cast<size_t>(j) * uWidth] = piSrc[j];
    }
}

bool clReadFLAC::TakeFormatChange()
{
    clSafeMutex Lock(Mutex);
    Lock.Wait();
    // Only once the reads have taken every sample of the old format.
    clTrack *pTrack = uTrack < Tracks.size() ? &Tracks[uTrack] : nullptr;
    if (!bFormatChanged || SampleBuffer.GetCount() != 0 || pTrack == nullptr)
        return false;
    pTrack->Info.uSampleRate = FormatNext.uRate;
    pTrack->Info.uChannels = FormatNext.uChannels;
    pTrack->Info.uBits = FormatNext.uBits;
    bFormatChanged = false;
    SampleBuffer.Put(vPending.data(), static_cast<long>(vPending.size()));
    vPending.clear();
    return true;
}
