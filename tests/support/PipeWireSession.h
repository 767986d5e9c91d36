// A PipeWire daemon of a test's own (tests/support/pipewire-session.sh) with a
// null sink whose clock runs at a given rate, and ALSA's "pipewire" PCM plugin
// unpacked beside the build to reach it from a private ALSA configuration.
// Where PipeWire cannot start here, Start says why. Header only.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "support/TestSupport.h"

namespace vlt_test
{

class clPipeWire
{
public:
    // The plugin and a runtime folder without a daemon in it yet, as a
    // desktop has them before its sound server starts.
    bool Prepare(std::string &strWhy)
    {
        int iStatus;
        // One copy of the plugin for every test folder of the build.
        const std::string strPlugin =
            Run("bash " + SourceDir() + "/scripts/pipewire-alsa-plugin.sh \"$PWD/../pipewire-alsa\" | tail -n 1",
                iStatus);
        strLib = strPlugin.substr(0, strPlugin.find('\n'));
        if (iStatus != 0 || strLib.empty() || !std::ifstream(strLib))
        {
            strWhy = "the pipewire PCM plugin could not be fetched: " + strPlugin;
            return false;
        }
        Run("mkdir -p -m 700 " + RuntimeDir(), iStatus);
        return true;
    }
    bool Start(unsigned uRateP, std::string &strWhy)
    {
        if (strLib.empty() && !Prepare(strWhy))
            return false;
        uRate = uRateP;
        int iStatus;
        // The daemons end with this process, should it die before its stop.
        const std::string strOut =
            Run(Session("start") + " " + std::to_string(uRate) + " " + std::to_string(getpid()), iStatus);
        bStarted = true;
        if (iStatus != 0)
        {
            strWhy = "PipeWire cannot run here: " + strOut;
            return false;
        }
        setenv("XDG_RUNTIME_DIR", RuntimeDir().c_str(), 1);
        return true;
    }
    // The daemons ended (or are ended here) and started again in the same
    // runtime folder, as a sound server that comes back.
    bool Restart(std::string &strWhy)
    {
        int iStatus;
        Run(Session("stop"), iStatus);
        // A killed daemon leaves its socket: the start waits for a new one.
        Run("rm -f " + RuntimeDir() + "/pipewire-0*", iStatus);
        return Start(uRate, strWhy);
    }
    ~clPipeWire()
    {
        if (bStarted)
        {
            int iStatus;
            Run(Session("stop"), iStatus);
        }
    }
    void Record(const std::string &strFile)
    {
        int iStatus;
        Run(Session("record") + " " + strFile, iStatus);
    }
    void StopRecording()
    {
        int iStatus;
        Run("kill $(cat " + dir.File("record.pid") + "); sleep 0.3", iStatus);
    }
    // The daemon itself, as a crash or a kill ends it.
    void Signal(int iSignal)
    {
        std::ifstream in(dir.File("pipewire.pid"));
        long lPid = 0;
        if (in >> lPid && lPid > 0)
            ::kill(static_cast<pid_t>(lPid), iSignal);
    }
    // ALSA's pipewire PCM as the default and as itself, listed by its hint.
    std::string Config() const
    {
        return "pcm_type.pipewire { lib \"" + strLib + "\" }\n"
               "pcm.!default { type pipewire }\n"
               "pcm.pipewire { type pipewire hint { show on description \"PipeWire\" } }\n";
    }
    // What a client needs in XDG_RUNTIME_DIR to reach the daemon.
    std::string RuntimeDir() const { return dir.Path() + "/run"; }
    const clTempDir &Dir() const { return dir; }

    // The command's output with its standard error; its exit code in iStatus.
    static std::string Run(const std::string &strCommand, int &iStatus)
    {
        std::string strOut;
        FILE *p = popen((strCommand + " 2>&1").c_str(), "r");
        if (!p)
        {
            iStatus = -1;
            return strOut;
        }
        char ac[512];
        while (std::fgets(ac, sizeof(ac), p))
            strOut += ac;
        iStatus = pclose(p);
        return strOut;
    }

private:
    static std::string SourceDir()
    {
        const char *cp = std::getenv("VLT_TEST_DATA");
        return std::string(cp ? cp : "tests/data") + "/../..";
    }
    std::string Session(const std::string &strCmd) const
    {
        return "bash " + SourceDir() + "/tests/support/pipewire-session.sh " + strCmd + " " + dir.Path();
    }
    clTempDir dir;
    std::string strLib;
    unsigned uRate = 44100;
    bool bStarted = false;
};

}   // namespace vlt_test
