/*
 * Keeps the touch view's state and passes messages between the view and the main window. A row
 * written by the view is stored and, if it exists in its list, announced by a signal carrying the
 * row, a path or a level. What the window pushes in goes straight to the members and lists,
 * followed by the changed signals that make bound properties read again. The library map links the
 * browsing lists: an artist row picks the albums, and an album row the songs read from its
 * directory. A current row of -1 means that nothing is chosen.
 */
#include "touch/PlayerModel.h"

#include <exception>

#include <QtDebug>

#include "app/MainWindow.h"
#include "transports/playlist/Playlist.h"

namespace
{
// Shown until the first updatePosition call replaces it.
const char *const kStartInfo =
    "<table><tr><td><b>Track: </b></td></tr><tr><td><b>Time: </b></td></tr>"
    "<tr><td><b>Artist: </b></td></tr><tr><td><b>Performer: </b></td></tr>"
    "<tr><td><b>Album: </b></td></tr><tr><td><b>Song: </b></td></tr>"
    "<tr><td><b>Format: </b></td><td>0 / 0 / 0</td></tr></table>";

// Only the seconds are padded: 3 and 7 give "3:07".
QString PositionText(int iMinutes, int iSeconds)
{
    return QString("%1:%2").arg(iMinutes).arg(iSeconds, 2, 10, QChar('0'));
}

QString Utf8(const char *cpText)
{
    return cpText ? QString::fromUtf8(cpText) : QString();
}
}

// The lists are children of the model, so Qt deletes them with it. Attaching to the window comes
// last, when every list exists and can be filled.
clPlayerModel::clPlayerModel(QObject *pParent)
    : QObject(pParent), strInfo(QString::fromLatin1(kStartInfo)),
      pFilters(new clFilterList(this)), pDithers(new clDitherList(this)),
      pModes(new clModeList(this)), pVolumes(new clVolumeList(this)),
      pTransports(new clTransportList(this)), pArtists(new clArtistList(this)),
      pAlbums(new clTransportList(this)), pSongs(new clSongList(this)),
      pPlaylist(new clPlayList(this)), pTracks(new clTrackList(this))
{
    clMainWindow::connectModel(this);
}

// Detaches while the members are still alive; the child lists go later, in the QObject destructor.
clPlayerModel::~clPlayerModel()
{
    clMainWindow::disconnectModel(this);
}

// The row is stored before it is checked, so the member can hold a row that names nothing, such as
// -1 for a cleared selection. Code that reads the member later has to check the range itself.
bool clPlayerModel::takeRow(int &iMember, int iRow, const QAbstractItemModel *pList)
{
    iMember = iRow;
    return iRow >= 0 && iRow < pList->rowCount();
}

// Drops the two selections only; the rows of both lists stay as they are.
void clPlayerModel::clearAlbumAndSong()
{
    iCurrentAlbum = -1;
    emit currentAlbumChanged();
    iCurrentSong = -1;
    emit currentSongChanged();
}

void clPlayerModel::setCover(const QImage &image)
{
    imageCover = image;
    emit coverChanged();
}

// The signal carries the row, not the value beside the name: PCM row 10 is poly-hb, whose value is
// 14.
void clPlayerModel::setCurrentFilter(int iRow)
{
    if (takeRow(iCurrentFilter, iRow, pFilters))
        emit filterSelected(iRow);
}

void clPlayerModel::setCurrentDither(int iRow)
{
    if (takeRow(iCurrentDither, iRow, pDithers))
        emit ditherSelected(iRow);
}

void clPlayerModel::setCurrentMode(int iRow)
{
    if (takeRow(iCurrentMode, iRow, pModes))
        emit modeSelected(iRow);
}

// Sends the level rather than the row: row 12 goes out as -12.0.
void clPlayerModel::setCurrentVolume(int iRow)
{
    if (takeRow(iCurrentVolume, iRow, pVolumes))
        emit volumeAdjusted(pVolumes->value(iRow, ROLE_SECOND).toDouble());
}

void clPlayerModel::setCurrentTransport(int iRow)
{
    if (takeRow(iCurrentTransport, iRow, pTransports))
        emit transportSelected(pTransports->value(iRow, ROLE_FIRST).toString());
}

