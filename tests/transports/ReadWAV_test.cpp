// The WAV/AIFF transport on files made by sox and ffmpeg: track lists, block
// sizes, reads to the end of a track, seeks, streams and tags.
#include "transports/ReadWAV.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/SeekTarget.h"
#include "transports/StreamReader.h"

namespace
{

using vlt_test::Quote;
using vlt_test::RunTool;

// Known samples through sox into strPath.
std::vector<int32_t> MakeWave(const std::string &strPath, int iRate, int iChannels, long lFrames,
                              int iBits = 16, unsigned uSeed = 1, const std::string &strEffects = "")
{
    // Samples are interleaved, so lFrames * iChannels of them are made. They are returned at their
    // own bit depth, neither scaled nor shifted, and tests compare them directly with the integers
    // that Read() delivers.
    std::vector<int32_t> vSamples = vlt_test::RandomSamples(lFrames * iChannels, iBits, uSeed);
    const std::string strRaw = strPath + ".raw";
    vlt_test::WriteRawLE(strRaw, vSamples, iBits / 8);
    // The extension of strPath makes sox write WAV or AIFF. Effects come last because sox expects
    // them after the output file.
    RunTool("sox -t raw -r " + std::to_string(iRate) + " -e signed -b " + std::to_string(iBits) + " -c " +
            std::to_string(iChannels) + " " + Quote(strRaw) + " " + Quote(strPath) + " " + strEffects);
    // The raw input lies beside the output, in directories that some tests open as a whole, so it
    // is not left there.
    std::remove(strRaw.c_str());
    return vSamples;
}

// Lines of the log that hold strPart.
size_t CountOf(const vlt_test::clLogCapture &Log, const std::string &strPart)
{
    // Counts lines, not occurrences: a line that holds strPart twice still adds 1.
    size_t sizeCount = 0;
    for (const std::string &strLine : Log.Lines())
        sizeCount += strLine.find(strPart) != std::string::npos;
    return sizeCount;
}

}  // namespace

TEST(ReadWAV, BlockSizes)
{
    // A block is 1/75 second in whole frames, rounded down: 8000 / 75 is 106.67, so 106 frames.
    // The files are 24-bit but samples are delivered in 4 bytes, hence 8 bytes a stereo frame and
    // 1280 * 6 * 4 = 30720 for the last case. The files hold just 10 frames, so the block size
    // does not depend on their length.
    const struct
    {
        int iRate, iChannels;
        size_t sizeBlock;
    } aCases[] = {{44100, 2, 4704}, {48000, 2, 640 * 8}, {8000, 2, 106 * 8}, {96000, 6, 30720}};
    vlt_test::clTempDir Dir;
    for (const auto &Case : aCases)
    {
        const std::string strPath = Dir.File("b" + std::to_string(Case.iRate) + ".wav");
        MakeWave(strPath, Case.iRate, Case.iChannels, 10, 24);
        clReadWAV Wav;
        ASSERT_TRUE(Wav.Open(strPath.c_str()));
        EXPECT_EQ(Wav.GetBlockSize(), Case.sizeBlock) << Case.iRate;
        EXPECT_EQ(Wav.GetSampleSize(), 4u);
        EXPECT_EQ(Wav.GetSampleBits(), 24u);
        EXPECT_EQ(Wav.GetTransportRate(), unsigned(Case.iRate));
    }
}

