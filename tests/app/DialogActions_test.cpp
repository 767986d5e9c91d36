// The dialog actions of a started main window on the simulated CoreAudio
// device: an accepted dialog is saved and the engine re-created from it, a
// cancelled one changes nothing, and the naming action needs the network
// output.
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QPushButton>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/DialogDSDsettings.h"
#include "app/DialogSettings.h"
#include "app/Engine.h"
#include "base/LogFile.h"

#ifdef VLT_HAVE_ENGINE

namespace
{
class DialogActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pWindow = MakeWindow({"--nostate"});
        ::mkdir(gstrDataPath.c_str(), 0755);
        std::ofstream(gstrConfigFile.c_str()) << dlgtest::clConfigFile::Expect(R"(<xml>
  <engine channels="2" type="coreaudio" volume_limit="0" volume_min="-60">
    <defaults bitrate="2822400" dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>
    <transport/>
  </engine>
  <log enabled="1"/>
</xml>
)");
        pWindow->bHeadless = true;
        pWindow->initialize();
        pWindow->setup();
        pWindow->splashDone();
    }
    void TearDown() override
    {
        pWindow->uninitialize();
        pWindow.reset();
        gLogFile.Close();
    }
    std::string Config() const { return dlgtest::ReadText(gstrConfigFile.c_str()); }
    std::string Log() const { return dlgtest::ReadText(std::string(gstrDataPath.c_str()) + "Vorlenta.log"); }

    std::unique_ptr<clMainWindow> pWindow;
};
}

TEST_F(DialogActions, AcceptedDialogIsSavedAndTheEngineRecreated)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    const std::string strBefore = Config();
    {
        dlgtest::clDialogAnswer<clDialogDSDsettings> answer([](clDialogDSDsettings *pDialog) {
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Cancel);
        });
        pWindow->ui.actionDSDsettings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_EQ(Config(), strBefore);

    bool bOldEngineGone = false;
    QObject::connect(gpPlayerEngine, &QObject::destroyed, [&bOldEngineGone] { bOldEngineGone = true; });
    {
        dlgtest::clDialogAnswer<clDialogDSDsettings> answer([](clDialogDSDsettings *pDialog) {
            dlgtest::Tick(pDialog->checkBoxGain);
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Ok);
        });
        pWindow->ui.actionDSDsettings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_NE(Config().find("<transport dsd_6db=\"1\" pdm_conv=\"5\" pdm_filt=\"0\"/>"), std::string::npos) << Config();
    ASSERT_NE(gpEngine, nullptr) << Log();
    EXPECT_TRUE(bOldEngineGone);
}

TEST_F(DialogActions, SettingsCancelledStillRecreatesAndNamingNeedsTheNetworkOutput)
{
    ASSERT_NE(gpEngine, nullptr) << Log();
    const std::string strBefore = Config();
    {
        dlgtest::clDialogAnswer<clDialogSettings> answer([](clDialogSettings *pDialog) {
            // The engine is gone while the dialog lists the devices.
            EXPECT_EQ(gpEngine, nullptr);
            dlgtest::Click(pDialog->buttonBox, QDialogButtonBox::Cancel);
        });
        pWindow->ui.actionSettings->trigger();
        EXPECT_TRUE(answer.bDone);
    }
    EXPECT_NE(gpEngine, nullptr) << Log();
    EXPECT_EQ(Config(), strBefore);

    pWindow->namingTriggered(false);
    EXPECT_NE(Log().find("clMainWindow::namingTriggered(): incorrect engine"), std::string::npos) << Log();
}

#endif
