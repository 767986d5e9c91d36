// Dialog actions of the main window: each dialog edits the configuration
// tree; an accepted one is saved and the engine re-created from the tree.
#include <cstring>
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "app/DialogASIOmapping.h"
#include "app/DialogAbout.h"
#include "app/DialogConfig.h"
#include "app/DialogConvolution.h"
#include "app/DialogDSDsettings.h"
#include "app/DialogMatrix.h"
#include "app/DialogNetworkNaming.h"
#include "app/DialogPaths.h"
#include "app/DialogSettings.h"
#include "app/DialogSpeakerSetup.h"
#include "app/Engine.h"
#include "app/Guard.h"
#include "app/MainWindow.h"
#include "base/XmlElement.h"
#include "outputs/asio/ASIOMiniEngine.h"
#include "outputs/net/NetMiniEngine.h"

#ifdef VLT_HAVE_CONTROL
#include VLT_CONTROL_H
#endif

namespace
{
// The configured network endpoint keeps up with the renames of the naming
// dialog (the output finds its endpoint by the name the configuration
// keeps: renamed and not followed, the endpoint would be lost to it);
// addrPlayed is the endpoint the output played to. True when it changed.
bool FollowRenames(clXmlElement *pConfig, const std::vector<clDialogNetworkNaming::clRename> &vecRenamed,
                   const clSocketAddrIPv4 &addrPlayed)
{
    clXmlElement *pNetwork = nullptr;
    clString *pValue = nullptr;
    if (!pConfig->GetElement("engine")->GetElement(&pNetwork, "network") ||
        !pNetwork->GetAttribute(&pValue, "address"))
        return false;
    clString strName = *pValue;
    const bool bPlayedKnown = addrPlayed.GetPort() != 0;
    bool bFollowed = false;
    for (const auto &rename : vecRenamed)
    {
        if (rename.strOld != strName)
            continue;
        // Another endpoint of the same name is not the one played to.
        if (bPlayedKnown && (rename.Address.AsString() != addrPlayed.AsString() ||
                             rename.Address.GetPort() != addrPlayed.GetPort()))
            continue;
        strName = rename.strNew;
        bFollowed = true;
    }
    if (!bFollowed)
        return false;
    pNetwork->SetAttribute("address", strName.c_str());
    gLogFile.Add(' ', (clString("Network output follows the endpoint's new name: ") + strName).c_str());
    return true;
}

// Builds and runs one dialog; its result. fnShown runs once the form is
// loaded, before the person sees it.
template <class D>
int Run(D &dlg, const std::function<void()> &fnShown = {})
{
    dlg.realize();
    if (fnShown)
        fnShown();
    const int iResult = dlg.exec();
    // What it refused while open is no longer so once it is accepted.
    if (auto *pWindow = qobject_cast<clMainWindow *>(dlg.parentWidget()); pWindow && iResult == QDialog::Accepted)
        pWindow->clearReport(QStringLiteral("dialog"));
    return iResult;
}

struct clRun
{
    bool bAccepted = false;
    // Something of the form differs from what it showed when it opened.
    bool bChanged = false;
};

// Runs one dialog, and tells whether the person changed anything in it:
// accepted as it opened, it leaves the settings (and the engine) alone.
// fnReady runs once the form is loaded; the widgets of listIgnored set
// nothing.
template <class D>
clRun RunChanged(D &dlg, const std::function<void()> &fnReady = {}, const QList<QWidget *> &listIgnored = {})
{
    QVariantList listShown;
    const auto fnShown = [&] {
        listShown = dlgcfg::FormState(&dlg, listIgnored);
        if (fnReady)
            fnReady();
    };
    clRun run;
    run.bAccepted = Run(dlg, fnShown) == QDialog::Accepted;
    if (!run.bAccepted)
        return run;
    auto *pWindow = qobject_cast<clMainWindow *>(dlg.parentWidget());
    // While the output failed, accepting is the person's try to mend it
    // (the dialog may drop what it could not read): it counts as a change.
    run.bChanged = dlgcfg::FormState(&dlg, listIgnored) != listShown || (pWindow && pWindow->bEngineFailed);
    return run;
}

// The element cpName under the edited copy's engine element.
clXmlElement *EngineChildOf(clXmlElement &edited, const char *cpName)
{
    return dlgcfg::EnsureChild(edited.GetElement("engine"), cpName);
}

// The engine's output as the kind an action works on; "incorrect engine"
// when there is none of that kind.
template <class T>
T *OutputOf()
{
    T *pOutput = nullptr;
#ifdef VLT_HAVE_ENGINE
    if (gpEngine)
        pOutput = dynamic_cast<T *>(gpEngine->AEngine.get());
#endif
    if (pOutput == nullptr)
        throw clException("incorrect engine");
    return pOutput;
}
}

