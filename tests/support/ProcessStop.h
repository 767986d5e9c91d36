// Stops a process (SIGSTOP, as Ctrl-Z does) after a delay and continues it
// (SIGCONT) after a while, from a shell of its own: also the test's own
// process, which cannot continue itself. Header only.
#pragma once

#include <cerrno>
#include <chrono>
#include <string>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vlt_test
{

class clProcessStop
{
public:
    clProcessStop(pid_t pid, std::chrono::milliseconds msAfter, std::chrono::milliseconds msFor)
    {
        Spawn(pid, msAfter, msFor);
    }
    // This process, stopped. A process group left without a parent in the
    // session (the test run started from a shell that has since gone) gets
    // SIGHUP from the kernel the moment it is found orphaned with a stopped
    // member: ignored meanwhile, so the test goes on instead of dying.
    clProcessStop(std::chrono::milliseconds msAfter, std::chrono::milliseconds msFor)
    {
        struct sigaction Ignore = {};
        Ignore.sa_handler = SIG_IGN;
        bHupIgnored = sigaction(SIGHUP, &Ignore, &OldHup) == 0;
        Spawn(getpid(), msAfter, msFor);
    }
    ~clProcessStop() { Wait(); }
    clProcessStop(const clProcessStop &) = delete;
    clProcessStop &operator=(const clProcessStop &) = delete;

    bool Started() const { return pidShell > 0; }
    // Until the process was continued.
    void Wait()
    {
        int iStatus;
        while (pidShell > 0 && waitpid(pidShell, &iStatus, 0) < 0 && errno == EINTR)
        {
        }
        pidShell = -1;
        if (bHupIgnored)
            sigaction(SIGHUP, &OldHup, nullptr);
        bHupIgnored = false;
    }

private:
    void Spawn(pid_t pid, std::chrono::milliseconds msAfter, std::chrono::milliseconds msFor)
    {
        const std::string strScript = "sleep " + Seconds(msAfter) + "; kill -STOP " + std::to_string(pid) +
            "; sleep " + Seconds(msFor) + "; kill -CONT " + std::to_string(pid);
        const char *apArgs[] = {"sh", "-c", strScript.c_str(), nullptr};
        if (posix_spawn(&pidShell, "/bin/sh", nullptr, nullptr, const_cast<char **>(apArgs), environ) != 0)
            pidShell = -1;
    }
    static std::string Seconds(std::chrono::milliseconds ms)
    {
        return std::to_string(ms.count() / 1000) + "." + std::to_string(1000 + ms.count() % 1000).substr(1);
    }
    pid_t pidShell = -1;
    struct sigaction OldHup = {};
    bool bHupIgnored = false;
};

}   // namespace vlt_test
