// ALSA's error handler of the layer, and the reasons read from its words.
#include "platform/coreaudio/AlsaWords.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>

#include "base/LogFile.h"

namespace
{

thread_local std::vector<std::string> *tpCollect = nullptr;

void Handler(const char *, int, const char *, int iErr, const char *cpFormat, ...)
{
    char ac[1024];
    va_list ap;
    va_start(ap, cpFormat);
    std::vsnprintf(ac, sizeof(ac), cpFormat, ap);
    va_end(ap);
    std::string strLine = ac;
    if (iErr != 0)
        strLine += std::string(": ") + snd_strerror(iErr);
    if (tpCollect)
        tpCollect->push_back(strLine);
    else
        gLogFile.Add('!', ("ALSA: " + strLine).c_str());
}

void InstallHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(Handler); });
}

}   // namespace

clAlsaWords::clAlsaWords() : pOuter(tpCollect)
{
    InstallHandler();
    tpCollect = &vLines;
}

clAlsaWords::~clAlsaWords()
{
    tpCollect = pOuter;
}

std::string clAlsaWords::Reason(int iError) const
{
    return vLines.empty() ? std::string(snd_strerror(iError)) : vLines.front();
}

bool AlsaConfigReads(std::string &strWords)
{
    clAlsaWords words;
    const int iErr = snd_config_update();
    if (iErr >= 0)
        return true;
    // "_toplevel_:5:0:Unexpected char" says what and where in the file that
    // "<file> may be old or corrupted: ..." names.
    std::string strFile, strWhere, strWhat;
    const std::regex reFile(R"(^(.*) may be old or corrupted)");
    const std::regex rePlace(R"(^_toplevel_:(\d+):\d+:(.*)$)");
    for (const auto &strLine : words.Lines())
    {
        std::smatch m;
        if (strFile.empty() && std::regex_search(strLine, m, reFile))
            strFile = m[1].str();
        else if (strWhat.empty() && std::regex_match(strLine, m, rePlace))
        {
            strWhere = "line " + m[1].str();
            strWhat = m[2].str();
        }
    }
    if (!strWhat.empty())
        strWords = (strFile.empty() ? strWhere : strFile + ", " + strWhere) + ": " + strWhat;
    else if (!strFile.empty())
        strWords = strFile + ": " + snd_strerror(iErr);
    else
        strWords = words.Reason(iErr);
    return false;
}
