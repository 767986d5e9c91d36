// Discovery in a network namespace of its own: the test runs itself again
// inside a fresh namespace whose loopback carries the multicast group, so
// no datagram touches the machine's interfaces.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "NetFixture.h"
#include "support/NetNamespace.h"

using namespace vlt_test;

namespace
{

constexpr const char *INNER_ENV = "VLT_NET_NS_INNER";
constexpr const char *GROUP = "239.255.77.77";
constexpr unsigned short GROUP_PORT = 43299;

}   // namespace

TEST(NetDisco, InOwnNamespace)
{
    RunInOwnNamespace("vlt-disco", INNER_ENV, "NetDiscoInner.FindsEndpointsAndSkipsBadReplies");
}

TEST(NetDisco, SilentEndpointsInOwnNamespace)
{
    RunInOwnNamespace("vlt-silent", INNER_ENV, "NetDiscoInner.SilentEndpointsCostOneQuestionInAll");
}

TEST(NetDisco, RestartedEndpointInOwnNamespace)
{
    RunInOwnNamespace("vlt-redisco", INNER_ENV, "NetDiscoInner.RestartedEndpointIsFoundAgain");
}

class NetDiscoInner : public NetFixture
{
protected:
    void SetUp() override
    {
        if (std::getenv(INNER_ENV) == nullptr)
            GTEST_SKIP() << "runs inside the namespace made by NetDisco.InOwnNamespace";
        NetFixture::SetUp();
    }
};

TEST_F(NetDiscoInner, FindsEndpointsAndSkipsBadReplies)
{
    pEndpoint->strName = "Salon";
    // It answers twice: still one endpoint of that name.
    pEndpoint->vecAliases = {"Salon"};
    pEndpoint->Devices = {{"hw:0", "DAC one"}, {"hw:1", "DAC two"}};
    pEndpoint->StartDiscovery(GROUP, GROUP_PORT, "127.0.0.1");
    Endpoint nok(dir.File("b.raw"));
    nok.eDiscoFault = Endpoint::DiscoFault::NOK;
    nok.StartDiscovery(GROUP, GROUP_PORT, "127.0.0.1");
    Endpoint garbage(dir.File("c.raw"));
    garbage.eDiscoFault = Endpoint::DiscoFault::NOT_XML;
    garbage.StartDiscovery(GROUP, GROUP_PORT, "127.0.0.1");
    Endpoint silent(dir.File("d.raw"));
    silent.strName = "Quiet";
    silent.eDiscoFault = Endpoint::DiscoFault::SILENT_TCP;
    silent.StartDiscovery(GROUP, GROUP_PORT, "127.0.0.1");

    clXmlElement disco("network");
    disco.SetAttribute("mcast_group", GROUP);
    disco.SetAttribute("mcast_if", "127.0.0.1");
    // Only the low 16 bits of the port count.
    disco.SetAttribute("port", std::to_string(65536 + GROUP_PORT).c_str());
    clNetMiniEngine out(&disco);
    EXPECT_EQ(out.Disco(), 1u);
    EXPECT_EQ(out.DeviceList, (std::vector<clString> {"Salon/hw:0", "Salon/hw:1"}));
    EXPECT_EQ(out.DeviceMap[clString("Salon/hw:1")], clString("Salon: DAC two"));
    ASSERT_EQ(out.Endpoints.size(), 2u);
    EXPECT_EQ(out.Endpoints.count(clString("Salon")), 1u);
    EXPECT_EQ(out.Endpoints.count(clString("Quiet")), 1u);
    EXPECT_EQ(out.Endpoints.find(clString("Salon"))->second.GetPort(), pEndpoint->Port());
    EXPECT_TRUE(log.Contains("  Discovery from 127.0.0.1"));
    EXPECT_TRUE(log.Contains("  Discovery to " + std::string(GROUP) + ":" + std::to_string(GROUP_PORT)));
    EXPECT_TRUE(log.Contains("# NOK from 127.0.0.1:" + std::to_string(nok.Port())));
    EXPECT_TRUE(log.Contains("#  initialization failed"));
    bool bSkipped = false;
    for (const auto &s : log.Lines())
        bSkipped |= s.rfind("# Discovery reply from 127.0.0.1:" + std::to_string(garbage.Port()) + " skipped", 0) == 0;
    EXPECT_TRUE(bSkipped);
    // The request as the endpoint got it: the document and a zero byte.
    const auto req = pEndpoint->Requests();
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(req[0], std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xml><discover "
                                  "version=\"Vorlenta Desktop 3 \">network audio</discover></xml>") +
            '\0');

    // The engine's path: the endpoint found by name, then played to.
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    disco.SetAttribute("address", "Salon");
    out.Initialize("", 2, 0);
    EXPECT_EQ(out.RateList, (std::vector<int> {44100}));
    EXPECT_TRUE(out.GetNotice().IsEmpty()) << out.GetNotice().c_str();
}

