// The readers a playlist embeds and probes with, one line a format.
#include "transports/ReadFLAC.h"
#include "transports/ReadRAW.h"
#include "transports/ReadWAV.h"
#include "transports/playlist/Playlist.h"

std::unique_ptr<clAudioTransport> playlist_new_reader(clPlaylistEntry::Format_e eFormat)
{
    switch (eFormat)
    {
    case clPlaylistEntry::FORMAT_FLAC:
        return std::make_unique<clReadFLAC>();
    case clPlaylistEntry::FORMAT_WAV:
        return std::make_unique<clReadWAV>();
    case clPlaylistEntry::FORMAT_RAW:
        return std::make_unique<clReadRAW>();
    default:
        return nullptr;
    }
}

void playlist_prepare_reader(clPlaylistEntry::Format_e, clAudioTransport &)
{
}
