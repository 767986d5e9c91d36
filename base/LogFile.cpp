#include "base/LogFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>

clLogFile gLogFile;

namespace
{

bool IsControl(unsigned char ucChar)
{
    return ucChar < 0x20 || ucChar == 0x7f;
}

// Writes a text with every control character (line breaks, tabs, escape
// and the like) replaced by a blank, so that one text is one line. Clean
// runs go out whole. The caller holds the stream's lock.
bool PutCleanText(FILE *pStream, const char *cpText)
{
    if (cpText == nullptr)
        return true;
    const unsigned char *ucpRun = reinterpret_cast<const unsigned char *>(cpText);
    for (;;)
    {
        const unsigned char *ucpEnd = ucpRun;
        while (*ucpEnd != 0 && !IsControl(*ucpEnd))
            ucpEnd++;
        const size_t sizeRun = static_cast<size_t>(ucpEnd - ucpRun);
        if (sizeRun > 0 && std::fwrite(ucpRun, 1, sizeRun, pStream) != sizeRun)
            return false;
        if (*ucpEnd == 0)
            return true;
        if (std::fputc(' ', pStream) == EOF)
            return false;
        ucpRun = ucpEnd + 1;
    }
}

char CleanLevel(char cLevel)
{
    return IsControl(static_cast<unsigned char>(cLevel)) ? ' ' : cLevel;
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
        bOk = PutCleanText(pStream, cpText) && std::fputc('\n', pStream) != EOF;
    funlockfile(pStream);

    if (!bOk || bStderr)
        return bOk;
    return std::fflush(pStream) == 0;
}

bool clLogFile::Add(char cLevel, const char *cpText)
{
    return WriteLine(cLevel, nullptr, cpText);
}

bool clLogFile::AddLast(char cLevel, const char *cpText)
{
    if (pStream == nullptr)
        return false;
    // Taken again by the line's own lock (the lock counts): it is never let go.
    flockfile(pStream);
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
