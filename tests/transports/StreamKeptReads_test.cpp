// A stream goes back a few seconds without its server: what its reads
// delivered a moment ago is kept, and a way back into it (a pause, a seek
// that could not be made) plays every sample again from there, once, and
// then the stream on from where it was read, as from disk; WAV, FLAC, raw
// and DSD alike, in a list also into the entry it has left. A place no
// longer kept is refused and nothing moves.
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
#include "transports/playlist/Playlist.h"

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

// dSeconds of random 16-bit stereo samples at 44.1 kHz as WAV, FLAC and raw
// (strBase + ".wav" and so on), and of random DSD64 stereo in 4096-byte
// blocks (".dsf"), from seed uSeed.
void MakeStreams(vlt_test::clTempDir &Dir, const std::string &strBase, double dSeconds, unsigned uSeed)
{
    const std::vector<int32_t> vecSamples =
        vlt_test::RandomSamples(static_cast<long>(dSeconds * 44100) * 2, 16, uSeed);
    vlt_test::WriteRawLE(Dir.File(strBase + ".raw"), vecSamples, 2);
    const std::string strRawFormat =
        " --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 ";
    RunTool("flac -s -f" + strRawFormat + "-o " + Quote(Dir.File(strBase + ".flac")) + " " +
            Quote(Dir.File(strBase + ".raw")));
    RunTool("sox -q -t raw -e signed -b 16 -L -c 2 -r 44100 " + Quote(Dir.File(strBase + ".raw")) + " " +
            Quote(Dir.File(strBase + ".wav")));
    vlt_test::DsfSpec Dsd;
    Dsd.uBlock = 4096;
    Dsd.vSound.resize(2 * 4096 * static_cast<size_t>(dSeconds * 2822400 / 8 / 4096));
    for (size_t i = 0; i < Dsd.vSound.size(); i++)
        Dsd.vSound[i] = static_cast<uint8_t>(vecSamples[i % vecSamples.size()] >> 3);
    vlt_test::WriteBytes(Dir.File(strBase + ".dsf"), vlt_test::MakeDsf(Dsd));
}

// The stream kinds, by the suffix of their files, and their headers.
struct stKind
{
    const char *cpKind;
    std::vector<std::string> vecHeaders;
};
const stKind aKinds[] = {
    {"wav", {"Content-Type: audio/wav"}},
    {"flac", {"Content-Type: audio/flac"}},
    {"raw",
     {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
      "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"}},
    {"dsf", {"Content-Type: audio/x-dsf"}},
};