TEST(ReadWAV, DirectoryWithACorruptFile)
{
    vlt_test::clTempDir Dir;
    MakeWave(Dir.File("a.wav"), 44100, 2, 100);
    MakeWave(Dir.File("b.WAV"), 44100, 2, 100);
    MakeWave(Dir.File("c.aiff"), 44100, 2, 100);
    MakeWave(Dir.File("e.wav"), 44100, 1, 100, 8);   // no conversion serves 8 bits
    vlt_test::WriteBytes(Dir.File("d.wav"), std::vector<uint8_t>(100, 'R'));
    vlt_test::WriteBytes(Dir.File("notes.txt"), {'x'});
    // Capture starts before Open(), since the counts below are of the lines that opening the
    // directory logs.
    vlt_test::clLogCapture Log;
    clReadWAV Wav;
    ASSERT_TRUE(Wav.Open(Dir.Path().c_str()));
    ASSERT_EQ(Wav.GetLastTrack(), 3u);
    EXPECT_STREQ(Wav.GetTrackName(1), "a.wav");
    EXPECT_STREQ(Wav.GetTrackName(2), "b.WAV");
    EXPECT_STREQ(Wav.GetTrackName(3), "c.aiff");
    // Two lines, for d.wav and e.wav: notes.txt is passed over without a message, and a file that
    // fails does not stop the others from becoming tracks.
    EXPECT_EQ(CountOf(Log, "# clReadWAV::Open("), 2u);
    EXPECT_EQ(CountOf(Log, "d.wav): clWaveIO::Open(): "), 1u);
    EXPECT_EQ(CountOf(Log, "e.wav): clWaveIO::Open(): clWaveIO::CheckFormat(): 8-bit samples are not read"), 1u);

    // The same reader still holds three tracks here. A directory with nothing playable must fail
    // and also clear the track list, block size and rate of the earlier Open().
    vlt_test::clTempDir Bad;
    vlt_test::WriteBytes(Bad.File("x.wav"), std::vector<uint8_t>(100, 'R'));
    EXPECT_FALSE(Wav.Open(Bad.Path().c_str()));
    EXPECT_EQ(Wav.GetLastTrack(), 0u);
    EXPECT_EQ(Wav.GetBlockSize(), 0u);
    EXPECT_EQ(Wav.GetSampleRate(), 0u);
    EXPECT_FALSE(Wav.Open(Dir.File("missing").c_str()));
}

TEST(ReadWAV, ReadsToTheEndOfATrackAndOn)
{
    vlt_test::clTempDir Dir;
    // 688 frames are one block of 588 and 100 more, so the second read of this track ends inside a
    // block. The second file differs in container and bit depth, to show that the format follows
    // the track.
    const std::vector<int32_t> vA = MakeWave(Dir.File("1.wav"), 44100, 2, 688, 16, 1);
    const std::vector<int32_t> vB = MakeWave(Dir.File("2.aif"), 44100, 2, 50, 24, 2);
    clReadWAV Wav;
    ASSERT_TRUE(Wav.Open(Dir.Path().c_str()));

    std::vector<int> vBuf(2 * 588 * 2, -1);
    // Before a track is set nothing is delivered, and the buffer holds no
    // stale samples.
    EXPECT_THROW(Wav.Read(vBuf.data(), 1), clXWave);
    EXPECT_EQ(vBuf[0], 0);

    // Tracks are numbered from 1, and a number outside the list throws instead of returning false.
    EXPECT_THROW(Wav.SetTrack(0), clXReadWAV);
    EXPECT_THROW(Wav.SetTrack(3), clXReadWAV);
    ASSERT_TRUE(Wav.SetTrack(1));
    ASSERT_EQ(Wav.Read(vBuf.data(), 1), 1176u);
    EXPECT_TRUE(std::equal(vBuf.begin(), vBuf.begin() + 1176, vA.begin()));
    EXPECT_DOUBLE_EQ(Wav.GetPosition(), 588.0 / 44100);
    // Asking for 0 blocks must not move the position; the next read still starts at sample 1176.
    EXPECT_EQ(Wav.Read(vBuf.data(), 0), 0u);
    // 100 frames left: 200 samples, then silence.
    std::fill(vBuf.begin(), vBuf.end(), -1);
    ASSERT_EQ(Wav.Read(vBuf.data(), 2), 200u);
    EXPECT_TRUE(std::equal(vBuf.begin(), vBuf.begin() + 200, vA.begin() + 1176));
    EXPECT_TRUE(std::all_of(vBuf.begin() + 200, vBuf.end(), [](int x) { return x == 0; }));
    // The end of a track is not crossed by reading: Read() keeps returning 0 until Next() or
    // SetTrack() is called.
    EXPECT_EQ(Wav.Read(vBuf.data(), 1), 0u);

    ASSERT_TRUE(Wav.Next());
    EXPECT_EQ(Wav.GetTrack(), 2u);
    EXPECT_EQ(Wav.GetSampleBits(), 24u);
    ASSERT_EQ(Wav.Read(vBuf.data(), 1), 100u);
    EXPECT_TRUE(std::equal(vBuf.begin(), vBuf.begin() + 100, vB.begin()));
    EXPECT_FALSE(Wav.Next());
}

