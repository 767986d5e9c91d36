#include "base/LogFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>

clLogFile gLogFile;

namespace
{

// Writes a text with every control character (line breaks, tabs, escape
// and the like) replaced by a blank, so that one text is one line. The
// caller holds the stream's lock.
bool PutCleanText(FILE *pStream, const char *cpText)
{
    if (cpText == nullptr)
        return true;
    for (const unsigned char *cp = reinterpret_cast<const unsigned char *>(cpText); *cp != 0; cp++)
    {
        const int iChar = (*cp < 0x20 || *cp == 0x7f) ? ' ' : *cp;
        if (putc_unlocked(iChar, pStream) == EOF)
            return false;
    }
    return true;
}

char CleanLevel(char cLevel)
{
    const unsigned char ucLevel = static_cast<unsigned char>(cLevel);
    return (ucLevel < 0x20 || ucLevel == 0x7f) ? ' ' : cLevel;
}

}  // namespace

clLogFile::clLogFile() : iErrno(0), iTag(0), pStream(nullptr), bStderr(false) {}

clLogFile::clLogFile(const char *cpPath) : clLogFile()
{
    clLogFile::Open(cpPath);
}

clLogFile::~clLogFile()
{
    clLogFile::Close();
}

bool clLogFile::Open(const char *cpPath)
{
    Close();
    if (cpPath == nullptr)
    {
        iErrno = EINVAL;
        return false;
    }
    FILE *pNew = std::fopen(cpPath, "a");
    if (pNew == nullptr)
    {
        iErrno = errno;
        return false;
    }
    pStream = pNew;
    // Separates this run's lines from the previous run's.
    std::fputc('\n', pStream);
    std::fflush(pStream);
    return true;
}

bool clLogFile::OpenStderr(const char *cpIdent, int iNewTag)
{
    if (stderr == nullptr)
        return false;
    Close();
    strIdent = (cpIdent != nullptr) ? cpIdent : "";
    iTag = iNewTag;
    pStream = stderr;
    bStderr = true;
    return true;
}

void clLogFile::Close()
{
    if (pStream != nullptr && !bStderr)
        std::fclose(pStream);
    pStream = nullptr;
    bStderr = false;
    strIdent.clear();
}

int clLogFile::GetTimeStamp(char *cpBuffer)
{
    time_t tNow = std::time(nullptr);
    struct tm sLocal;
    if (localtime_r(&tNow, &sLocal) == nullptr)
    {
        cpBuffer[0] = '\0';
        return 0;
    }
    return static_cast<int>(std::strftime(cpBuffer, 20, "%Y/%m/%d %H:%M:%S", &sLocal));
}

bool clLogFile::WriteLine(char cLevel, const char *cpPlace, const char *cpText)
{
    if (pStream == nullptr)
        return false;

    // One locked run per line: lines of different threads never mix.
    flockfile(pStream);
    bool bOk;
    if (bStderr)
    {
        bOk = std::fprintf(pStream, "[") > 0 && PutCleanText(pStream, strIdent.c_str()) &&
              std::fprintf(pStream, "] (%d): ", iTag) > 0;
    }
    else
    {
        char cpTime[20];
        GetTimeStamp(cpTime);
        bOk = std::fprintf(pStream, "%c %s ", CleanLevel(cLevel), cpTime) > 0;
    }
    if (bOk && cpPlace != nullptr)
        bOk = PutCleanText(pStream, cpPlace) && std::fputs(": ", pStream) != EOF;
    if (bOk)
        bOk = PutCleanText(pStream, cpText) && putc_unlocked('\n', pStream) != EOF;
    funlockfile(pStream);

    if (!bOk || bStderr)
        return bOk;
    return std::fflush(pStream) == 0;
}

bool clLogFile::Add(char cLevel, const char *cpText)
{
    return WriteLine(cLevel, nullptr, cpText);
}

bool clLogFile::Add(char cLevel, const char *cpPlace, int iErrnum)
{
    // "(errno) text" after the place; strerror_r keeps it thread-safe.
    char cpError[192];
    char cpNumber[16];
    std::snprintf(cpNumber, sizeof(cpNumber), "(%i) ", iErrnum);
    const char *cpSystem = strerror_r(iErrnum, cpError, sizeof(cpError));
    char cpText[sizeof(cpError) + sizeof(cpNumber)];
    std::snprintf(cpText, sizeof(cpText), "%s%s", cpNumber, cpSystem);
    return WriteLine(cLevel, cpPlace != nullptr ? cpPlace : "", cpText);
}

bool clLogFile::Add(char cLevel, const char *cpPlace, const char *cpText)
{
    return WriteLine(cLevel, cpPlace != nullptr ? cpPlace : "", cpText);
}
