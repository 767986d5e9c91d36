// The transport of FLAC and Ogg FLAC: a file, a directory of them, or one byte
// stream, decoded by libFLAC through callbacks on the transport's own stream.
// Decoded frames are laid out in the delivered channel order (sources of 3 to
// 6 channels as 5.1, of 7 and 8 as 8 channels) and wait in a ring until Read
// takes them in whole blocks of 1/75 second.
#pragma once

#include <FLAC/stream_decoder.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transports/AudioTransport.h"
#include "transports/OggPageWatch.h"
#include "transports/ReBufferT.h"

class clReadFLAC : public clAudioTransport
{
public:
    clReadFLAC();
    ~clReadFLAC() override;

    bool IsContent(const clString &strDir, const clString &strName) override;
    bool Open(const char *cpURI) override;
    bool OpenURI(clStreamReader *pReader, bool bQueued) override;
    void Close() override;
    size_t GetBlockSize() override;
    unsigned GetSampleSize() override;
    unsigned GetSampleBits() override;
    unsigned GetSampleRate() override;
    unsigned GetChannels() override;
    size_t Read(void *pBuffer, size_t uBlocks) override;
    clString EarlyEndText() override;
    clString TakeNotice() override;
    bool TakeFormatChange() override;
    unsigned GetFirstTrack() override;
    unsigned GetLastTrack() override;
    bool SetTrack(unsigned uiTrack) override;
    void SeekBackward(int iSeconds) override;
    void SeekForward(int iSeconds) override;
    void SeekTo(int iSeconds) override;
    void SeekToTime(double dSeconds) override;

    // The delivered channel count for a source of uChannels.
    static unsigned DeliveredChannels(unsigned uChannels);

    // The members behind libFLAC's callbacks.
    size_t ReadStream(unsigned char *pucBuffer, size_t sizeBytes);
    void SeekStream(uint64_t uOffset);
    uint64_t TellStream();
    uint64_t LengthStream();
    bool EOFStream();
    void MetadataStream(const FLAC__StreamMetadata *pBlock);
    void WriteStream(const FLAC__Frame *pFrame, const FLAC__int32 *const ppBuffer[]);
    void ErrorStream(FLAC__StreamDecoderErrorStatus eStatus);

    // STREAMINFO, VORBIS_COMMENT and the front-cover PICTURE into Info.
    static void ParseMetadata(_track_info &Info, const FLAC__StreamMetadata *pBlock);
    static void ParseComment(_track_info &Info, const char *cpEntry, uint32_t uLength);

private:
    // Initialises the decoder on pStream: Ogg or native, with or without
    // the metadata callback; throws with the init function's name.
    void InitDecoder(bool bOgg, bool bMetadata);
    void FinishDecoder();
    void CloseStream();
    // Refuses a track whose STREAMINFO the reads cannot serve.
    static void CheckInfo(const _track_info &Info);
    // Reads the metadata up to the first frame. A tag or picture block
    // whose sizes run past its end is passed over, as libFLAC leaves it:
    // the music plays from the STREAMINFO before it.
    bool ReadMetadata();
    // What an open has to tell: a block passed over, then a header the
    // first frame contradicts.
    clString OpenNotice() const;
    // Moves decoding to frame uTarget; a failed seek returns to where
    // delivery stood.
    void SeekFrame(uint64_t uTarget);
    // The same for a live stream: the connection and what the decoder had
    // stay as they were until the new place is found; a seek that fails
    // leaves the stream playing on from where it stood, and throws why.
    void SeekInStream(uint64_t uTarget);
    // A frame ended: the bytes the decoder holds beyond it are kept (see
    // vHeard).
    void NoteFrameEnd();
    void ForgetHeard();
    // Flushes the decoder and hands it the bytes kept since the last frame's
    // end again: decoding goes on at the frame it was in.
    void ResumeFromHeard();
    // Decodes the first frame, so that a header it contradicts is known
    // before the first read (see AdoptFrameFormat).
    void DecodeFirstFrame();
    // The first frame of a track is what the file holds: a rate, channel
    // count or width in STREAMINFO that it contradicts is taken from the
    // frame, and the person told. The text, or empty when they agree.
    static clString AdoptFrameFormat(_track_info &Info, const FLAC__FrameHeader &Header, const clString &strName);
    // Read cannot go on: throws where the music stopped and why.
    [[noreturn]] void FailDecoding(FLAC__StreamDecoderState eState);
    // One decoding step of Read; damaged frames it met are counted.
    bool DecodeStep();
    // The damaged stretch the last steps met is over: told once a track.
    void EndDamagedStretch();
    // The decoder reached the end of an Ogg stream that came whole but
    // whose last page failed its checksum: the frames that page held, up to
    // the track's length, play as silence and are told as damaged frames.
    // Puts up to lRoom samples more of that silence in the ring; false when
    // there is none (left).
    bool PutDamagedLastPage(long lRoom);
    void ResetDamage();

