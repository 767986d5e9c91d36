// Endpoint discovery: one multicast request, then every reply until the
// network has been quiet for a second; each endpoint is asked for its
// devices over an authenticated connection of its own, all of them at once.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/LogFile.h"
#include "base/XmlElement.h"
#include "outputs/net/NetMiniEngine.h"

namespace
{

void Log(char cLevel, const clString &strText)
{
    gLogFile.Add(cLevel, strText.c_str());
}

constexpr const char *DISCO_VERSION = "Vorlenta Desktop 3 ";

using Clock = std::chrono::steady_clock;

// Addresses asked for their devices in one discovery, at most: any host on
// the network may answer, each address costs a thread.
constexpr size_t QUERIES_MAX = 64;

// The end of the program ends every discovery, under way or to come.
std::atomic<bool> bEveryDiscoEnded{false};
std::mutex mtxDiscovering;
std::set<clNetMiniEngine *> setDiscovering;

// Marks, for its life, the output's discovery as under way.
class clDiscovering
{
public:
    explicit clDiscovering(clNetMiniEngine &OutputP) : Output(OutputP)
    {
        const std::lock_guard<std::mutex> Lock(mtxDiscovering);
        setDiscovering.insert(&Output);
    }
    ~clDiscovering()
    {
        const std::lock_guard<std::mutex> Lock(mtxDiscovering);
        setDiscovering.erase(&Output);
    }
    clDiscovering(const clDiscovering &) = delete;
    clDiscovering &operator=(const clDiscovering &) = delete;

private:
    clNetMiniEngine &Output;
};

}   // namespace

class clNetMiniEngine::clDiscoWatch
{
public:
    clDiscoWatch(clNetMiniEngine &OutputP, int iFdP) : Output(OutputP), iFd(iFdP)
    {
        const std::lock_guard<std::mutex> Lock(Output.mtxDisco);
        bWatched = !Output.bDiscoEnded && !bEveryDiscoEnded.load();
        if (bWatched)
            Output.vecDiscoFds.push_back(iFd);
    }
    ~clDiscoWatch()
    {
        const std::lock_guard<std::mutex> Lock(Output.mtxDisco);
        auto &vecFds = Output.vecDiscoFds;
        const auto it = std::find(vecFds.begin(), vecFds.end(), iFd);
        if (it != vecFds.end())
            vecFds.erase(it);
    }
    clDiscoWatch(const clDiscoWatch &) = delete;
    clDiscoWatch &operator=(const clDiscoWatch &) = delete;
    // False when the discovery had ended already: nothing is to be waited for.
    explicit operator bool() const { return bWatched; }

private:
    clNetMiniEngine &Output;
    int iFd;
    bool bWatched = false;
};

void clNetMiniEngine::EndDisco()
{
    const std::lock_guard<std::mutex> Lock(mtxDisco);
    bDiscoEnded = true;
    // The waits on them end at once: a connect is given up, a read finds
    // the end, and a datagram socket's wait wakes.
    for (const int iFd : vecDiscoFds)
        ::shutdown(iFd, SHUT_RDWR);
}

void clNetMiniEngine::EndEveryDisco()
{
    bEveryDiscoEnded.store(true);
    const std::lock_guard<std::mutex> Lock(mtxDiscovering);
    for (clNetMiniEngine *pOutput : setDiscovering)
        pOutput->EndDisco();
}

bool clNetMiniEngine::DiscoEnded()
{
    const std::lock_guard<std::mutex> Lock(mtxDisco);
    return bDiscoEnded || bEveryDiscoEnded.load();
}

// One endpoint's devices, asked for on a connection and with contexts of
// its own, so that endpoints are asked side by side.
struct clNetMiniEngine::clDeviceQuery
{
    clNetMiniEngine *pOutput = nullptr;
    clSocketAddrIPv4 Addr;
    bool bAnswered = false;
    // Why not, for the log (" failed to connect" and the like).
    clString strFailure;
    std::vector<std::pair<clString, clString>> vecDevices;

