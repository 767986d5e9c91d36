#include "transports/FailureWords.h"

#include <regex>

#include "base/Exception.h"
#include "transports/StreamReaderHTTP.h"

namespace
{

// A shorthand of the sources and what it means to the person; cpFrom, when
// given, is the innermost "Class::Method" it must come from.
struct clWording
{
    const char *cpFrom;
    const char *cpDetail;
    const char *cpWords;
};

constexpr const char *kBeyondFile =
    "that position lies beyond the end of the file (the file is shorter than its header says)";
constexpr const char *kBeyondData = "that position lies beyond the end of the audio data";
constexpr const char *kNoEntry = "the playlist has no such entry";
constexpr const char *kNoSignal = "the test signal has no such track";

const clWording aWordings[] = {
    {"clStreamReaderFile::Seek", "uSeekOffset > uSize", kBeyondFile},
    {"clStreamReaderFile::Skip", "> EOF", kBeyondFile},
    {nullptr, "sizeNewPos >= sizeChunk", kBeyondData},
    {nullptr, "newpos > length", kBeyondData},
    {nullptr, "uSampleRate == 0", "the file gives 0 Hz as its sample rate, which cannot be played"},
    {nullptr, "uiTrack == 0", kNoEntry},
    {"clPlaylist::SetTrack", "uiTrack > last track", kNoEntry},
    {nullptr, "trackn > last", kNoEntry},
    {nullptr, "uRemoveIdx == 0", kNoEntry},
    {nullptr, "uMoveTrack == 0", kNoEntry},
    {"clNoiseTransport::SetTrack", "uiTrack >= NOISE_LAST", kNoSignal},
    {"clNoiseTransport::GetTrackName", "uiTrack >= NOISE_LAST", kNoSignal},
    {nullptr, "SubTr == NULL", "no entry of the playlist is open"},
    {nullptr, "Stream == NULL", "no stream is open"},
    {nullptr, "clStreamReader::Read() < Data.Size()", "the playlist could not be read to its end"},
    {nullptr, "FLAC__stream_decoder_new()", "the FLAC decoder could not be created"},
    {nullptr, "FLAC__STREAM_DECODER_UNINITIALIZED", "the FLAC file is not open"},
    {nullptr, "FLAC__STREAM_DECODER_OGG_ERROR", "the Ogg container of the FLAC stream is damaged"},
    {nullptr, "FLAC__STREAM_DECODER_SEEK_ERROR", "the FLAC stream lost its place while seeking"},
    {nullptr, "FLAC__STREAM_DECODER_ABORTED", "reading the FLAC stream was cut short"},
    {nullptr, "FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR", "not enough memory to decode the FLAC stream"},
    {"clWaveIO::GetMainChunk", "MainChunk == NULL", "the WAV or AIFF file is not open"},
    {"clWaveIO::GetFormatChunk", "clWaveChunk::GetSubChunkById()", "the file has no format chunk"},
    {"clWaveIO::GetDataChunk", "clWaveChunk::GetSubChunkById()", "the file has no audio data chunk"},
};

constexpr const char *kInternal = "an internal check of the player failed";

// Whether a detail is still the program's shorthand: names compared
// ("uSize > uLimit", "Stream == NULL"), a call ("GetSubChunkById()"), a scope
// ("clX::Y"), a constant's name ("FLAC__STREAM_DECODER_SEEK_ERROR") or one of
// the program's class names. Quoted text and paths are the person's own
// (file names, links) and never count.
bool IsShorthand(const std::string &strDetail)
{
    // A path runs to the ": " after it (names may hold spaces and any sign).
    static const std::regex Data(R"re("[^"]*"|(^|\s)\S*/.*?(?=: |$))re");
    static const std::regex Shorthand(
        R"((\b\w+(\(\))?|^)\s*(==|!=|<=|>=|<|>)\s*[\w'(]|\w\(\)|\w::\w|\b[A-Z0-9]+_[A-Z0-9_]*\b|\bcl[A-Z]\w*)");
    const std::string strRest = std::regex_replace(strDetail, Data, " ");
    return std::regex_search(strRest, Shorthand);
}

}   // namespace

std::string FailureWords(const std::string &strFrom, const std::string &strDetail)
{
    for (const clWording &Wording : aWordings)
        if (strDetail == Wording.cpDetail && (Wording.cpFrom == nullptr || strFrom == Wording.cpFrom))
            return Wording.cpWords;
    std::string strWords = HttpFailureWords(strFrom, strDetail);
    // Only the innermost detail of a chain: a text without a "Class::Method"
    // is one a caller already put in words, file names and all.
    if (strWords.empty() && !strFrom.empty() && IsShorthand(strDetail))
        strWords = kInternal;
    return strWords;
}

std::string PersonDetail(std::string_view svChain)
{
    std::string strFrom;
    const std::string strDetail = XDetail(svChain, &strFrom);
    std::string strWords = FailureWords(strFrom, strDetail);
    return strWords.empty() ? strDetail : strWords;
}
