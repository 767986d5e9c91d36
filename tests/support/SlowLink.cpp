/*
 * Carries IP packets between two tun devices in separate network namespaces, late or not at all as
 * the conditions say. The constructor builds both ends and then starts one thread in Carry, which
 * waits on both devices, lets Take give each packet a due time and queue it, and lets Deliver
 * write the due ones to the other end. The mutex guards the conditions and queues, since Set
 * changes them from the caller's thread while packets flow. A failed setup leaves its reason in
 * strWhy and no thread running.
 */
#include "support/SlowLink.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vlt_test
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr const char *DEVICE_NAME = "vltlink0";
// Larger than the longest IPv4 packet (65535 bytes), so a read does not cut one short.
constexpr size_t PACKET_MAX = 65536;
constexpr int TAKEN_AT_ONCE = 64;
constexpr int SCHED_PRIORITY = 10;

int Shell(const std::string &strCommand)
{
    return std::system((strCommand + " >/dev/null 2>&1").c_str());
}

int OpenNamespace(const std::string &strNs)
{
    return open(("/var/run/netns/" + strNs).c_str(), O_RDONLY | O_CLOEXEC);
}

Clock::duration Seconds(double dSeconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dSeconds));
}

}   // namespace

clSlowLink::clSlowLink()
{
    static std::atomic<int> iMade {0};
    if (geteuid() != 0)
    {
        strWhy = "a slow link needs root to make its network namespaces";
        return;
    }
    // The process id and a counter keep the names apart between test processes and between links
    // of one process.
    const std::string strBase = "vlt-link-" + std::to_string(getpid()) + "-" + std::to_string(iMade++);
    astrNs[NEAR] = strBase + "-near";
    astrNs[FAR] = strBase + "-far";
    for (const std::string &strNs : astrNs)
        if (Shell("ip netns add " + strNs) != 0)
        {
            strWhy = "no network namespace could be made (ip netns add " + strNs + " failed)";
            return;
        }
    aiTunFd[NEAR] = MakeDevice(NEAR, NEAR_ADDRESS, FAR_ADDRESS);
    if (aiTunFd[NEAR] >= 0)
        aiTunFd[FAR] = MakeDevice(FAR, FAR_ADDRESS, NEAR_ADDRESS);
    // A MakeDevice that returned -1 has filled strWhy, which is what Ready() looks at.
    if (!Ready())
        return;
    // Set before the thread exists, so no lock is needed here.
    const auto tNow = Clock::now();
    for (clDirection &Dir : aDir)
        Dir.tLastDue = Dir.tLineFree = Dir.tNextStep = tNow;
    Scratch.resize(PACKET_MAX);
    thread = std::thread([this] { Carry(); });
    // A link is no process that a busy machine slows: its thread runs
    // before the others where the system lets it.
    const sched_param Param {SCHED_PRIORITY};
    // The result is ignored: where real-time scheduling is refused, the thread runs on at normal
    // priority.
    pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &Param);
}

// The thread must be joined before the descriptors close, because Carry still polls them; it sees
// bEnds after a wait of at most about 10 ms. The namespaces go last, and a name whose namespace
// was not made only fails quietly in the shell.
clSlowLink::~clSlowLink()
{
    bEnds = true;
    if (thread.joinable())
        thread.join();
    for (int iFd : aiTunFd)
        if (iFd >= 0)
            close(iFd);
    for (const std::string &strNs : astrNs)
        if (!strNs.empty())
            Shell("ip netns delete " + strNs);
}