// strFile served at strPath without ranges (whatever goes back, goes back
// without the server); its URL.
std::string ServeWithoutRanges(vlt_test::clHttpTestServer &Server, const std::string &strPath,
                               const std::string &strFile, const std::vector<std::string> &vecHeaders)
{
    vlt_test::stHttpRoute Route;
    const std::vector<uint8_t> vecFile = vlt_test::ReadBytes(strFile);
    Route.strBody.assign(vecFile.begin(), vecFile.end());
    Route.vecHeaders = vecHeaders;
    Route.bRanges = false;
    Server.Route(strPath, Route);
    return Server.URL(strPath);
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
    MakeStreams(Dir, "s", 6.0, 5);
    vlt_test::clHttpTestServer Server;
    for (const auto &Kind : aKinds)
    {
        SCOPED_TRACE(Kind.cpKind);
        const std::string strURL = ServeWithoutRanges(Server, std::string("/s.") + Kind.cpKind,
                                                      Dir.File(std::string("s.") + Kind.cpKind), Kind.vecHeaders);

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

// A list of two streams whose server serves no ranges of them, read on from
// the first into the second as the player's reads run ahead of what is
// heard: a way back into the first entry's last seconds plays them again
// from what was kept, the second entry then follows from its first frame and
// on as it is, without the server; a place in the first entry before what
// was kept, which the server cannot give, is refused and the list stays
// where it was; WAV, FLAC, raw and DSD alike.
TEST(StreamKeptReads, AListGoesBackIntoTheEntryItLeftWithoutTheServer)
{
    vlt_test::clTempDir Dir;
    // The first entry longer than what is kept of it (4 s).
    MakeStreams(Dir, "a", 6.0, 7);
    MakeStreams(Dir, "b", 3.0, 8);
    vlt_test::clHttpTestServer Server;
    for (const auto &Kind : aKinds)
    {
        SCOPED_TRACE(Kind.cpKind);
        const std::string strA = ServeWithoutRanges(Server, std::string("/a.") + Kind.cpKind,
                                                    Dir.File(std::string("a.") + Kind.cpKind), Kind.vecHeaders);
        const std::string strB = ServeWithoutRanges(Server, std::string("/b.") + Kind.cpKind,
                                                    Dir.File(std::string("b.") + Kind.cpKind), Kind.vecHeaders);
        // On into the next entry, as the player moves on at an entry's end.
        const auto RunOn = [](clPlaylist &List) {
            List.SetRunContinues(true);
            const bool bNext = List.Next();
            List.SetRunContinues(false);
            return bNext;
        };
        // What each entry gives, the list played through once.
        std::vector<unsigned char> avecWhole[2];
        {
            clPlaylist Straight;
            ASSERT_TRUE(Straight.AddURI(strA.c_str(), false));
            ASSERT_TRUE(Straight.AddURI(strB.c_str(), false));
            ASSERT_TRUE(Straight.SetTrack(1));
            avecWhole[0] = ReadToEnd(Straight);
            ASSERT_TRUE(RunOn(Straight));
            avecWhole[1] = ReadToEnd(Straight);
        }

        clPlaylist List;
        ASSERT_TRUE(List.AddURI(strA.c_str(), false));
        ASSERT_TRUE(List.AddURI(strB.c_str(), false));
        ASSERT_TRUE(List.SetTrack(1));
        const double dRate = List.GetSampleRate();
        const double dBytesPerSecond =
            List.IsSDM() ? dRate / 8 * List.GetChannels() : dRate * List.GetChannels() * List.GetSampleSize();
        ReadToEnd(List);
        ASSERT_TRUE(RunOn(List));
        std::vector<unsigned char> vecRead;
        ASSERT_NO_FATAL_FAILURE(ReadUntil(List, 0.5, vecRead));
        const double dRead = List.GetPosition();
        const size_t sizeRequests = Server.Requests().size();

        // Before what was kept: the server cannot give it, and nothing moves.
        EXPECT_FALSE(List.ReturnToKeptIn(1, 0.2));
        EXPECT_THROW(List.SetTrackAt(1, 0.2), std::exception);
        EXPECT_EQ(List.GetTrack(), 2u);
        EXPECT_EQ(List.GetPosition(), dRead);

        // Back into the first entry's last seconds.
        ASSERT_TRUE(List.ReturnToKeptIn(1, 5.2));
        EXPECT_EQ(List.GetTrack(), 1u);
        const double dLanded = List.GetPosition();
        EXPECT_LE(dLanded, 5.2);
        // A frame, or the block of DSD the place lies in (11.6 ms).
        EXPECT_GT(dLanded, 5.2 - (List.IsSDM() ? 0.012 : 1.0 / dRate));
        const std::vector<unsigned char> vecTail = ReadToEnd(List);
        const size_t sizeLanded = static_cast<size_t>(std::llround(dLanded * dBytesPerSecond));
        ASSERT_LE(sizeLanded, avecWhole[0].size());
        EXPECT_TRUE(vecTail == std::vector<unsigned char>(avecWhole[0].begin() + static_cast<long>(sizeLanded),
                                                          avecWhole[0].end()))
            << "the first entry's last seconds came back otherwise";
        ASSERT_TRUE(RunOn(List));
        EXPECT_EQ(List.GetTrack(), 2u);
        EXPECT_EQ(List.GetPosition(), 0.0);
        EXPECT_TRUE(ReadToEnd(List) == avecWhole[1]) << "the second entry did not go on as it is";
        // Only the place the server could not give was asked of it.
        const std::vector<std::string> vecRequests = Server.Requests();
        for (size_t i = sizeRequests; i < vecRequests.size(); i++)
            EXPECT_EQ(vecRequests[i].find("/b."), std::string::npos) << vecRequests[i];
    }
}
