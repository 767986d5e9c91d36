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

#include "app/ConfigCheck.h"
#include "app/DialogConfig.h"
#include "app/FailureText.h"
#include "app/Globals.h"
#include "app/Guard.h"
#include "app/MainWindow.h"
#include "app/SaveFile.h"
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
        // A file that is there but does not parse holds the user's settings:
        // keep it aside before the defaults take its place.
        bool bKept = true;
        const bool bThere = clFileIO::Exists(gstrConfigFile.c_str());
        if (bThere)
        {
            qWarning("Failed to open config in user location, trying to create default config: %s",
                     x.what());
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
        // The first start: there was no file to read.
        const QString strConfigFile = QString::fromUtf8(gstrConfigFile.c_str());
        if (!bThere && clFileIO::Exists(gstrConfigFile.c_str()))
            qInfo("%s", qUtf8Printable(tr("No configuration yet: the default configuration was made in %1")
                                           .arg(strConfigFile)));
        else if (!bThere)
            qWarning("%s", qUtf8Printable(tr("No configuration yet, and the default configuration could not be "
                                             "made in %1: the defaults are in use for this run")
                                              .arg(strConfigFile)));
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

    // A value the player cannot use (a file edited by hand) gives way to its
    // default for this run; the file stays as the person left it.
    QStringList listWords;
    for (const std::string &strWords : cfgcheck::PutDefaults(cfgcheck::BadValues(XEConfig)))
        listWords << QString::fromStdString(strWords);
    if (!listWords.isEmpty())
    {
        listStartNotices << tr("The configuration %1 holds values the player cannot use; their defaults take their "
                               "place for this run, and the file is left as it is: %2.")
                                .arg(QString::fromUtf8(gstrConfigFile.c_str()), listWords.join("; "));
    }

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
    // A name typed without a suffix still makes a file the import offers.
    const QString strFile =
        ChooseSaveFile(this, tr("Export to file"), strDir, tr("XML files (*.xml)"), "xml", true);
    if (!strFile.isEmpty())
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
        // The file that failed (the one chosen, or the configuration it was
        // to replace) and why, on the status bar and in the box; the
        // configuration in use stays.
        const auto refuse = [&](const QString &strFailed, const QString &strWhy) {
            const QString strText = tr("Import failed: %1: %2").arg(strFailed, strWhy);
            reportFailure(strText);
            QMessageBox::warning(this, tr("Warning"), strText, QMessageBox::Ok);
            pSettings->setValue("ExpImpDir", QFileInfo(strFile).canonicalPath());
        };
        try
        {
            pNew->ParseFile(QDir::toNativeSeparators(strFile).toUtf8().constData());
            // Every value is checked as the Settings check it, before the
            // file in use is touched.
            QStringList listRefused;
            for (const cfgcheck::clBadValue &bad : cfgcheck::BadValues(pNew.get()))
                listRefused << QString::fromStdString(cfgcheck::Words(bad));
            const std::string strRange = cfgcheck::VolumeRangeWords(pNew.get());
            if (!strRange.empty())
                listRefused << QString::fromStdString(strRange);
            if (!listRefused.isEmpty())
            {
                const QString strWhy = listRefused.join("; ");
                gLogFile.Add('!', XMessage("clMainWindow", "importTriggered", strWhy.toUtf8().constData()).c_str());
                refuse(QDir::toNativeSeparators(strFile), strWhy);
                return;
            }
            pNew->WriteFile(gstrConfigFile.c_str());
        }
        catch (const clXXml &x)
        {
            gLogFile.Add('!', XMessage("clMainWindow", "importTriggered", x.what()).c_str());
            const std::string strChain = x.what();
            const bool bWriting = strChain.rfind("clXmlElement::WriteFile(): ", 0) == 0;
            QString strWhy = PersonText(QString::fromUtf8(x.what()));
            if (strChain.rfind("clXmlElement::Parse(): ", 0) == 0)
                strWhy = tr("not a configuration file the player can read (%1)").arg(strWhy);
            refuse(bWriting ? QString::fromUtf8(gstrConfigFile.c_str()) : QDir::toNativeSeparators(strFile), strWhy);
            return;
        }
        // The playing engine reads the tree while it sets up its chain: it
        // stops before the tree changes, and the tree is changed in place,
        // so that what points into it stays good until the engine is made
        // anew. The music plays on where it stood.
        clPlace place = keepPlace();
        stopTriggered(false);
        keepHeardPlace(place);
        dlgcfg::AssignTree(*XEConfig, *pNew);
        XEInterface = nullptr;
        XEConfig->GetElement(&XEInterface, "interface");
        reinitEngine(place);
        updateEngineMenus();
        updateTransports(QString());
        pSettings->setValue("ExpImpDir", QFileInfo(strFile).canonicalPath());
        statusBar()->showMessage(tr("Settings imported from %1").arg(QDir::toNativeSeparators(strFile)),
                                 kConfirmMs);
    });
}
