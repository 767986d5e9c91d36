// The state kept between runs (settings store and the saved playlist), the
// shutdown and the window's destruction.
#include <QQuickWidget>
#include <QSettings>
#include <QtDebug>

#include "app/Engine.h"
#include "app/Guard.h"
#include "app/LinkProbes.h"
#include "app/MainWindow.h"
#include "base/LogFile.h"
#include "base/XmlElement.h"
#include "dsp/core/DSPOp.h"

void clMainWindow::saveUIState()
{
    // A start or re-creation that failed before the state was restored left
    // the window with defaults (volume 0, no source): the listener's saved
    // state stays as it is.
    if (!bStateRestored)
        return;
    WindowGuarded('#', "saveUIState", [this] {
        pSettings->setValue("volume", iVolume);
        if (bOutputOpen)
            pSettings->setValue("mode", ui.comboBoxMode->currentIndex());
        pSettings->setValue("network", pActionNetworkControl->isChecked());
#ifdef VLT_HAVE_ENGINE
        if (!gpEngine)
            return;
        clString strPlaylist = gstrDataPath + "current.m3u8";
        clString strURI(gpEngine->GetTransportURI());
        if (!gpEngine->PlaylistSave(strPlaylist))
            reportSaveFailure(tr("Cannot save the playlist: %1"), strPlaylist.c_str());
        else
            clearReport(QStringLiteral("save:") + strPlaylist.c_str());
        // The playlist comes back from the copy saved here, as it was left:
        // one loaded from a file of the listener's keeps what was added to it
        // since, and that file is never written.
        if (strURI.IsEmpty() || gpEngine->IsPlaylist())
            strURI = strPlaylist;
        if (!gpEngine->PlaylistIsEmpty() || strURI != strPlaylist)
            pSettings->setValue("transport", QString::fromUtf8(strURI.c_str()));
        else
            pSettings->remove("transport");
        qDebug("store transport: %s", strURI.c_str());
#endif
    });
    syncSettings();
}

void clMainWindow::syncSettings()
{
    pSettings->sync();
    if (pSettings->status() != QSettings::NoError)
        reportSaveFailure(tr("Cannot save the settings: %1"), pSettings->fileName());
    else
        clearReport("save:" + pSettings->fileName());
}

void clMainWindow::reportSaveFailure(const QString &strText, const QString &strPath, const QString &strWhy)
{
    const QString strMessage = strText.arg(strWhy.isEmpty() ? strPath : strPath + " (" + strWhy + ")");
    gLogFile.Add(clLogFile::LOG_FAILURE, strMessage.toUtf8().constData());
    // A later save to the same place mends it.
    reportFailure(strMessage, "save:" + strPath);
}

void clMainWindow::restoreUIState()
{
    WindowGuarded('#', "restoreUIState", [this] {
        int iSaved = pSettings->value("volume", ui.dialVolume->minimum()).toInt();
        if (iSaved > ui.dialVolume->maximum())
            iSaved = ui.dialVolume->maximum();
        ui.dialVolume->setValue(iSaved);
        iVolume = ui.dialVolume->value();

        if (ui.comboBoxMode->count() > 1)
            ui.comboBoxMode->setCurrentIndex(pSettings->value("mode", 0).toInt());

        pActionNetworkControl->setChecked(pSettings->value("network", false).toBool());

        if (gpEngine && pSettings->contains("transport"))
        {
            QByteArray baTransport = pSettings->value("transport").toString().toUtf8();
            if (!baTransport.isEmpty())
            {
                // The last run's source, gone or changed since, is no failure
                // of this run: it is told, and the player starts without it.
                try
                {
                    openSavedSource(clString(baTransport.constData()));
                }
                catch (const std::exception &x)
                {
                    gLogFile.Add(clLogFile::LOG_FAILURE,
                                 XMessage("clMainWindow", "restoreUIState", x.what()).c_str());
                    reportNotice(tr("The last source was not restored: %1")
                                     .arg(QString::fromUtf8(XDetail(x.what()).c_str())));
                }
                qDebug("restore transport: %s", baTransport.constData());
            }
        }
    });
    bStateRestored = true;
}

void clMainWindow::appAboutToQuit()
{
    uninitialize();
}

void clMainWindow::uninitialize()
{
    gLogFile.Add(' ', "Shutting down...");
    try
    {
        saveUIState();
        pSettings->setValue("geometry", saveGeometry());
        pSettings->setValue("state", saveState(0));
        pSettings->setValue("splitter", ui.splitterTransport->saveState());
        syncSettings();
        DeleteEngine();
    }
    catch (const clXVorlentaEngine &x)
    {
        LogFailure('!', "clMainWindow", "uninitialize", x.what());
    }
}

void clMainWindow::exitTriggered(bool)
{
    close();
}

clMainWindow::~clMainWindow()
{
    // The full-screen view has no parent; a window that ends without a close
    // event (the program quitting from elsewhere) must not leave it behind.
    delete pFullScreenView;
    pFullScreenView = nullptr;
    // Probes still running end within their time limit; what they find is
    // dropped with the adds that wait for it.
    delete pLinkProbes;
    pLinkProbes = nullptr;
    dequeAdds.clear();
    try
    {
        delete XEConfig;
        XEConfig = nullptr;
        pDSPOp.reset();
    }
    catch (...)
    {
        qWarning("clMainWindow::~clMainWindow(): exception");
    }
}
