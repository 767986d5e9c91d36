// The configuration file: loading at start, the default tree, the migration
// of the older layout, export and import.
#include <cerrno>
#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QtDebug>

#include "app/Globals.h"
#include "app/Guard.h"
#include "app/MainWindow.h"
#include "base/FileIO.h"
#include "base/XmlElement.h"
#include "dsp/core/DSPOp.h"

namespace
{
// How many copies of unreadable configurations are kept: name.bak, then
// name.bak.1 up to name.bak.<n-1>.
constexpr int CONFIG_BACKUPS = 5;

// Moves the file to the first backup name not yet taken and gives that name
// back; empty when every name is taken or the move failed. A hard link never
// replaces an existing file, so no earlier copy is ever overwritten.
clString KeepAside(const clString &strFile)
{
    for (int i = 0; i < CONFIG_BACKUPS; i++)
    {
        clString strBackup = strFile + ".bak";
        if (i > 0)
            strBackup += clString(".") + clString(i);
        if (::link(strFile.c_str(), strBackup.c_str()) == 0)
        {
            if (::unlink(strFile.c_str()) == 0)
                return strBackup;
            ::unlink(strBackup.c_str());
            return clString();
        }
        if (errno != EEXIST)
            break;
    }
    return clString();
}

// Adds a child named cpName to pParent and gives it back.
clXmlElement *AddChild(clXmlElement *pParent, const char *cpName)
{
    auto *pChild = new clXmlElement(cpName);
    pParent->AddElement(pChild);
    return pChild;
}

// log@enabled: any non-zero integer switches the log on; a value that is
// no integer throws.
bool LogSwitchOn(clXmlElement *pConfig)
{
    clXmlElement *pLog = nullptr;
    clString *pEnabled = nullptr;
    return pConfig->GetElement(&pLog, "log") && pLog->GetAttribute(&pEnabled, "enabled") &&
           pEnabled->ToInt() != 0;
}
}

void clMainWindow::initialize()
{
    if (dsp_init() != 0)
        throw clException("dsp_init()");

    XEConfig = new clXmlElement;
    try
    {
        // Without a data directory there is no file: the defaults, in memory.
        if (gstrConfigFile.IsEmpty())
            createConfig(false);
        else
            XEConfig->ParseFile(gstrConfigFile.c_str());
    }
    catch (const clXXml &x)
    {
        qWarning("Failed to open config in user location, trying to create default config: %s",
                 x.what());
        // A file that is there but does not parse holds the user's settings:
        // keep it aside before the defaults take its place.
        bool bKept = true;
        if (clFileIO::Exists(gstrConfigFile.c_str()))
        {
            const clString strBackup = KeepAside(gstrConfigFile);
            bKept = !strBackup.IsEmpty();
            if (bKept)
                strStartupNotice = tr("The configuration file could not be read; it was kept as %1 "
                                      "and the default settings are in use.")
                                       .arg(QString::fromUtf8(strBackup.c_str()));
            else
                strStartupNotice = tr("The configuration file could not be read and could not be "
                                      "kept aside; the default settings are in use.");
            qWarning("%s", qUtf8Printable(strStartupNotice));
        }
        // A file that could not be kept aside stays as it is.
        createConfig(bKept);
    }

    if (LogSwitchOn(XEConfig))
    {
        if (!applyLogSwitch())
            qWarning("Failed to open log file!");
        gLogFile.Add('*', "Starting...");
        gLogFile.Add(' ', (clString(VLT_ORGANIZATION) + " " + VLT_APPLICATION + " v" +
                           VLT_VERSION).c_str());
    }
    if (!strStartupNotice.isEmpty())
        gLogFile.Add('?', strStartupNotice.toUtf8().constData());

    XEInterface = nullptr;
    XEConfig->GetElement(&XEInterface, "interface");

    migrateConfig();

    gLogFile.Add(' ', (clString("Engine selected: ") + strEngineType).c_str());
}

bool clMainWindow::applyLogSwitch()
{
    if (!LogSwitchOn(XEConfig))
    {
        gLogFile.Close();
        return true;
    }
    if (gstrDataPath.IsEmpty())
        return false;
    return gLogFile.IsOpen() || gLogFile.Open((gstrDataPath + "Vorlenta.log").c_str());
}

