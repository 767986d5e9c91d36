// A private ALSA configuration for a test: a top-level file of its own
// (ALSA_CONFIG_PATH) that never reads the machine's, whose PCMs are `file`
// PCMs over `null`, so what a device was given lands byte for byte in a file
// of the test's temporary folder. Header only: the tests that use it link
// the platform layer.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/coreaudio/AlsaAudio.h"
#include "support/TestSupport.h"

namespace vlt_test
{

class clAlsaPrivate
{
public:
    // vRecorders: PCMs listed as devices besides "default" (VLT_ALSA_DEVICES),
    // each recording into Recording(name); strExtra: more of the
    // configuration (PCMs, plugin types), "default" included to replace it.
    explicit clAlsaPrivate(const std::vector<std::string> &vRecorders = {}, const std::string &strExtra = "")
    {
        std::ofstream out(Config());
        if (strExtra.find("pcm.!default") == std::string::npos)
            out << "pcm.!default " << FilePcm("default") << "\n";
        std::string strDevices;
        for (const auto &strName : vRecorders)
        {
            out << "pcm." << strName << " " << FilePcm(strName) << "\n";
            strDevices += (strDevices.empty() ? "" : ",") + strName;
        }
        out << strExtra << "\n";
        out.close();
        setenv("ALSA_CONFIG_PATH", Config().c_str(), 1);
        setenv("VLT_COREAUDIO_BACKEND", "alsa", 1);
        setenv("VLT_ALSA_DEVICES", strDevices.c_str(), 1);
        clAlsaAudio::Use();
    }

    ~clAlsaPrivate()
    {
        clAlsaAudio::ResetCalls();
        unsetenv("VLT_ALSA_DEVICES");
        setenv("VLT_COREAUDIO_BACKEND", "sim", 1);
    }

    std::string Config() const { return dir.File("asound.conf"); }
    // The file the PCM of that name records into.
    std::string Recording(const std::string &strName) const { return dir.File(strName + ".raw"); }
    const std::string &Dir() const { return dir.Path(); }

    // A PCM definition that records into Recording(strName) over null.
    std::string FilePcm(const std::string &strName, const std::string &strHint = "") const
    {
        return "{ type file slave.pcm { type null } file \"" + Recording(strName) + "\" format raw" +
            (strHint.empty() ? "" : " hint { show on description \"" + strHint + "\" }") + " }";
    }

    std::vector<unsigned char> Recorded(const std::string &strName) const
    {
        std::ifstream in(Recording(strName), std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    clTempDir dir;
};

}   // namespace vlt_test
