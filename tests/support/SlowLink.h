// A network link that a test slows: two network namespaces of the test's
// own, one for each end, each with a tun device, and a thread that carries
// every packet from one to the other after the delay, jitter, loss and rate
// it is set to. TCP runs over it as over a real link: its window, its send
// buffer and its retransmissions all see the link's round trip. Nothing of
// the machine's own network is touched.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vlt_test
{

class clSlowLink
{
public:
    // One direction of the link. The delay changes every JITTER_STEP to one
    // drawn between iDelayMs and iDelayMs + iJitterMs, and packets never
    // overtake each other (as on a link whose queues vary). A lost packet is
    // gone: TCP sends it again. A rate above 0 is the link's bandwidth, with
    // the queue of a router in front of it (QUEUE_MS of it; what does not
    // fit is lost).
    struct clConditions
    {
        int iDelayMs = 0;
        int iJitterMs = 0;
        double dLoss = 0.0;
        double dBytesPerSecond = 0.0;
    };
    enum Side_e
    {
        NEAR,
        FAR
    };
    static constexpr const char *NEAR_ADDRESS = "10.203.0.1";
    static constexpr const char *FAR_ADDRESS = "10.203.0.2";
    static constexpr auto JITTER_STEP = std::chrono::milliseconds(50);
    static constexpr int QUEUE_MS = 500;

    // Makes the namespaces and the devices; Ready() tells whether it could
    // (root and the tun driver are needed), Why() why not.
    clSlowLink();
    ~clSlowLink();
    clSlowLink(const clSlowLink &) = delete;
    clSlowLink &operator=(const clSlowLink &) = delete;

    bool Ready() const { return strWhy.empty(); }
    const std::string &Why() const { return strWhy; }

    // The conditions of each direction from now on; Restore makes the link
    // plain again.
    void Set(const clConditions &ToFar, const clConditions &ToNear);
    void Restore() { Set({}, {}); }

    // Puts the calling thread into one side's namespace until it ends:
    // sockets made meanwhile (and threads started) belong to that side.
    class clInside
    {
    public:
        clInside(clSlowLink &Link, Side_e eSide);
        ~clInside();
        clInside(const clInside &) = delete;
        clInside &operator=(const clInside &) = delete;

    private:
        int iHomeFd = -1;
    };

private:
    struct clPacket
    {
        std::chrono::steady_clock::time_point tDue;
        std::vector<uint8_t> Bytes;
    };
    struct clDirection
    {
        clConditions Now;
        std::deque<clPacket> Queue;
        std::chrono::steady_clock::time_point tLastDue;
        std::chrono::steady_clock::time_point tLineFree;
        std::chrono::steady_clock::time_point tNextStep;
        int iDelayNowMs = 0;
    };
    // A tun device made in the side's namespace, configured with its address
    // and its peer; the descriptor, or -1 with strWhy set.
    int MakeDevice(Side_e eSide, const char *cpAddress, const char *cpPeer);
    void Carry();
    // A packet read from iFromFd into direction Dir, or dropped; false when
    // none was waiting.
    bool Take(int iFromFd, clDirection &Dir);
    void Deliver(int iToFd, clDirection &Dir);

    std::string strWhy;
    std::string astrNs[2];
    int aiTunFd[2] = {-1, -1};
    std::mutex mutex;
    clDirection aDir[2];   // [0]: near to far, [1]: far to near
    std::mt19937 Rng {20240601};
    // One packet as read, before it is queued.
    std::vector<uint8_t> Scratch;
    std::atomic<bool> bEnds {false};
    std::thread thread;
};

}   // namespace vlt_test
