// clPlayerModel: the data behind the full-screen touch view. The main window
// pushes what the view shows into it; touches in the view come out of it as
// signals that reach the window's slots. The QML engine creates it when the
// view loads, and it attaches itself to the window for its lifetime.
#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "app/TransportItem.h"
#include "touch/ListModels.h"

// Each list property returns the same object for the model's whole life; its changed signal tells
// that the contents were replaced. The current row properties are indexes into those lists.
// Writing one from the view stores it and sends a selection signal without the matching changed
// signal, whereas the update slots emit the changed signal and no selection signal. That split
// keeps the two directions from echoing each other.
class clPlayerModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString convState READ convState NOTIFY convStateChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QImage cover READ cover WRITE setCover NOTIFY coverChanged)
    Q_PROPERTY(QObject *filters READ filters NOTIFY filtersChanged)
    Q_PROPERTY(QObject *dithers READ dithers NOTIFY dithersChanged)
    Q_PROPERTY(QObject *modes READ modes NOTIFY modesChanged)
    Q_PROPERTY(QObject *volumes READ volumes NOTIFY volumesChanged)
    Q_PROPERTY(int currentFilter READ currentFilter WRITE setCurrentFilter NOTIFY currentFilterChanged)
    Q_PROPERTY(int currentDither READ currentDither WRITE setCurrentDither NOTIFY currentDitherChanged)
    Q_PROPERTY(int currentMode READ currentMode WRITE setCurrentMode NOTIFY currentModeChanged)
    Q_PROPERTY(int currentVolume READ currentVolume WRITE setCurrentVolume NOTIFY currentVolumeChanged)
    Q_PROPERTY(QObject *transports READ transports NOTIFY transportsChanged)
    Q_PROPERTY(int currentTransport READ currentTransport WRITE setCurrentTransport NOTIFY
                   currentTransportChanged)
    Q_PROPERTY(QObject *currentTransportItem READ currentTransportItem WRITE
                   setCurrentTransportItem NOTIFY currentTransportItemChanged)
    Q_PROPERTY(QObject *artists READ artists NOTIFY artistsChanged)
    Q_PROPERTY(int currentArtist READ currentArtist WRITE setCurrentArtist NOTIFY currentArtistChanged)
    Q_PROPERTY(QObject *albums READ albums NOTIFY albumsChanged)
    Q_PROPERTY(int currentAlbum READ currentAlbum WRITE setCurrentAlbum NOTIFY currentAlbumChanged)
    Q_PROPERTY(QObject *songs READ songs NOTIFY songsChanged)
    Q_PROPERTY(int currentSong READ currentSong WRITE setCurrentSong NOTIFY currentSongChanged)
    Q_PROPERTY(QObject *playlist READ playlist NOTIFY playlistChanged)
    Q_PROPERTY(int currentPlaylistItem READ currentPlaylistItem WRITE setCurrentPlaylistItem NOTIFY
                   currentPlaylistItemChanged)
    Q_PROPERTY(QObject *tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(int currentTrack READ currentTrack NOTIFY currentTrackChanged)

public:
    using LibraryMap = QMap<QInterfaceString, QList<clTransportItem>>;

    // Attaches to the window during construction, so signals may be connected and feeds may arrive
    // from then on.
    explicit clPlayerModel(QObject *pParent = nullptr);
    ~clPlayerModel() override;

    // Either "paused", "playing" or empty.
    QString state() const { return strState; }
    // Either "enabled" or empty.
    QString convState() const { return strConvState; }
    // An HTML table, built anew at each position update.
    QString info() const { return strInfo; }
    // The player's last failure or warning, as the window's status bar has it.
    QString message() const { return strMessage; }
    // The cover of the playing track, or the program icon if that has none; null when the icon
    // could not be loaded either.
    QImage cover() const { return imageCover; }
    // The lists are handed out as plain QObject pointers and stay owned by the model.
    QObject *filters() const { return pFilters; }
    QObject *dithers() const { return pDithers; }
    QObject *modes() const { return pModes; }
    QObject *volumes() const { return pVolumes; }
    QObject *transports() const { return pTransports; }
    QObject *artists() const { return pArtists; }
    QObject *albums() const { return pAlbums; }
    QObject *songs() const { return pSongs; }
    QObject *playlist() const { return pPlaylist; }
    QObject *tracks() const { return pTracks; }
    QObject *currentTransportItem() const { return pCurrentTransportItem; }
    // The stored row as last written, which may lie outside its list.
    int currentFilter() const { return iCurrentFilter; }
    int currentDither() const { return iCurrentDither; }
    int currentMode() const { return iCurrentMode; }
    int currentVolume() const { return iCurrentVolume; }
    int currentTransport() const { return iCurrentTransport; }
    int currentArtist() const { return iCurrentArtist; }
    int currentAlbum() const { return iCurrentAlbum; }
    int currentSong() const { return iCurrentSong; }
    int currentPlaylistItem() const { return iCurrentPlaylistItem; }
    // Has no setter: the view asks for a track with gotoTrack and sees the result once the window
    // reports it.
    int currentTrack() const { return iCurrentTrack; }

    // Sets the picture alone; the texts of the track stay.
    void setCover(const QImage &image);
    void setCurrentFilter(int iRow);
    void setCurrentDither(int iRow);
    void setCurrentMode(int iRow);
    void setCurrentVolume(int iRow);
    void setCurrentTransport(int iRow);
    // Only remembers the pointer; the item is not owned and no signal is sent.
    void setCurrentTransportItem(QObject *pItem);
    // Choosing an artist refills the album list and clears the album and song selections.
    void setCurrentArtist(int iRow);
    // Reads the album's directory before returning, so the call takes as long as that reading
    // does.
    void setCurrentAlbum(int iRow);
    void setCurrentSong(int iRow);
    void setCurrentPlaylistItem(int iRow);

    // Feeds from the main window.
    void setTransports(const LibraryMap &mapLibrary);
    // Replaces all rows and clears the current track, so the window has to report the current
    // track after this call, not before it.
    void setTracks(const QList<clTrackListItem> &listTracks);
    // Replaces all rows but leaves the current playlist row alone.
    void setPlaylist(const QList<clKeyValue> &listEntries);
    // Entries added at the end of the track list and of the playlist.
    void appendTracks(const QList<clTrackListItem> &listTracks);
    void appendPlaylist(const QList<clKeyValue> &listEntries);
    int trackCount() const;
    int playlistCount() const;

    // These calls carry touches from QML and change nothing in the model.
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void prev();
    Q_INVOKABLE void next();
    Q_INVOKABLE void back();
    Q_INVOKABLE void forw();
    Q_INVOKABLE void conv();
    Q_INVOKABLE void mute();
    Q_INVOKABLE void close();
    // Takes a row of the track list, counted from 0.
    Q_INVOKABLE void gotoTrack(int iRow);
    Q_INVOKABLE void search(const QString &strText);
    // Adds the current song, or the current album if no song is chosen, and moves on to the next
    // song.
    Q_INVOKABLE void playlistAddSong();
    // This call and the two moves act on the current playlist row and do nothing when it is
    // negative.
    Q_INVOKABLE void playlistRemoveSong();
    Q_INVOKABLE void playlistMoveUpSong();
    Q_INVOKABLE void playlistMoveDownSong();
    Q_INVOKABLE void playlistClearSongs();
    Q_INVOKABLE void launchVirtualKeyboard();

signals:
    // Property notifications: the new value is already stored when one is emitted, so a handler
    // can read it at once.
    void stateChanged();
    void convStateChanged();
    void infoChanged();
    void messageChanged();
    void coverChanged();
    void filtersChanged();
    void dithersChanged();
    void modesChanged();
    void volumesChanged();
    void currentFilterChanged();
    void currentDitherChanged();
    void currentModeChanged();
    void currentVolumeChanged();
    void transportsChanged();
    void currentTransportChanged();
    void currentTransportItemChanged();
    void artistsChanged();
    void currentArtistChanged();
    void albumsChanged();
    void currentAlbumChanged();
    void songsChanged();
    void currentSongChanged();
    void tracksChanged();
    void currentTrackChanged();
    void playlistChanged();
    void currentPlaylistItemChanged();

    // Requests to the window.
    void playClicked();
    void pauseClicked();
    void stopClicked();
    void prevClicked();
    void nextClicked();
    void backClicked();
    void forwClicked();
    void convClicked();
    void muteClicked();
    void closeClicked();
    void trackSelected(int iRow);
    void searchChanged(const QString &strText);
    // Carries a song's file name or an album's directory path, so the receiver must handle both.
    void playlistAdd(const QString &strPath);
    // The receiver has to refill the playlist within the emit, because the row count is compared
    // with the removed row right after it. A queued connection would leave the selection past the
    // end when the last entry goes.
    void playlistRemove(int iRow);
    // Carries the row before the move; the model then shifts its own selection by one.
    void playlistMoveUp(int iRow);
    void playlistMoveDown(int iRow);
    void playlistClear();
    void virtualKeyboardTriggered();
    // The filter, dither and mode signals carry rows of the list in force, so the meaning of a
    // filter or dither row depends on the last updateMode call.
    void filterSelected(int iRow);
    void ditherSelected(int iRow);
    void modeSelected(int iRow);
    // A whole level from 0 down to -96, taken from the volume list.
    void volumeAdjusted(double dDB);
    void transportSelected(const QString &strPath);
    void albumSelected(const QString &strPath);
    // The file name as the playlist reader gave it for that track.
    void songSelected(const QString &strFile);
    void playlistItemSelected(const QString &strFile);

public slots:
    // Stores the row as given, without checking it against the track list.
    void updateCurrentTrack(int iRow);
    // To be followed by updatePosition, since it sets the track numbers and times in the info text
    // to zero.
    void updateTrackInfo(const QImage &image, const QString &strPerformerP,
                         const QString &strArtistP, const QString &strAlbumP,
                         const QString &strSongP, unsigned uRate, unsigned uBits,
                         unsigned uChannels, bool bFloat);
    // Uses the track texts stored by the last updateTrackInfo call.
    void updatePosition(unsigned uTrack, unsigned uLastTrack, int iMinutes, int iSeconds,
                        int iRemainMinutes, int iRemainSeconds, unsigned uLimited);
    // Takes 1 for paused and 2 for playing; 0 also clears the current track.
    void updateState(int iEngineState);
    // Mode, filter and dither are rows, but the volume is a level that is looked up, giving -1
    // when no row holds it. The filter and dither lists are not switched here; updateMode does
    // that.
    void updateSelections(int iMode, int iFilter, int iDither, double dVolume);
    void updateConvolution(bool bEnabled);
    // 1 loads the SDM rows, any other value the PCM rows.
    void updateMode(unsigned uMode);
    // A level between two whole steps, such as -12.5, leaves no volume row selected.
    void updateVolume(double dDB);
    void showMessage(const QString &strText);

private:
    // Stores a row written by the view; true when it names an existing row
    // of the list and so may be acted on (rows past the end are ignored like
    // negative ones: they name nothing).
    static bool takeRow(int &iMember, int iRow, const QAbstractItemModel *pList);
    void clearAlbumAndSong();

    // The library by artist key, kept so that choosing an artist can find its albums without
    // asking the window.
    LibraryMap mapLibrary;
    QImage imageCover;
    // The format and the texts below are kept between calls because each position update rebuilds
    // the whole info table from them.
    QString strFormat;
    QString strPerformer;
    QString strArtist;
    QString strAlbum;
    QString strSong;
    QString strState;
    QString strConvState;
    QString strInfo;
    QString strMessage;
    // Children of the model, created once and never replaced; only their rows change.
    clFilterList *pFilters;
    clDitherList *pDithers;
    clModeList *pModes;
    clVolumeList *pVolumes;
    clTransportList *pTransports;
    clArtistList *pArtists;
    // Same type as the transport list, but holding just the chosen artist's albums.
    clTransportList *pAlbums;
    clSongList *pSongs;
    clPlayList *pPlaylist;
    clTrackList *pTracks;
    // All rows start at -1, meaning no selection.
    int iCurrentFilter = -1;
    int iCurrentDither = -1;
    int iCurrentMode = -1;
    int iCurrentVolume = -1;
    int iCurrentTransport = -1;
    int iCurrentArtist = -1;
    int iCurrentAlbum = -1;
    int iCurrentSong = -1;
    int iCurrentPlaylistItem = -1;
    int iCurrentTrack = -1;
    // Belongs to whoever set it; cleared when the library is replaced.
    QObject *pCurrentTransportItem = nullptr;
};
