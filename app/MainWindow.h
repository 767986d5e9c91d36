// clMainWindow: the player's one main window. It owns the configuration
// tree, the settings store, the control server and (through the process-wide
// pointers) the playback engine; its slots turn user actions, shortcuts and
// remote requests into engine calls and engine reports into widget state.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QRegExp>
#include <QStringList>
#include <QStyleOptionSlider>

#include "base/String.h"
#include "ui_mainWindow.h"

class QAction;
class QMessageBox;
class QCloseEvent;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
class QShortcut;
class QTimer;
class QTreeWidgetItem;
class QQuickWidget;
class clAudioTransport;
class clControlServer;
class clDialogProgress;
class clDSPOp;
class clLinkProbes;
struct clPlaylistProbe;
class clPlayerModel;
class clVorlentaEngine;
class clXmlElement;
class QDragEnterEvent;
class QDropEvent;
class QMouseEvent;

class clMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    clMainWindow(const QStringList &listArgs, QWidget *parent = nullptr,
                 Qt::WindowFlags flags = Qt::WindowFlags());
    ~clMainWindow() override;

    // First set-up step: library check, configuration, log, migration.
    void initialize();
    // Second set-up step: form, actions, connections, window state, server.
    void setup();

    virtual void showStatus(const QString &strText);
    // A routine line (which kind of source opened, the offload note), for
    // iTimeoutMs (0: until the next message). It never hides a report: while
    // one is on show the line is left out.
    void showRoutine(const QString &strText, int iTimeoutMs = 0);
    // A failure the person must learn of, in their words (PersonText of the
    // logged chain): the status bar, the touch view's message line, the
    // error stream when there is no display (whose run then ends with a
    // non-zero code), and the answer to the remote request being carried
    // out. The report stays to be read: a passing message (the volume the
    // person set) covers it for its time only, a routine line never does;
    // it stays until another report replaces it or
    // clearReport(strConcern) tells that what failed works again
    // ("output", "playback", "save:<path>"; empty: nothing mends it).
    void reportFailure(const QString &strText, const QString &strConcern = QString());
    // Something the player left out while it plays on (convolution that
    // could not be loaded, a skipped track): shown and kept as a failure is,
    // but the exit code without a display stays, and the remote request's
    // "OK" carries it as a warning.
    void reportNotice(const QString &strText, const QString &strConcern = QString());
    // The report of that concern is mended: it leaves the status bar and the
    // touch view.
    void clearReport(const QString &strConcern);
    // The report on show, as the person reads it (empty: none).
    const QString &reportText() const { return strReport; }
    // A state file that could not be written, told like any failure with its
    // path (and why, when known); a later save to the same place mends it.
    void reportSaveFailure(const QString &strText, const QString &strPath, const QString &strWhy = QString());
    // Writes the settings store now; a failure to write it is reported.
    void syncSettings();
    // The listener's state (volume, mode, remote switch, source, playlist)
    // changed: it is written once the changes pause for kStateQuietMs, and
    // at the latest kStateLatestMs after the first of them.
    void noteStateChange();
    static constexpr int kStateQuietMs = 400;
    static constexpr int kStateLatestMs = 1500;
    // A state file the disk refused is written again this often until it
    // takes it.
    static constexpr int kStateRetryMs = 3000;
    // This player writes the state kept between runs: false without a data
    // directory, and while another player uses it.
    bool keepsState() const;
    // The saved playlist's path; empty when there is no data directory.
    static clString playlistFile();
    // How long a remote Play waits to learn whether the playback started
    // (below the client's own reply time-out).
    static constexpr long kRemotePlayWaitMs = 10000;
    // How often the window looks whether the engine's told record moved on
    // without a report (a second shown late by at most this much).
    static constexpr int kToldFollowMs = 100;
    // How long the answer to an export or import stays on the status bar
    // (a report on show comes back after it).
    static constexpr int kConfirmMs = 5000;

    // Configuration file.
    // The default tree, written to the configuration file unless !bWrite.
    void createConfig(bool bWrite = true);
    void migrateConfig();
    // Opens or closes the program log as log@enabled says; false when it
    // is switched on but cannot be opened. Only while no other thread of
    // the program writes to the log (at start, and while the settings
    // dialog has the engine away).
    bool applyLogSwitch();
    // Export and import once the file is chosen.
    void exportConfig(const QString &strFile);
    void importConfig(const QString &strFile);

    // Engine (re)creation and the window around it.
    void createEngine();
    // createEngine's making of the engine itself, on the engine element.
    void buildEngine(clXmlElement *pXEEngine);
    // Deletes the engine; what it queued (stop requests, playlist reports)
    // no longer acts, since events run before the next one stands.
    void discardEngine();
    // Where the music stood: the track of the source and the second in it,
    // and whether it was paused.
    struct clPlace
    {
        bool bPlaying = false;
        bool bPaused = false;
        unsigned uTrack = 0;
        // Into the track, as last heard.
        double dSeconds = 0.0;
    };
    clPlace keepPlace() const;
    // Once the music has stopped: the frame the device played last before
    // it stopped, which the device may have played on to after keepPlace.
    void keepHeardPlace(clPlace &place) const;
    // The music plays on where it stood (nothing when it did not play); a
    // place it cannot play from is told.
    void playOnFrom(const clPlace &place);
    // Makes the engine anew from the tree around the window's state; the
    // music plays on where it stood then, or at place when given (kept
    // before the engine went).
    void reinitEngine(const std::optional<clPlace> &place = std::nullopt);
    void setDefaults();
    void updateEngineMenus();
    void updateControlsEnabled();
    void createFullScreenView();
    void deviceFailure();

    // UI state kept between runs. saveUIState writes what changed and, as
    // the engine goes after it, keeps a playlist that could not be written
    // for the next engine.
    void saveUIState();
    void restoreUIState();
    // The data directory below the home, its lock, and what the person must
    // learn when either cannot be had; run by the constructor.
    void findDataPath(bool bConfigGiven);
    void uninitialize();
    // Writes the configuration tree to its file; a refusal is reported.
    void saveConfig();

    // Selection lists.
    void updateResamplers();
    void updateDithers();
    void updateRates(int iFilterP, int iShaperP);
    void refreshSelections();

    // Source, track table and panes.
    void setTransport(const clString &strPath);
    // setTransport's work; a source that cannot be opened throws.
    void openTransport(const clString &strPath);
    void resetTrackTable();
    void updateTrackList();
    void updateTrackListMissing();
    void updateTimeInfo(const QString &strTime, unsigned uClips, unsigned uRate);
    void updateAlbumInfo(const QString &strTrack);
    void updateRatesIfStopped();
    void updateTrackDetails(unsigned uTrack);
    void resetModelTrackInfo();
    void showOffloadStatus();

    // Library tree.
    void updateTransports(const QString &strMask);

    // Playlist.
    void enablePlaylistActions(bool bActive);
    // The open and save actions once their file is chosen.
    void openPlaylistFile(const QString &strFile);
    void savePlaylistFile(const QString &strFile);
    // Makes the engine's playlist the source, as it was left, unless it is
    // already.
    void switchToPlaylist();
    // The source the last run or engine left (restoreUIState), with the
    // playlist saved beside an album that was the source.
    // bLoadList: the playlist kept beside an album comes from its file.
    void openSavedSource(const clString &strSaved, bool bLoadList);
    // The one place an entry joins the playlist, whoever asks: a link, a
    // folder (its files), a playlist (its entries) or a file. False when
    // nothing came in. The caller shows the new rows and tells what the
    // playlist passed over (takeSkipped, tellSkipped). A folder that holds
    // nothing the player takes is told "Nothing to add in <folder>": as a
    // notice, or in pstrNothing for a caller that fails with it.
    bool addEntry(const QString &strText, bool bQueued, QString *pstrNothing = nullptr);
    // The entries the playlist passed over since the last call ("<path>:
    // <why>"), and the word about each to the person.
    std::vector<clString> takeSkipped();
    void tellSkipped(const std::vector<clString> &vecSkipped);
    // An add asked for (one entry from afar or the touch view, what a drop
    // or the command line names): its items join the playlist one after the
    // other, and those of a request after those of every request asked for
    // before it. A link's probe runs on a thread of its own meanwhile (its
    // server may keep it for seconds), and the window serves on; the request
    // waits behind it.
    struct clAddRequest
    {
        struct clItem
        {
            QString strText;
            bool bQueued = false;
            // A playlist file that replaces what the list holds.
            bool bLoad = false;
            // What became of it.
            bool bAdded = false;
            QString strNothing;
            // A link's probe: started, and what it found once it ended.
            bool bProbing = false;
            std::shared_ptr<clPlaylistProbe> pProbe;
        };
        std::vector<clItem> vecItems;
        // When its turn comes, before its first item.
        std::function<void()> fnBegin;
        // After its last item, or after the failure that ended it.
        std::function<void(clAddRequest &)> fnEnd;
        // The failure (its logged chain) that ended it before its last item,
        // and the entries passed over on the way.
        std::string strFailure;
        std::vector<clString> vecSkipped;
        size_t sizeDone = 0;
        bool bBegun = false;
        bool bEnded = false;
    };
    // Carries pRequest out in its turn; true when it ended within the call.
    bool queueAdd(const std::shared_ptr<clAddRequest> &pRequest);

    // The touch view's model attaches itself when its QML loads and
    // detaches when it goes; the window feeds it while it is attached.
    static void connectModel(QObject *pModelP);
    static void disconnectModel(QObject *pModelP);
    void updateModelTracklist();
    void updateModelPlaylist();
    // The entries after the first iOldRows of the current transport join
    // the view's lists at their end (refilled whole when they hold another
    // count).
    void appendModelRows(int iOldRows);
    // Widens the track table's number and length columns for the rows from
    // iFromRow on (fits them to every row when it is 0).
    void fitColumnsToRows(int iFromRow);

    // A path or URI is a URI when a scheme of more than one character
    // stands before its first ':' (so "C:/x" is a path).
    static bool isURI(const QString &strPath);
    // A playlist file, by its name: m3u, m3u8 or pls.
    static bool isPlaylistFile(const QString &strPath);
    // Time as minutes, ':' and two-digit seconds ("4:07").
    static QString timeText(int iMinutes, int iSeconds);
    // A rate as the time pane shows it: 352800 -> "352.8k", 5644800 -> "5.6448M".
    static QString rateText(unsigned uRate);

    // Read by tests and the view: the command line as understood.
    const clString &engineType() const { return strEngineType; }
    int windowMode() const { return iWindowMode; }
    bool noState() const { return bNoState; }
    const QString &fullScreenQml() const { return strFullScreenQml; }
    clXmlElement *config() const { return XEConfig; }

    // The style option the position bar (or any slider) is drawn with: where
    // its handle and groove stand.
    static QStyleOptionSlider positionOption(const QSlider &Slider);

