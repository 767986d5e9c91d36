// A network output wired to a test endpoint on loopback.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <cstring>
#include <memory>
#include <string>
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
        pEndpoint = std::make_unique<Endpoint>(dir.File("audio.raw"));
        settings.SetAttribute("address", "Test endpoint");
    }

    // An output that knows the endpoint as discovery would have found it.
    std::unique_ptr<clNetMiniEngine> MakeOutput()
    {
        auto p = std::make_unique<clNetMiniEngine>(&settings);
        p->Endpoints.emplace(clString("Test endpoint"), clSocketAddrIPv4("127.0.0.1", pEndpoint->Port()));
        return p;
    }

    // How a failure of the connection names the endpoint of the fixture.
    std::string Named(const std::string &strDetail) const
    {
        return "Network endpoint \"Test endpoint\" (127.0.0.1:" + std::to_string(pEndpoint->Port()) + "): " +
            strDetail;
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

    clTempDir dir;
    clLogCapture log;
    clXmlElement settings {"network"};
    std::unique_ptr<Endpoint> pEndpoint;
};

}   // namespace vlt_test
