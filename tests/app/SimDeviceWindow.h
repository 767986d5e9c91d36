// The main window built in the test program on the simulated devices, as the
// tests of what the device is given start it.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "AppEnvironment.h"
#include "DialogSupport.h"
#include "app/Engine.h"
#include "base/LogFile.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/QtTestSupport.h"
#include "support/TestSupport.h"

namespace
{
// Headless, at 96 kHz with the log on, the start sequence run without the
// splash's wait.
inline std::unique_ptr<clMainWindow> StartSimDeviceWindow()
{
    std::unique_ptr<clMainWindow> pWindow = MakeWindow({"--nostate"});
    ::mkdir(gstrDataPath.c_str(), 0755);
    std::ofstream(gstrConfigFile.c_str()) << dlgtest::clConfigFile::Expect(R"(<xml>
  <engine channels="2" type="coreaudio" volume_limit="0" volume_min="-60">
    <defaults dither="5" filter="6" modulator="6" oversampling="6" samplerate="96000"/>
    <transport/>
  </engine>
  <log enabled="1"/>
</xml>
)");
    pWindow->bHeadless = true;
    pWindow->initialize();
    pWindow->setup();
    pWindow->splashDone();
    return pWindow;
}

// A test of what the window has the simulated device play: the device's
// stream is caught by the test, and let go at its end.
class clSimDeviceWindowTest : public ::testing::Test
{
protected:
    static constexpr AudioObjectID DEVICE = 2;

    void SetUp() override
    {
        pWindow = StartSimDeviceWindow();
        ASSERT_NE(gpEngine, nullptr);
    }
    void TearDown() override
    {
        pWindow->stopTriggered(false);
        clSimAudio::CaptureToMemory(DEVICE, false);
        pWindow->uninitialize();
        pWindow.reset();
        gLogFile.Close();
    }
    // Adds a link, once its probe brought it into the list.
    void AddLink(const std::string &strURL)
    {
        const unsigned uBefore = gpEngine->GetPlaylist()->GetLastTrack();
        pWindow->playlistAdd(QString::fromStdString(strURL));
        ASSERT_TRUE(vlt_test::RunUntil([&] { return gpEngine->GetPlaylist()->GetLastTrack() == uBefore + 1; }, 10000));
    }
    // Seconds into the track, as the engine tells them.
    static int Heard()
    {
        clVorlentaEngine::_position_t sPos;
        gpEngine->GetPosition(&sPos);
        return sPos.iPosMinutes * 60 + sPos.iPosSeconds;
    }

    vlt_test::clTempDir dir;
    std::unique_ptr<clMainWindow> pWindow;
};
}  // namespace
