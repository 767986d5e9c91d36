// A source that ends before the length its header declares says so once its
// reads come short; one that ends where it said stays quiet.
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadWAV.h"
#include "transports/StreamReader.h"

using namespace vlt_test;

namespace
{

// Reads the current track to its end in reads of two blocks (bounded).
void ReadToTheEnd(clAudioTransport &Source)
{
    std::vector<unsigned char> v(Source.GetBlockSize() * 2);
    for (int i = 0; i < 100000; i++)
        if (Source.Read(v.data(), 2) * Source.GetSampleSize() < v.size())
            return;
    ADD_FAILURE() << "the track did not end";
}

// Every sample the current track delivers, a block at a time.
std::vector<int> Samples(clAudioTransport &Source)
{
    std::vector<int> vAll, vBlock(Source.GetBlockSize() / 4);
    for (int i = 0; i < 100000; i++)
    {
        const size_t sizeRead = Source.Read(vBlock.data(), 1);
        vAll.insert(vAll.end(), vBlock.begin(), vBlock.begin() + static_cast<long>(sizeRead));
        if (sizeRead < vBlock.size())
            break;
    }
    return vAll;
}

void Put32(std::vector<uint8_t> &v, size_t sizeAt, uint32_t u, bool bBig)
{
    for (int i = 0; i < 4; i++)
        v.at(sizeAt + static_cast<size_t>(i)) = static_cast<uint8_t>(u >> (8 * (bBig ? 3 - i : i)));
}

// Where the chunk with this id begins in a RIFF or FORM file.
size_t ChunkAt(const std::vector<uint8_t> &v, const char *cpID, bool bBig)
{
    for (size_t sizeAt = 12; sizeAt + 8 <= v.size();)
    {
        if (std::memcmp(v.data() + sizeAt, cpID, 4) == 0)
            return sizeAt;
        uint32_t u = 0;
        for (int i = 0; i < 4; i++)
            u |= uint32_t(v[sizeAt + 4 + static_cast<size_t>(i)]) << (8 * (bBig ? 3 - i : i));
        sizeAt += 8 + u + (u & 1);
    }
    return 0;
}

}  // namespace

TEST(EarlyEnd, CutFilesAreToldAndWholeOnesAreNot)
{
    clTempDir Dir;
    const auto Sox = [&](const std::string &strName, const std::string &strOptions) {
        const std::string strPath = Dir.File(strName);
        RunTool("sox -D -n " + strOptions + " " + Quote(strPath) + " synth 3 sine 1000 vol 0.5");
        return strPath;
    };
    const auto Dsf = [&](const std::string &strName) {
        DsfSpec s;
        s.uBits = 8;
        s.uBlock = 4096;
        // Three seconds of DSD64 in whole groups of blocks.
        s.vSound = DsdBytes(size_t(4096) * 2 * 259, 0x69);
        const std::string strPath = Dir.File(strName);
        WriteBytes(strPath, MakeDsf(s));
        return strPath;
    };
    const auto Dff = [&](const std::string &strName) {
        const std::string strPath = Dir.File(strName);
        WriteBytes(strPath, MakeDff({"SLFT", "SRGT"}, DsdBytes(size_t(2) * 2822400 * 3 / 8, 0x69)));
        return strPath;
    };
    struct stCase
    {
        const char *cpName;
        std::function<std::string()> fnMake;
        std::function<std::unique_ptr<clAudioTransport>()> fnReader;
    };
    const auto Wav = [] { return std::make_unique<clReadWAV>(); };
    const std::vector<stCase> vCases = {
        {"16-bit WAV", [&] { return Sox("a.wav", "-r 44100 -b 16 -c 2"); }, Wav},
        {"24-bit 6-channel WAV", [&] { return Sox("b.wav", "-r 48000 -b 24 -c 6"); }, Wav},
        {"AIFF", [&] { return Sox("c.aiff", "-r 44100 -b 16 -c 1"); }, Wav},
        {"FLAC", [&] { return Sox("d.flac", "-r 96000 -b 24 -c 2"); }, [] { return std::make_unique<clReadFLAC>(); }},
        {"DSF", [&] { return Dsf("e.dsf"); }, [] { return std::make_unique<clReadDSD>(); }},
        {"DSDIFF", [&] { return Dff("f.dff"); }, [] { return std::make_unique<clReadDSD>(); }},
    };
    enum eCut
    {
        WHOLE,
        CUT_WHILE_READ,
        SHORT_FROM_THE_START
    };
    for (const stCase &c : vCases)
    {
        SCOPED_TRACE(c.cpName);
        for (eCut eHow : {WHOLE, CUT_WHILE_READ, SHORT_FROM_THE_START})
        {
            SCOPED_TRACE(eHow);
            const std::string strPath = c.fnMake();
            const uintmax_t uSize = std::filesystem::file_size(strPath);
            if (eHow == SHORT_FROM_THE_START)
                std::filesystem::resize_file(strPath, uSize * 2 / 3);
            auto pSource = c.fnReader();
            ASSERT_TRUE(pSource->Open(strPath.c_str()));
            ASSERT_TRUE(pSource->SetTrack(1));
            if (eHow == CUT_WHILE_READ)
                std::filesystem::resize_file(strPath, uSize * 2 / 3);
            ReadToTheEnd(*pSource);
            const std::string strText = pSource->EarlyEndText().c_str();
            if (eHow == WHOLE)
                EXPECT_EQ(strText, "");
            else
                EXPECT_TRUE(std::regex_match(strText, std::regex(".*/[a-f][.][a-z]+: the file ended early, at "
                                                                 "0:0[12] of 0:03")))
                    << strText;
        }
    }
}