void clMainWindow::connectDialogActions()
{
    connect(ui.actionPaths, SIGNAL(triggered(bool)), this, SLOT(pathsTriggered(bool)));
    connect(ui.actionSettings, SIGNAL(triggered(bool)), this, SLOT(settingsTriggered(bool)));
    connect(ui.actionDSDsettings, SIGNAL(triggered(bool)), this, SLOT(dsdiffTriggered(bool)));
    connect(ui.actionConvolutionSetup, SIGNAL(triggered(bool)), this, SLOT(convolverTriggered(bool)));
    connect(ui.actionPipelineSetup, SIGNAL(triggered(bool)), this, SLOT(pipelineTriggered(bool)));
    connect(ui.actionSpeakerSetup, SIGNAL(triggered(bool)), this, SLOT(speakerTriggered(bool)));
    connect(ui.actionASIOchannelMappings, SIGNAL(triggered(bool)), this, SLOT(mappingTriggered(bool)));
    connect(ui.actionNetworkNaming, SIGNAL(triggered(bool)), this, SLOT(namingTriggered(bool)));
}

void clMainWindow::saveConfig()
{
    // The changed settings stay in force for this run even when the disk
    // refuses them; the person learns they will be lost.
    if (gstrConfigFile.IsEmpty())
    {
        reportFailure(strNoDataDir);
        return;
    }
    try
    {
        XEConfig->WriteFile(gstrConfigFile.c_str());
        clearReport(QStringLiteral("save:") + QString::fromUtf8(gstrConfigFile.c_str()));
    }
    catch (const std::exception &x)
    {
        reportSaveFailure(tr("Cannot save the configuration: %1"), QString::fromUtf8(gstrConfigFile.c_str()),
                          QString::fromUtf8(XDetail(x.what()).c_str()));
    }
}

void clMainWindow::applyEdited(const clXmlElement &edited, const std::optional<clPlace> &place)
{
    clPlace placeKept = place ? *place : keepPlace();
    // The playing engine reads the tree while it sets up its chain.
    stopTriggered(false);
    if (!place)
        keepHeardPlace(placeKept);
    dlgcfg::AssignTree(*XEConfig, edited);
    saveConfig();
    reinitEngine(placeKept);
}

clXmlElement *clMainWindow::engineChild(const char *cpName)
{
    return dlgcfg::EnsureChild(XEConfig->GetElement("engine"), cpName);
}

void clMainWindow::pathsTriggered(bool)
{
    WindowGuarded('!', "pathsTriggered", [this] {
        clXmlElement *pTransport = XEConfig->GetElement("engine")->GetElement("transport");
        clDialogPaths dlg(this, pTransport);
        if (Run(dlg) != QDialog::Accepted)
            return;
        saveConfig();
        updateTransports(QString());
        resetModelTrackInfo();
    });
}

// The dialogs that run beside the playing engine edit a copy of the tree:
// the engine reads the tree while it sets up its chain, and a dialog that
// changed nothing must leave the music alone.
void clMainWindow::dsdiffTriggered(bool)
{
    WindowGuarded('!', "dsdiffTriggered", [this] {
        clXmlElement edited(*XEConfig);
        clDialogDSDsettings dlg(this, &edited);
        if (RunChanged(dlg).bChanged)
            applyEdited(edited);
    });
}

void clMainWindow::convolverTriggered(bool)
{
    WindowGuarded('!', "convolverTriggered", [this] {
        engineChild("convolution");
        clXmlElement edited(*XEConfig);
        clDialogConvolution dlg(this, EngineChildOf(edited, "convolution"));
        if (!RunChanged(dlg).bChanged)
            return;
        applyEdited(edited);
#ifdef VLT_HAVE_ENGINE
        if (gpEngine)
            pActionConvolution->setChecked(gpEngine->Conv(gpEngine->IsConvolutionReady()));
#endif
    });
}

