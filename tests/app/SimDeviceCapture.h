// The started player on the simulated device "Test DAC": two channels of
// 32-bit words at 44.1 kHz, played at its real pace, everything it plays
// caught in a file, for the tests that read back where the music went on.
#pragma once

#include <sys/stat.h>

#include <string>

#include <QString>

#include "PlayerProcess.h"

namespace vlt_test
{

// Sets up the device and the engine's defaults (cpFilter: the engine's
// filter, "0" for none) in Player's home before it starts; the file the
// device's stream goes to.
inline std::string CaptureOnSimDevice(clPlayerProcess &Player, const char *cpFilter)
{
    const std::string strCapture = Player.Home() + "/played.raw";
    const std::string strDevices = Player.Home() + "/devices.ini";
    WriteFile(strDevices, "[device 2]\nname = Test DAC\nrates = 44100\nstreams = out 2\n"
                          "virtual = 44100:s32:2\nphysical = 44100:s32:2\nperiod = 512\n"
                          "pace = realtime\ncapture = " + strCapture + "\n");
    Player.SetEnv("VLT_COREAUDIO_CONFIG", QString::fromStdString(strDevices));
    ::mkdir((Player.Home() + "/.vorlenta").c_str(), 0755);
    WriteFile(Player.DataFile("Vorlenta.xml"),
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n"
                          "\t<engine channels=\"2\" type=\"coreaudio\" volume_limit=\"0\" volume_min=\"-60\">\n"
                          "\t\t<defaults dither=\"0\" filter=\"") +
                  cpFilter + "\" samplerate=\"44100\"/>\n\t</engine>\n\t<log enabled=\"0\"/>\n</xml>\n");
    return strCapture;
}

}  // namespace vlt_test