    void Run(Clock::time_point tEnd)
    {
        try
        {
            std::unique_ptr<anubis_ctx, void (*)(anubis_ctx *)> pCipherQ(nullptr, anubis_destroy);
            std::unique_ptr<whirlpool_ctx, void (*)(whirlpool_ctx *)> pHashQ(nullptr, whirlpool_destroy);
            std::unique_ptr<rng_ctx, void (*)(rng_ctx *)> pRandomQ(nullptr, rng_destroy);
            // Without a random source the challenge is refused below.
            MakeAuthContexts(pCipherQ, pHashQ, pRandomQ);
            clSocket tcp;
            tcp.Create(AF_INET, SOCK_STREAM, 0);
            const clDiscoWatch Watch(*pOutput, tcp.GetHandle());
            if (!Watch)
            {
                strFailure = " discovery ended";
                return;
            }
            tcp.SetNagle(false);
            if (!tcp.Connect(Addr, std::min(DISCO_CONNECT_TIMEOUT_MS, MsLeft(tEnd))))
            {
                strFailure = " failed to connect";
                return;
            }
            if (!Authenticate(tcp, pCipherQ.get(), pHashQ.get(), pRandomQ.get(),
                    std::min(DISCO_CONNECT_TIMEOUT_MS, MsLeft(tEnd))))
            {
                strFailure = " initialization failed";
                return;
            }
            clXmlElement doc;
            NewRequest(doc, "getdevices");
            SendRequest(tcp, doc, MsLeft(tEnd));
            RecvResponse(tcp, doc, MsLeft(tEnd));
            clXmlElement *pReply = doc.GetElement("operation");
            clString *pValue = nullptr;
            if (pReply->GetAttribute("result").ToInt() <= 0)
            {
                const clString strError =
                    pReply->GetAttribute(&pValue, "error") ? *pValue : pReply->GetAttribute("result");
                strFailure = clString(" getdevices: ") + Printable(strError);
                return;
            }
            const auto range = pReply->mapElements.equal_range(clString("device"));
            for (auto it = range.first; it != range.second; ++it)
                vecDevices.emplace_back(it->second->GetAttribute("id"), it->second->GetAttribute("description"));
            bAnswered = true;
        }
        catch (const std::exception &x)
        {
            strFailure = clString(" ") + Printable(x.what());
        }
    }
};


unsigned int clNetMiniEngine::Disco()
{
    Endpoints.clear();
    DeviceList.clear();
    DeviceMap.clear();
    unsigned int uCount = 0;
    const clDiscovering Discovering(*this);
    try
    {
        unsigned long ulPort = 43210;
        clString strGroup("224.0.0.199");
        clString strIf;
        if (pSettings)
        {
            clString *pValue = nullptr;
            if (pSettings->GetAttribute(&pValue, "port"))
                ulPort = pValue->ToUInt();
            if (pSettings->GetAttribute(&pValue, "mcast_group"))
                strGroup = *pValue;
            if (pSettings->GetAttribute(&pValue, "mcast_if"))
                strIf = *pValue;
        }
        const unsigned short usPort = static_cast<unsigned short>(ulPort & 0xFFFF);
        clXmlElement doc("xml");
        auto *pDiscover = new clXmlElement("discover");
        doc.AddElement(pDiscover);
        pDiscover->SetAttribute("version", DISCO_VERSION);
        pDiscover->strText = "network audio";
        clString strRequest;
        doc.AsString(strRequest);

        clSocketAddrIPv4 groupAddr(strGroup.c_str(), usPort);
        Log(' ', clString("Discovery to ") + groupAddr.AsStringP());
        clSocket udp;
        udp.Create(AF_INET, SOCK_DGRAM, 0);
        clSocketAddrIPv4 localAddr(nullptr, 0);
        if (strIf.Size() > 0)
        {
            localAddr.Set(strIf.c_str(), 0);
            udp.SetMulticastIf(localAddr);
        }
        Log(' ', clString("Discovery from ") + localAddr.AsString());
        const clDiscoWatch Watch(*this, udp.GetHandle());
        if (!Watch)
            return 0;
        udp.Bind(localAddr);
        udp.SendTo(strRequest.c_str(), strRequest.Size() + 1, 0, groupAddr.Get(), groupAddr.Size());

        // The replies first, the names in the order they came.
        std::vector<std::pair<clString, clSocketAddrIPv4>> vecNamed;
        std::vector<char> buffer(65536);
        const Clock::time_point tListenEnd = Clock::now() + std::chrono::milliseconds(DISCO_LISTEN_MS);
        while (Clock::now() < tListenEnd && udp.WaitRead(std::min(DISCO_QUIET_MS, MsLeft(tListenEnd))) &&
               !DiscoEnded())
        {
            sockaddr_in from {};
            socklen_t sizeFrom = sizeof(from);
            const ssize_t iGot = udp.RecvFrom(buffer.data(), 65535, 0, reinterpret_cast<sockaddr *>(&from), &sizeFrom);
            if (iGot <= 0)
                continue;
            EndpointAddr.Set(reinterpret_cast<sockaddr *>(&from), sizeFrom);
            buffer[static_cast<size_t>(iGot)] = '\0';
            try
            {
                clString strName;
                if (RegisterReply(buffer.data(), strName))
                    vecNamed.emplace_back(strName, EndpointAddr);
            }
            catch (const std::exception &x)
            {
                // One endpoint's bad reply must not hide the others.
                Log('#', clString("Discovery reply from ") + EndpointAddr.AsStringP() + " skipped: " +
                        Printable(x.what()));
            }
        }

        // Then every address is asked once, all side by side: a silent one
        // costs the time of one question, not one for each of its names.
        std::vector<clDeviceQuery> vecQueries;
        std::map<std::string, size_t> mapQuery;
        for (const auto &named : vecNamed)
        {
            const std::string strAddr = named.second.AsStringP().c_str();
            if (mapQuery.count(strAddr) != 0)
                continue;
            if (vecQueries.size() == QUERIES_MAX)
            {
                Log('#', clString("Discovery reply from ") + strAddr.c_str() + " skipped: too many endpoints answered");
                continue;
            }
            mapQuery[strAddr] = vecQueries.size();
            vecQueries.emplace_back();
            vecQueries.back().pOutput = this;
            vecQueries.back().Addr = named.second;
        }
        const Clock::time_point tQueryEnd = Clock::now() + std::chrono::milliseconds(DISCO_QUERY_MS);
        {
            std::vector<std::thread> vecThreads;
            vecThreads.reserve(vecQueries.size());
            for (clDeviceQuery &Query : vecQueries)
            {
                // Without a thread of its own a query is asked here, in turn.
                try
                {
                    vecThreads.emplace_back([&Query, tQueryEnd] { Query.Run(tQueryEnd); });
                }
                catch (const std::system_error &)
                {
                    Query.Run(tQueryEnd);
                }
            }
            for (std::thread &t : vecThreads)
                t.join();
        }
        // An ended discovery keeps the answers that came whole; the others
        // were cut, not refused, and are not told as failures.
        const bool bEnded = DiscoEnded();
        for (const auto &named : vecNamed)
        {
            const auto itQuery = mapQuery.find(named.second.AsStringP().c_str());
            if (itQuery == mapQuery.end() || (bEnded && !vecQueries[itQuery->second].bAnswered))
                continue;
            if (AddDevices(named.first, vecQueries[itQuery->second]))
                uCount++;
        }
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Disco(): ") + x.what());
    }
    return uCount;
}

