#include "app/ProgramEnd.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>

std::atomic<bool> clProgramEnd::bAsked{false};
std::atomic<int> clProgramEnd::iDetached{0};

namespace
{
// The signal handler only writes a byte here (1: SIGTERM; 0: the watch
// ends); the watching thread reads it.
int aiTermPipe[2] = {-1, -1};
std::thread threadWatch;

void OnTerm(int)
{
    const char c = 1;
    const ssize_t r = ::write(aiTermPipe[1], &c, 1);
    (void)r;
}
}

void clProgramEnd::WatchTerm(std::function<void()> fnQuit)
{
    if (aiTermPipe[0] >= 0 || ::pipe(aiTermPipe) != 0)
        return;
    threadWatch = std::thread([fnQuit = std::move(fnQuit)] {
        pthread_setname_np(pthread_self(), "vlt-term");
        for (;;)
        {
            char c = 0;
            const ssize_t r = ::read(aiTermPipe[0], &c, 1);
            if (r < 0)
                continue;
            if (r == 0 || c == 0)
                return;
            Ask();
            fnQuit();
            return;
        }
    });
    struct sigaction sa = {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
}

void clProgramEnd::StopWatching()
{
    if (!threadWatch.joinable())
        return;
    const char c = 0;
    const ssize_t r = ::write(aiTermPipe[1], &c, 1);
    (void)r;
    threadWatch.join();
}

void clProgramEnd::Ask()
{
    static std::once_flag onceAsked;
    std::call_once(onceAsked, [] {
        bAsked.store(true);
        // Held for the rest of the process: no wait under the cut begins again.
        static const clReadCut::clCutting Cutting(Cut());
    });
}

bool clProgramEnd::Asked()
{
    return bAsked.load();
}

clReadCut &clProgramEnd::Cut()
{
    static clReadCut Cut;
    return Cut;
}

void clProgramEnd::DetachedBegins()
{
    iDetached.fetch_add(1);
}

void clProgramEnd::DetachedEnds()
{
    iDetached.fetch_sub(1);
}

bool clProgramEnd::DetachedRunning()
{
    return iDetached.load() > 0;
}