void clPlayerModel::setCurrentTransportItem(QObject *pItem)
{
    pCurrentTransportItem = pItem;
}

void clPlayerModel::setCurrentArtist(int iRow)
{
    if (!takeRow(iCurrentArtist, iRow, pArtists))
        return;
    // The key comes from the second role because the first is display text, which reads "Unknown"
    // for an empty key.
    const QInterfaceString strKey(pArtists->value(iRow, ROLE_SECOND).toString());
    clearAlbumAndSong();
    // The selections were cleared first, so no old album row points into the new list. A key
    // absent from the map gives an empty list.
    pAlbums->set(mapLibrary.value(strKey));
    emit albumsChanged();
}

// Announces the album's path, then reads its directory to fill the song list. The new rows are
// gathered in a local list, so if reading throws, the old songs and the current song remain, and
// the exception goes no further than the debug log.
void clPlayerModel::setCurrentAlbum(int iRow)
{
    if (!takeRow(iCurrentAlbum, iRow, pAlbums))
        return;
    const QString strPath = pAlbums->value(iRow, ROLE_FIRST).toString();
    emit albumSelected(strPath);
    try
    {
        clPlaylist Album;
        Album.AddDirectory(strPath.toUtf8().constData());
        QList<clKeyValue> listSongs;
        // Tracks count from 1, so row 0 holds track 1; a last track of 0 leaves the list empty.
        for (unsigned n = 1; n <= Album.GetLastTrack(); n++)
            listSongs.append(
                clKeyValue(Utf8(Album.GetTrackName(n)), Utf8(Album.GetTrackFileName(n))));
        pSongs->set(listSongs);
        emit songsChanged();
        iCurrentSong = -1;
        emit currentSongChanged();
    }
    catch (const std::exception &x)
    {
        qDebug("clPlayerModel::setCurrentAlbum(): %s", x.what());
    }
    catch (...)
    {
        qDebug("clPlayerModel::setCurrentAlbum(): unknown exception");
    }
}

void clPlayerModel::setCurrentSong(int iRow)
{
    if (takeRow(iCurrentSong, iRow, pSongs))
        emit songSelected(pSongs->value(iRow, ROLE_SECOND).toString());
}

void clPlayerModel::setCurrentPlaylistItem(int iRow)
{
    if (takeRow(iCurrentPlaylistItem, iRow, pPlaylist))
        emit playlistItemSelected(pPlaylist->value(iRow, ROLE_SECOND).toString());
}

// Replaces the whole library. All selections that depend on it are cleared before any list
// changes, so a handler of these signals never sees an old row number against new rows.
void clPlayerModel::setTransports(const LibraryMap &mapLibraryP)
{
    iCurrentTransport = -1;
    emit currentTransportChanged();
    pCurrentTransportItem = nullptr;
    emit currentTransportItemChanged();
    iCurrentArtist = -1;
    emit currentArtistChanged();
    clearAlbumAndSong();

    mapLibrary = mapLibraryP;

    QList<clTransportItem> listAll;
    QList<clKeyValue> listArtists;
    for (auto it = mapLibrary.cbegin(); it != mapLibrary.cend(); ++it)
    {
        // Appends every album of the artist: two artists with 2 and 3 albums give 5 transport rows
        // but 2 artist rows.
        listAll.append(it.value());
        const QString strKey = it.key();
        // Only the shown name is replaced; the value keeps the real key, with which
        // setCurrentArtist searches the map.
        listArtists.append(clKeyValue(strKey.isEmpty() ? tr("Unknown") : strKey, strKey));
    }
    pTransports->set(listAll);
    emit transportsChanged();
    pArtists->set(listArtists);
    emit artistsChanged();
    // Albums and songs stay empty until an artist, then an album, is chosen.
    pAlbums->set({});
    emit albumsChanged();
    pSongs->set({});
    emit songsChanged();
}

void clPlayerModel::setTracks(const QList<clTrackListItem> &listTracks)
{
    iCurrentTrack = -1;
    emit currentTrackChanged();
    pTracks->set(listTracks);
    emit tracksChanged();
}

