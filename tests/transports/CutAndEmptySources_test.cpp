// Sources that hold less than their headers say: a DSF cut inside its last
// block plays to the cut and says so, one whose stated sound is less than a
// frame is refused in words, and a length no display can show is left out
// of what is told.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/dsd/DSF.h"
#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/ReadDSD.h"
#include "transports/ReadWAV.h"
#include "transports/StreamReader.h"
#include "transports/StreamReaderHTTP.h"

using namespace vlt_test;

namespace
{

constexpr uint32_t kBlock = 4096;

// Every byte of every channel's blocks distinct enough to be found in order.
uint8_t SoundByte(size_t sizeAt, uint32_t c)
{
    return static_cast<uint8_t>((sizeAt * 7919 + sizeAt / 251 + 97 * c) % 253);
}

// A stereo DSD64 file of uGroups groups, through the player's own writer.
void WriteDsf(const std::string &strPath, uint32_t uGroups, uint64_t uSamples)
{
    DsdBytes vSound;
    for (uint32_t g = 0; g < uGroups; g++)
        for (uint32_t c = 0; c < 2; c++)
            for (uint32_t k = 0; k < kBlock; k++)
                vSound.push_back(SoundByte(size_t(g) * kBlock + k, c));
    clDSF Dsf;
    Dsf.Create(strPath.c_str(), 2822400, 2);
    Dsf.SetMSB(true);
    Dsf.Write(vSound.data(), vSound.size());
    Dsf.SetSampleCount(uSamples);
    Dsf.Close();
}

// Everything the track gives, read two blocks at a time (bounded).
std::vector<uint8_t> ReadWhole(clAudioTransport &Source)
{
    std::vector<uint8_t> vAll;
    std::vector<uint8_t> v(Source.GetBlockSize() * 2);
    for (int i = 0; i < 100000; i++)
    {
        const size_t sizeGot = Source.Read(v.data(), 2) * Source.GetSampleSize();
        vAll.insert(vAll.end(), v.begin(), v.begin() + static_cast<long>(sizeGot));
        if (sizeGot < v.size())
            return vAll;
    }
    ADD_FAILURE() << "the track did not end";
    return vAll;
}

}  // namespace

// A download that stopped a few kilobytes short of its end: the whole groups
// before the cut play, byte for byte, and the end is told as early, with
// where it came; before, the file was refused whole.
TEST(CutAndEmptySources, DsfCutInsideItsLastBlockPlaysToTheCut)
{
    clTempDir Dir;
    constexpr uint32_t kGroups = 300;
    for (const size_t sizeCut : {size_t(3000), size_t(kBlock + 100), size_t(2 * kBlock)})
    {
        SCOPED_TRACE(sizeCut);
        const std::string strPath = Dir.File("cut.dsf");
        WriteDsf(strPath, kGroups, uint64_t(kGroups) * kBlock * 8);
        const uintmax_t uSize = std::filesystem::file_size(strPath);
        std::filesystem::resize_file(strPath, uSize - sizeCut);

        clReadDSD Source;
        ASSERT_TRUE(Source.OpenURI(clStreamReader::Create(strPath.c_str()), true)) << Source.RefusalText();
        const std::vector<uint8_t> vGot = ReadWhole(Source);
        // Whole groups only: a group that lost part of a block cannot be
        // laid out, the groups before it all can.
        const size_t sizeWholeGroups = (uSize - sizeCut - 92) / (2 * kBlock);
        ASSERT_EQ(vGot.size(), sizeWholeGroups * 2 * kBlock);
        size_t sizeWrong = 0;
        for (size_t k = 0; k < vGot.size() / 2; k++)
            for (uint32_t c = 0; c < 2; c++)
                sizeWrong += vGot[2 * k + c] != SoundByte(k, c);
        EXPECT_EQ(sizeWrong, 0u);
        const std::string strTold = Source.EarlyEndText().c_str();
        EXPECT_EQ(strTold, strPath + ": the file ended early, at 0:03 of 0:03");
    }
}