void clMainWindow::pipelineTriggered(bool)
{
    WindowGuarded('!', "pipelineTriggered", [this] {
        engineChild("matrix");
        engineChild("convolution");
        clXmlElement edited(*XEConfig);
        clDialogMatrix dlg(this, EngineChildOf(edited, "matrix"), EngineChildOf(edited, "convolution"));
        if (RunChanged(dlg).bChanged)
            applyEdited(edited);
    });
}

void clMainWindow::speakerTriggered(bool)
{
    WindowGuarded('!', "speakerTriggered", [this] {
        // The test tone takes the engine's source (and a playlist it leaves
        // empty): what the listener had chosen, and where the music stood,
        // are kept aside and given back.
        // Kept again when the tone takes over: the music plays on meanwhile.
        clPlace place = keepPlace();
        const clListenerSource source = keepListenerSource();
        engineChild("speakers");
        clXmlElement edited(*XEConfig);
        clDialogSpeakerSetup dlg(this, EngineChildOf(edited, "speakers"));
        bool bTone = false;
        clToneHold hold;
        hold.pPlace = &place;
        hold.fnToneOff = [&dlg] {
            const QSignalBlocker block(dlg.checkBoxTestTone);
            dlg.checkBoxTestTone->setCheckState(Qt::Unchecked);
        };
        // However the dialog ends, the tone holds nothing after it.
        struct stHoldEnds
        {
            clToneHold *&pHold;
            ~stHoldEnds() { pHold = nullptr; }
        } holdEnds{pToneHold};
        const clRun run = RunChanged(
            dlg,
            [&] {
                connect(&dlg, &clDialogSpeakerSetup::toneStarting, &dlg, [&] {
                    if (!bTone)
                        place = keepPlace();
                });
                connect(dlg.checkBoxTestTone, &QCheckBox::stateChanged, &dlg, [&](int iState) {
                    // Turned off in the dialog: the window shows that nothing
                    // sounds (the music still waits for the dialog to close).
                    if (iState == Qt::Unchecked)
                    {
                        if (bTone)
                            showToneStopped();
                        return;
                    }
                    if (bTone)
                        return;
                    bTone = true;
                    // The tone stopped the music first: what it played last.
                    keepHeardPlace(place);
                    pToneHold = &hold;
                    tellToneHold();
                });
            },
            {dlg.checkBoxTestTone});
        pToneHold = nullptr;
        if (bTone)
        {
            // Ends a test tone left on; the window shows the engine stopped.
            stopTriggered(false);
            giveListenerSourceBack(source);
        }
        // Music the tone never took plays on from where it is now.
        if (run.bChanged)
            applyEdited(edited, bTone ? std::optional<clPlace>(place) : std::nullopt);
        else
        {
            // The levels tried while it was open go back to those set.
            dlg.restoreLevels();
            if (bTone)
                playOnFrom(place);
        }
        if (QTreeWidgetItem *pRow = libraryRow(source.strLibraryRow))
            ui.treeTransports->setCurrentItem(pRow);
    });
}

void clMainWindow::tellToneHold()
{
    if (!pToneHold)
        return;
    const clPlace &place = *pToneHold->pPlace;
    if (!place.bPlaying)
        clearReport(QStringLiteral("tone"));
    else if (place.bPaused)
        reportNotice(tr("The music is paused where the test tone of Speaker setup stopped it: it waits there when "
                        "the dialog closes"),
                     QStringLiteral("tone"));
    else
        reportNotice(tr("The test tone of Speaker setup stopped the music: it plays on where it stood when the "
                        "dialog closes"),
                     QStringLiteral("tone"));
}

void clMainWindow::showToneStopped()
{
    // A stop of the tone's own, not the listener's.
    clToneHold *pHold = pToneHold;
    pToneHold = nullptr;
    stopTriggered(false);
    pToneHold = pHold;
}