void clMainWindow::createConfig(bool bWrite)
{
    try
    {
        delete XEConfig;
        XEConfig = new clXmlElement("xml");

        clXmlElement *pEngine = AddChild(XEConfig, "engine");
        pEngine->SetAttribute("channels", "2");
        pEngine->SetAttribute("fft_size", "512");
        pEngine->SetAttribute("type", "coreaudio");
        pEngine->SetAttribute("volume_limit", "0");
        pEngine->SetAttribute("volume_min", "-60");
        clXmlElement *pDefaults = AddChild(pEngine, "defaults");
        pDefaults->SetAttribute("dither", "5");
        pDefaults->SetAttribute("filter", "6");
        pDefaults->SetAttribute("modulator", "6");
        pDefaults->SetAttribute("oversampling", "6");
        pDefaults->SetAttribute("samplerate", "96000");
        AddChild(pEngine, "transport");
        AddChild(XEConfig, "interface")->SetAttribute("full_screen", "0");
        AddChild(XEConfig, "log")->SetAttribute("enabled", "0");

        if (bWrite)
            XEConfig->WriteFile(gstrConfigFile.c_str());
    }
    catch (const std::exception &x)
    {
        LogFailure('!', "clMainWindow", "createConfig", x.what());
    }
    catch (...)
    {
        LogFailure('!', "clMainWindow", "createConfig", "unknown exception");
    }
}

void clMainWindow::migrateConfig()
{
    WindowGuarded('!', "migrateConfig", [this] {
        clXmlElement *pEngine = XEConfig->GetElement("engine");
        clString *pOld = nullptr;
        if (!pEngine->GetAttribute(&pOld, "convolution"))
            return;
        clXmlElement *pConvolution = nullptr;
        if (!pEngine->GetElement(&pConvolution, "convolution"))
            return;
        pConvolution->SetAttribute("enabled", pOld->c_str());
        pEngine->mapAttributes.erase(clString("convolution"));
        XEConfig->WriteFile(gstrConfigFile.c_str());
        gLogFile.Add(' ', "Migrated configuration to new format");
    });
}

void clMainWindow::exportTriggered(bool)
{
    QString strDir = pSettings->value("ExpImpDir", QDir::homePath()).toString();
    QFileDialog dlgFile(this, tr("Export to file"), strDir, tr("XML files (*.xml)"));
    dlgFile.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix still makes a file the import offers;
    // the dialog adds it before it asks about replacing a file.
    dlgFile.setDefaultSuffix("xml");
    if (dlgFile.exec() != QDialog::Accepted || dlgFile.selectedFiles().isEmpty())
        return;
    QString strFile = dlgFile.selectedFiles().constFirst();
    if (strFile.isEmpty())
        return;
    // Qt adds the default suffix only when the whole path has no dot, so a
    // name typed into a folder such as ~/.vorlenta or /home/ann.lee (and
    // every name from a native dialog there) came back bare. The replace
    // question the dialog asked was about the bare name.
    if (QFileInfo(strFile).suffix().isEmpty())
    {
        if (!strFile.endsWith('.'))
            strFile += '.';
        strFile += "xml";
        if (QFileInfo::exists(strFile) &&
            QMessageBox::question(this, tr("Export to file"),
                                  tr("%1 already exists.\nDo you want to replace it?")
                                      .arg(QDir::toNativeSeparators(strFile))) != QMessageBox::Yes)
            return;
    }
    exportConfig(strFile);
}

void clMainWindow::exportConfig(const QString &strFile)
{
    WindowGuarded('!', "exportTriggered", [&] {
        XEConfig->WriteFile(QDir::toNativeSeparators(strFile).toUtf8().constData());
        pSettings->setValue("ExpImpDir", QFileInfo(strFile).canonicalPath());
        statusBar()->showMessage(tr("Settings exported to %1").arg(QDir::toNativeSeparators(strFile)),
                                 kConfirmMs);
    });
}

void clMainWindow::importTriggered(bool)
{
    QString strDir = pSettings->value("ExpImpDir", QDir::homePath()).toString();
    QString strFile = QFileDialog::getOpenFileName(this, tr("Import file"), strDir,
                                                   tr("XML files (*.xml)"));
    if (!strFile.isEmpty())
        importConfig(strFile);
}

void clMainWindow::importConfig(const QString &strFile)
{
    WindowGuarded('!', "importTriggered", [&] {
        std::unique_ptr<clXmlElement> pNew(new clXmlElement);
        try
        {
            pNew->ParseFile(QDir::toNativeSeparators(strFile).toUtf8().constData());
            pNew->WriteFile(gstrConfigFile.c_str());
        }
        catch (const clXXml &x)
        {
            LogFailure('!', "clMainWindow", "importTriggered", x.what());
            QMessageBox::warning(this, tr("Warning"), tr("Import failed!"), QMessageBox::Ok);
            pSettings->setValue("ExpImpDir", QFileInfo(strFile).canonicalPath());
            return;
        }
        delete XEConfig;
        XEConfig = pNew.release();
        XEInterface = nullptr;
        XEConfig->GetElement(&XEInterface, "interface");
        reinitEngine();
        updateEngineMenus();
        updateTransports(QString());
        pSettings->setValue("ExpImpDir", QFileInfo(strFile).canonicalPath());
        statusBar()->showMessage(tr("Settings imported from %1").arg(QDir::toNativeSeparators(strFile)),
                                 kConfirmMs);
    });
}