int clSlowLink::MakeDevice(Side_e eSide, const char *cpAddress, const char *cpPeer)
{
    // The device belongs to the namespace of the thread that makes it.
    const std::string &strNs = astrNs[eSide];
    int iFd = -1;
    {
        // The scope ends before the ip commands run: they name the namespace themselves, and the
        // descriptor stays bound to its device after the thread has gone home.
        clInside Inside(*this, eSide);
        iFd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (iFd < 0)
        {
            strWhy = std::string("no tun device: /dev/net/tun: ") + std::strerror(errno);
            return -1;
        }
        ifreq ifr {};
        // Without the packet information header a read gives the bare IP packet, which can be
        // written to the other device unchanged.
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, DEVICE_NAME, IFNAMSIZ - 1);
        if (ioctl(iFd, TUNSETIFF, &ifr) != 0)
        {
            strWhy = std::string("no tun device: TUNSETIFF: ") + std::strerror(errno);
            close(iFd);
            return -1;
        }
    }
    // The far end's receive buffer starts large, so that an endpoint starved
    // for a moment on a busy machine does not close its window on the sender.
    const std::string strIp = "ip -n " + strNs + " ";
    if ((eSide == FAR && Shell("ip netns exec " + strNs + " sh -c 'echo 4096 4194304 33554432 > "
                                   "/proc/sys/net/ipv4/tcp_rmem'") != 0) ||
        Shell(strIp + "link set lo up") != 0 ||
        Shell(strIp + "addr add " + cpAddress + " peer " + cpPeer + " dev " + DEVICE_NAME) != 0 ||
        Shell(strIp + "link set " + DEVICE_NAME + " up") != 0)
    {
        strWhy = "the tun device in " + strNs + " could not be set up";
        close(iFd);
        return -1;
    }
    return iFd;
}

void clSlowLink::Set(const clConditions &ToFar, const clConditions &ToNear)
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto tNow = Clock::now();
    aDir[0].Now = ToFar;
    aDir[1].Now = ToNear;
    for (clDirection &Dir : aDir)
    {
        // The new delay holds for the next packet; those on their way keep
        // theirs, and nothing overtakes them.
        Dir.tNextStep = tNow;
        // Line time already booked is kept: with 200 ms of backlog, the next packet under a new
        // rate still starts after it.
        Dir.tLineFree = std::max(Dir.tLineFree, tNow);
    }
}

bool clSlowLink::Take(int iFromFd, clDirection &Dir)
{
    // The descriptor is non-blocking, so an empty device returns at once and ends the caller's
    // loop.
    const ssize_t iGot = read(iFromFd, Scratch.data(), Scratch.size());
    if (iGot <= 0)
        return false;
    std::vector<uint8_t> Bytes(Scratch.begin(), Scratch.begin() + iGot);
    const std::lock_guard<std::mutex> lock(mutex);
    const clConditions &Now = Dir.Now;
    const auto tNow = Clock::now();
    // A dropped packet still returns true, as it was taken from the device and more may wait. It
    // uses no line time.
    if (Now.dLoss > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(Rng) < Now.dLoss)
        return true;
    // With a delay of 40 ms and a jitter of 20 ms, one value from 40 to 60 is drawn and held for
    // JITTER_STEP, not drawn anew for each packet.
    if (tNow >= Dir.tNextStep)
    {
        Dir.iDelayNowMs =
            Now.iDelayMs + (Now.iJitterMs > 0 ? std::uniform_int_distribution<int>(0, Now.iJitterMs)(Rng) : 0);
        Dir.tNextStep = tNow + JITTER_STEP;
    }
    auto tLeaves = tNow;
    if (Now.dBytesPerSecond > 0.0)
    {
        // At 100000 bytes per second a 1000-byte packet holds the line for 10 ms, so two arriving
        // together on a free line leave after 10 and 20 ms. One that would wait more than QUEUE_MS
        // to start is dropped.
        const auto tStarts = std::max(tNow, Dir.tLineFree);
        if (tStarts - tNow > std::chrono::milliseconds(QUEUE_MS))
            return true;
        Dir.tLineFree = tStarts + Seconds(static_cast<double>(Bytes.size()) / Now.dBytesPerSecond);
        tLeaves = Dir.tLineFree;
    }
    // Never earlier than the packet before: if that one is due at 60 ms and this one works out at
    // 50, it becomes 60 too. This keeps the queue sorted, so looking at its front is enough.
    Dir.tLastDue = std::max(tLeaves + std::chrono::milliseconds(Dir.iDelayNowMs), Dir.tLastDue);
    Dir.Queue.push_back({Dir.tLastDue, std::move(Bytes)});
    return true;
}