void clMainWindow::refuseWhileToneHolds(const std::string &strAsked) const
{
    if (pToneHold)
        throw clException(strAsked + ": Speaker setup has the output for its test tone until the dialog closes");
}

bool clMainWindow::toneHoldsPlay(bool bPause)
{
    if (!pToneHold)
        return false;
    WindowGuarded('#', bPause ? "pauseActivated" : "playActivated", [&] {
        clPlace &place = *pToneHold->pPlace;
        if (!place.bPlaying)
            throw clException(std::string(bPause ? "Cannot pause" : "Cannot play") +
                              ": the music was stopped, and Speaker setup has the output for its test tone until "
                              "the dialog closes");
        // Play resumes a paused place; Pause pauses it or resumes it.
        const bool bPaused = bPause && !place.bPaused;
        if (bPaused == place.bPaused)
        {
            tellToneHold();
            return;
        }
        place.bPaused = bPaused;
        if (bPaused)
        {
            // The listener hears the pause at once: the tone ends too.
            pToneHold->fnToneOff();
            showToneStopped();
        }
        pActionPlay->setChecked(true);
        pActionPause->setChecked(bPaused);
        tellToneHold();
    });
    return true;
}

clMainWindow::clListenerSource clMainWindow::keepListenerSource()
{
    clListenerSource source;
    if (QTreeWidgetItem *pRow = ui.treeTransports->currentItem())
        source.strLibraryRow = pRow->text(2);
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine)
        return source;
    source.pTransport = gpEngine->GetTransport();
    source.strURI = gpEngine->GetTransportURI();
    // Kept in memory: the disk may refuse it, or belong to another player.
    if (gpEngine->IsPlaylist())
        source.pPlaylist = copyPlaylist();
#endif
    return source;
}

void clMainWindow::giveListenerSourceBack(const clListenerSource &source)
{
#ifdef VLT_HAVE_ENGINE
    if (!gpEngine || gpEngine->GetTransport() == source.pTransport)
        return;
    if (!source.pTransport)
    {
        gpEngine->SetTransport(clVorlentaEngine::TRANSPORT_NONE, "");
        resetTrackTable();
        return;
    }
    if (source.pPlaylist)
    {
        pCarriedPlaylist = source.pPlaylist;
        giveCarriedPlaylist(true);
        return;
    }
    // As the person chose it: the library's cover and panes come back too.
    transportSelected(QString::fromUtf8(source.strURI.c_str()));
#else
    (void)source;
#endif
}

QTreeWidgetItem *clMainWindow::libraryRow(const QString &strPath) const
{
    if (strPath.isEmpty())
        return nullptr;
    const QList<QTreeWidgetItem *> listRows =
        ui.treeTransports->findItems(strPath, Qt::MatchExactly | Qt::MatchRecursive, 2);
    return listRows.isEmpty() ? nullptr : listRows.first();
}

void clMainWindow::mappingTriggered(bool)
{
    WindowGuarded('!', "mappingTriggered", [this] {
        engineChild("asio");
        clXmlElement edited(*XEConfig);
        clDialogASIOmapping dlg(this, EngineChildOf(edited, "asio"));
        if (RunChanged(dlg).bChanged)
            applyEdited(edited);
    });
}

void clMainWindow::asiocpTriggered(bool)
{
    std::string strError;
    try
    {
        if (!OutputOf<clASIOMiniEngine>()->ControlPanel())
            showStatus(tr("The ASIO driver has no control panel"));
    }
    catch (const std::exception &x)
    {
        strError = x.what();
    }
    catch (...)
    {
        strError = "unknown exception";
    }
    if (strError.empty())
        return;
    LogFailure('!', "clMainWindow", "asiocpTriggered", strError.c_str());
    reportFailure(tr("The ASIO control panel cannot be opened: %1").arg(QString::fromUtf8(strError.c_str())));
}

