// A source that ends before the length its header declares says so once its
// reads come short; one that ends where it said stays quiet.
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DSDFiles.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadWAV.h"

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
