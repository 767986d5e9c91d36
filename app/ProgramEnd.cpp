#include "app/ProgramEnd.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "outputs/net/NetMiniEngine.h"

std::atomic<bool> clProgramEnd::bAsked{false};
std::atomic<int> clProgramEnd::iDetached{0};

namespace
{
// The signal handler only writes a byte to each (a pipe is what a handler
// may write to): one for the watching thread, one for the event loop. A 0
// ends the thread's watch.
int aiAskPipe[2] = {-1, -1};
int aiQuitPipe[2] = {-1, -1};
std::thread threadWatch;

void OnTerm(int)
{
    const char c = 1;
    ssize_t r = ::write(aiAskPipe[1], &c, 1);
    r = ::write(aiQuitPipe[1], &c, 1);
    (void)r;
}
}

void clProgramEnd::WatchTerm()
{
    if (aiAskPipe[0] >= 0 || ::pipe2(aiAskPipe, O_CLOEXEC) != 0)
        return;
    if (::pipe2(aiQuitPipe, O_CLOEXEC) != 0)
        return;
    threadWatch = std::thread([] {
        pthread_setname_np(pthread_self(), "vlt-term");
        for (;;)
        {
            char c = 0;
            const ssize_t r = ::read(aiAskPipe[0], &c, 1);
            if (r < 0)
                continue;
            if (r == 0 || c == 0)
                return;
            Ask();
        }
    });
    auto *pNotifier = new QSocketNotifier(aiQuitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(pNotifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char c = 0;
        const ssize_t r = ::read(aiQuitPipe[0], &c, 1);
        (void)r;
        // Whichever of the two comes first asks.
        Ask();
        QCoreApplication::quit();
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
    const ssize_t r = ::write(aiAskPipe[1], &c, 1);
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
        // Nor does a search for network endpoints (a dialog's, the window's
        // own listing of them in the Settings).
        clNetMiniEngine::EndEveryDisco();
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
