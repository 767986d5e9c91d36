// A link between the player and a test endpoint that the test cuts and
// restores: a relay on loopback that carries every connection made to it on
// to the endpoint. Cut, it carries nothing either way and closes nothing, as
// a cable pulled out does: what is sent waits in the systems' buffers until
// they are full, and a connection made meanwhile gets no byte from the
// endpoint. Restored, everything held goes on.
#pragma once

#include <atomic>
#include <thread>

namespace vlt_test
{

class clNetRelay
{
public:
    // Listens on 127.0.0.1, on a port the system chooses.
    clNetRelay();
    ~clNetRelay();
    clNetRelay(const clNetRelay &) = delete;
    clNetRelay &operator=(const clNetRelay &) = delete;

    unsigned short Port() const { return usPort; }
    // Connections made from now on are carried to 127.0.0.1:usTargetPort.
    void LeadTo(unsigned short usTargetPortP) { usTargetPort = usTargetPortP; }
    void Cut() { bCut = true; }
    void Restore() { bCut = false; }

private:
    void Serve();

    std::atomic<unsigned short> usTargetPort {0};
    unsigned short usPort = 0;
    int iListenFd = -1;
    std::atomic<bool> bCut {false};
    std::atomic<bool> bStop {false};
    std::thread thread;
};

}   // namespace vlt_test