// A header whose sound holds not one whole frame (a WAV data chunk of a
// byte, or none on a stream; a DSDIFF sound chunk of a byte or none) plays
// nothing: it is refused with why, as other files that cannot play are, not
// passed as one that played and ended.
TEST(CutAndEmptySources, SoundOfLessThanAFrameIsRefusedInWords)
{
    clTempDir Dir;
    const std::string strSox = Dir.File("sox.wav");
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strSox) + " synth 0.1 sine 1000 vol 0.5");
    const DsdBytes vWav = ReadBytes(strSox);
    // The data chunk as sox wrote it, its size set to uBytes and its
    // samples cut to them.
    const auto WavOf = [&](uint32_t uBytes) {
        const std::string strFrom(vWav.begin(), vWav.end());
        const size_t sizeData = strFrom.find("data");
        // An odd chunk is padded to an even size, as writers do.
        DsdBytes v(vWav.begin(), vWav.begin() + static_cast<long>(sizeData + 8 + uBytes + (uBytes & 1)));
        for (int i = 0; i < 4; i++)
            v[sizeData + 4 + i] = static_cast<uint8_t>(uBytes >> (8 * i));
        const uint64_t uRiff = v.size() - 8;
        for (int i = 0; i < 4; i++)
            v[4 + i] = static_cast<uint8_t>(uRiff >> (8 * i));
        return v;
    };
    struct stCase
    {
        const char *cpName;
        DsdBytes vFile;
    };
    const std::vector<stCase> vCases = {
        {"one.wav", WavOf(1)},
        {"three.wav", WavOf(3)},
        {"none.dff", MakeDff({"SLFT", "SRGT"}, DsdBytes{})},
        {"one.dff", MakeDff({"SLFT", "SRGT"}, DsdBytes{0x69})},
    };
    for (const stCase &Case : vCases)
    {
        SCOPED_TRACE(Case.cpName);
        const std::string strPath = Dir.File(Case.cpName);
        WriteBytes(strPath, Case.vFile);
        std::unique_ptr<clAudioTransport> pSource;
        if (std::string(Case.cpName).find(".wav") != std::string::npos)
            pSource = std::make_unique<clReadWAV>();
        else
            pSource = std::make_unique<clReadDSD>();
        EXPECT_FALSE(pSource->OpenURI(clStreamReader::Create(strPath.c_str()), true));
        EXPECT_EQ(pSource->RefusalText(), "it holds no music");
    }
    // A stream: its header is all the reader sees before it plays.
    clHttpTestServer Server;
    stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/x-wav"};
    const DsdBytes vNone = WavOf(0);
    Route.strBody.assign(vNone.begin(), vNone.end());
    Server.Route("/none.wav", Route);
    clReadWAV Served;
    EXPECT_FALSE(Served.OpenURI(new clStreamReaderHTTP(clString(Server.URL("/none.wav").c_str())), true));
    EXPECT_EQ(Served.RefusalText(), "it holds no music");
    // A frame is enough.
    WriteBytes(Dir.File("frame.wav"), WavOf(4));
    clReadWAV Wav;
    EXPECT_TRUE(Wav.OpenURI(clStreamReader::Create(Dir.File("frame.wav").c_str()), true));
    WriteBytes(Dir.File("frame.dff"), MakeDff({"SLFT", "SRGT"}, DsdBytes{0x69, 0x69}));
    clReadDSD Dff;
    EXPECT_TRUE(Dff.OpenURI(clStreamReader::Create(Dir.File("frame.dff").c_str()), true));
}

// A DSD header that claims a length of centuries: the early end is told with
// where it came, and without a length that the time display cannot show
// (before: "0:00 of -2147483648:-2147483648").
TEST(CutAndEmptySources, LengthBeyondTheDisplayIsNotShown)
{
    clTempDir Dir;
    const std::string strPath = Dir.File("huge.dsf");
    for (const uint64_t uSamples : {uint64_t(1) << 62, uint64_t(1) << 48})
    {
        SCOPED_TRACE(uSamples);
        WriteDsf(strPath, 40, uSamples);
        clReadDSD Source;
        ASSERT_TRUE(Source.OpenURI(clStreamReader::Create(strPath.c_str()), true)) << Source.RefusalText();
        ReadWhole(Source);
        const std::string strTold = Source.EarlyEndText().c_str();
        // 2^48 samples at DSD64 are over a million minutes: still a time to show.
        EXPECT_EQ(strTold, strPath + ": the file ended early, at 0:00" +
                               (uSamples == uint64_t(1) << 48 ? " of 1662149:05" : ""));
    }
    // The minutes and seconds the window shows of such a length: none.
    int iMin = -1, iSec = -1;
    clAudioTransport::SecondsToMS(1e300, iMin, iSec);
    EXPECT_EQ(iMin, 0);
    EXPECT_EQ(iSec, 0);
}
