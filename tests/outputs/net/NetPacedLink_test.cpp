// The network output on a link paced to about real time, as a slow network
// carries the stream: the test runs itself again in a network namespace of
// its own whose loopback goes through an htb class.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "NetFixture.h"
#include "support/NetNamespace.h"

using namespace vlt_test;

namespace
{

constexpr const char *INNER_ENV = "VLT_NET_PACED_INNER";

// 44.1 kHz stereo in 32-bit words is 2.8 Mbit/s: the link carries it with a
// little to spare, as a network that plays it without dropouts would.
void PaceLoopback()
{
    for (const char *cpCommand : {"ip link set lo mtu 1500", "tc qdisc add dev lo root handle 1: htb default 10",
             "tc class add dev lo parent 1: classid 1:10 htb rate 3500kbit burst 16k"})
        ASSERT_EQ(std::system((std::string(cpCommand) + " >/dev/null 2>&1").c_str()), 0) << cpCommand;
}

}   // namespace

TEST(NetPacedLink, StopInOwnNamespace)
{
    RunInOwnNamespace("vlt-paced-stop", INNER_ENV, "NetPacedLinkInner.StopIsAnsweredAtOnce");
}

TEST(NetPacedLink, FrozenEndpointInOwnNamespace)
{
    RunInOwnNamespace("vlt-paced-frozen", INNER_ENV, "NetPacedLinkInner.FrozenEndpointIsToldWithinSeconds");
}

class NetPacedLinkInner : public NetFixture
{
protected:
    void SetUp() override
    {
        if (std::getenv(INNER_ENV) == nullptr)
            GTEST_SKIP() << "runs inside a namespace made by a NetPacedLink test";
        PaceLoopback();
        NetFixture::SetUp();
    }
};

// Stop after a few seconds of streaming, three times: each is answered at
// once, whatever the link still had to carry, and the endpoint reads the
// stream to its end word before the stop.
TEST_F(NetPacedLinkInner, StopIsAnsweredAtOnce)
{
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    auto out = MakeOutput();
    // As the engine opens it: no period hint.
    out->Initialize("", 2, 0);
    for (int iRound = 0; iRound < 3; iRound++)
    {
        SCOPED_TRACE(iRound);
        out->Configure({false, 44100, 32, 2}, 1.0);
        clPusher Pusher(*out);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_FALSE(Pusher.bEnded);
        EXPECT_GT(Pusher.iBlocks, 10);
        const auto tStop = std::chrono::steady_clock::now();
        Pusher.Join();
        EXPECT_NO_THROW(out->Stop());
        EXPECT_LT(MsSince(tStop), 500);
    }
    std::vector<std::string> vecWire = pEndpoint->Wire();
    EXPECT_EQ(std::count(vecWire.begin(), vecWire.end(), "end"), 3);
    EXPECT_EQ(std::count(vecWire.begin(), vecWire.end(), "stop"), 3);
    EXPECT_EQ(pEndpoint->ProtocolError(), "");
}

// The endpoint as a program of its own, frozen with SIGSTOP while the
// stream flows: the push fails within a few seconds, naming the endpoint.
TEST_F(NetPacedLinkInner, FrozenEndpointIsToldWithinSeconds)
{
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    const std::string strAudio = dir.File("frozen.raw");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        dup2(aiPipe[1], 1);
        close(aiPipe[0]);
        execl(VLT_TEST_ENDPOINT, VLT_TEST_ENDPOINT, "--audio", strAudio.c_str(), "--name", "Frozen",
            "--format", "44100/24/2/pcm", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(aiPipe[1]);
    FILE *pOut = fdopen(aiPipe[0], "r");
    unsigned uPort = 0;
    const bool bPort = std::fscanf(pOut, "%u", &uPort) == 1;
    std::fclose(pOut);
    struct stReap
    {
        pid_t pid;
        ~stReap()
        {
            kill(pid, SIGKILL);
            kill(pid, SIGCONT);
            waitpid(pid, nullptr, 0);
        }
    } Reap {pid};
    ASSERT_TRUE(bPort);

    settings.SetAttribute("address", "Frozen");
    clNetMiniEngine out(&settings);
    out.Endpoints.emplace(clString("Frozen"), clSocketAddrIPv4("127.0.0.1", static_cast<unsigned short>(uPort)));
    out.Initialize("", 2, 0);
    out.Configure({false, 44100, 32, 2}, 1.0);
    clPusher Pusher(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_FALSE(Pusher.bEnded);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const auto tFrozen = std::chrono::steady_clock::now();
    for (int i = 0; i < 150 && !Pusher.bEnded; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(Pusher.bEnded) << "still pushing 15 s after the endpoint froze";
    const long lMs =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Pusher.tEnd - tFrozen).count());
    // The stall limit (2.5 s), after the frozen endpoint's system has taken
    // what its receive buffer holds at the link's pace.
    EXPECT_LT(lMs, 6000);
    EXPECT_NE(Pusher.strFailure.find("Network endpoint \"Frozen\" (127.0.0.1:" + std::to_string(uPort) + ")"),
        std::string::npos) << Pusher.strFailure;
    Pusher.Join();
    // The failure was told; Stop gives the connection up without waiting.
    const auto tStop = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(out.Stop());
    EXPECT_LT(MsSince(tStop), 500);
}
