// A Kavrimo endpoint for tests, and for trying the network output without
// hardware: it answers discovery, challenges every connection and checks
// the answer, answers the control lines, and writes the audio it is sent to
// a file. It can be told to misbehave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlt_test
{

class clNetTestEndpoint
{
public:
    enum class Fault
    {
        NONE,
        SILENT,          // accepts, never sends the challenge
        SHORT_CHALLENGE, // sends 10 challenge bytes, then closes
        WRONG_CHECKSUM,  // challenge with a wrong checksum byte
        NO_REPLY,        // reads the control line, never answers
        CLOSE_MID_LINE,  // half a reply, then closes
        SPLIT_REPLY,     // the reply in two segments, 50 ms apart
        NOK,             // result 0 with an error text
        MALFORMED,       // a reply that is not XML
        STALL_AUDIO,     // stops reading once the stream has started
        LATE_REPLY,      // answers iReplyDelayMs late
        GARBAGE,         // a line of text that is no XML
        HUGE_REPLY,      // a reply line of 1 MB, sixteen times the limit
    };
    enum class DiscoFault
    {
        NONE,
        NOT_XML,
        NOK,
        SILENT_TCP,      // answers discovery, but its TCP side never challenges
    };
    struct Format
    {
        unsigned rate;
        unsigned bits;
        unsigned channels;
        bool dsd;
        int pcm = -1;   // -1: attribute left out
        int sdm = -1;
    };

    // Listens on the address (the port given, or one chosen by the system);
    // audio goes to strAudioPath.
    clNetTestEndpoint(const std::string &strAudioPath, const std::string &strAddress = "127.0.0.1",
        unsigned short usPort = 0);
    ~clNetTestEndpoint();
    clNetTestEndpoint(const clNetTestEndpoint &) = delete;
    clNetTestEndpoint &operator=(const clNetTestEndpoint &) = delete;

    // Answers discovery datagrams to group:port, joined on the interface.
    // The replies leave from the port the player is to connect to: the
    // endpoint's own, or usReplyPort (a link between them, clNetRelay).
    void StartDiscovery(const std::string &strGroup, unsigned short usPort, const std::string &strIf,
        unsigned short usReplyPort = 0);

    unsigned short Port() const { return usPort; }
    // Hands the settings made since construction to the thread that serves
    // connections (a connection that comes later sees them): for a caller
    // that sets them while that thread already runs.
    void Publish();

    // Set before the output connects.
    std::string strName = "Test endpoint";
    // Further names it announces, one discovery reply each, from the same
    // address.
    std::vector<std::string> vecAliases;
    std::vector<Format> Formats;
    std::vector<std::pair<std::string, std::string>> Devices {{"hw:0", "Test DAC"}};
    std::atomic<Fault> eFault {Fault::NONE};
    std::string strFaultOp;   // control operation the fault hits; empty: all
    std::atomic<DiscoFault> eDiscoFault {DiscoFault::NONE};
    // A slow reader: the pause before each frame or data payload is read.
    std::atomic<int> iReadDelayMs {0};
    // A reader at the pace of the stream, as a device plays it (what it
    // missed while the sender was slow is not caught up).
    std::atomic<bool> bPaced {false};
    // Paced, it also makes up its own lateness where the audio was already
    // there (this thread late on a busy machine), as a device's clock does
    // not slip.
    std::atomic<bool> bKeepsTime {false};
    // The pause of a LATE_REPLY.
    std::atomic<int> iReplyDelayMs {0};
    // Frozen as a stopped process is: nothing is read, answered or accepted,
    // while the system still takes in what its buffers hold.
    std::atomic<bool> bFrozen {false};
    // The receive buffer of the connections accepted from now on, as
    // setsockopt takes it: small, what the endpoint reads is what reached it.
    void SetReceiveBuffer(int iBytes);

    // What happened, for the tests.
    std::vector<std::string> Requests();
    // The connection as it was read, in order: "frame" for a stream frame,
    // "end" for the zero count, and each control line as its operation type,
    // with the stream kind after a blank when the line has one ("start pcm").
    std::vector<std::string> Wire();
    std::vector<uint8_t> Audio();
    // Bytes of audio read since t.
    size_t AudioReadSince(std::chrono::steady_clock::time_point t);
    // When the audio's byte at sizeOffset was read (the time point's
    // maximum while it has not been): for a paced endpoint, when it was
    // heard.
    std::chrono::steady_clock::time_point ReadTimeOf(size_t sizeOffset);
    // Bytes of audio read before t.
    size_t AudioReadBefore(std::chrono::steady_clock::time_point t);
    int AuthPassed() const { return iAuthPassed; }
    int AuthFailed() const { return iAuthFailed; }
    int EndWords() const { return iEndWords; }
    // A byte sequence that broke the protocol (an unexpected stop word, a
    // line that is no XML); empty when all was well.
    std::string ProtocolError();

private:
    void Serve();
    void ServeConnection(int iFd);
    void ServeDiscovery();
    bool Challenge(int iFd);
    bool ReadLine(int iFd, std::string &strLine);
    bool ReadExact(int iFd, void *pDst, size_t sizeBytes);
    // Audio into the file as it comes, at the pace of the stream when paced.
    bool ReadAudio(int iFd, size_t sizeBytes);
    // Waits while frozen; false when the endpoint ends meanwhile.
    bool Thaw();
    // The stream's bytes a second, from its start line.
    void StartPace(const std::string &strStream, unsigned long ulRate, unsigned long ulChannels);
    void Reply(int iFd, const std::string &strOp, const std::string &strReply);
    void AppendAudio(const void *p, size_t sizeBytes);
    void NoteError(const std::string &strError);
    void NoteWire(const std::string &strEvent);
    bool Hits(const std::string &strOp) const;

    std::string strAudioPath;
    std::string strAddress;
    int iListenFd = -1;
    int iDiscoFd = -1;
    int iReplyFd = -1;
    unsigned short usPort = 0;
    std::atomic<bool> bStop {false};
    std::atomic<int> iAuthPassed {0};
    std::atomic<int> iAuthFailed {0};
    std::atomic<int> iEndWords {0};
    std::mutex mutex;
    std::vector<std::string> vRequests;
    std::vector<std::string> vWire;
    std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> vecAudioReads;
    double dPaceBytes = 0;
    // Bytes of one sample frame of the stream.
    size_t sizeFrameBytes = 4;
    double dPaced = 0;
    std::chrono::steady_clock::time_point tPace;
    std::string strError;
    std::string strPending;   // bytes read past the current line
    std::thread thread;
    std::thread discoThread;
};

}   // namespace vlt_test
