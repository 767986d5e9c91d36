// The window's side of the full-screen touch view: attaching its model,
// feeding it the track list and the playlist, and the view's own slots.
#include <QtDebug>

#include "app/Engine.h"
#include "app/Globals.h"
#include "app/Guard.h"
#include "app/MainWindow.h"

#ifdef VLT_HAVE_TOUCH
#include VLT_PLAYER_MODEL_H
#include "transports/playlist/Playlist.h"
#endif

namespace
{
// One row of the two tables below. The members hold the text that SIGNAL() and SLOT() produce,
// which QObject::connect looks up by name at run time: a mistyped signature still compiles and
// shows up as a warning and a missing connection.
struct sConnection
{
    const char *cpSignal;
    const char *cpSlot;
};

// Every touch reaches the same window slot as the tool bar, the shortcuts and
// the remote control do.
const sConnection kModelToWindow[] = {
    {SIGNAL(playClicked()), SLOT(playActivated())},
    {SIGNAL(pauseClicked()), SLOT(pauseActivated())},
    {SIGNAL(stopClicked()), SLOT(stopActivated())},
    {SIGNAL(prevClicked()), SLOT(previousActivated())},
    {SIGNAL(nextClicked()), SLOT(nextActivated())},
    {SIGNAL(backClicked()), SLOT(backwardActivated())},
    {SIGNAL(forwClicked()), SLOT(forwardActivated())},
    {SIGNAL(convClicked()), SLOT(convolutionActivated())},
    {SIGNAL(muteClicked()), SLOT(volumeMuteActivated())},
    {SIGNAL(trackSelected(int)), SLOT(trackActivated(int))},
    {SIGNAL(searchChanged(QString)), SLOT(searchChanged(QString))},
    {SIGNAL(volumeAdjusted(double)), SLOT(volumeAdjusted(double))},
    {SIGNAL(transportSelected(QString)), SLOT(transportSelected(QString))},
    {SIGNAL(playlistAdd(QString)), SLOT(playlistAdd(QString))},
    {SIGNAL(playlistRemove(int)), SLOT(playlistRemove(int))},
    {SIGNAL(playlistMoveUp(int)), SLOT(playlistMoveUp(int))},
    {SIGNAL(playlistMoveDown(int)), SLOT(playlistMoveDown(int))},
    {SIGNAL(playlistClear()), SLOT(playlistClear())},
    {SIGNAL(closeClicked()), SLOT(normalActivated())},
    {SIGNAL(virtualKeyboardTriggered()), SLOT(virtualKeyboardTriggered())},
};

// The other direction: the window emits and the model receives. Both sides of a row need the same
// argument types in the same order, because the string form of connect compares the written
// signatures.
const sConnection kWindowToModel[] = {
    {SIGNAL(trackChanged(QImage, QString, QString, QString, QString, unsigned, unsigned,
                         unsigned, bool)),
     SLOT(updateTrackInfo(QImage, QString, QString, QString, QString, unsigned, unsigned,
                          unsigned, bool))},
    {SIGNAL(positionChanged(unsigned, unsigned, int, int, int, int, unsigned)),
     SLOT(updatePosition(unsigned, unsigned, int, int, int, int, unsigned))},
};

// Minutes and seconds start at zero, so a transport that fills in neither still yields a defined
// text.
QString TimeOf(clAudioTransport *pTransport, unsigned uTrack)
{
    int iMinutes = 0;
    int iSeconds = 0;
    pTransport->GetTrackLengthMS(uTrack, iMinutes, iSeconds);
    return clMainWindow::timeText(iMinutes, iSeconds);
}

// A null pointer becomes a null QString, so the item builders below can pass on what a transport
// returns without testing it.
QString Utf8(const char *cpText)
{
    return cpText ? QString::fromUtf8(cpText) : QString();
}

#ifdef VLT_HAVE_TOUCH
// Track uTrack as the view's track list and its playlist show it.
clTrackListItem TrackItem(clAudioTransport *pTransport, unsigned uTrack)
{
    return clTrackListItem(uTrack, Utf8(pTransport->GetTrackName(uTrack)), TimeOf(pTransport, uTrack));
}

// The track name goes in as the key and the file name as the value; appendModelRows and
// updateModelPlaylist both rely on this one order.
clKeyValue PlaylistItem(clPlaylist *pPlaylist, unsigned uTrack)
{
    return clKeyValue(Utf8(pPlaylist->GetTrackName(uTrack)), Utf8(pPlaylist->GetTrackFileName(uTrack)));
}
#endif
}

// Call this once per model and pair it with disconnectModel. The connections are not made unique,
// so a second call for the same model would run each window slot twice per touch.
void clMainWindow::connectModel(QObject *pModelP)
{
#ifdef VLT_HAVE_TOUCH
    if (!gpMainWindow)
        return;
    // The update methods below test pModel to learn whether a view is attached.
    gpMainWindow->pModel = qobject_cast<clPlayerModel *>(pModelP);
    for (const sConnection &c : kModelToWindow)
        connect(pModelP, c.cpSignal, gpMainWindow, c.cpSlot);
    for (const sConnection &c : kWindowToModel)
        connect(gpMainWindow, c.cpSignal, pModelP, c.cpSlot);
    // A step the dial does not take (past its range, or with volume control
    // off) leaves the dial as it was, and so tells the view nothing: the
    // view is shown what is set, once the view's own binding has settled.
    connect(
        gpMainWindow->pModel, &clPlayerModel::volumeAdjusted, gpMainWindow,
        [] {
            // This runs from the event loop, after the slot that handled the step, so the dial is
            // read with its final value: at its maximum, a step up changes nothing and the view is
            // set back to that maximum. A call already queued is still delivered after a
            // disconnect, hence the fresh test of both pointers.
            if (gpMainWindow && gpMainWindow->pModel)
                gpMainWindow->pModel->updateVolume(gpMainWindow->ui.dialVolume->value());
        },
        Qt::QueuedConnection);
#else
    (void)pModelP;
#endif
}

