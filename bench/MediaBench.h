// Test media for the source benchmarks, made once per program by sox and flac
// in a private temporary folder that is removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vlt_bench
{

class clMediaDir
{
public:
    clMediaDir()
    {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "vlt-bench-XXXXXX").string();
        if (mkdtemp(strTemplate.data()) == nullptr)
            throw std::runtime_error("mkdtemp() failed");
        strPath = strTemplate;
    }
    ~clMediaDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(strPath, ec);
    }
    std::string File(const std::string &strName) const { return strPath + "/" + strName; }

    static void Run(const std::string &strCommand)
    {
        if (std::system(strCommand.c_str()) != 0)
            throw std::runtime_error("command failed: " + strCommand);
    }

    // uSeconds of stereo music-like signal (a sweep over pink noise) at the
    // rate and width given, as WAV.
    std::string MakeWave(const std::string &strName, unsigned uRate, unsigned uBits, unsigned uSeconds) const
    {
        const std::string strOut = File(strName);
        Run("sox -q -n -r " + std::to_string(uRate) + " -b " + std::to_string(uBits) + " -c 2 '" + strOut +
            "' synth " + std::to_string(uSeconds) + " pinknoise sine 100-15000 vol 0.5");
        return strOut;
    }

private:
    std::string strPath;
};

}  // namespace vlt_bench