// Unlike setTracks, this keeps the current row, which the remove and move methods adjust after the
// window has refilled the list.
void clPlayerModel::setPlaylist(const QList<clKeyValue> &listEntries)
{
    pPlaylist->set(listEntries);
    emit playlistChanged();
}

void clPlayerModel::appendTracks(const QList<clTrackListItem> &listTracks)
{
    // The current row stays: rows come only after it.
    pTracks->append(listTracks);
}

// No changed signal is needed, as the model itself reports the inserted rows to its views.
void clPlayerModel::appendPlaylist(const QList<clKeyValue> &listEntries)
{
    pPlaylist->append(listEntries);
}

int clPlayerModel::trackCount() const
{
    return pTracks->rowCount();
}

int clPlayerModel::playlistCount() const
{
    return pPlaylist->rowCount();
}

// The buttons only pass the touch on. The shown state changes later, when updateState is called.
void clPlayerModel::play() { emit playClicked(); }
void clPlayerModel::pause() { emit pauseClicked(); }
void clPlayerModel::stop() { emit stopClicked(); }
void clPlayerModel::prev() { emit prevClicked(); }
void clPlayerModel::next() { emit nextClicked(); }
void clPlayerModel::back() { emit backClicked(); }
void clPlayerModel::forw() { emit forwClicked(); }
void clPlayerModel::conv() { emit convClicked(); }
void clPlayerModel::mute() { emit muteClicked(); }
void clPlayerModel::close() { emit closeClicked(); }
// The row goes out unchecked and does not become the current track here; updateCurrentTrack does
// that.
void clPlayerModel::gotoTrack(int iRow) { emit trackSelected(iRow); }
void clPlayerModel::search(const QString &strText) { emit searchChanged(strText); }
void clPlayerModel::launchVirtualKeyboard() { emit virtualKeyboardTriggered(); }

// A chosen song wins over the chosen album, whose path is sent when no song is chosen. With
// neither, nothing happens.
void clPlayerModel::playlistAddSong()
{
    QString strPath;
    if (iCurrentSong >= 0 && iCurrentSong < pSongs->rowCount())
        strPath = pSongs->value(iCurrentSong, ROLE_SECOND).toString();
    else if (iCurrentAlbum >= 0 && iCurrentAlbum < pAlbums->rowCount())
        strPath = pAlbums->value(iCurrentAlbum, ROLE_FIRST).toString();
    else
        return;
    emit playlistAdd(strPath);
    // Repeated taps add an album's songs one after another.
    if (iCurrentSong >= 0 && iCurrentSong < pSongs->rowCount() - 1)
    {
        // Writes the member directly, so stepping on does not emit songSelected. Of 3 songs, taps
        // from row 0 send rows 0, 1 and 2, and the selection then stays on row 2.
        iCurrentSong++;
        emit currentSongChanged();
    }
}

void clPlayerModel::playlistRemoveSong()
{
    // Copied because handlers of the signal may change the member.
    const int iRow = iCurrentPlaylistItem;
    if (iRow < 0)
        return;
    // The window rebuilds the playlist before this emit returns.
    emit playlistRemove(iRow);
    // Removing row 4 of 5 leaves 4 rows, so the selection drops to row 3; removing the only entry
    // gives -1. After a removal further up, the same row number names the entry that followed.
    if (pPlaylist->rowCount() <= iRow)
    {
        iCurrentPlaylistItem = pPlaylist->rowCount() - 1;
        emit currentPlaylistItemChanged();
    }
}

// The selection travels with the entry, from row 3 to row 2. Row 0 has nowhere to go, and -1 names
// no entry.
void clPlayerModel::playlistMoveUpSong()
{
    const int iRow = iCurrentPlaylistItem;
    if (iRow <= 0)
        return;
    emit playlistMoveUp(iRow);
    iCurrentPlaylistItem = iRow - 1;
    emit currentPlaylistItemChanged();
}

void clPlayerModel::playlistMoveDownSong()
{
    const int iRow = iCurrentPlaylistItem;
    // With 4 entries, row 3 is the last and stays; row 2 may move to row 3.
    if (iRow < 0 || iRow >= pPlaylist->rowCount() - 1)
        return;
    emit playlistMoveDown(iRow);
    iCurrentPlaylistItem = iRow + 1;
    emit currentPlaylistItemChanged();
}

