// A network output wired to a test endpoint on loopback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/NetTestEndpoint.h"
#include "support/TestSupport.h"
#include "base/XmlElement.h"
#include "outputs/net/NetMiniEngine.h"

namespace vlt_test
{

using Endpoint = clNetTestEndpoint;

class NetFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pEndpoint = std::make_unique<Endpoint>(dir.File("audio.raw"), strEndpointAddress);
        settings.SetAttribute("address", "Test endpoint");
    }

    // An output that knows the endpoint as discovery would have found it.
    std::unique_ptr<clNetMiniEngine> MakeOutput()
    {
        auto p = std::make_unique<clNetMiniEngine>(&settings);
        p->Endpoints.emplace(
            clString("Test endpoint"), clSocketAddrIPv4(strEndpointAddress.c_str(), pEndpoint->Port()));
        return p;
    }

    // How a failure of the connection names the endpoint of the fixture.
    std::string Named(const std::string &strDetail) const
    {
        return "Network endpoint \"Test endpoint\" (" + strEndpointAddress + ":" + std::to_string(pEndpoint->Port()) +
            "): " + strDetail;
    }

    static std::vector<int> Sine(unsigned uFrames, unsigned uChannels, double dFreq, unsigned uRate)
    {
        std::vector<int> v(static_cast<size_t>(uFrames) * uChannels);
        for (unsigned f = 0; f < uFrames; f++)
            for (unsigned c = 0; c < uChannels; c++)
                v[f * uChannels + c] = static_cast<int>(
                    std::lround(0.5 * 2147483647.0 * std::sin(2 * M_PI * dFreq * (c + 1) * f / uRate)));
        return v;
    }

    static std::vector<uint8_t> Bytes(const std::vector<int> &v)
    {
        std::vector<uint8_t> out(v.size() * 4);
        for (size_t i = 0; i < v.size(); i++)
            for (int k = 0; k < 4; k++)
                out[4 * i + k] = static_cast<uint8_t>(static_cast<uint32_t>(v[i]) >> (8 * k));
        return out;
    }

    // Where the endpoint listens (a fixture may set it before SetUp).
    std::string strEndpointAddress = "127.0.0.1";
    clTempDir dir;
    clLogCapture log;
    clXmlElement settings {"network"};
    std::unique_ptr<Endpoint> pEndpoint;
};

// Pushes stereo blocks of uFrames frames (100 ms at 44.1 kHz by default) as
// fast as the output takes them, as the playback thread does, until a push
// is refused or fails.
class clPusher
{
public:
    explicit clPusher(clNetMiniEngine &OutputP, unsigned uFrames = 4410) : Output(OutputP)
    {
        thread = std::thread([this, uFrames] {
            std::vector<int> vecBlock(uFrames * 2);
            for (size_t i = 0; i < vecBlock.size(); i++)
                vecBlock[i] = static_cast<int>(i * 977u);
            try
            {
                while (Output.PushPCM(vecBlock.data(), uFrames))
                    iBlocks++;
            }
            catch (const std::exception &x)
            {
                strFailure = x.what();
            }
            tEnd = std::chrono::steady_clock::now();
            bEnded = true;
        });
    }
    ~clPusher() { Join(); }
    // As the engine stops: pushes refused, the writer joined, then Stop.
    void Join()
    {
        if (!thread.joinable())
            return;
        Output.SetPushRefused(true);
        thread.join();
        Output.SetPushRefused(false);
    }

    clNetMiniEngine &Output;
    std::atomic<int> iBlocks {0};
    std::atomic<bool> bEnded {false};
    // Read once bEnded is set.
    std::chrono::steady_clock::time_point tEnd;
    std::string strFailure;
    std::thread thread;
};

// Polls every 10 ms until fnDone holds or the time is up.
inline bool WaitFor(const std::function<bool()> &fnDone, double dSeconds)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
    while (!fnDone())
    {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline long MsSince(std::chrono::steady_clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

}   // namespace vlt_test
