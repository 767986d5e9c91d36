// HTTP read throughput on loopback: clStreamReaderHTTP against curl fetching
// the same URL from the same server.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/HttpTestServer.h"
#include "transports/StreamReaderHTTP.h"

namespace
{

constexpr size_t kBodyBytes = 64 << 20;

// Starts the server on the first call and shares it between both benchmarks. It is never deleted,
// so it stays up until the process ends.
vlt_test::clHttpTestServer &Server()
{
    static vlt_test::clHttpTestServer *pServer = [] {
        auto *p = new vlt_test::clHttpTestServer;
        vlt_test::stHttpRoute Route;
        Route.strBody.assign(kBodyBytes, '\x5A');
        p->Route("/body", Route);
        return p;
    }();
    return *pServer;
}

void BM_ReaderHTTP(benchmark::State &State)
{
    const clString strURL(Server().URL("/body").c_str());
    std::vector<char> vBuf(static_cast<size_t>(State.range(0)));
    for (auto _ : State)
    {
        // A new reader per iteration puts its setup into the measured time, as a fresh curl
        // process does in BM_Curl.
        clStreamReaderHTTP Reader(strURL);
        size_t sizeTotal = 0;
        // The loop stops when Read returns 0, which alone does not prove the body is complete; the
        // total is therefore checked against 64 << 20 = 67,108,864 bytes.
        for (size_t size; (size = Reader.Read(vBuf.data(), vBuf.size())) > 0;)
            sizeTotal += size;
        if (sizeTotal != kBodyBytes)
            State.SkipWithError("short body");
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kBodyBytes);
}
BENCHMARK(BM_ReaderHTTP)->Arg(9408)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl(benchmark::State &State)
{
    const std::string strCommand = "curl -s -o /dev/null " + Server().URL("/body");
    for (auto _ : State)
        if (std::system(strCommand.c_str()) != 0)
            State.SkipWithError("curl failed");
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kBodyBytes);
}
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