TEST(ReadWAV, Seeks)
{
    vlt_test::clTempDir Dir;
    const std::vector<int32_t> v = MakeWave(Dir.File("s.wav"), 8000, 1, 8000 * 12, 16);
    clReadWAV Wav;
    ASSERT_TRUE(Wav.Open(Dir.File("s.wav").c_str()));
    ASSERT_TRUE(Wav.SetTrack(1));
    std::vector<int> vBuf(106);
    // The cases run in order on one reader, and each leaves it 106 frames past its target. So
    // SeekForward by 3 starts at 40106 and lands on 40106 + 24000 = 64106; after another block,
    // SeekBackward by 2 gives 64212 - 16000 = 48212. SeekTo uses the size of a negative time, so
    // -5 lands where 5 does. Targets outside the 96000 frames stop at 0 or at 95999, the last
    // frame.
    const struct
    {
        void (clReadWAV::*pfnSeek)(int);
        int iSeconds;
        uint64_t uFrame;
    } aCases[] = {
        {&clReadWAV::SeekTo, -5, 40000},       {&clReadWAV::SeekTo, 5, 40000},
        // Relative seeks start after the block each case reads.
        {&clReadWAV::SeekForward, 3, 64106},   {&clReadWAV::SeekBackward, 2, 48212},
        {&clReadWAV::SeekBackward, 100, 0},    {&clReadWAV::SeekForward, 100, 95999},
        {&clReadWAV::SeekTo, INT_MAX, 95999},  {&clReadWAV::SeekTo, INT_MIN, 95999},
    };
    for (const auto &Case : aCases)
    {
        (Wav.*Case.pfnSeek)(Case.iSeconds);
        EXPECT_DOUBLE_EQ(Wav.GetPosition(), Case.uFrame / 8000.0) << Case.iSeconds;
        // One sample is enough: a seek held at frame 95999 leaves just that frame to read.
        ASSERT_GE(Wav.Read(vBuf.data(), 1), 1u);
        EXPECT_EQ(vBuf[0], v[Case.uFrame]) << Case.iSeconds;
    }
    // Distances in 64 bits: hours at a high rate do not wrap.
    EXPECT_EQ(seek_target::Distance(-30000, 192000), 5760000000ull);
    // A target inside the length passes unchanged, even above 32 bits.
    EXPECT_EQ(seek_target::To(5760000000ull, 6000000000ull), 5760000000ull);
    // With a length of 0 the target is not limited: 7 + 3 stays 10.
    EXPECT_EQ(seek_target::Forward(7, 3, 0), 10u);
}

TEST(ReadWAV, OpenURIReadsAtOnce)
{
    vlt_test::clTempDir Dir;
    const std::vector<int32_t> v = MakeWave(Dir.File("u.wav"), 48000, 2, 700, 32);
    const std::string strURI = "file://" + Dir.File("u.wav");
    clReadWAV Wav;
    // Unlike Open(), which needs SetTrack() before the first read, OpenURI() leaves the reader
    // ready to deliver.
    ASSERT_TRUE(Wav.OpenURI(clStreamReader::Create(strURI.c_str()), false));
    EXPECT_EQ(Wav.GetLastTrack(), 1u);
    EXPECT_STREQ(Wav.GetTrackName(1), strURI.c_str());
    std::vector<int> vBuf(1280);
    ASSERT_EQ(Wav.Read(vBuf.data(), 1), 1280u);
    EXPECT_TRUE(std::equal(vBuf.begin(), vBuf.end(), v.begin()));
    // SetTrack(1) starts the same URI again from its beginning.
    ASSERT_TRUE(Wav.SetTrack(1));
    // A full block proves the restart: 700 frames less the 640 already read would leave only 120
    // samples.
    ASSERT_EQ(Wav.Read(vBuf.data(), 1), 1280u);
    EXPECT_EQ(vBuf[5], v[5]);

    vlt_test::clLogCapture Log;
    vlt_test::WriteBytes(Dir.File("bad.wav"), std::vector<uint8_t>(40, 0));
    EXPECT_FALSE(Wav.OpenURI(clStreamReader::Create(Dir.File("bad.wav").c_str()), false));
    // The failed OpenURI() also drops the track of the stream opened before it.
    EXPECT_EQ(Wav.GetLastTrack(), 0u);
    EXPECT_EQ(CountOf(Log, "# clReadWAV::OpenURI(): clWaveIO::Open(): "), 1u);
}

