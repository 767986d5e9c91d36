// Opens the program log into a private file for one test and hands back the
// texts of the lines written since, each as "<level> <text>" without the time.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "base/LogFile.h"
#include "support/TestSupport.h"

namespace vlt_test
{

class clLogCapture
{
public:
    clLogCapture() : strPath(dir.File("test.log")) { gLogFile.Open(strPath.c_str()); }
    ~clLogCapture() { gLogFile.Close(); }
    clLogCapture(const clLogCapture &) = delete;
    clLogCapture &operator=(const clLogCapture &) = delete;

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> vLines;
        std::ifstream in(strPath);
        std::string strLine;
        size_t sizeLine = 0;
        // "L YYYY/MM/DD HH:MM:SS text": the level, then the text after the time.
        while (std::getline(in, strLine))
            if (sizeLine++ >= sizeCleared && strLine.size() >= 21)
                vLines.push_back(strLine.substr(0, 1) + " " + strLine.substr(22));
        return vLines;
    }

    // Lines written so far are left out of Lines from now on.
    void Clear()
    {
        std::ifstream in(strPath);
        std::string strLine;
        sizeCleared = 0;
        while (std::getline(in, strLine))
            sizeCleared++;
    }

    bool Contains(const std::string &strLine) const
    {
        for (const auto &s : Lines())
            if (s == strLine)
                return true;
        return false;
    }

private:
    clTempDir dir;
    std::string strPath;
    size_t sizeCleared = 0;
};

}  // namespace vlt_test