// The endpoint restarts on another port after discovery: the refused
// connection to the old one is followed by one discovery, and the output
// plays to the new port. With the endpoint gone for good the refusal is
// told, after that one discovery.
TEST_F(NetDiscoInner, RestartedEndpointIsFoundAgain)
{
    pEndpoint->strName = "Salon";
    pEndpoint->Formats = {{44100, 24, 2, false, 1}};
    pEndpoint->StartDiscovery(GROUP, GROUP_PORT, "127.0.0.1");
    clXmlElement disco("network");
    disco.SetAttribute("mcast_group", GROUP);
    disco.SetAttribute("mcast_if", "127.0.0.1");
    disco.SetAttribute("port", std::to_string(GROUP_PORT).c_str());
    disco.SetAttribute("address", "Salon");
    disco.SetAttribute("period_time", "100");
    clNetMiniEngine out(&disco);
    ASSERT_EQ(out.Disco(), 1u);
    out.Initialize("", 2, 0);
    const unsigned short usOld = pEndpoint->Port();

    // The old endpoint goes; its successor listens on another port (a new
    // one keeps the old one's port taken until the old one is gone).
    std::unique_ptr<Endpoint> pHold;
    pEndpoint.reset();
    auto pNew = std::make_unique<Endpoint>(dir.File("new.raw"));
    for (int i = 0; i < 10 && pNew->Port() == usOld; i++)
    {
        pHold = std::move(pNew);
        pNew = std::make_unique<Endpoint>(dir.File("new.raw"));
    }
    pHold.reset();
    ASSERT_NE(pNew->Port(), usOld);
    pNew->strName = "Salon";
    pNew->Formats = {{44100, 24, 2, false, 1}};
    pNew->StartDiscovery(GROUP, GROUP_PORT, "127.0.0.1");

    // As the engine does when a start fails: initialise again, then make
    // the connection before the start.
    out.Reinitialize();
    out.PrepareStart();
    EXPECT_EQ(out.EndpointAddr.GetPort(), pNew->Port());
    EXPECT_TRUE(log.Contains("# Connection to 127.0.0.1:" + std::to_string(usOld) + " refused, discovering again"));
    out.Configure({false, 44100, 32, 2}, 0.5);
    out.Start();
    const std::vector<int> vSine = Sine(4410, 2, 440.0, 44100);
    EXPECT_TRUE(out.PushPCM(vSine.data(), 4410));
    out.Stop();
    out.Uninitialize();
    const auto req = pNew->Requests();
    EXPECT_EQ(std::count_if(req.begin(), req.end(),
                            [](const std::string &r) { return r.find("type=\"initialize\"") != std::string::npos; }),
              1);
    EXPECT_FALSE(pNew->Audio().empty());

    // Gone for good: one discovery finds nothing, and the refusal is told.
    const unsigned short usLast = pNew->Port();
    pNew.reset();
    try
    {
        out.Reinitialize();
        out.PrepareStart();
        ADD_FAILURE() << "an endpoint that is gone was connected to";
    }
    catch (const clException &x)
    {
        const std::string strWhat = x.what();
        EXPECT_NE(strWhat.find("clNetMiniEngine::Initialize(): "), std::string::npos) << strWhat;
        EXPECT_NE(strWhat.find(std::strerror(ECONNREFUSED)), std::string::npos) << strWhat;
    }
    EXPECT_TRUE(log.Contains("# Connection to 127.0.0.1:" + std::to_string(usLast) + " refused, discovering again"));
}

// Devices that answer discovery but never challenge a connection, one of
// them under three names: discovery still ends within a few seconds, and the
// endpoint that does answer is listed with its devices.
TEST_F(NetDiscoInner, SilentEndpointsCostOneQuestionInAll)
{
    pEndpoint->strName = "Salon";
    pEndpoint->StartDiscovery(GROUP, GROUP_PORT, "127.0.0.1");
    std::vector<std::unique_ptr<Endpoint>> vecSilent;
    for (const std::vector<std::string> &vecNames :
        std::vector<std::vector<std::string>> {{"Quiet", "Quiet 2", "Quiet 3"}, {"Hush"}})
    {
        vecSilent.push_back(std::make_unique<Endpoint>(dir.File(vecNames[0] + ".raw")));
        Endpoint &silent = *vecSilent.back();
        silent.strName = vecNames[0];
        silent.vecAliases.assign(vecNames.begin() + 1, vecNames.end());
        silent.eDiscoFault = Endpoint::DiscoFault::SILENT_TCP;
        silent.StartDiscovery(GROUP, GROUP_PORT, "127.0.0.1");
    }
    clXmlElement disco("network");
    for (const auto &attr : {std::make_pair("mcast_group", std::string(GROUP)),
             std::make_pair("mcast_if", std::string("127.0.0.1")), std::make_pair("port", std::to_string(GROUP_PORT))})
        disco.SetAttribute(attr.first, attr.second.c_str());
    clNetMiniEngine out(&disco);
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(out.Disco(), 1u);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    // A second of quiet after the last reply, and one bounded question
    // (a second for the challenge), not one for each name.
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(out.DeviceList, (std::vector<clString> {"Salon/hw:0"}));
    EXPECT_EQ(out.Endpoints.size(), 5u);
    EXPECT_EQ(out.Endpoints.count(clString("Quiet 3")), 1u);
}