// A model other than the attached one is logged, not refused: the wiring of the object passed in
// is removed and pModel is cleared either way.
void clMainWindow::disconnectModel(QObject *pModelP)
{
#ifdef VLT_HAVE_TOUCH
    if (!gpMainWindow)
        return;
    QObject *pAttached = gpMainWindow->pModel;
    if (pAttached != pModelP)
        qDebug("WARNING: wrong model %p != %p", static_cast<void *>(pAttached),
               static_cast<void *>(pModelP));
    // A null signal and a null slot match everything between the two objects, so these two calls
    // undo both tables and also the queued volume connection, whose context object is the window.
    disconnect(pModelP, nullptr, gpMainWindow, nullptr);
    disconnect(gpMainWindow, nullptr, pModelP, nullptr);
    gpMainWindow->pModel = nullptr;
#else
    (void)pModelP;
#endif
}

void clMainWindow::showModelMessage(const QString &strText)
{
#ifdef VLT_HAVE_TOUCH
    if (pModel)
        pModel->showMessage(strText);
#else
    (void)strText;
#endif
}

// Refills the view's track list as a whole. The rows are gathered first and handed over only after
// a completed read, so a read that fails halfway leaves the view with the list it had.
void clMainWindow::updateModelTracklist()
{
#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_TOUCH)
    if (!gpEngine)
        return;
    QList<clTrackListItem> listTracks;
    const bool bRead = WindowGuarded('!', "updateModelTracklist", [&] {
        clAudioTransport *pTransport = gpEngine->GetTransport();
        // The last track is included: first 1 and last 3 give three rows. Without a transport the
        // condition fails before the first pass, the 1 is never used, and the empty list clears
        // the view.
        for (unsigned uTrack = pTransport ? pTransport->GetFirstTrack() : 1;
             pTransport && uTrack <= pTransport->GetLastTrack(); uTrack++)
            listTracks.append(TrackItem(pTransport, uTrack));
    });
    if (bRead && pModel)
        pModel->setTracks(listTracks);
#endif
}

void clMainWindow::updateModelPlaylist()
{
#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_TOUCH)
    if (!gpEngine)
        return;
    QList<clKeyValue> listEntries;
    // Declared outside the guarded block because it decides afterwards whether to hand over. An
    // empty playlist is still sent and clears the view, while another source sends nothing.
    bool bPlaylist = false;
    const bool bRead = WindowGuarded('!', "updateModelPlaylist", [&] {
        bPlaylist = gpEngine->IsPlaylist();
        auto *pPlaylist = bPlaylist ? dynamic_cast<clPlaylist *>(gpEngine->GetTransport()) : nullptr;
        for (unsigned uTrack = pPlaylist ? pPlaylist->GetFirstTrack() : 1;
             pPlaylist && uTrack <= pPlaylist->GetLastTrack(); uTrack++)
            listEntries.append(PlaylistItem(pPlaylist, uTrack));
    });
    // Another source leaves the view's playlist as it was.
    if (bRead && bPlaylist && pModel)
        pModel->setPlaylist(listEntries);
#endif
}

// Adds just the rows beyond iOldRows, the number the table held before it grew, which spares the
// view a full refill.
void clMainWindow::appendModelRows(int iOldRows)
{
#if defined(VLT_HAVE_ENGINE) && defined(VLT_HAVE_TOUCH)
    if (!gpEngine || !pModel)
        return;
    const bool bPlaylist = gpEngine->IsPlaylist();
    // A view that does not hold what the table held is refilled whole.
    if (pModel->trackCount() != iOldRows || (bPlaylist && pModel->playlistCount() != iOldRows))
    {
        updateModelTracklist();
        updateModelPlaylist();
        return;
    }
    QList<clTrackListItem> listTracks;
    QList<clKeyValue> listEntries;
    const bool bRead = WindowGuarded('!', "updateModelTracklist", [&] {
        clAudioTransport *pTransport = gpEngine->GetTransport();
        auto *pPlaylist = bPlaylist ? dynamic_cast<clPlaylist *>(pTransport) : nullptr;
        // With a first track of 1, iOldRows of 10 and a last track of 12, the loop starts at 11
        // and appends tracks 11 and 12.
        for (unsigned uTrack = pTransport ? pTransport->GetFirstTrack() + static_cast<unsigned>(iOldRows) : 1;
             pTransport && uTrack <= pTransport->GetLastTrack(); uTrack++)
        {
            listTracks.append(TrackItem(pTransport, uTrack));
            if (pPlaylist)
                listEntries.append(PlaylistItem(pPlaylist, uTrack));
        }
    });
    // A failed read appends to neither list, so the two stay in step. If 10 rows should have
    // become 12 and the next call passes 12, the count test above finds 10 and refills the view.
    if (!bRead)
        return;
    pModel->appendTracks(listTracks);
    if (bPlaylist)
        pModel->appendPlaylist(listEntries);
#else
    (void)iOldRows;
#endif
}

void clMainWindow::virtualKeyboardTriggered()
{
    // No on-screen keyboard is started on this platform.
}