void clPlayerModel::playlistClearSongs()
{
    emit playlistClear();
    iCurrentPlaylistItem = -1;
    emit currentPlaylistItemChanged();
}

void clPlayerModel::updateCurrentTrack(int iRow)
{
    iCurrentTrack = iRow;
    emit currentTrackChanged();
}

void clPlayerModel::updateTrackInfo(const QImage &image, const QString &strPerformerP,
                                    const QString &strArtistP, const QString &strAlbumP,
                                    const QString &strSongP, unsigned uRate, unsigned uBits,
                                    unsigned uChannels, bool bFloat)
{
    imageCover = image;
    strPerformer = strPerformerP;
    strArtist = strArtistP;
    strAlbum = strAlbumP;
    strSong = strSongP;
    // For example "44100 / 16 / 2", or "44100 / 32f / 2" for float samples.
    strFormat = QString("%1 / %2%3 / %4")
                    .arg(uRate)
                    .arg(uBits)
                    .arg(bFloat ? "f" : "")
                    .arg(uChannels);
    // Rebuilds the info text with zeroed counters. The strings above must be stored first, since
    // the text is made from them.
    updatePosition(0, 0, 0, 0, 0, 0, 0);
    // The program icon stands in for a track without a picture; it is looked
    // for beside the working directory, so it may be missing (black then).
    if (imageCover.isNull())
        imageCover.load("images/vorlenta-icon.png");
    emit coverChanged();
}

void clPlayerModel::updatePosition(unsigned uTrack, unsigned uLastTrack, int iMinutes,
                                   int iSeconds, int iRemainMinutes, int iRemainSeconds,
                                   unsigned uLimited)
{
    // The value is joined on after arg() has run, so a percent sign in a title is not taken for a
    // place marker.
    const auto Row = [](const char *cpLabel, const QString &strValue) {
        return QString("<tr><td><b>%1: </b></td><td>").arg(cpLabel) + strValue + "</td></tr>";
    };
    strInfo = "<table>" +
              Row("Track", QString("%1 / %2").arg(uTrack).arg(uLastTrack)) +
              Row("Time", PositionText(iMinutes, iSeconds) + " / " +
                              PositionText(iRemainMinutes, iRemainSeconds)) +
              Row("Artist", strArtist) + Row("Performer", strPerformer) +
              Row("Album", strAlbum) + Row("Song", strSong) +
              Row("Limited", QString::number(uLimited)) + Row("Format", strFormat) + "</table>";
    emit infoChanged();
}

void clPlayerModel::showMessage(const QString &strText)
{
    strMessage = strText;
    emit messageChanged();
}

// State 0 also drops the current track, while other values outside 1 and 2 only clear the text.
void clPlayerModel::updateState(int iEngineState)
{
    switch (iEngineState)
    {
        case 1: strState = "paused"; break;
        case 2: strState = "playing"; break;
        default:
            strState.clear();
            if (iEngineState == 0)
            {
                iCurrentTrack = -1;
                emit currentTrackChanged();
            }
            break;
    }
    emit stateChanged();
}

// Sets the members directly instead of through the setters, so the window's own values do not come
// back to it as selection signals.
void clPlayerModel::updateSelections(int iMode, int iFilter, int iDither, double dVolume)
{
    iCurrentMode = iMode;
    emit currentModeChanged();
    iCurrentFilter = iFilter;
    emit currentFilterChanged();
    iCurrentDither = iDither;
    emit currentDitherChanged();
    iCurrentVolume = pVolumes->select(dVolume);
    emit currentVolumeChanged();
}

void clPlayerModel::updateConvolution(bool bEnabled)
{
    strConvState = bEnabled ? "enabled" : "";
    emit convStateChanged();
}

// Swaps the rows only; the current filter and dither rows keep their numbers until
// updateSelections or the view sets them.
void clPlayerModel::updateMode(unsigned uMode)
{
    pFilters->set(static_cast<int>(uMode));
    emit filtersChanged();
    pDithers->set(static_cast<int>(uMode));
    emit dithersChanged();
}

void clPlayerModel::updateVolume(double dDB)
{
    iCurrentVolume = pVolumes->select(dDB);
    emit currentVolumeChanged();
}