bool clNetMiniEngine::RegisterReply(const char *cpReply, clString &strName)
{
    const clString strFrom = EndpointAddr.AsStringP();
    clXmlElement doc;
    doc.ParseString(clString(cpReply));
    clXmlElement *pDiscover = doc.GetElement("discover");
    if (pDiscover->GetAttribute("result") != clString("OK"))
    {
        Log('#', clString("NOK from ") + strFrom);
        return false;
    }
    clString *pValue = nullptr;
    strName = pDiscover->GetAttribute(&pValue, "name") ? *pValue : clString("default");
    const clString strVersion = pDiscover->GetAttribute(&pValue, "version") ? *pValue : clString("NA");
    Log('&', clString("Discovered network audio: name='") + Printable(strName) + "' version='" +
            Printable(strVersion) + "'  @" + strFrom);
    // An endpoint that answers again is the same endpoint, not a second
    // one of that name.
    const auto range = Endpoints.equal_range(strName);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.AsStringP() == strFrom)
            return false;
    Endpoints.emplace(strName, EndpointAddr);
    return true;
}

bool clNetMiniEngine::AddDevices(const clString &strName, const clDeviceQuery &Query)
{
    if (!Query.bAnswered)
    {
        Log('#', Query.strFailure);
        return false;
    }
    for (const auto &device : Query.vecDevices)
    {
        const clString strKey = strName + "/" + device.first;
        DeviceList.push_back(strKey);
        DeviceMap[strKey] = strName + ": " + device.second;
        Log(' ', clString(" Network endpoint: ") + Printable(device.second) + " (" + Printable(device.first) + ")");
    }
    return true;
}

void clNetMiniEngine::DiscoReply(const char *cpReply, unsigned int &uCount)
{
    clString strName;
    if (!RegisterReply(cpReply, strName))
        return;
    clDeviceQuery Query;
    Query.pOutput = this;
    Query.Addr = EndpointAddr;
    Query.Run(Clock::now() + std::chrono::milliseconds(DISCO_QUERY_MS));
    if (AddDevices(strName, Query))
        uCount++;
}
