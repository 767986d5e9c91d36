// Raw streams described by response headers, from a scripted server.
#include "transports/ReadRAW.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/LogFile.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"
#include "transports/StreamReaderHTTP.h"

using vlt_test::clHttpTestServer;
using vlt_test::stHttpRoute;

namespace
{

// Builds the route that a test hands to the scripted server. A null argument leaves its header out
// altogether, which is how the tests get a stream without a channel count or a title; an empty
// string would still send the header. The body is served as given, so tests that look only at the
// format pass an empty one.
stHttpRoute Raw(const char *cpFormat, const char *cpRate, const char *cpChannels,
                const std::string &strBody, const char *cpTitle = nullptr)
{
    stHttpRoute R;
    R.vecHeaders = {"Content-Type: application/x-vorlenta-raw"};
    if (cpFormat != nullptr)
        R.vecHeaders.push_back(std::string("X-Vorlenta-Raw-Format: ") + cpFormat);
    if (cpRate != nullptr)
        R.vecHeaders.push_back(std::string("X-Vorlenta-Raw-SampleRate: ") + cpRate);
    if (cpChannels != nullptr)
        R.vecHeaders.push_back(std::string("X-Vorlenta-Raw-Channels: ") + cpChannels);
    if (cpTitle != nullptr)
        R.vecHeaders.push_back(std::string("X-Vorlenta-Raw-Title: ") + cpTitle);
    R.strBody = strBody;
    return R;
}

}  // namespace

TEST(ReadRAW, FormatWordsGiveSizesAndBlocks)
{
    clHttpTestServer Server;
    // Each block holds 1/75 second of sound. For int16le that is 44100 / 75 = 588 frames of 2
    // channels and 2 bytes, 2352 bytes. DSD packs 8 one-bit samples into a byte, so 2822400 / 8 /
    // 75 gives 4704 bytes a channel, 9408 for two.
    const struct
    {
        const char *cpFormat, *cpRate, *cpChannels;
        unsigned uSampleSize;
        bool bFloat, bSDM;
        size_t sizeBlock;
    } aCases[] = {
        {"int16le", "44100", "2", 2, false, false, 2352},
        {"int24le", "48000", "2", 3, false, false, 3840},
        {"int32le", "96000", "1", 4, false, false, 5120},
        {"float32le", "192000", "8", 4, true, false, 81920},
        {"float64le", "96000", "6", 8, true, false, 61440},
        {"dsd1msb", "2822400", "2", 1, false, true, 9408},
    };
    // One reader serves all the cases with no Close() between them, so each Open() must replace
    // the format set by the one before.
    clReadRAW Raw;
    for (const auto &Case : aCases)
    {
        const std::string strPath = std::string("/") + Case.cpFormat;
        // The qualifier is needed because the local reader Raw hides the helper of the same name.
        Server.Route(strPath, ::Raw(Case.cpFormat, Case.cpRate, Case.cpChannels, "", "Live"));
        ASSERT_TRUE(Raw.Open(Server.URL(strPath).c_str())) << Case.cpFormat;
        EXPECT_EQ(Raw.GetSampleSize(), Case.uSampleSize);
        EXPECT_EQ(Raw.IsFloat(), Case.bFloat);
        EXPECT_EQ(Raw.IsSDM(), Case.bSDM);
        EXPECT_EQ(Raw.GetBlockSize(), Case.sizeBlock) << Case.cpFormat;
        EXPECT_EQ(Raw.GetTransportRate(), Raw.GetSampleRate());
        EXPECT_STREQ(Raw.GetSongName(), "Live");
        // The stream counts as one track, yet selecting even that one is refused.
        EXPECT_FALSE(Raw.SetTrack(1));
        EXPECT_EQ(Raw.GetLastTrack(), 1u);
        EXPECT_EQ(Raw.GetLength(), 0.0);
    }
}