// A writer into a pipe leaves a stand-in for the size (sox 0x7FFFF000,
// ffmpeg 0xFFFFFFFF): such a file is as long as it is, and not short.
TEST(EarlyEnd, WavWrittenIntoAPipeRunsToTheEndOfTheFile)
{
    clTempDir Dir;
    const std::string strSox = Dir.File("sox.wav"), strFfmpeg = Dir.File("ffmpeg.wav");
    RunTool("sox -D -n -r 44100 -b 16 -c 2 -t wav - synth 3 sine 1000 vol 0.5 | cat > " + Quote(strSox));
    RunTool("ffmpeg -v error -f lavfi -i sine=f=1000:d=3:r=48000 -ac 2 -f wav - | cat > " + Quote(strFfmpeg));
    for (const std::string &strPath : {strSox, strFfmpeg})
    {
        SCOPED_TRACE(strPath);
        clReadWAV Source;
        ASSERT_TRUE(Source.Open(strPath.c_str()));
        ASSERT_TRUE(Source.SetTrack(Source.GetFirstTrack()));
        EXPECT_NEAR(Source.GetTrackLength(Source.GetFirstTrack()), 3.0, 0.01);
        ReadToTheEnd(Source);
        EXPECT_EQ(std::string(Source.EarlyEndText().c_str()), "");
    }
}

