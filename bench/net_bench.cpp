// The network output on loopback TCP: framed PCM pushes against a plain
// send of the same bytes, one push per block at 384 kHz with 8 channels,
// and the handshake that opens every connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/XmlElement.h"
#include "outputs/net/NetMiniEngine.h"

namespace
{

// A loopback connection whose far end reads and discards everything.
class clDrain
{
public:
    clDrain()
    {
        iListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(iListen, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
        listen(iListen, 1);
        socklen_t size = sizeof(sa);
        getsockname(iListen, reinterpret_cast<sockaddr *>(&sa), &size);
        usPort = ntohs(sa.sin_port);
    }
    ~clDrain()
    {
        if (thread.joinable())
            thread.join();
        close(iListen);
    }
    void Run()
    {
        thread = std::thread([this] {
            const int iFd = accept(iListen, nullptr, nullptr);
            std::vector<char> buf(1 << 20);
            while (recv(iFd, buf.data(), buf.size(), 0) > 0)
            {
            }
            close(iFd);
        });
    }
    int iListen;
    unsigned short usPort;
    std::thread thread;
};

std::vector<int> Block(unsigned long ulFrames, unsigned uCh)
{
    std::vector<int> v(ulFrames * uCh);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = static_cast<int>(i * 2654435761u);
    return v;
}

// The output, running a framed PCM stream straight on a drained connection.
void Stream(benchmark::State &state, unsigned uCh, unsigned long ulFrames)
{
    clDrain drain;
    drain.Run();
    clNetMiniEngine out;
    out.SetChannels(uCh);
    out.SetSampleRate(384000);
    out.Socket.Create(AF_INET, SOCK_STREAM, 0);
    out.Socket.Connect(clSocketAddrIPv4("127.0.0.1", drain.usPort), 1000);
    out.bStreamPCM = true;
    out.bFramed = true;
    out.clMiniEngine::Start();
    const std::vector<int> block = Block(ulFrames, uCh);
    for (auto _ : state)
        benchmark::DoNotOptimize(out.PushPCM(block.data(), ulFrames));
    out.clMiniEngine::Stop();
    out.Socket.Close();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ulFrames));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ulFrames * uCh * 4));
}

void BM_NetPushPCM(benchmark::State &state)
{
    Stream(state, static_cast<unsigned>(state.range(0)), static_cast<unsigned long>(state.range(1)));
}
BENCHMARK(BM_NetPushPCM)->Args({2, 4096})->Args({8, 4096})->UseRealTime();

// Reference: the socket's plain send of the same frames.
void BM_PlainSend(benchmark::State &state)
{
    clDrain drain;
    drain.Run();
    const unsigned uCh = static_cast<unsigned>(state.range(0));
    const unsigned long ulFrames = static_cast<unsigned long>(state.range(1));
    const int iFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(drain.usPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(iFd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    const std::vector<int> block = Block(ulFrames, uCh);
    std::vector<char> frame(block.size() * 4 + 4);
    for (auto _ : state)
    {
        const uint32_t u = static_cast<uint32_t>(block.size());
        std::memcpy(frame.data(), &u, 4);
        std::memcpy(frame.data() + 4, block.data(), block.size() * 4);
        size_t sizeDone = 0;
        while (sizeDone < frame.size())
            sizeDone += static_cast<size_t>(send(iFd, frame.data() + sizeDone, frame.size() - sizeDone, 0));
    }
    close(iFd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ulFrames));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ulFrames * uCh * 4));
}
BENCHMARK(BM_PlainSend)->Args({2, 4096})->Args({8, 4096})->UseRealTime();

// One push per 10 ms block at 384 kHz, 8 channels: its share of the block time.
void BM_NetPush384k8ch(benchmark::State &state)
{
    Stream(state, 8, 3840);
    state.counters["block_share"] = benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate |
            benchmark::Counter::kInvert);
}
BENCHMARK(BM_NetPush384k8ch)->UseRealTime();

// The handshake: challenge in, 80 bytes out, as the endpoint sees it.
void BM_Handshake(benchmark::State &state)
{
    clNetMiniEngine out;
    clSocket ours;
    const int iPeer = ours.CreatePair(SOCK_STREAM);
    uint8_t ucChallenge[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 120};
    uint8_t ucAnswer[80];
    for (auto _ : state)
    {
        send(iPeer, ucChallenge, 16, 0);
        benchmark::DoNotOptimize(out.Authenticate(ours));
        recv(iPeer, ucAnswer, 80, MSG_WAITALL);
    }
    close(iPeer);
}
BENCHMARK(BM_Handshake);

}   // namespace

BENCHMARK_MAIN();