TEST(ReadRAW, ReadsWholeBlocksAndFillsTheRest)
{
    clHttpTestServer Server;
    Server.Route("/pcm", Raw("int16le", "44100", "2", std::string(1000, '\x11')));
    Server.Route("/dsd", Raw("dsd1msb", "2822400", "2", std::string(9408 + 10, '\x69')));
    clReadRAW Raw;
    ASSERT_TRUE(Raw.Open(Server.URL("/pcm").c_str()));
    EXPECT_EQ(std::string(Raw.GetSongName()), Server.URL("/pcm"));   // no title header
    // 0x55 is neither the body's byte nor silence, so the checks below pass only on bytes that
    // Read() wrote.
    std::vector<unsigned char> vBuf(4 * 2352, 0x55);
    EXPECT_EQ(Raw.Read(vBuf.data(), 0), 0u);
    // Read() takes a count of blocks but returns samples over all channels: 1000 bytes at 2 bytes
    // each are 500, or the 250 stereo frames that the position counts.
    EXPECT_EQ(Raw.Read(vBuf.data(), 4), 500u);
    EXPECT_EQ(vBuf[999], 0x11);
    EXPECT_EQ(vBuf[1000], 0);
    EXPECT_EQ(vBuf.back(), 0);
    EXPECT_NEAR(Raw.GetPosition(), 250.0 / 44100, 1e-12);
    EXPECT_EQ(Raw.Read(vBuf.data(), 4), 0u);

    ASSERT_TRUE(Raw.Open(Server.URL("/dsd").c_str()));
    // Starts as zeros so that the 0xAA fill, an idle pattern for DSD, can be told from bytes left
    // untouched.
    std::vector<unsigned char> vDsd(2 * 9408, 0);
    EXPECT_EQ(Raw.Read(vDsd.data(), 1), 9408u);
    // The position starts anew with the second Open(), and counts one-bit samples: 4704 bytes a
    // channel are 37632 of them, 1/75 second at 2822400 Hz.
    EXPECT_NEAR(Raw.GetPosition(), 1.0 / 75, 1e-12);
    EXPECT_EQ(Raw.Read(vDsd.data(), 2), 10u);
    EXPECT_EQ(vDsd[9], 0x69);
    EXPECT_EQ(vDsd[10], 0xAA);
    EXPECT_EQ(vDsd.back(), 0xAA);
    Raw.Close();
    // Reading after Close() is an error, whereas reading past the end of an open stream just
    // returns 0.
    EXPECT_THROW(Raw.Read(vDsd.data(), 1), clXReadRAW);
}

TEST(ReadRAW, RefusesWhatTheEngineCannotServe)
{
    vlt_test::clTempDir Dir;
    const std::string strLog = Dir.File("raw.log");
    gLogFile.Open(strLog.c_str());
    clHttpTestServer Server;
    // Some refused values would pass under a looser check: 0x2B110 is 176400, a plausible rate but
    // not in decimal, and 44100 Hz is accepted for PCM but lies below the DSD minimum.
    const struct
    {
        stHttpRoute Route;
        const char *cpMessage;
    } aCases[] = {
        {Raw("int16le", "44100", nullptr, ""),
         "clReadRAW::Open(): clStreamReaderHTTP::GetHeader(): 'X-Vorlenta-Raw-Channels' not found"},
        {Raw("int16le", "0x2B110", "2", ""), "clReadRAW::Open(): invalid sample rate: \"0x2B110\""},
        {Raw("int16le", "44100", "010x", ""), "clReadRAW::Open(): invalid channel count: \"010x\""},
        {Raw("int12le", "44100", "2", ""), "clReadRAW::Open(): unknown format \"int12le\""},
        {Raw("int16le", "44100", "0", ""),
         "clReadRAW::Open(): clPlayable::CheckChannels(): 0 channels, fewer than the player plays (at least 1)"},
        {Raw("int16le", "44100", "33", ""),
         "clReadRAW::Open(): clPlayable::CheckChannels(): 33 channels, more than the player plays (at most 32)"},
        {Raw("int16le", "0", "2", ""), "clReadRAW::Open(): clPlayable::CheckRate(): a sample rate of 0 Hz, lower "
                                       "than the player plays (at least 8000 Hz)"},
        {Raw("dsd1msb", "44100", "2", ""), "clReadRAW::Open(): clPlayable::CheckRate(): a DSD rate of 44100 Hz, "
                                           "lower than the player plays (at least 2048000 Hz)"},
    };
    clReadRAW Raw;
    int i = 0;
    for (const auto &Case : aCases)
    {
        const std::string strPath = "/c" + std::to_string(i++);
        Server.Route(strPath, Case.Route);
        EXPECT_FALSE(Raw.Open(Server.URL(strPath).c_str())) << Case.cpMessage;
        std::vector<char> vBuf(64);
        EXPECT_EQ(Raw.Read(vBuf.data(), 1), 0u);   // a refused stream delivers nothing
    }
    vlt_test::clTempDir Files;
    std::ofstream(Files.File("x.raw")) << "bytes";
    EXPECT_FALSE(Raw.Open(Files.File("x.raw").c_str()));
    // The log is closed before it is read back, so that everything written to it is in the file.
    gLogFile.Close();
    std::ifstream In(strLog);
    std::stringstream ss;
    ss << In.rdbuf();
    EXPECT_NE(ss.str().find("# "), std::string::npos);
    for (const auto &Case : aCases)
        EXPECT_NE(ss.str().find(Case.cpMessage), std::string::npos) << Case.cpMessage;
    EXPECT_NE(ss.str().find("clReadRAW::Open(): non-HTTP stream"), std::string::npos);
}
