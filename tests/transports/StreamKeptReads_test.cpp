// A stream goes back a few seconds without its server: what its reads
// delivered a moment ago is kept, and a way back into it (a pause, a seek
// that could not be made) plays every sample again from there, once, and
// then the stream on from where it was read, as from disk; WAV, FLAC, raw
// and DSD alike. A place no longer kept is refused and nothing moves.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadRAW.h"
#include "transports/ReadWAV.h"
#include "transports/StreamReader.h"

namespace
{

using vlt_test::Quote;
using vlt_test::RunTool;

// Every byte the transport delivers until its end, read a block at a time.
std::vector<unsigned char> ReadToEnd(clAudioTransport &Source, std::vector<unsigned char> vecBytes = {})
{
    const size_t sizeBlock = Source.GetBlockSize();
    std::vector<unsigned char> vecBlock(sizeBlock);
    for (;;)
    {
        const size_t sizeRead = Source.Read(vecBlock.data(), 1) * Source.GetSampleSize();
        vecBytes.insert(vecBytes.end(), vecBlock.begin(), vecBlock.begin() + static_cast<long>(sizeRead));
        if (sizeRead < sizeBlock)
            return vecBytes;
    }
}

// Reads blocks until dSeconds of the track were delivered.
void ReadUntil(clAudioTransport &Source, double dSeconds, std::vector<unsigned char> &vecBytes)
{
    std::vector<unsigned char> vecBlock(Source.GetBlockSize());
    while (Source.GetPosition() < dSeconds)
    {
        const size_t sizeRead = Source.Read(vecBlock.data(), 1) * Source.GetSampleSize();
        vecBytes.insert(vecBytes.end(), vecBlock.begin(), vecBlock.begin() + static_cast<long>(sizeRead));
        ASSERT_EQ(sizeRead, vecBlock.size());
    }
}

std::unique_ptr<clAudioTransport> Reader(const std::string &strKind)
{
    if (strKind == "flac")
        return std::make_unique<clReadFLAC>();
    if (strKind == "raw")
        return std::make_unique<clReadRAW>();
    if (strKind == "dsf")
        return std::make_unique<clReadDSD>();
    return std::make_unique<clReadWAV>();
}

}  // namespace

