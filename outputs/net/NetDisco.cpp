// Endpoint discovery: one multicast request, then every reply until the
// network has been quiet for a second; each endpoint is asked for its
// devices over an authenticated connection of its own.
#include <netinet/in.h>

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

}   // namespace

unsigned int clNetMiniEngine::Disco()
{
    Endpoints.clear();
    DeviceList.clear();
    DeviceMap.clear();
    unsigned int uCount = 0;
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
        Log(' ', clString("Discovery to ") + groupAddr.AsString() + ":" + clString(unsigned(usPort)));
        clSocket udp;
        udp.Create(AF_INET, SOCK_DGRAM, 0);
        clSocketAddrIPv4 localAddr(nullptr, 0);
        if (strIf.Size() > 0)
        {
            localAddr.Set(strIf.c_str(), 0);
            udp.SetMulticastIf(localAddr);
        }
        Log(' ', clString("Discovery from ") + localAddr.AsString());
        udp.Bind(localAddr);
        udp.SendTo(strRequest.c_str(), strRequest.Size() + 1, 0, groupAddr.Get(), groupAddr.Size());

        std::vector<char> buffer(65536);
        while (udp.WaitRead(DISCO_QUIET_MS))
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
                DiscoReply(buffer.data(), uCount);
            }
            catch (const std::exception &x)
            {
                // One endpoint's bad reply must not hide the others.
                Log('#', clString("Discovery reply from ") + EndpointAddr.AsString() + ":" +
                        clString(unsigned(EndpointAddr.GetPort())) + " skipped: " + Printable(x.what()));
            }
        }
    }
    catch (const std::exception &x)
    {
        throw clXNetMiniEngine(std::string("clNetMiniEngine::Disco(): ") + x.what());
    }
    return uCount;
}

void clNetMiniEngine::DiscoReply(const char *cpReply, unsigned int &uCount)
{
    const clSocketAddrIPv4 sender(EndpointAddr);
    const clString strFrom = sender.AsString() + ":" + clString(unsigned(sender.GetPort()));
    clXmlElement doc;
    doc.ParseString(clString(cpReply));
    clXmlElement *pDiscover = doc.GetElement("discover");
    if (pDiscover->GetAttribute("result") != clString("OK"))
    {
        Log('#', clString("NOK from ") + strFrom);
        return;
    }
    clString *pValue = nullptr;
    const clString strName = pDiscover->GetAttribute(&pValue, "name") ? *pValue : clString("default");
    const clString strVersion = pDiscover->GetAttribute(&pValue, "version") ? *pValue : clString("NA");
    Log('&', clString("Discovered network audio: name='") + Printable(strName) + "' version='" +
            Printable(strVersion) + "'  @" + strFrom);
    Endpoints.emplace(strName, sender);

    clSocket tcp;
    tcp.Create(AF_INET, SOCK_STREAM, 0);
    tcp.SetNagle(false);
    if (!tcp.Connect(sender, DISCO_CONNECT_TIMEOUT_MS))
    {
        Log('#', " failed to connect");
        return;
    }
    if (!Authenticate(tcp))
    {
        Log('#', " initialization failed");
        return;
    }
    NewRequest(doc, "getdevices");
    SendRequest(tcp, doc);
    RecvResponse(tcp, doc);
    clXmlElement *pReply = doc.GetElement("operation");
    if (pReply->GetAttribute("result").ToInt() <= 0)
    {
        const clString strError = pReply->GetAttribute(&pValue, "error") ? *pValue : pReply->GetAttribute("result");
        Log('#', clString(" getdevices: ") + Printable(strError));
        return;
    }
    const auto range = pReply->mapElements.equal_range(clString("device"));
    for (auto it = range.first; it != range.second; ++it)
    {
        const clString strId = it->second->GetAttribute("id");
        const clString strDescription = it->second->GetAttribute("description");
        const clString strKey = strName + "/" + strId;
        DeviceList.push_back(strKey);
        DeviceMap[strKey] = strName + ": " + strDescription;
        Log(' ', clString(" Network endpoint: ") + Printable(strDescription) + " (" + Printable(strId) + ")");
    }
    uCount++;
}
