// The readers a playlist embeds and probes with, one line a format.
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadRAW.h"
#include "transports/ReadWAV.h"
#include "transports/playlist/Playlist.h"

std::unique_ptr<clAudioTransport> playlist_new_reader(clPlaylistEntry::Format_e eFormat)
{
    switch (eFormat)
    {
    case clPlaylistEntry::FORMAT_DSD:
        return std::make_unique<clReadDSD>();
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

void playlist_prepare_reader(clPlaylistEntry::Format_e eFormat, clAudioTransport &Reader, bool bSilentEdges)
{
    // A playlist plays its DSD entries with silent edges, so the joins
    // between entries never click.
    if (eFormat == clPlaylistEntry::FORMAT_DSD)
        if (auto *pDSD = dynamic_cast<clReadDSD *>(&Reader))
            pDSD->SetFillSilence(bSilentEdges);
}

void playlist_join_edge(clAudioTransport &Reader, bool bHead, bool bJoin)
{
    if (auto *pDSD = dynamic_cast<clReadDSD *>(&Reader))
    {
        if (bHead)
            pDSD->JoinHead(bJoin);
        else
            pDSD->JoinTail(bJoin);
    }
}