TEST(StreamKeptReads, AWayBackPlaysWhatWasReadAgainWithoutTheServer)
{
    vlt_test::clTempDir Dir;
    // 6 s of random 16-bit stereo samples at 44.1 kHz, as WAV, FLAC and raw;
    // 6 s of random DSD64 stereo in 4096-byte blocks.
    const std::vector<int32_t> vecSamples = vlt_test::RandomSamples(6 * 44100 * 2, 16, 5);
    vlt_test::WriteRawLE(Dir.File("s.raw"), vecSamples, 2);
    const std::string strRawFormat =
        " --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 ";
    RunTool("flac -s -f" + strRawFormat + "-o " + Quote(Dir.File("s.flac")) + " " + Quote(Dir.File("s.raw")));
    RunTool("sox -q -t raw -e signed -b 16 -L -c 2 -r 44100 " + Quote(Dir.File("s.raw")) + " " +
            Quote(Dir.File("s.wav")));
    vlt_test::DsfSpec Dsd;
    Dsd.uBlock = 4096;
    Dsd.vSound.resize(2 * 4096 * 517);
    for (size_t i = 0; i < Dsd.vSound.size(); i++)
        Dsd.vSound[i] = static_cast<uint8_t>(vecSamples[i % vecSamples.size()] >> 3);
    vlt_test::WriteBytes(Dir.File("s.dsf"), vlt_test::MakeDsf(Dsd));

    vlt_test::clHttpTestServer Server;
    const struct
    {
        const char *cpKind;
        std::vector<std::string> vecHeaders;
    } aKinds[] = {
        {"wav", {"Content-Type: audio/wav"}},
        {"flac", {"Content-Type: audio/flac"}},
        {"raw",
         {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
          "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"}},
        {"dsf", {"Content-Type: audio/x-dsf"}},
    };
    for (const auto &Kind : aKinds)
    {
        SCOPED_TRACE(Kind.cpKind);
        const std::string strFile = Dir.File(std::string("s.") + Kind.cpKind);
        vlt_test::stHttpRoute Route;
        const std::vector<uint8_t> vecFile = vlt_test::ReadBytes(strFile);
        Route.strBody.assign(vecFile.begin(), vecFile.end());
        Route.vecHeaders = Kind.vecHeaders;
        // No part is served: whatever goes back, goes back without it.
        Route.bRanges = false;
        const std::string strPath = std::string("/s.") + Kind.cpKind;
        Server.Route(strPath, Route);
        const std::string strURL = Server.URL(strPath);

        // What the stream holds, read once from its start to its end.
        std::unique_ptr<clAudioTransport> pWhole = Reader(Kind.cpKind);
        ASSERT_TRUE(pWhole->OpenURI(clStreamReader::Create(strURL.c_str()), false));
        const std::vector<unsigned char> vecWhole = ReadToEnd(*pWhole);
        ASSERT_GT(vecWhole.size(), 0u);

        std::unique_ptr<clAudioTransport> pSource = Reader(Kind.cpKind);
        ASSERT_TRUE(pSource->OpenURI(clStreamReader::Create(strURL.c_str()), false));
        const double dRate = pSource->GetSampleRate();
        // Bytes of one place (a frame; of DSD, a bit of every channel).
        const double dBytesPerSecond =
            pSource->IsSDM() ? dRate / 8 * pSource->GetChannels() : dRate * pSource->GetChannels() * pSource->GetSampleSize();
        std::vector<unsigned char> vecPlayed;
        ASSERT_NO_FATAL_FAILURE(ReadUntil(*pSource, 5.0, vecPlayed));
        const double dRead = pSource->GetPosition();
        const size_t sizeRequests = Server.Requests().size();

        // Further back than is kept, or not read yet: refused, nothing moved.
        EXPECT_FALSE(pSource->ReturnToKept(0.5));
        EXPECT_FALSE(pSource->ReturnToKept(dRead + 0.5));
        EXPECT_EQ(pSource->GetPosition(), dRead);

        // Back to a place read a moment ago: from there every byte again,
        // then the rest of the stream.
        ASSERT_TRUE(pSource->ReturnToKept(3.3));
        const double dLanded = pSource->GetPosition();
        EXPECT_LE(dLanded, 3.3);
        // A frame, or the block of DSD the place lies in (11.6 ms).
        EXPECT_GT(dLanded, 3.3 - (pSource->IsSDM() ? 0.012 : 1.0 / dRate));
        const size_t sizeLanded = static_cast<size_t>(std::llround(dLanded * dBytesPerSecond));
        ASSERT_LE(sizeLanded, vecPlayed.size());
        vecPlayed.resize(sizeLanded);
        // A second way back while the first replays lands where it asks.
        std::vector<unsigned char> vecBlock(pSource->GetBlockSize());
        ASSERT_GT(pSource->Read(vecBlock.data(), 1), 0u);
        vecPlayed.insert(vecPlayed.end(), vecBlock.begin(), vecBlock.end());
        ASSERT_TRUE(pSource->ReturnToKept(dLanded));
        EXPECT_EQ(pSource->GetPosition(), dLanded);
        vecPlayed.resize(sizeLanded);
        const std::vector<unsigned char> vecAll = ReadToEnd(*pSource, vecPlayed);
        EXPECT_EQ(vecAll.size(), vecWhole.size());
        EXPECT_TRUE(vecAll == vecWhole) << "the way back did not give the stream as it is";
        EXPECT_EQ(Server.Requests().size(), sizeRequests) << "the server was asked";
    }
}

TEST(StreamKeptReads, AFileKeepsNothing)
{
    vlt_test::clTempDir Dir;
    RunTool("sox -q -n -r 44100 -b 16 -c 2 " + Quote(Dir.File("t.wav")) + " synth 3 sine 440");
    clReadWAV Wav;
    ASSERT_TRUE(Wav.OpenURI(clStreamReader::Create(Dir.File("t.wav").c_str()), false));
    std::vector<unsigned char> vecPlayed;
    ASSERT_NO_FATAL_FAILURE(ReadUntil(Wav, 2.0, vecPlayed));
    // A file seeks at once: nothing of it is kept.
    EXPECT_FALSE(Wav.ReturnToKept(1.0));
}