signals:
    void statusChanged(int iState, unsigned uTrack, int iMinutes, int iSeconds,
                       unsigned uClips);
    void positionChanged(unsigned uTrack, unsigned uLastTrack, int iMinutes,
                         int iSeconds, int iRemainMinutes, int iRemainSeconds,
                         unsigned uClips);
    void selectionsChanged(int iMode, int iFilter, int iDither, double dVolume);
    void trackChanged(const QImage &image, const QString &strPerformer,
                      const QString &strArtist, const QString &strAlbum,
                      const QString &strSong, unsigned uRate, unsigned uBits,
                      unsigned uChannels, bool bFloat);

public slots:
    // Start and stop.
    void splashDone();
    void stopTriggered(bool bChecked = false);
    // A stop request of the engine's playback uPlayback: acted on a second
    // later by timerStop, unless that playback has ended meanwhile.
    void stopRequest(unsigned uPlayback);
    void timerStop();

    void appAboutToQuit();
    void exitTriggered(bool bChecked = false);

    // Configuration export and import.
    void exportTriggered(bool bChecked = false);
    void importTriggered(bool bChecked = false);

    // Playback control.
    void playTriggered(bool bChecked = false);
    void pauseTriggered(bool bChecked = false);
    void previousTriggered(bool bChecked = false);
    void nextTriggered(bool bChecked = false);
    void backwardTriggered(bool bChecked = false);
    void forwardTriggered(bool bChecked = false);
    void convolutionTriggered(bool bChecked = false);
    void invertTriggered(bool bChecked = false);
    void repeatTriggered(bool bChecked = false);
    void repeatChanged(int iMode);
    // The convolution switch asked from afar: acts as a click that leaves it in that state.
    void convolutionChanged(bool bOn);
    void volumeChanged(int iDB);
    void volumeAdjusted(double dDB);
    void volumeDownActivated();
    void volumeUpActivated();
    void volumeMuteActivated();
    void positionValueChanged(int iSeconds);
    // The position bar's handle taken and let go: its drag seeks in the
    // track heard when it began.
    void positionPressed();
    void positionReleased();
    void networkControlToggled(bool bRemote);
    void playActivated();
    void pauseActivated();
    void stopActivated();
    void previousActivated();
    void nextActivated();
    void backwardActivated();
    void forwardActivated();
    void convolutionActivated();
    void invertActivated();
    void repeat1Activated();
    void repeatAllActivated();
    void randomActivated();
    void fullScreenActivated();
    void normalActivated();
    void fullScreenTriggered(bool bChecked = false);
    void virtualKeyboardTriggered();

    // Position, state and status.
    void positionUpdated();
    void updateDisplay();
    void timeClicked(bool bChecked);
    void remainClicked(bool bChecked);
    void totalRemainClicked(bool bChecked);
    void stateRequested();
    void statusRequested();

    // Selections.
    void resamplerChanged(int iIndex);
    void ditherChanged(int iIndex);
    void rateChanged(int iIndex);
    void modeChanged(int iIndex);
    void resamplersGet();
    void dithersGet();
    void ratesGet();
    void modesGet();
    void volumeRange();
    // A position in a selection list, as remote clients and the touch view
    // choose it; the list's own change slot then acts.
    void selectFilter(int iIndex);
    void selectShaping(int iIndex);
    void selectRate(int iIndex);
    void selectMode(int iIndex);

    // Playlist commands.
    void clearPlaylistTriggered(bool bChecked = false);
    void playlistClear();
    void openPlaylistTriggered(bool bChecked = false);
    void savePlaylistTriggered(bool bChecked = false);
    void activatePlaylistTriggered(bool bChecked = false);
    void playlistAdd(QString strURI, bool bQueued = false);
    void playlistRemove(int iRow);
    void playlistMoveUp(int iRow);
    void playlistMoveDown(int iRow);
    void playlistGet();
    void trackSelected();
    void trackActivated(int iRow);

    // Library tree.
    void searchMaskEdited();
    void searchChanged(QString strText);
    void filterArtistEdited();
    void filterPerformerEdited();
    void filterAlbumEdited();
    void transportItemExpanded(QTreeWidgetItem *pItem);
    void transportItemCollapsed(QTreeWidgetItem *pItem);
    void transportSelected(QTreeWidgetItem *pItem, int iColumn);
    void transportSelected(const QString &strPath);

    // Dialog actions of this window.
    void aboutTriggered(bool bChecked = false);
    void asiocpTriggered(bool bChecked = false);
    void pathsTriggered(bool bChecked = false);
    void settingsTriggered(bool bChecked = false);
    void dsdiffTriggered(bool bChecked = false);
    void convolverTriggered(bool bChecked = false);
    void pipelineTriggered(bool bChecked = false);
    void speakerTriggered(bool bChecked = false);
    void mappingTriggered(bool bChecked = false);
    void namingTriggered(bool bChecked = false);

    void imageFinished(QNetworkReply *pReply);