    FLAC__StreamDecoder *pDecoder;
    clReBufferT<int> SampleBuffer;
    std::unique_ptr<clStreamReader> pStream;
    // OpenURI found an Ogg stream: SetTrack restarts it as Ogg.
    bool bOpenedOgg;
    // A frame of another rate, channel count or width than the track's was
    // met: the reads end before it; its format and samples (laid out for
    // it) wait for TakeFormatChange.
    bool bFormatChanged = false;
    struct stFormat
    {
        unsigned uRate = 0, uChannels = 0, uBits = 0;
    } FormatNext;
    std::vector<int> vPending;
    std::vector<int> vScratch;
    // A frame's samples in the delivered layout of uWidth channels.
    static void LayOutFrame(const FLAC__Frame *pFrame, const FLAC__int32 *const ppBuffer[], unsigned uWidth,
        std::vector<int> &vOut);
    // What AdoptFrameFormat found for each track of a file or folder opened
    // with Open, by track name, and what the current track has yet to tell.
    std::map<clString, clString> mapHeaderNotices;
    clString strNotice;
    // Samples per channel the decoder has written since the start of the
    // track (or the target of the last seek). uPosition counts those Read
    // delivered: the first frame is decoded at open, before any is.
    uint64_t uDecoded = 0;
    // Damage: libFLAC stands silence in for frames it could not decode
    // (it reports an error, then writes the silent frames in the same
    // step). Counted while Read decodes, told once a track.
    bool bCountDamage = false;
    bool bErrorInStep = false;
    bool bLostInStep = false;
    uint64_t uStretchLost = 0;
    uint64_t uStretchAt = 0;
    // Frames written in a step without an error, how many were silent, and
    // their samples per channel from where the first began.
    unsigned uFramesInStep = 0;
    unsigned uSilentInStep = 0;
    uint64_t uSilentSamples = 0;
    uint64_t uSilentAt = 0;
    bool bDamageTold = false;
    clString strDamageNotice;
    // Where the silence for a damaged last Ogg page ends (0: none).
    uint64_t uSilenceEnd = 0;
    // Why the stream refused the last seek the decoder asked of it, or
    // failed a read while the decoder looked for a place.
    std::string strSeekFailure;
    // A stream's bytes handed to the decoder since the end of the last frame
    // it gave (from offset uHeardFrom, while bRecording): a seek that fails,
    // or a read given up inside a frame, hands them over again after the
    // decoder is flushed, and decoding goes on at that frame, nothing lost.
    // bHeardWhole: every byte since that frame's end is here.
    static constexpr size_t kMaxHeard = 4u << 20;
    std::vector<unsigned char> vHeard;
    uint64_t uHeardFrom = 0;
    bool bRecording = false;
    bool bHeardWhole = false;
    // Bytes the reads hand over again before the stream's next.
    std::vector<unsigned char> vReplay;
    size_t sizeReplayAt = 0;
    // The decoder looks for a new place on a held stream (see SeekInStream).
    bool bMovingStream = false;
    // A read of the stream was cut or given up under the decoder.
    bool bReadCut = false;
    // OpenURI looks for the start of a live stream, and found bytes that
    // are not FLAC before it.
    bool bSeekingStart = false;
    bool bNoStart = false;
    // The metadata held a block that libFLAC found damaged; what the
    // person is told of it.
    bool bBadMetadata = false;
    clString strMetadataNotice;
    // Bytes of an Ogg stream read since libFLAC last gave a frame, a
    // metadata block or an error: the most that a packet may hold, the
    // largest tag or frame with room to spare.
    static constexpr uint64_t kMaxOggUnheard = 4 * (16u << 20);
    bool bDecodingOgg = false;
    uint64_t uOggUnheard = 0;
    // The Ogg pages handed to the decoder (see FillDamagedLastPage).
    clOggPageWatch OggPages;
};