TEST(ReadWAV, FloatFileAndTagsWithPicture)
{
    vlt_test::clTempDir Dir;
    // Multiples of 1/256 are exact in a float, so the samples can be compared byte for byte after
    // the trip through ffmpeg.
    std::vector<float> vFloat(200);
    for (size_t i = 0; i < vFloat.size(); ++i)
        vFloat[i] = float(i) / 256.0f - 0.25f;
    std::vector<uint8_t> vRaw(vFloat.size() * 4);
    std::memcpy(vRaw.data(), vFloat.data(), vRaw.size());
    vlt_test::WriteBytes(Dir.File("f.raw"), vRaw);
    RunTool("convert -size 4x4 xc:blue " + Quote(Dir.File("c.png")));
    RunTool("ffmpeg -v error -f f32le -ar 44100 -ac 2 -i " + Quote(Dir.File("f.raw")) + " -c:a pcm_f32le " +
            Quote(Dir.File("f.wav")));
    // The picture stream is copied, not encoded again, so the PNG in the tag can be compared with
    // c.png byte by byte. The AIFF muxer writes ID3v2 tags only when write_id3v2 is set.
    RunTool("ffmpeg -v error -f f32le -ar 44100 -ac 2 -i " + Quote(Dir.File("f.raw")) + " -i " +
            Quote(Dir.File("c.png")) + " -map 0 -map 1 -c:v copy -disposition:v attached_pic -c:a pcm_s16be" +
            " -write_id3v2 1 -metadata title=Tune -metadata composer=Comp -metadata artist=Band" +
            " -metadata album=Album -metadata track=3/9 " + Quote(Dir.File("t.aiff")));

    clReadWAV Wav;
    ASSERT_TRUE(Wav.Open(Dir.File("f.wav").c_str()));
    EXPECT_TRUE(Wav.IsFloat());
    ASSERT_TRUE(Wav.SetTrack(1));
    std::vector<float> vOut(588 * 2);
    ASSERT_EQ(Wav.Read(vOut.data(), 1), 200u);
    EXPECT_EQ(std::memcmp(vOut.data(), vFloat.data(), vRaw.size()), 0);

    ASSERT_TRUE(Wav.Open(Dir.File("t.aiff").c_str()));
    // The reader was on a float file just before, so this also checks that Open() resets the flag.
    EXPECT_FALSE(Wav.IsFloat());
    EXPECT_STREQ(Wav.GetSongName(), "Tune");
    // The artist name comes from the composer tag, and the performer name from the artist tag.
    EXPECT_STREQ(Wav.GetArtistName(), "Comp");
    EXPECT_STREQ(Wav.GetPerformerName(), "Band");
    EXPECT_STREQ(Wav.GetAlbumName(), "Album");
    // Only the number before the slash in 3/9 is taken.
    EXPECT_EQ(Wav.GetTrackNumber(), 3u);
    EXPECT_EQ(Wav.GetPictureType(), clAudioTransport::PICTURE_PNG);
    const std::vector<uint8_t> vPng = vlt_test::ReadBytes(Dir.File("c.png"));
    // The sizes must match before memcmp, which would otherwise read past the shorter picture.
    ASSERT_EQ(Wav.GetPictureSize(), vPng.size());
    EXPECT_EQ(std::memcmp(Wav.GetPicture(), vPng.data(), vPng.size()), 0);
}