protected slots:
    void startPlay();

protected:
    // Clicks on the position bar, keys typed into the text fields, and the
    // touch view closed by its window's own close button.
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    // Escape in a text field: the field's own, never the window's shortcut.
    // True when the event was the field's Escape.
    bool textFieldKey(QLineEdit *pEdit, QEvent *pEvent);
    void closeEvent(QCloseEvent *pEvent) override;
    void dragEnterEvent(QDragEnterEvent *pEvent) override;
    void dropEvent(QDropEvent *pEvent) override;

private:
    bool isResetPending();
    void buildToolBar();
    // Gives every control of the form the room it needs to stay usable and
    // the window the smallest size that leaves them that room.
    void keepControlsUsable();
    void connectForm();
    // The dialog actions: their connections, the save after an accepted
    // dialog and an engine element (added when missing).
    void connectDialogActions();
    // A dialog's edited copy of the tree takes the tree's place: the engine
    // stops before the tree it reads changes, then the tree is saved and
    // the engine made anew, the music playing on where it stood (or at
    // place).
    void applyEdited(const clXmlElement &edited, const std::optional<clPlace> &place = std::nullopt);
    // The source and library row the listener had chosen, kept while a test
    // signal takes the engine.
    struct clListenerSource
    {
        clAudioTransport *pTransport = nullptr;
        clString strURI;
        QString strLibraryRow;
        // The playlist's entries, when it was the source.
        std::shared_ptr<clPlaylistProbe> pPlaylist;
    };
    clListenerSource keepListenerSource();
    void giveListenerSourceBack(const clListenerSource &source);
    // From the test tone's first start until Speaker setup closes, the tone
    // has the output: the listener's Stop, Pause and Play change where and
    // how the music plays on when the dialog closes (the place), the other
    // moves are refused in words. fnToneOff unticks the dialog's tone
    // without a stop of its own.
    struct clToneHold
    {
        clPlace *pPlace = nullptr;
        std::function<void()> fnToneOff;
    };
    clToneHold *pToneHold = nullptr;
    // The listener's Pause (bPause) or Play while the tone holds the output;
    // false when it does not.
    bool toneHoldsPlay(bool bPause);
    // Refuses a move of the music while the tone holds the output.
    void refuseWhileToneHolds(const std::string &strAsked) const;
    // The window as the tone left it: nothing sounds (a stop that is no
    // listener's).
    void showToneStopped();
    // What the notice of the tone says, as the place stands.
    void tellToneHold();
    // The signal path the listener chose in this run (in the window or from
    // afar), kept while the engine is made anew: the filter and the dither
    // or modulator where they differ from the configured defaults, and the
    // output rate. Repeat and random stay on their actions.
    struct clChoices
    {
        bool bKept = false;
        bool bSDM = false;
        // Item data of the chosen entries (-1: none) and the defaults then.
        int iFilter = -1;
        int iDither = -1;
        int iDefaultFilter = -1;
        int iDefaultDither = -1;
        QString strFilter;
        QString strDither;
        unsigned uRate = 0;
    };
    clChoices keepChoices() const;
    // Chooses them again where the new engine offers them, and tells the
    // listener which it does not, and why.
    void giveChoicesBack(const clChoices &choices);
    // The library row of a path, or null.
    QTreeWidgetItem *libraryRow(const QString &strPath) const;
    clXmlElement *engineChild(const char *cpName);
    void connectControlServer();
    // Runs the refresh of the position display; both refresh slots share it.
    void refreshDisplay();
    // The engine's told record moves on between its reports (the music a
    // stream's device plays while the engine waits on the server): the
    // window, the touch view and the status pushes follow it.
    void followTold();
    // The place the test tone holds paused, which every status tells while
    // it holds it; null when there is none.
    const clPlace *heldPause() const;
    // State, track, displayed second and sequence of the last refresh.
    struct clToldSeen
    {
        int iState = -1;
        unsigned uTrack = 0;
        int iSeconds = 0;
        unsigned uSequence = 0;
        bool operator==(const clToldSeen &o) const
        {
            return iState == o.iState && uTrack == o.uTrack && iSeconds == o.iSeconds && uSequence == o.uSequence;
        }
    };
    clToldSeen toldSeen;
    QTimer *pToldTimer = nullptr;
    void applyPlayOptions();
    // A seek to iSeconds in track uTrack (0: the track heard), checked
    // against its length.
    void seekInTrack(int iSeconds, unsigned uTrack);
    // A click on the position bar beside its handle: the handle jumps there
    // (so that a drag can go on from it) and the playback seeks there.
    void seekToClick(const QMouseEvent *pEvent);
    // bAsked: the person set it (its line passes over a report); otherwise a
    // start of playback applies it again (a routine line).
    void applyVolume(int iDB, bool bAsked = true);
    int repeatMode() const;
    void setTimeMode(int iMode, bool bChecked);
    void queuePlayFiles();
    void headlessGiveUp(const QString &strWhy);
    // The engine's notices to reportNotice, then its reason for a failed
    // playback, if any, to reportFailure with strConcern.
    void takeEngineReports(const QString &strConcern = QString());
    // A remote Play waits for its answer: what the engine reports meanwhile
    // is kept for that answer.
    bool bPlayAnswerPending = false;
    // The remote request being carried out (Play, a track chosen, another
    // output mode) is answered once the music it asked for sounds: the
    // playback thread may still pass over the track or fail. The answer
    // waits, bounded, while the window and the server serve on. uAsk: the
    // engine's AskSounding number; 0 for the playback the last Play started.
    void answerOnceSounding(uint64_t uAsk);
    // Makes a move by fnMove; one on a stream goes on apart (its server may
    // be slow to serve the place asked): the remote request that asked is
    // answered, and a failure told, once it is done, while the window
    // serves on. cpMethod names the step in the failure's log line.
    void followMove(const char *cpMethod, const std::function<void()> &fnMove);
    // A move asked while a stream's move is under way (a seek, Forward or
    // Backward from the window, the keys, the touch view or the remote) is
    // kept and carried out once the one before it is over, from where that
    // left the music; the remote request that asked is answered once its
    // own move is done, and nothing else waits meanwhile. A seek of the
    // window's own replaces one of the window's kept before it (a drag of
    // the position bar ends where it was let go). True when fnMove was kept:
    // the caller returns.
    bool keptForAfterMove(std::function<void()> fnMove, bool bWindowSeek = false);
    void runMovesKept();
    bool moveUnderWay() const;
    // Refuses strAsked, with ": nothing is playing", unless a track plays or
    // waits paused.
    void refuseUnlessPlaying(const std::string &strAsked);
    // Keeps a report on show; the one place the status bar and the touch
    // view learn of it.
    void showReport(const QString &strText, const QString &strConcern);
    // The failure or warning on the touch view, which hides the status bar.
    void showModelMessage(const QString &strText);
    // Selects the combo entry whose item data is iValue (none when absent).
    static void selectByData(QComboBox *pCombo, int iValue);
    // Selects position iIndex of a selection list; a position outside the
    // list is refused and the list keeps its entry.
    void selectPosition(const char *cpMethod, QComboBox *pCombo, const char *cpList, int iIndex);
    // Refuses, with why, a request that would act on the music at once
    // while the output takes none of it (a network endpoint that froze).
    static void refuseWhileOutputStalls();
    void clearPlaylist();
    QString playlistDir() const;
    // The adds in their turn, as far as they go without a probe's end.
    void runAdds();
    // Carries out one item of an add; false while it waits for its probe.
    bool runAddItem(clAddRequest &Request, clAddRequest::clItem &Item);
    // Removes or moves the entry at iRow; cpEdge names the end of the list
    // past which it cannot move ("first", "last"), null for a removal.
    void editPlaylistRow(const char *cpMethod, int iRow, bool (clVorlentaEngine::*pfnEdit)(unsigned),
                         const char *cpEdge);
    void setSelectionsEnabled(bool bEnabled);
    // Play and Pause and the selection lists as the engine's state is.
    void showRealPlayState();
    // A start of playback that failed: logged, the wait box gone, the
    // buttons as the engine is.
    void abandonStart(const char *cpMethod, const char *cpText);
    void setFieldFilter(QRegExp &regexpField, const QString &strText);
    // The state written now (settings store and, when it changed, the
    // playlist).
    void writeState();
    // The engine's playlist is what its file holds.
    bool playlistOnDisk() const;
    // A state file that could not be written is told once per failure and
    // tried again every kStateRetryMs; the save that then succeeds mends it
    // and is told once (strAgain, with the path for %1).
    void reportStateFailure(const QString &strText, const QString &strPath, const QString &strWhy);
    void stateSaved(const QString &strPath, const QString &strAgain);
    // The playlist carried over an engine re-creation, given to the new
    // engine; true when it became the source.
    bool giveCarriedPlaylist(bool bAsSource);
    // A copy of the engine's playlist, to be carried.
    std::shared_ptr<clPlaylistProbe> copyPlaylist() const;
    // The engine's playlist becomes these entries (and, when bAsSource, the
    // source); the entries they passed over are kept for takeSkipped.
    void replacePlaylist(clPlaylistProbe &&Entries, bool bAsSource);
    // A playlist file's entries, read apart from the engine's list (none for
    // a file that is no playlist by its name).
    static clPlaylistProbe readPlaylistFile(const QString &strFile);
    // Why a playlist file gave no entry, naming the entries passed over.
    static std::string unreadPlaylistText(const QString &strFile, const std::vector<clString> &vecSkipped,
                                          size_t sizeMore = 0);
    // Shows and prints what the start could not have (data directory, lock,
    // control port).
    void tellStartNotices();
    bool transportPasses(const QString &strMask, const QString &strArtist,
                         const QString &strPerformer, const QString &strAlbum) const;

