// The program log: one line per event, with a level character and the
// local time, appended and flushed at once.
#pragma once

#include <cstdio>
#include <string>

class clLogFile
{
public:
    // Level characters; any other char is written as it is.
    enum Level_e : char
    {
        LOG_INFO = ' ',
        LOG_ERROR = '!',
        LOG_FAILURE = '#',
        LOG_DEVICE = '%',
        LOG_USER = '&',
        LOG_PROGRAM = '*',
        LOG_START = '+',
        LOG_STOP = '-',
        LOG_WARNING = '?'
    };

    clLogFile();
    // Opens at once; a failure leaves the log closed (see GetErrno).
    explicit clLogFile(const char *cpPath);
    virtual ~clLogFile();
    clLogFile(const clLogFile &) = delete;
    clLogFile &operator=(const clLogFile &) = delete;

    // Appends to cpPath (created when missing), after an empty line that
    // separates the runs of the program.
    virtual bool Open(const char *cpPath);
    // Lines go to the standard error stream as "[ident] (tag): text".
    virtual bool OpenStderr(const char *cpIdent, int iTag);
    virtual void Close();

    // Each returns true when the line was written; a closed log writes
    // nothing and returns false.
    virtual bool Add(char cLevel, const char *cpText);
    virtual bool Add(char cLevel, const char *cpPlace, int iErrnum);
    virtual bool Add(char cLevel, const char *cpPlace, const char *cpText);
    // The line, and no line after it from any thread: the log stays locked,
    // for a process that ends while threads of its own still run.
    bool AddLast(char cLevel, const char *cpText);

    // Writes the local time as "%Y/%m/%d %H:%M:%S" (19 characters and a
    // NUL) into cpBuffer of at least 20 bytes; returns the characters written.
    static int GetTimeStamp(char *cpBuffer);

    int GetErrno() const { return iErrno; }
    bool IsOpen() const { return pStream != nullptr; }

private:
    bool WriteLine(char cLevel, const char *cpPlace, const char *cpText);

    int iErrno;
    int iTag;
    FILE *pStream;
    bool bStderr;
    std::string strIdent;
};

// The one program-wide log; closed until the start-up code opens it.
extern clLogFile gLogFile;
