// Playlist operations of the engine. The playlist transport is not part of
// this build yet: every operation logs its command and fails clearly.
#include "engine/VorlentaEngine.h"

#include "base/LogFile.h"

namespace
{
[[noreturn]] void NoPlaylist(const char *cpMethod)
{
    XThrow<clXVorlentaEngine>("clVorlentaEngine", cpMethod, "the playlist is not available");
}
}   // namespace

bool clVorlentaEngine::PlaylistLoad(const clString &strPath)
{
    Log(clLogFile::LOG_USER, clString("Playlist load: ") + strPath);
    NoPlaylist("PlaylistLoad");
}

bool clVorlentaEngine::PlaylistAddDirectory(const clString &strPath)
{
    Log(clLogFile::LOG_USER, clString("Playlist add directory: ") + strPath);
    NoPlaylist("PlaylistAddDirectory");
}

bool clVorlentaEngine::PlaylistAddFile(const clString &strPath)
{
    Log(clLogFile::LOG_USER, clString("Playlist add file: ") + strPath);
    NoPlaylist("PlaylistAddFile");
}

bool clVorlentaEngine::PlaylistAddURI(const clString &strURIP, bool /*bQueued*/)
{
    Log(clLogFile::LOG_USER, clString("Playlist add URI: ") + strURIP);
    NoPlaylist("PlaylistAddURI");
}

bool clVorlentaEngine::PlaylistRemove(unsigned uTrack)
{
    Log(clLogFile::LOG_USER, clString("Playlist remove: ") + clString(uTrack));
    NoPlaylist("PlaylistRemove");
}

bool clVorlentaEngine::PlaylistMoveUp(unsigned uTrack)
{
    Log(clLogFile::LOG_USER, clString("Playlist move up: ") + clString(uTrack));
    NoPlaylist("PlaylistMoveUp");
}

bool clVorlentaEngine::PlaylistMoveDown(unsigned uTrack)
{
    Log(clLogFile::LOG_USER, clString("Playlist move down: ") + clString(uTrack));
    NoPlaylist("PlaylistMoveDown");
}

void clVorlentaEngine::PlaylistClear()
{
    Log(clLogFile::LOG_USER, "Playlist clear");
    NoPlaylist("PlaylistClear");
}

bool clVorlentaEngine::PlaylistIsEmpty()
{
    return true;
}

bool clVorlentaEngine::PlaylistSave(const clString &strPath)
{
    Log(clLogFile::LOG_USER, clString("Playlist save: ") + strPath);
    NoPlaylist("PlaylistSave");
}

bool clVorlentaEngine::PlayNextURI(const clString &strURIP)
{
    Log(clLogFile::LOG_USER, clString("Play next URI: ") + strURIP);
    NoPlaylist("PlayNextURI");
}