void clMainWindow::namingTriggered(bool)
{
    bool bShown = false;
    clPlace place;
    WindowGuarded('!', "namingTriggered", [&] {
        clNetMiniEngine *pOutput = OutputOf<clNetMiniEngine>();
        place = keepPlace();
        // The output takes no lock: while the dialog's discovery rebuilds
        // its endpoint and device lists on a pool thread, no playback thread
        // may push to it or discover again through it. So the playback
        // stops first and remote requests wait for the dialog, as for the
        // settings dialog; the output is released meanwhile anyway.
        stopTriggered(false);
        keepHeardPlace(place);
#ifdef VLT_HAVE_CONTROL
        const QSignalBlocker blockServer(pControlServer);
#endif
        // The endpoint it played to, told apart from others of the same name.
        const clSocketAddrIPv4 addrPlayed(pOutput->EndpointAddr);
        pOutput->Uninitialize();
        std::vector<clDialogNetworkNaming::clRename> vecRenamed;
        {
            // The dialog waits, when it goes, for its discovery to finish:
            // only then may the output go with the old engine.
            clDialogNetworkNaming dlg(this, pOutput);
            Run(dlg);
            vecRenamed = dlg.vecRenamed;
        }
        bShown = true;
        if (FollowRenames(XEConfig, vecRenamed, addrPlayed))
            saveConfig();
    });
    if (!bShown)
        return;
    if (!WindowGuarded('#', "namingTriggered", [&] { reinitEngine(place); }) || bEngineFailed)
        deviceFailure();
}

void clMainWindow::settingsTriggered(bool)
{
    WindowGuarded('!', "settingsTriggered", [this] {
        // The dialog lists the devices with the engine gone: the music plays
        // on where it stood once the engine stands again.
        // Kept as the music stops: the device plays on while the state is
        // written.
        saveUIState();
        clPlace place = keepPlace();
        stopTriggered(false);
        keepHeardPlace(place);
        const QString strWaits = QStringLiteral("settings:music");
        if (place.bPlaying)
            reportNotice(tr("The music waits while the Settings are open (the device list needs the output free): "
                            "it plays on where it stood when the dialog closes"),
                         strWaits);
        // Remote requests find no engine while the dialog lists devices.
#ifdef VLT_HAVE_CONTROL
        const QSignalBlocker blockServer(pControlServer);
        if (pControlServer)
            pControlServer->disconnectClient();
#endif
        discardEngine();
        bool bChanged = false;
        {
            // The output that failed is the one the person comes to mend,
            // also when the command line chose it over the configured one.
            const clString strFailed = bEngineFailed ? strEngineType : clString();
            clXmlElement edited(*XEConfig);
            clDialogSettings dlg(this, &edited, strFailed);
            const clRun run = RunChanged(dlg);
            // Accepted as it opened, the configuration stays as it was; the
            // output it shows is the one to use all the same, and one shown
            // in place of the configured (it failed) is a choice to store.
            bChanged = run.bChanged || (run.bAccepted && !strFailed.IsEmpty());
            if (run.bAccepted)
                strEngineType.Clear();
            if (bChanged)
            {
                dlgcfg::AssignTree(*XEConfig, edited);
                saveConfig();
            }
        }
        // The log switch takes effect now, while no other thread writes to
        // the log: the engine and the dialog's listing output are gone.
        if (bChanged)
        {
            const bool bWasOpen = gLogFile.IsOpen();
            // Without a data folder there is nowhere to open it: that is the reason.
            if (!applyLogSwitch())
                reportFailure(gstrDataPath.IsEmpty()
                                  ? strNoDataDir
                                  : tr("Cannot open the log file %1: %2")
                                        .arg(QString::fromUtf8((gstrDataPath + "Vorlenta.log").c_str()),
                                             QString::fromLocal8Bit(std::strerror(gLogFile.GetErrno()))));
            else if (!bWasOpen && gLogFile.IsOpen())
                gLogFile.Add('*', "Log enabled");
        }
        clearReport(strWaits);
        reinitEngine(place);
        updateEngineMenus();
        updateTransports(QString());
        clXmlElement *pInterface = nullptr;
        if (XEConfig->GetElement(&pInterface, "interface"))
            XEInterface = pInterface;
    });
}

void clMainWindow::aboutTriggered(bool)
{
    clDialogAbout dlgAbout(this);
    dlgAbout.realize();
    dlgAbout.labelTitle->setText(QCoreApplication::applicationName() + " version " +
                                 QCoreApplication::applicationVersion());
    dlgAbout.pApplication = QCoreApplication::instance();
    dlgAbout.exec();
}
