// The track list of the file readers: which files of a path are tracks, the
// cover image beside them, and album order once the tags are known.
#include <cstdio>
#include <map>
#include <string>

#include "base/DirEntry.h"
#include "base/FileIO.h"
#include "base/LogFile.h"
#include "formats/Playable.h"
#include "transports/AudioTransport.h"

namespace
{

// The picture kind of a cover file name, PICTURE_NONE when the name does not
// qualify: it holds "cover" or "folder" and ends in ".jpg", ".jpeg" or ".png",
// letter case ignored.
clAudioTransport::_picture_type CoverTypeOf(const clString &strName)
{
    clString strLower(strName);
    strLower.ToLower();
    if (!strLower.Contains("cover") && !strLower.Contains("folder"))
        return clAudioTransport::PICTURE_NONE;
    if (strLower.EndsWith(".jpg") || strLower.EndsWith(".jpeg"))
        return clAudioTransport::PICTURE_JPEG;
    if (strLower.EndsWith(".png"))
        return clAudioTransport::PICTURE_PNG;
    return clAudioTransport::PICTURE_NONE;
}

}  // namespace

void clAudioTransport::ScanTracks(const char *cpPath)
{
    Reset();
    if (cpPath == nullptr || *cpPath == '\0')
        return;

    const clString strPath(cpPath);
    const clString strEmpty;
    if (clDirEntry::IsFile(strPath) && IsContent(strEmpty, strPath))
    {
        Tracks.emplace_back(strPath);
        return;
    }

    clDirEntry Dir;
    Dir.ReadDir(strPath);
    URI = Dir.strPath;
    for (const auto &[strName, pEntry] : Dir.mapFiles)
    {
        (void)pEntry;
        if (IsContent(URI, strName))
            Tracks.emplace_back(strName);
    }
    const _folder_cover Cover = FindFolderCover(URI, Dir);
    eCoverType = Cover.eType;
    uCoverSize = Cover.uSize;
    pCover = Cover.Picture;
}

void clAudioTransport::ReadTrackList(const char *cpClass,
                                     const std::function<void(const clString &, _track_info &)> &fnRead,
                                     const std::function<void()> &fnAbandon)
{
    for (size_t sizeIdx = 0; sizeIdx < Tracks.size();)
    {
        const clString strPath = URI + Tracks[sizeIdx].Name;
        try
        {
            fnRead(strPath, Tracks[sizeIdx].Info);
            sizeIdx++;
        }
        catch (const clException &x)
        {
            gLogFile.Add(clLogFile::LOG_FAILURE,
                         (std::string(cpClass) + "::Open(" + strPath.c_str() + "): " + x.what()).c_str());
            try
            {
                fnAbandon();
            }
            catch (...)
            {
            }
            Tracks.erase(Tracks.begin() + static_cast<long>(sizeIdx));
            ResetTrackInfo();
            sizeIdx = 0;
        }
    }
}

namespace
{

// The bytes of a cover file; false (logged) when it cannot serve.
bool ReadCover(const clString &strPath, std::shared_ptr<const unsigned char[]> &Picture, uint32_t &uSize)
{
    // A cover that cannot be read is only a missing picture: the folder stays
    // playable, and the next qualifying file may serve instead.
    try
    {
        clFileIO File(strPath.c_str(), clFileIO::FILEIO_READ, clFileIO::FILEIO_READAHEAD);
        const off_t offSize = File.Size();
        if (offSize <= 0 || static_cast<uint64_t>(offSize) > clPlayable::kMaxPictureBytes)
        {
            gLogFile.Add(clLogFile::LOG_WARNING,
                         (XPrefix("clAudioTransport", "ScanTracks") + strPath.c_str() +
                          ": cover size " + std::to_string(offSize) + " refused")
                             .c_str());
            return false;
        }
        const uint32_t uBytes = static_cast<uint32_t>(offSize);
        std::shared_ptr<unsigned char[]> pBytes(new unsigned char[uBytes]);
        uint32_t uHave = 0;
        while (uHave < uBytes)
        {
            const ssize_t sRead = File.Read(pBytes.get() + uHave, uBytes - uHave);
            if (sRead <= 0)
                break;
            uHave += static_cast<uint32_t>(sRead);
        }
        if (uHave != uBytes)
        {
            gLogFile.Add(clLogFile::LOG_WARNING,
                         (XPrefix("clAudioTransport", "ScanTracks") + strPath.c_str() +
                          ": cover file shorter than its size")
                             .c_str());
            return false;
        }
        Picture = std::move(pBytes);
        uSize = uBytes;
        return true;
    }
    catch (const std::exception &x)
    {
        gLogFile.Add(clLogFile::LOG_WARNING, (XPrefix("clAudioTransport", "ScanTracks") + x.what()).c_str());
        return false;
    }
}

}  // namespace

clAudioTransport::_folder_cover clAudioTransport::FindFolderCover(const clString &strDir, const clDirEntry &Dir)
{
    _folder_cover Cover;
    for (const auto &File : Dir.mapFiles)
    {
        const _picture_type eType = CoverTypeOf(File.first);
        if (eType != PICTURE_NONE && ReadCover(strDir + File.first, Cover.Picture, Cover.uSize))
        {
            Cover.eType = eType;
            break;
        }
    }
    return Cover;
}

void clAudioTransport::ResetTrackInfo()
{
    for (clTrack &Track : Tracks)
        Track.ClearInfo();
}

void clAudioTransport::SortTracks()
{
    std::map<clString, clTrack> mapSorted;
    for (const clTrack &Track : Tracks)
    {
        char cpNumber[16];
        std::snprintf(cpNumber, sizeof(cpNumber), "%08x", Track.Info.uTrackNumber);
        // An equal key keeps the earlier track.
        mapSorted.emplace(clString(cpNumber) + Track.Name, Track);
    }
    while (!Tracks.empty())
        Tracks.pop_back();
    for (auto &[strKey, Track] : mapSorted)
    {
        (void)strKey;
        Tracks.push_back(std::move(Track));
    }
}