void clSlowLink::Deliver(int iToFd, clDirection &Dir)
{
    // Read once, so that packets falling due during the loop wait for the next round and the loop
    // ends.
    const auto tNow = Clock::now();
    for (;;)
    {
        clPacket Packet;
        {
            // Held only to take the packet out; the write happens unlocked, so Set does not wait
            // for it.
            const std::lock_guard<std::mutex> lock(mutex);
            if (Dir.Queue.empty() || Dir.Queue.front().tDue > tNow)
                return;
            Packet = std::move(Dir.Queue.front());
            Dir.Queue.pop_front();
        }
        // A full device queue drops it, as a link would.
        (void)!write(iToFd, Packet.Bytes.data(), Packet.Bytes.size());
    }
}

void clSlowLink::Carry()
{
    while (!bEnds.load())
    {
        // Until the next packet is due, at most 10 ms (to see the end).
        auto tWake = Clock::now() + std::chrono::milliseconds(10);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (const clDirection &Dir : aDir)
                if (!Dir.Queue.empty())
                    tWake = std::min(tWake, Dir.Queue.front().tDue);
        }
        // An overdue packet would make the wait negative, which ppoll refuses; zero makes it look
        // and return.
        const auto tLeft = std::max(tWake - Clock::now(), Clock::duration::zero());
        const auto llNs = std::chrono::duration_cast<std::chrono::nanoseconds>(tLeft).count();
        const timespec tsLeft {static_cast<time_t>(llNs / 1000000000), static_cast<long>(llNs % 1000000000)};
        pollfd apfd[2] = {{aiTunFd[NEAR], POLLIN, 0}, {aiTunFd[FAR], POLLIN, 0}};
        if (ppoll(apfd, 2, &tsLeft, nullptr) > 0)
        {
            // A few at a time, so that neither direction waits on the other.
            for (int i = 0; i < TAKEN_AT_ONCE && (apfd[0].revents & POLLIN) != 0; i++)
                if (!Take(aiTunFd[NEAR], aDir[0]))
                    break;
            for (int i = 0; i < TAKEN_AT_ONCE && (apfd[1].revents & POLLIN) != 0; i++)
                if (!Take(aiTunFd[FAR], aDir[1]))
                    break;
        }
        // Runs after a timeout as well, since packets fall due without any new arrival.
        Deliver(aiTunFd[FAR], aDir[0]);
        Deliver(aiTunFd[NEAR], aDir[1]);
    }
}

clSlowLink::clInside::clInside(clSlowLink &Link, Side_e eSide)
{
    // A network namespace belongs to a thread, so the way home is taken from thread-self; the
    // process's own entry would show the main thread's.
    const int iHome = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int iFd = OpenNamespace(Link.astrNs[eSide]);
    const bool bIn = iHome >= 0 && iFd >= 0 && setns(iFd, CLONE_NEWNET) == 0;
    // Saved before the close calls below can overwrite it.
    const int iErr = errno;
    // The home descriptor stays open only if the thread did move. On failure both are closed here,
    // because a constructor that throws gets no destructor call.
    for (int i : {iFd, bIn ? -1 : iHome})
        if (i >= 0)
            close(i);
    if (!bIn)
        throw std::runtime_error("clSlowLink: cannot enter " + Link.astrNs[eSide] + ": " + std::strerror(iErr));
    iHomeFd = iHome;
}

// Must run on the thread that entered, as setns moves only its caller.
clSlowLink::clInside::~clInside()
{
    if (iHomeFd < 0)
        return;
    (void)!setns(iHomeFd, CLONE_NEWNET);
    close(iHomeFd);
}

}   // namespace vlt_test