// A WAV or AIFF whose sound is said to be larger than the file, with chunks
// after it: no byte of them plays as sound, from disk or a server, and the
// wrong size is told whatever its value. A writer into a pipe leaves the
// sound last with a stand-in size: that plays to the end, untold.
TEST(EarlyEnd, ASizePastTheEndPlaysNoOtherChunkAsSound)
{
    clTempDir Dir;
    clHttpTestServer Server;
    for (const bool bAIFF : {false, true})
    {
        const std::string strPath = Dir.File(bAIFF ? "s.aiff" : "s.wav");
        RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strPath) + " synth 0.5 whitenoise vol 0.5");
        clReadWAV Whole;
        ASSERT_TRUE(Whole.OpenURI(clStreamReader::Create(strPath.c_str()), false));
        const std::vector<int> vSound = Samples(Whole);
        const std::vector<uint8_t> vFile = ReadBytes(strPath);
        const size_t sizeData = ChunkAt(vFile, bAIFF ? "SSND" : "data", bAIFF);
        ASSERT_NE(sizeData, 0u);
        ASSERT_EQ(sizeData + 8 + (bAIFF ? 8 : 0) + vSound.size() * 2, vFile.size()) << "the sound is not last";
        // Two chunks after the sound, the first of an odd size with its pad
        // and longer than a block read.
        std::vector<uint8_t> vAfter(bAIFF ? "NAME" : "LIST", (bAIFF ? "NAME" : "LIST") + 4);
        vAfter.resize(8 + 5001 + 1, 'x');
        Put32(vAfter, 4, 5001, bAIFF);
        vAfter.insert(vAfter.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0, 'w', 'x', 'y', 'z'});
        Put32(vAfter, 8 + 5002 + 4, 4, bAIFF);
        const std::string strAfter(vAfter.begin(), vAfter.end());
        // Past the end of the file with the chunks after it: by 1000 bytes, by 8.
        const uint32_t uStated = static_cast<uint32_t>(vFile.size() - sizeData - 8 + vAfter.size());
        const struct
        {
            uint32_t uSize;
            bool bAfter;
        } aCases[] = {{uStated + 1000, true}, {uStated + 8, true}, {0xFFFFFFFF, true}, {0x7FFFFFFF, true},
                      {0xFFFFFFFF, false}};
        for (const auto &Case : aCases)
        {
            SCOPED_TRACE(std::string(bAIFF ? "AIFF" : "WAV") + ", size " + std::to_string(Case.uSize) +
                         (Case.bAfter ? ", chunks after the sound" : ", the sound last"));
            std::vector<uint8_t> vBad = vFile;
            if (Case.bAfter)
                vBad.insert(vBad.end(), strAfter.begin(), strAfter.end());
            Put32(vBad, 4, static_cast<uint32_t>(vBad.size() - 8), bAIFF);
            Put32(vBad, sizeData + 4, Case.uSize, bAIFF);
            const std::string strName = std::string("bad") + std::to_string(Case.uSize) + (Case.bAfter ? "t" : "") +
                                        (bAIFF ? ".aiff" : ".wav");
            WriteBytes(Dir.File(strName), vBad);
            stHttpRoute Route;
            Route.bRanges = false;
            Route.vecHeaders = {"Content-Type: audio/x-wav"};
            Route.strBody.assign(vBad.begin(), vBad.end());
            Server.Route("/" + strName, Route);
            for (const bool bServed : {false, true})
            {
                SCOPED_TRACE(bServed ? "from a server" : "from disk");
                clReadWAV Source;
                const std::string strURI = bServed ? Server.URL("/" + strName) : Dir.File(strName);
                ASSERT_TRUE(Source.OpenURI(clStreamReader::Create(strURI.c_str()), false));
                const std::vector<int> vRead = Samples(Source);
                EXPECT_EQ(vRead.size(), vSound.size());
                EXPECT_TRUE(vRead == vSound);
                const std::string strText = Source.EarlyEndText().c_str();
                if (Case.bAfter)
                    EXPECT_EQ(strText, strURI + ": the size its header gives the sound runs past the end of the " +
                                           (bServed ? "stream" : "file") +
                                           "; the sound ends at 0:00, where the chunk after it begins");
                else
                    EXPECT_EQ(strText, "");
            }
        }
    }
}

// A file that lacks only its last byte or its last frame is told as any cut
// one is (before, a DSDIFF or a WAV a frame short passed untold).
TEST(EarlyEnd, ALastFrameOrByteMissingIsTold)
{
    clTempDir Dir;
    const std::string strWav = Dir.File("w.wav"), strDff = Dir.File("d.dff");
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 3 sine 1000 vol 0.5");
    WriteBytes(strDff, MakeDff({"SLFT", "SRGT"}, DsdBytes(size_t(2) * 2822400 * 3 / 8, 0x69)));
    const struct
    {
        const char *cpName;
        std::string strPath;
        uintmax_t uFrameBytes;
    } aCases[] = {{"WAV", strWav, 4}, {"DSDIFF", strDff, 2}};
    for (const auto &Case : aCases)
    {
        const std::vector<uint8_t> vWhole = ReadBytes(Case.strPath);
        for (const uintmax_t uCut : {uintmax_t(1), Case.uFrameBytes})
        {
            SCOPED_TRACE(std::string(Case.cpName) + ", " + std::to_string(uCut) + " bytes short");
            WriteBytes(Case.strPath, std::vector<uint8_t>(vWhole.begin(), vWhole.end() - static_cast<long>(uCut)));
            std::unique_ptr<clAudioTransport> pSource;
            if (Case.uFrameBytes == 4)
                pSource = std::make_unique<clReadWAV>();
            else
                pSource = std::make_unique<clReadDSD>();
            ASSERT_TRUE(pSource->Open(Case.strPath.c_str()));
            ASSERT_TRUE(pSource->SetTrack(1));
            ReadToTheEnd(*pSource);
            EXPECT_EQ(std::string(pSource->EarlyEndText().c_str()),
                      Case.strPath + ": the file ended early, at 0:02 of 0:03");
        }
    }
}