public:
    Ui_mainWindow ui;

    bool bVolumeControl;
    bool bDirectSDM;
    bool bInvert;
    bool bNoState;
    int iFilter;
    int iOversampling;
    int iDither;
    int iModulator;
    unsigned uSampleRate;
    unsigned uBitRate;
    int iConvolutionEngine;
    int iVolume;
    // The volume the last mute took away, while it may be given back.
    std::optional<int> iMutedVolume;
    int iShownTrack;
    // The track heard when the position bar's drag began (0: none goes on).
    unsigned uDragTrack = 0;
    unsigned uRate;
    int iWindowMode;
    int iTimeMode;
    QString strArtist;
    QString strPerformer;
    QString strAlbum;
    QString strSong;
    QString strFormat;
    QString strFullScreenQml;
    QImage imageTrack;
    // The cover request of the track shown; replies to older ones are stale.
    QPointer<QNetworkReply> pCoverReply;
    QString strTransportCover;
    QHash<QString, QString> hashCovers;

    QShortcut *pShortcutPlay;
    QShortcut *pShortcutF8;
    QShortcut *pShortcutStop;
    QShortcut *pShortcutEscape;
    QShortcut *pShortcutPrevious;
    QShortcut *pShortcutF7;
    QShortcut *pShortcutNext;
    QShortcut *pShortcutF9;
    QShortcut *pShortcutVolumeDown;
    QShortcut *pShortcutF11;
    QShortcut *pShortcutVolumeUp;
    QShortcut *pShortcutF12;
    QShortcut *pShortcutVolumeMute;
    QShortcut *pShortcutF10;

    QAction *pActionPlay;
    QAction *pActionPause;
    QAction *pActionStop;
    QAction *pActionPrevious;
    QAction *pActionNext;
    QAction *pActionBackward;
    QAction *pActionForward;
    QAction *pActionConvolution;
    QAction *pActionInvert;
    QAction *pActionRepeat1;
    QAction *pActionRepeatAll;
    QAction *pActionRandom;
    QAction *pActionClearPlaylist;
    QAction *pActionOpenPlaylist;
    QAction *pActionSavePlaylist;
    QAction *pActionActivatePlaylist;
    QAction *pActionFullScreen;
    QAction *pActionNetworkControl;

    QQuickWidget *pFullScreenView;
    clDialogProgress *pProgress;
    QSettings *pSettings;
    QNetworkAccessManager *pNetworkManager;
    QNetworkAccessManager *coverNetwork();
    // Asks for a linked cover; a reply larger than a picture the player
    // keeps is given up (see imageFinished).
    QNetworkReply *fetchCover(const QUrl &urlCover);
    clControlServer *pControlServer;
    std::unique_ptr<clDSPOp> pDSPOp;
    QStringList listArguments;
    QRegExp regexpArtist;
    QRegExp regexpPerformer;
    QRegExp regexpAlbum;
    clString strEngineType;
    clXmlElement *XEConfig;
    clXmlElement *XEInterface;
    clPlayerModel *pModel;

    // Counts the engines made; a stop request counts only from the latest.
    unsigned uEngineGeneration = 0;
    // True when the last engine creation failed, or its output did not open
    // (start-up warning); why, as the engine said it.
    bool bEngineFailed;
    QString strEngineFailure;
    // The window shows what was restored of the listener's state around the
    // engine (volume, mode, remote switch, source). Until then it holds only
    // defaults, and nothing of it is saved over the listener's state.
    bool bStateRestored = false;
    // The filter and dither lists are those of SDM output.
    bool bSDMLists = false;
    // The last engine's output opened, so the mode list shows what it can
    // take; one that did not offers "Auto" alone, which is no choice of the
    // listener's.
    bool bOutputOpen = false;
    // The device-failure warning while it is shown.
    QPointer<QMessageBox> pDeviceWarning;
    // What the user must learn about the start (a configuration kept aside),
    // shown in the status bar once the window is up.
    QString strStartupNotice;
    // Why nothing can be kept between runs (no data directory); empty when
    // it can.
    QString strNoDataDir;
    // The process id of another player that uses this data directory (-1:
    // unknown), 0 when this player holds it.
    qint64 llOtherPlayer = 0;
    // Said once the window is set up.
    QStringList listStartNotices;
    // The pending write of the state, and since when changes wait for it.
    QTimer *pStateTimer = nullptr;
    // The next try of a state file the disk refused.
    QTimer *pRetryTimer = nullptr;
    QElapsedTimer timerFirstChange;
    // The engine (by generation) and playlist revision last written to the
    // playlist file.
    unsigned uSavedGeneration = 0;
    uint64_t uSavedRevision = 0;
    // The playlist as its engine left it: the next engine takes it from
    // here, never from its file (read anew, the file's links would be asked
    // of their servers, and one that does not answer then would be lost);
    // bCarriedSaved: the file held it.
    std::shared_ptr<clPlaylistProbe> pCarriedPlaylist;
    bool bCarriedSaved = false;
    // The failure last told for each state file.
    QHash<QString, QString> hashStateFailures;
    // The report on show and what it concerns.
    QString strReport;
    QString strReportConcern;
    // The engine's playback sequence when a start of playback was last
    // reported as failed: a playback of that same sequence (the one that
    // played on while a chosen track could not start) mends nothing.
    unsigned uReportSequence = 0;
    // The adds not ended yet, oldest first.
    std::deque<std::shared_ptr<clAddRequest>> dequeAdds;
    // The moves kept for after the one under way (see keptForAfterMove),
    // each with the remote answer that waits for it (0: none) and the
    // engine it was asked of.
    struct clMoveKept
    {
        std::function<void()> fnMove;
        quint64 uAnswer = 0;
        bool bWindowSeek = false;
        clVorlentaEngine *pEngine = nullptr;
    };
    std::deque<clMoveKept> dequeMovesKept;
    QTimer *pMovesKeptTimer = nullptr;
    bool bRunningKept = false;
    // The moves on a stream whose outcome has not been told yet.
    int iMovesFollowed = 0;
    bool bRunningAdds = false;
    // While an output opens there is no engine: adds whose links came in
    // meanwhile wait for the new one.
    bool bOpeningOutput = false;
    clLinkProbes *pLinkProbes = nullptr;
    // Set when the program runs without a display: it plays what the
    // command line named and quits when playback ends.
    bool bHeadless = false;
    // The exit code of a run without a display: non-zero once something it
    // was given failed to play.
    int iHeadlessExit = 0;
};
