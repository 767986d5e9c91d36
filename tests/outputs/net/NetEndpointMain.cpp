// vlt-test-endpoint: the test endpoint as a program, to try the network
// output without hardware. It runs until interrupted and writes the audio
// it receives to the given file.
//
//   vlt-test-endpoint --audio FILE [--name NAME] [--listen ADDR]
//       [--format RATE/BITS/CHANNELS[/dsd][/pcm][/sdm]]...
//       [--group GROUP --port PORT --if ADDR] [--fault NAME [--fault-op OP]]
//       [--read-delay MS] [--paced 1] [--rcvbuf BYTES] [--reply-delay MS]
//
// SIGUSR1 ends the fault: the connections accepted from then on are served
// as a sound endpoint serves them. The line "mended" on the standard output
// tells that it has ended.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/NetTestEndpoint.h"

namespace
{

// A signal handler may portably write only a few kinds of object, and volatile std::sig_atomic_t
// is one of them. The handlers just raise these flags, and the loop at the end of main does the
// work.
volatile std::sig_atomic_t g_bStop = 0;
volatile std::sig_atomic_t g_bMended = 0;

void OnSignal(int)
{
    g_bStop = 1;
}

// Printing and changing the endpoint are left to main's loop, since stdio is not safe to call from
// a handler.
void OnMend(int)
{
    g_bMended = 1;
}

// Reads one --format value: "2822400/1/2/dsd" gives rate 2822400, 1 bit, 2 channels and the dsd
// flag. False means fewer than three parts or an unknown flag; the format may be partly filled by
// then, so the caller must drop it.
bool ParseFormat(const std::string &strArg, vlt_test::clNetTestEndpoint::Format &format)
{
    std::stringstream ss(strArg);
    std::string strPart;
    std::vector<std::string> parts;
    while (std::getline(ss, strPart, '/'))
        parts.push_back(strPart);
    if (parts.size() < 3)
        return false;
    // The braces replace the whole struct, and members not listed go back to their defaults, so
    // this has to come before the flags are set.
    format = {static_cast<unsigned>(std::stoul(parts[0])), static_cast<unsigned>(std::stoul(parts[1])),
        static_cast<unsigned>(std::stoul(parts[2])), false};
    // Flags may come in any order and add up: "/pcm/sdm" sets both.
    for (size_t i = 3; i < parts.size(); i++)
    {
        if (parts[i] == "dsd")
            format.dsd = true;
        else if (parts[i] == "pcm")
            format.pcm = 1;
        else if (parts[i] == "sdm")
            format.sdm = 1;
        else
            return false;
    }
    return true;
}

}   // namespace

// Returns 2 for unusable arguments, 1 when an exception ends the run, and 0 after SIGINT or
// SIGTERM.
int main(int argc, char **argv)
{
    using Endpoint = vlt_test::clNetTestEndpoint;
    static const std::map<std::string, Endpoint::Fault> faults = {{"silent", Endpoint::Fault::SILENT},
        {"short-challenge", Endpoint::Fault::SHORT_CHALLENGE}, {"wrong-checksum", Endpoint::Fault::WRONG_CHECKSUM},
        {"no-reply", Endpoint::Fault::NO_REPLY}, {"close-mid-line", Endpoint::Fault::CLOSE_MID_LINE},
        {"split-reply", Endpoint::Fault::SPLIT_REPLY}, {"nok", Endpoint::Fault::NOK},
        {"malformed", Endpoint::Fault::MALFORMED}, {"stall-audio", Endpoint::Fault::STALL_AUDIO},
        {"late-reply", Endpoint::Fault::LATE_REPLY}};
    // A repeated option keeps its last value, whereas each --format adds to the list.
    std::map<std::string, std::string> opts;
    std::vector<Endpoint::Format> formats;
    // Arguments are read in pairs, which is why even the switch --paced takes a value. The bound
    // keeps argv[i + 1] a real argument.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string strKey = argv[i];
        if (strKey == "--format")
        {
            Endpoint::Format f {};
            if (!ParseFormat(argv[i + 1], f))
            {
                std::fprintf(stderr, "vlt-test-endpoint: bad format %s\n", argv[i + 1]);
                return 2;
            }
            formats.push_back(f);
        }
        else
            opts[strKey] = argv[i + 1];
    }
    if (opts.count("--audio") == 0)
    {
        std::fprintf(stderr, "usage: vlt-test-endpoint --audio FILE [--name NAME] [--listen ADDR] "
                             "[--format R/B/C[/dsd][/pcm][/sdm]]... [--group G --port P --if ADDR] "
                             "[--fault NAME [--fault-op OP]] [--read-delay MS] [--paced 1] [--rcvbuf BYTES] "
                             "[--reply-delay MS]\n");
        return 2;
    }
    try
    {
        // Built inside the try, so that a failure here or in a number below is printed and the
        // endpoint is destroyed before main returns.
        Endpoint endpoint(opts["--audio"], opts.count("--listen") ? opts["--listen"] : "127.0.0.1");
        if (opts.count("--name"))
            endpoint.strName = opts["--name"];
        endpoint.Formats = formats.empty() ? std::vector<Endpoint::Format> {{44100, 24, 2, false, 1}} : formats;
        if (opts.count("--fault"))
        {
            const auto it = faults.find(opts["--fault"]);
            if (it == faults.end())
            {
                std::fprintf(stderr, "vlt-test-endpoint: unknown fault %s\n", opts["--fault"].c_str());
                return 2;
            }
            endpoint.eFault = it->second;
            // Without --fault-op the lookup inserts and yields an empty string.
            endpoint.strFaultOp = opts["--fault-op"];
        }
        if (opts.count("--read-delay"))
            endpoint.iReadDelayMs = std::stoi(opts["--read-delay"]);
        // Only the exact value "1" turns pacing on; "0" leaves it off.
        endpoint.bPaced = opts.count("--paced") != 0 && opts["--paced"] == "1";
        if (opts.count("--reply-delay"))
            endpoint.iReplyDelayMs = std::stoi(opts["--reply-delay"]);
        if (opts.count("--rcvbuf"))
            endpoint.SetReceiveBuffer(std::stoi(opts["--rcvbuf"]));
        // A group without --port ends the program with code 1: std::stoul throws on the empty
        // string.
        if (opts.count("--group"))
            endpoint.StartDiscovery(opts["--group"], static_cast<unsigned short>(std::stoul(opts["--port"])),
                opts.count("--if") ? opts["--if"] : "127.0.0.1");
        endpoint.Publish();
        std::printf("%u\n", endpoint.Port());
        // Standard output into a pipe is block-buffered, so without the flush a program waiting
        // for the port would not see it.
        std::fflush(stdout);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGUSR1, OnMend);
        bool bMendTold = false;
        while (!g_bStop)
        {
            // g_bMended is never cleared, so bMendTold keeps this to one time, however many
            // SIGUSR1 arrive.
            if (g_bMended && !bMendTold)
            {
                // Cleared before "mended" is printed, so whoever reads that line can rely on the
                // fault being off.
                endpoint.eFault = Endpoint::Fault::NONE;
                std::printf("mended\n");
                std::fflush(stdout);
                bMendTold = true;
            }
            // Sets how soon a flag is noticed: about 20 ms at most.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    catch (const std::exception &x)
    {
        std::fprintf(stderr, "vlt-test-endpoint: %s\n", x.what());
        return 1;
    }
    return 0;
}
