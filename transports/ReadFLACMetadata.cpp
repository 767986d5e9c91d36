// What a FLAC stream's metadata gives a track: format from STREAMINFO, tags
// from the Vorbis comments, and the front cover.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transports/ReadFLAC.h"

// Takes one metadata block a call and picks the fields to fill by its type, so a track's Info
// builds up over several calls; each Vorbis comment goes on to ParseComment. Nothing in Info is
// cleared first: what a block does not give stays as it was.
void clReadFLAC::ParseMetadata(_track_info &Info, const FLAC__StreamMetadata *pBlock)
{
    switch (pBlock->type)
    {
        case FLAC__METADATA_TYPE_STREAMINFO:
        {
            const FLAC__StreamMetadata_StreamInfo &Stream = pBlock->data.stream_info;
            Info.uSampleRate = Stream.sample_rate;
            Info.uChannels = Stream.channels;
            Info.uBits = Stream.bits_per_sample;
            Info.uBlockSize = Stream.max_blocksize;
            // Counted per channel: 441000 at 44100 Hz is 10 seconds, in mono as in stereo.
            // STREAMINFO gives 0 when the length is unknown.
            Info.uLength = Stream.total_samples;
            break;
        }
        case FLAC__METADATA_TYPE_VORBIS_COMMENT:
        {
            const FLAC__StreamMetadata_VorbisComment &Comments = pBlock->data.vorbis_comment;
            for (FLAC__uint32 i = 0; i < Comments.num_comments; ++i)
            {
                const FLAC__StreamMetadata_VorbisComment_Entry &Entry = Comments.comments[i];
                // ParseComment builds a std::string from this pointer, which must not be null.
                if (Entry.entry != nullptr)
                    ParseComment(Info, reinterpret_cast<const char *>(Entry.entry), Entry.length);
            }
            break;
        }
        case FLAC__METADATA_TYPE_PICTURE:
        {
            const FLAC__StreamMetadata_Picture &Picture = pBlock->data.picture;
            if (Picture.type != FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER)
                break;
            const _picture_type eType = _track_info::PictureTypeOf(Picture.mime_type);
            if (eType != PICTURE_NONE)
                Info.ePictureType = eType;
            if (Picture.data != nullptr && Picture.data_length > 0)
                Info.SetPicture(Picture.data, Picture.data_length);
            break;
        }
        default:
            break;
    }
}

void clReadFLAC::ParseComment(_track_info &Info, const char *cpEntry, uint32_t uLength)
{
    // The entry is not terminated in the block: a copy with a zero byte.
    const std::string strEntry(cpEntry, uLength);
    // The first equals sign divides the entry, so "TITLE=a=b" gives the value "a=b".
    const size_t sizeEqual = strEntry.find('=');
    if (sizeEqual == std::string::npos)
        return;
    const clString strName(strEntry.substr(0, sizeEqual).c_str());
    // Points into strEntry, so it is valid only until this call returns.
    const char *cpValue = strEntry.c_str() + sizeEqual + 1;
    // Names match in either case. The text tags below keep the first entry: once Info.Artist is
    // set, a second ARTIST is passed over.
    if (strName.CaseCompare("TRACKNUMBER") == 0)
    {
        // "7/12" is track 7; the last entry counts.
        errno = 0;
        const long lNumber = std::strtol(cpValue, nullptr, 10);
        // "abc", "-3" and "0" all give 0, even after a good entry. Where long has 32 bits, an
        // overflow returns INT_MAX, which passes the range test; only errno tells it apart.
        Info.uTrackNumber = lNumber > 0 && lNumber <= INT_MAX && errno == 0 ? static_cast<uint32_t>(lNumber) : 0;
    }
    else if (strName.CaseCompare("ARTIST") == 0 && !Info.Artist)
        _track_info::SetTag(Info.Artist, cpValue);
    else if (strName.CaseCompare("PERFORMER") == 0 && !Info.Performer)
        _track_info::SetTag(Info.Performer, cpValue);
    else if (strName.CaseCompare("ALBUM") == 0 && !Info.Album)
        _track_info::SetTag(Info.Album, cpValue);
    else if (strName.CaseCompare("TITLE") == 0 && !Info.Title)
        _track_info::SetTag(Info.Title, cpValue);
}
