// ALSA's error handler of the layer, and the reasons read from its words.
#include "platform/coreaudio/AlsaWords.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/LogFile.h"

namespace
{

// Gathers the messages ALSA reports through its error handler and turns them into short reasons.
// One handler serves the whole process, but this per-thread pointer decides where a line goes: to
// the innermost living clAlsaWords of the thread, or to the log when there is none. Collectors
// nest, so they must end in reverse order on the thread that made them. AlsaConfigReads uses one
// to find the file and place of a configuration error.
thread_local std::vector<std::string> *tpCollect = nullptr;

void Handler(const char *, int, const char *, int iErr, const char *cpFormat, ...)
{
    // Longer messages are cut to 1023 characters; the error text is appended afterwards and is not
    // cut.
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

// The file of "<file> may be old or corrupted: ...".
bool CorruptFile(const std::string &strLine, std::string &strFile)
{
    // Only the first line of the message is searched, and the last match in it counts, so a file
    // name that contains the phrase itself stays whole.
    const size_t pos = strLine.substr(0, strLine.find_first_of("\r\n")).rfind(" may be old or corrupted");
    if (pos == std::string::npos)
        return false;
    strFile = strLine.substr(0, pos);
    return true;
}

// Where and what of "_toplevel_:<line>:<column>:<what>".
bool ConfigPlace(const std::string &strLine, std::string &strWhere, std::string &strWhat)
{
    const std::string strPrefix = "_toplevel_:";
    if (strLine.compare(0, strPrefix.size(), strPrefix) != 0 || strLine.find_first_of("\r\n") != std::string::npos)
        return false;
    const size_t posLine = strPrefix.size();
    const size_t posColumn = strLine.find_first_not_of("0123456789", posLine);
    if (posColumn == std::string::npos || posColumn == posLine || strLine[posColumn] != ':')
        return false;
    const size_t posWhat = strLine.find_first_not_of("0123456789", posColumn + 1);
    if (posWhat == std::string::npos || posWhat == posColumn + 1 || strLine[posWhat] != ':')
        return false;
    strWhere = "line " + strLine.substr(posLine, posColumn - posLine);
    strWhat = strLine.substr(posWhat + 1);
    return true;
}

}   // namespace

clAlsaWords::clAlsaWords() : pOuter(tpCollect)
{
    InstallHandler();
    tpCollect = &vLines;
}

clAlsaWords::~clAlsaWords()
{
    // Hands later messages back to the enclosing collector, or to the log if there was none; the
    // handler itself stays installed.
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
    for (const auto &strLine : words.Lines())
    {
        // The first file and the first place found are kept, in whichever order the two messages
        // arrive.
        if (strFile.empty() && CorruptFile(strLine, strFile))
            continue;
        if (strWhat.empty())
            ConfigPlace(strLine, strWhere, strWhat);
    }
    if (!strWhat.empty())
        strWords = (strFile.empty() ? strWhere : strFile + ", " + strWhere) + ": " + strWhat;
    else if (!strFile.empty())
        strWords = strFile + ": " + snd_strerror(iErr);
    else
        strWords = words.Reason(iErr);
    return false;
}
