#include "transports/FailureWords.h"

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

// The details come from outside too (file names, links, server replies) and
// may be of any length: every scan below is one pass, without recursion or
// backtracking. Blanks and word letters are the ASCII ones.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsWordLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsConstantLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The person's own text in a detail, each piece replaced by one blank: quoted
// text, and a path: a word with a '/' at the detail's start or behind a
// blank, taken on past its last '/' to the next ": " or the end (names may
// hold spaces and any sign), never across a line break.
class clDataRemover
{
public:
    explicit clDataRemover(const std::string &strDetailP) : strDetail(strDetailP) {}

    std::string Rest()
    {
        std::string strRest;
        strRest.reserve(strDetail.size());
        const size_t sizeAll = strDetail.size();
        size_t pos = 0;
        while (pos < sizeAll)
        {
            size_t sizeEnd = 0;
            if (strDetail[pos] == '"' && (sizeEnd = strDetail.find('"', pos + 1)) != std::string::npos)
                sizeEnd++;
            else if (!((pos == 0 && PathEnd(0, sizeEnd)) || (IsBlank(strDetail[pos]) && PathEnd(pos + 1, sizeEnd))))
            {
                strRest += strDetail[pos++];
                continue;
            }
            strRest += ' ';
            pos = sizeEnd;
        }
        return strRest;
    }

private:
    // Where a path that starts at posStart ends, if one does.
    bool PathEnd(size_t posStart, size_t &sizeEnd)
    {
        size_t posSlash = std::string::npos;
        for (size_t pos = posStart; pos < strDetail.size() && !IsBlank(strDetail[pos]); pos++)
            if (strDetail[pos] == '/')
                posSlash = pos;
        if (posSlash == std::string::npos)
            return false;
        // The paths are met from left to right, so each search goes on from
        // where the last one stopped: the whole walk stays one pass.
        const size_t posFrom = posSlash + 1;
        NextAt(posFrom, ": ", posSeparator, posSeparatorFrom, false);
        NextAt(posFrom, "\r\n", posBreak, posBreakFrom, true);
        if (posBreak < posSeparator)
            return false;
        sizeEnd = posSeparator;
        return true;
    }

    void NextAt(size_t posFrom, const char *cpWhat, size_t &posFound, size_t &posFoundFrom, bool bAnyOf) const
    {
        if (posFrom >= posFoundFrom && posFrom <= posFound)
            return;
        posFound = bAnyOf ? strDetail.find_first_of(cpWhat, posFrom) : strDetail.find(cpWhat, posFrom);
        if (posFound == std::string::npos)
            posFound = strDetail.size();
        posFoundFrom = posFrom;
    }

    const std::string &strDetail;
    size_t posSeparator = 0, posSeparatorFrom = std::string::npos;
    size_t posBreak = 0, posBreakFrom = std::string::npos;
};

// Whether two names are compared at pos ("uSize > uLimit", "x == 0",
// "Read() < Size", "> EOF" at the start): an operator with a name, a call or
// the start before it and a name, a quote or a bracket behind it.
bool IsComparison(const std::string &str, size_t pos)
{
    const char c = str[pos];
    const bool bTwo = (c == '=' || c == '!' || c == '<' || c == '>') && pos + 1 < str.size() && str[pos + 1] == '=';
    const bool bOne = c == '<' || c == '>';
    if (!bTwo && !bOne)
        return false;
    size_t posLeft = pos;
    while (posLeft > 0 && IsBlank(str[posLeft - 1]))
        posLeft--;
    const bool bLeft = posLeft == 0 || IsWordLetter(str[posLeft - 1]) ||
                       (posLeft >= 3 && str[posLeft - 1] == ')' && str[posLeft - 2] == '(' &&
                        IsWordLetter(str[posLeft - 3]));
    if (!bLeft)
        return false;
    const auto RightFits = [&](size_t posRight) {
        while (posRight < str.size() && IsBlank(str[posRight]))
            posRight++;
        return posRight < str.size() &&
               (IsWordLetter(str[posRight]) || str[posRight] == '\'' || str[posRight] == '(');
    };
    return (bTwo && RightFits(pos + 2)) || (bOne && RightFits(pos + 1));
}

// Whether a whole word is a constant's name ("FLAC__STREAM_DECODER_SEEK_ERROR":
// capitals and digits with an inner '_') or one of the program's class names.
bool IsCodeWord(const std::string &str, size_t posStart, size_t posEnd)
{
    if (posEnd - posStart >= 3 && str.compare(posStart, 2, "cl") == 0 && str[posStart + 2] >= 'A' &&
        str[posStart + 2] <= 'Z')
        return true;
    if (str[posStart] == '_')
        return false;
    bool bUnderscore = false;
    for (size_t pos = posStart; pos < posEnd; pos++)
    {
        if (!IsConstantLetter(str[pos]))
            return false;
        bUnderscore = bUnderscore || str[pos] == '_';
    }
    return bUnderscore;
}

// Whether a detail is still the program's shorthand: names compared
// ("uSize > uLimit", "Stream == NULL"), a call ("GetSubChunkById()"), a scope
// ("clX::Y"), a constant's name ("FLAC__STREAM_DECODER_SEEK_ERROR") or one of
// the program's class names. Quoted text and paths are the person's own
// (file names, links) and never count.
bool IsShorthand(const std::string &strDetail)
{
    const std::string strRest = clDataRemover(strDetail).Rest();
    const size_t sizeAll = strRest.size();
    for (size_t pos = 0; pos < sizeAll; pos++)
    {
        const char c = strRest[pos];
        if (IsComparison(strRest, pos))
            return true;
        if (!IsWordLetter(c))
            continue;
        if (strRest.compare(pos + 1, 2, "()") == 0)
            return true;
        if (strRest.compare(pos + 1, 2, "::") == 0 && pos + 3 < sizeAll && IsWordLetter(strRest[pos + 3]))
            return true;
        if (pos > 0 && IsWordLetter(strRest[pos - 1]))
            continue;
        size_t posEnd = pos;
        while (posEnd < sizeAll && IsWordLetter(strRest[posEnd]))
            posEnd++;
        if (IsCodeWord(strRest, pos, posEnd))
            return true;
    }
    return false;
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
