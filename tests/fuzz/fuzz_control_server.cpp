// libFuzzer: bytes from a control client (request documents, split and
// joined any way) into the control server over loopback, with a stand-in
// player answering every request the way the window does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FuzzQt.h"
#include "control/ControlServer.h"
#include "support/FakeControlPlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    vlt_fuzz::MakeApplication();
    static clControlServer Server;
    static vlt_test::clFakeControlPlayer Player(Server);
    static bool bListening = false;
    if (!bListening)
    {
        bListening = Server.listen(false, 0);
        Player.vPlaylist = {{QStringLiteral("/a.flac"), QStringLiteral("A"), QStringLiteral("P"),
                             QStringLiteral("B"), QStringLiteral("S"), 12.5, QByteArray("pic")}};
        Player.vItems = {{QStringLiteral("One"), 1}, {QStringLiteral("Two & <three>"), 2}};
        Player.vRates = {44100, 96000};
    }
    Player.vCalls.clear();

    const int iFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(Server.port());
    if (::connect(iFd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
    {
        // The server drops its client when the connection ends.
        vlt_fuzz::Exchange(iFd, pucData, sizeData, nullptr);
    }
    ::close(iFd);
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return 0;
}
