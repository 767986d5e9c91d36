// clWaveIO on real files written by sox and ffmpeg from known samples: every
// width, both containers, float and integer reads compared bit for bit.
#include "formats/riff/WaveIO.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/MediaFiles.h"
#include "support/MemoryStream.h"
#include "support/TestSupport.h"
#include "transports/StreamReader.h"

namespace
{

using vlt_test::Quote;
using vlt_test::RunTool;

// Holds the samples a file was made from, to compare with what clWaveIO reads back. Make writes
// them as raw data and lets sox wrap them in the container that the file name or strOut asks for.
struct clWaveFixture
{
    vlt_test::clTempDir Dir;
    // Interleaved, lFrames * iChannels values in all. Each call of Make replaces them, so they
    // belong to the file made last.
    std::vector<int32_t> vSamples;

    // sox writes the known samples into strName with the given options.
    std::string Make(const std::string &strName, int iBits, int iChannels, long lFrames,
                     const std::string &strOut = "")
    {
        vSamples = vlt_test::RandomSamples(lFrames * iChannels, iBits, 7);
        // Rounds up to whole bytes, so 16 bits give 2 and 24 give 3. sox is told this container
        // width, not iBits.
        const int iBytes = (iBits + 7) / 8;
        // The raw file stays beside the result under the same name plus ".raw"; other tests read
        // it again as ffmpeg input or as the expected samples.
        const std::string strRaw = Dir.File(strName + ".raw");
        vlt_test::WriteRawLE(strRaw, vSamples, iBytes);
        const std::string strPath = Dir.File(strName);
        // strOut goes in unquoted, because it may hold several words such as "-t wavpcm". The two
        // paths are quoted for the shell.
        RunTool("sox -t raw -r 44100 -e signed -b " + std::to_string(iBytes * 8) + " -c " +
                std::to_string(iChannels) + " " + Quote(strRaw) + " " + strOut + " " + Quote(strPath));
        return strPath;
    }
};

// Wave belongs to the caller, who can then look at its state after a failed open. Exceptions of
// types other than clXWave are not turned into text and fail the test.
std::string OpenError(clWaveIO &Wave, const std::string &strPath)
{
    try
    {
        Wave.Open(clStreamReader::Create(strPath.c_str()));
    }
    catch (const clXWave &x)
    {
        return x.what();
    }
    return "(no error)";
}

}  // namespace

// Reads each file twice through the same object, first as integers and then as floats, so the
// rewind between the two is tested along with both conversions.
TEST(WaveIO, IntegerFilesDecodeBitForBit)
{
    const struct
    {
        const char *cpName;
        int iBits;
        int iChannels;
        const char *cpSoxOut;
        // 16-bit samples are divided by 32767, so -32768 comes out slightly below -1 (about
        // -1.00003). The wider ones are divided by a power of two, 2^23 or 2^31, and stay within
        // -1.
        double dFullScale;   // the float read's divisor
    } aCases[] = {
        {"s16.wav", 16, 2, "", 32767.0},
        {"s24.wav", 24, 2, "", 8388608.0},         // extensible
        {"s24pcm.wav", 24, 6, "-t wavpcm", 8388608.0},
        {"s32.wav", 32, 1, "", 2147483648.0},
        {"s16.aiff", 16, 2, "", 32767.0},
        {"s24.aiff", 24, 3, "", 8388608.0},
        {"s32.aiff", 32, 2, "", 2147483648.0},
    };
    for (const auto &Case : aCases)
    {
        clWaveFixture Fixture;
        const std::string strPath = Fixture.Make(Case.cpName, Case.iBits, Case.iChannels, 1000, Case.cpSoxOut);
        clWaveIO Wave;
        Wave.Open(clStreamReader::Create(strPath.c_str()));
        const clWaveFormatChunk *pFmt = Wave.GetFormatChunk();
        EXPECT_EQ(pFmt->GetBits(), Case.iBits) << Case.cpName;
        EXPECT_EQ(pFmt->GetChannels(), Case.iChannels);
        EXPECT_EQ(pFmt->GetSampleRate(), 44100u);
        // Samples are counted over all channels and frames are not: the six-channel file has 6000
        // samples in 1000 frames.
        ASSERT_EQ(Wave.GetSampleCount(), Fixture.vSamples.size()) << Case.cpName;
        EXPECT_EQ(Wave.GetFrameCount(), 1000u);

        std::vector<int> vInt(Fixture.vSamples.size());
        ASSERT_EQ(Wave.Read(vInt.data(), vInt.size()), vInt.size());
        EXPECT_EQ(std::vector<int32_t>(vInt.begin(), vInt.end()), Fixture.vSamples) << Case.cpName;
        EXPECT_EQ(Wave.Read(vInt.data(), vInt.size()), 0u);

        // The integer read ended at the end of the data; without this the float read would return
        // 0.
        Wave.SeekFrame(0);
        std::vector<float> vFloat(Fixture.vSamples.size());
        ASSERT_EQ(Wave.Read(vFloat.data(), vFloat.size()), vFloat.size());
        // Counts the mismatches, so a wrong divisor gives one failure per file and not one per
        // sample. The tolerance of 1e-7 leaves room for rounding to float, yet is smaller than one
        // step of a 24-bit sample, about 1.19e-7.
        size_t sizeWrong = 0;
        for (size_t i = 0; i < vFloat.size(); ++i)
            sizeWrong += std::fabs(vFloat[i] - Fixture.vSamples[i] / Case.dFullScale) > 1e-7;
        EXPECT_EQ(sizeWrong, 0u) << Case.cpName;
    }
}

TEST(WaveIO, FloatFiles)
{
    vlt_test::clTempDir Dir;
    std::vector<float> vFloat(2000);
    for (size_t i = 0; i < vFloat.size(); ++i)
        vFloat[i] = std::sin(0.001f * float(i * i)) * 0.9f;
    // Puts the exact negative full-scale value among the samples, which the sine scaled by 0.9
    // does not reach.
    vFloat[3] = -1.0f;
    std::vector<uint8_t> vRaw(vFloat.size() * 4);
    // Copies the floats in the machine's own byte order while ffmpeg is told f32le, so the test
    // needs a little-endian host.
    std::memcpy(vRaw.data(), vFloat.data(), vRaw.size());
    vlt_test::WriteBytes(Dir.File("f.raw"), vRaw);
    for (int iBits : {32, 64})
    {
        const std::string strPath = Dir.File("f" + std::to_string(iBits) + ".wav");
        // ffmpeg keeps float samples as they are (sox passes them through 32-bit integers).
        RunTool("ffmpeg -v error -f f32le -ar 96000 -ac 2 -i " + Quote(Dir.File("f.raw")) +
                " -c:a pcm_f" + std::to_string(iBits) + "le " + Quote(strPath));
        clWaveIO Wave;
        Wave.Open(clStreamReader::Create(strPath.c_str()));
        EXPECT_TRUE(Wave.GetFormatChunk()->IsFloat());
        EXPECT_EQ(Wave.GetFormatChunk()->GetBits(), iBits);
        std::vector<float> vOut(vFloat.size());
        ASSERT_EQ(Wave.Read(vOut.data(), vOut.size()), vOut.size());
        // Compares bits, not values. This holds for the 64-bit file too: each float widens to
        // double without loss, and narrowing it again gives the same bits.
        EXPECT_EQ(std::memcmp(vOut.data(), vFloat.data(), vRaw.size()), 0) << iBits;
        std::vector<int> vInt(4);
        try
        {
            // The float read has used up the samples, so an integer read that looked at the
            // position first could return 0. It must refuse the sample type even here.
            Wave.Read(vInt.data(), vInt.size());
            ADD_FAILURE() << "integer read of float data";
        }
        catch (const clXWave &x)
        {
            // The two widths are refused at different places: 32-bit floats in the 32-bit integer
            // reader, 64-bit ones already in the general Read.
            EXPECT_STREQ(x.what(), iBits == 32 ? "clWaveIO::Read32(): sample type mismatch"
                                               : "clWaveIO::Read(): unsupported sample format");
        }
    }
}

TEST(WaveIO, BlockwiseReadsSeeksAndCounts)
{
    clWaveFixture Fixture;
    const std::string strPath = Fixture.Make("s.wav", 16, 2, 1000);
    clWaveIO Wave;
    Wave.Open(clStreamReader::Create(strPath.c_str()));
    std::vector<int> vBlock(512);
    std::vector<size_t> vCounts;
    // 1000 stereo frames are 2000 samples: three full blocks make 1536, the fourth gets the
    // remaining 464, and the fifth finds the end.
    for (int i = 0; i < 5; ++i)
        vCounts.push_back(Wave.Read(vBlock.data(), 512));
    EXPECT_EQ(vCounts, (std::vector<size_t>{512, 512, 512, 464, 0}));
    EXPECT_EQ(Wave.Read(vBlock.data(), 0), 0u);

    try
    {
        // Frame 1000 would be the position right behind the last frame. The data chunk accepts
        // just positions before its end, so reaching the end is possible by reading but not by
        // seeking.
        Wave.SeekFrame(Wave.GetFrameCount());
        ADD_FAILURE() << "seek to the end";
    }
    catch (const clXWave &x)
    {
        EXPECT_STREQ(x.what(), "clWaveDataChunk::Seek(): sizeNewPos >= sizeChunk");
    }
    Wave.SeekFrame(0);
    ASSERT_EQ(Wave.Read(vBlock.data(), 4), 4u);
    EXPECT_EQ(vBlock[0], Fixture.vSamples[0]);
    // The last frame holds samples 1998 and 1999, so a request for four gets two.
    Wave.SeekFrame(999);
    ASSERT_EQ(Wave.Read(vBlock.data(), 4), 2u);
    EXPECT_EQ(vBlock[1], Fixture.vSamples[1999]);
}

TEST(WaveIO, ExtensibleWithFewerValidBits)
{
    // 20 valid bits in 24-bit containers: the samples sit in the top 20 bits.
    clWaveFixture Fixture;
    const std::string strPath = Fixture.Make("e.wav", 24, 2, 100);
    std::vector<uint8_t> vFile = vlt_test::ReadBytes(strPath);
    ASSERT_EQ(vFile[20], 0xFE);   // extensible
    // The format body starts at offset 20 (12 bytes of RIFF header, 8 of chunk header), and the
    // valid bits are 18 bytes into it. The check of byte 20 makes sure that sox wrote the
    // extensible form, as the patch would hit something else in a plain file.
    vFile[38] = 20;
    vlt_test::WriteBytes(strPath, vFile);
    clWaveIO Wave;
    Wave.Open(clStreamReader::Create(strPath.c_str()));
    EXPECT_EQ(Wave.GetFormatChunk()->GetBits(), 20);
    std::vector<int> vInt(Fixture.vSamples.size());
    ASSERT_EQ(Wave.Read(vInt.data(), vInt.size()), vInt.size());
    // The integer read drops the low 4 bits of the container and right-justifies the rest, keeping
    // the sign: 0x123456 becomes 0x12345.
    for (size_t i = 0; i < vInt.size(); ++i)
        ASSERT_EQ(vInt[i], Fixture.vSamples[i] >> 4) << i;
}

TEST(WaveIO, RefusedAtOpen)
{
    clWaveFixture Fixture;
    const std::string str8 = Fixture.Make("u8.wav", 8, 1, 100);
    // Takes the raw file left by the 8-bit case as input. What it sounds like does not matter,
    // since the file is refused for its RF64 form id.
    vlt_test::RunTool("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + Quote(Fixture.Dir.File("u8.wav.raw")) +
                      " -rf64 always " + Quote(Fixture.Dir.File("rf64.wav")));
    vlt_test::WriteBytes(Fixture.Dir.File("text.wav"), std::vector<uint8_t>(64, 'x'));
    // A channel count of 0 patched into a real file.
    const std::string str0 = Fixture.Make("c0.wav", 16, 2, 100);
    std::vector<uint8_t> vFile = vlt_test::ReadBytes(str0);
    // Offset 22 is the low byte of the channel count; the high byte of a stereo file is 0 already,
    // so the count becomes 0.
    vFile[22] = 0;
    vlt_test::WriteBytes(str0, vFile);
    const struct
    {
        // The expected texts carry two prefixes: Open puts its own name before the message of the
        // part that refused the file, so the origin stays visible.
        std::string strPath, strError;
    } aCases[] = {
        {str8, "clWaveIO::Open(): clWaveIO::CheckFormat(): 8-bit samples are not read"},
        {Fixture.Dir.File("rf64.wav"), "clWaveIO::Open(): clWaveMainChunk::clWaveMainChunk(): mandatory chunks missing"},
        {Fixture.Dir.File("text.wav"), "clWaveIO::Open(): clWaveMainChunk::clWaveMainChunk(): mandatory chunks missing"},
        {str0, "clWaveIO::Open(): clPlayable::CheckChannels(): 0 channels, fewer than the player plays (at least 1)"},
    };
    for (const auto &Case : aCases)
    {
        clWaveIO Wave;
        EXPECT_EQ(OpenError(Wave, Case.strPath), Case.strError);
        // Nothing half-open is left to read from.
        int iSample;
        // The failed Open has to leave the object closed, so a read throws; returning 0 would look
        // like an ordinary end of data.
        EXPECT_THROW(Wave.Read(&iSample, 1), clXWave);
    }
}

// Bytes after the last whole chunk of a real file, inside the size the RIFF
// header declares: the declared samples play and the rest is left unread.
TEST(WaveIO, BytesAfterTheLastWholeChunkAreLeftUnread)
{
    clWaveFixture Fixture;
    const std::string strPath = Fixture.Make("t.wav", 16, 2, 3000);
    const std::vector<uint8_t> vWav = vlt_test::ReadBytes(strPath);
    // The offsets patched below hold just for the plain 44-byte header (12 for RIFF, 24 for the
    // format, 8 for the data header), followed by 3000 frames of 4 bytes.
    ASSERT_EQ(vWav.size(), 44u + 12000u);
    // Writes the low byte first, as RIFF sizes need: 12000 is 0x2EE0 and becomes E0 2E 00 00.
    const auto Put32 = [](std::vector<uint8_t> &v, size_t sizeAt, uint32_t u) {
        for (int i = 0; i < 4; ++i)
            v[sizeAt + i] = uint8_t(u >> (8 * i));
    };
    std::vector<uint8_t> vRandom(1000);
    // Calculated from the index, so the bytes look random but are the same on every run and a
    // failure can be repeated.
    for (size_t i = 0; i < vRandom.size(); ++i)
        vRandom[i] = uint8_t((i * 2654435761u) >> 13);
    // The size bytes 10 27 00 00 declare 10000 bytes, of which just the four of "INFO" are there.
    const std::vector<uint8_t> vList = {'L', 'I', 'S', 'T', 0x10, 0x27, 0, 0, 'I', 'N', 'F', 'O'};
    const struct
    {
        const char *cpCase;
        std::vector<uint8_t> vTrailing;
        // Taken off the size in the data header while the samples stay in the file. With 4000, the
        // chunk ends after 8000 bytes and the walk meets leftover sample bytes where a chunk
        // header would be.
        uint32_t uDataShorterBy;
    } aCases[] = {
        {"random bytes", vRandom, 0},
        {"a chunk whose body is not there", vList, 0},
        // A writer that declared fewer samples than it wrote.
        {"samples beyond the declared ones", {}, 4000},
    };
    for (const auto &Case : aCases)
    {
        std::vector<uint8_t> vFile = vWav;
        vFile.insert(vFile.end(), Case.vTrailing.begin(), Case.vTrailing.end());
        // The form size has to take in the trailing bytes; with the old size the walk could stop
        // at the end of the form and never meet them.
        Put32(vFile, 4, uint32_t(vFile.size() - 8));
        Put32(vFile, 40, uint32_t(12000 - Case.uDataShorterBy));
        const std::string strCase = Fixture.Dir.File("case.wav");
        vlt_test::WriteBytes(strCase, vFile);
        clWaveIO Wave;
        ASSERT_EQ(OpenError(Wave, strCase), "(no error)") << Case.cpCase;
        const size_t sizeDeclared = (12000 - Case.uDataShorterBy) / 2;
        EXPECT_EQ(Wave.GetSampleCount(), sizeDeclared) << Case.cpCase;
        std::vector<int> vRead(6000);
        // The buffer has room for the 6000 samples that were written, so the shortened case shows
        // that reading stops at the 4000 declared and does not run on into the rest.
        ASSERT_EQ(Wave.Read(vRead.data(), vRead.size()), sizeDeclared) << Case.cpCase;
        EXPECT_TRUE(std::equal(vRead.begin(), vRead.begin() + long(sizeDeclared), Fixture.vSamples.begin()))
            << Case.cpCase;
    }
}

TEST(WaveIO, TagsOfAiffFromFfmpegAndOfAnId3Chunk)
{
    clWaveFixture Fixture;
    const std::string strRaw = Fixture.Dir.File("t.raw");
    vlt_test::WriteRawLE(strRaw, vlt_test::RandomSamples(200, 16, 3), 2);
    const std::string strAiff = Fixture.Dir.File("t.aiff");
    // ffmpeg writes an ID3 tag into an AIFF only when -write_id3v2 asks for it. The title begins
    // with a letter outside ASCII, so its text encoding is checked as well.
    RunTool("ffmpeg -v error -f s16le -ar 48000 -ac 2 -i " + Quote(strRaw) +
            " -write_id3v2 1 -metadata title='Über' -metadata artist=Someone -metadata track=7 " + Quote(strAiff));
    clWaveIO Wave;
    Wave.Open(clStreamReader::Create(strAiff.c_str()));
    ASSERT_NE(Wave.GetTag(), nullptr);
    EXPECT_STREQ(Wave.GetTag()->GetTitle().c_str(), "Über");
    EXPECT_STREQ(Wave.GetTag()->GetArtist().c_str(), "Someone");
    EXPECT_EQ(Wave.GetTag()->GetTrack(), 7);
    EXPECT_EQ(Wave.GetFrameCount(), 100u);

    const std::string strWav = Fixture.Make("plain.wav", 16, 2, 10);
    // Opens a second file with the same object and no Close() between. The tag of the first file
    // must be gone, not carried over to a file that has none.
    Wave.Open(clStreamReader::Create(strWav.c_str()));
    EXPECT_EQ(Wave.GetTag(), nullptr);
}

TEST(WaveIO, TwentyBitAiff)
{
    // A 20-bit AIFF keeps 3-byte sample points with the samples in the top
    // 20 bits: integers right-justified to 20 bits, floats of the container.
    clWaveFixture Fixture;
    const std::string strPath = Fixture.Make("t.aiff", 24, 2, 100);
    std::vector<uint8_t> vFile = vlt_test::ReadBytes(strPath);
    const std::string strFile(vFile.begin(), vFile.end());
    const size_t sizeComm = strFile.find("COMM");
    ASSERT_NE(sizeComm, std::string::npos);
    // In the COMM chunk the sample width follows 8 bytes of header, 2 of channels and 4 of frame
    // count, so its low byte is at offset 15. Checking for 24 first proves that the patch hits the
    // right field.
    ASSERT_EQ(vFile[sizeComm + 15], 24);
    vFile[sizeComm + 15] = 20;
    vlt_test::WriteBytes(strPath, vFile);
    clWaveIO Wave;
    Wave.Open(clStreamReader::Create(strPath.c_str()));
    EXPECT_EQ(Wave.GetFormatChunk()->GetBits(), 20);
    EXPECT_EQ(Wave.GetFormatChunk()->GetSampleSize(), 3);
    std::vector<int> vInt(Fixture.vSamples.size());
    ASSERT_EQ(Wave.Read(vInt.data(), vInt.size()), vInt.size());
    std::vector<float> vFloat(Fixture.vSamples.size());
    // The integer read went to the end, so the float read has to start over from the first sample.
    Wave.SeekSample(0);
    ASSERT_EQ(Wave.Read(vFloat.data(), vFloat.size()), vFloat.size());
    for (size_t i = 0; i < vInt.size(); ++i)
    {
        ASSERT_EQ(vInt[i], Fixture.vSamples[i] >> 4) << i;
        // The float keeps the low 4 bits that the integer read drops, as it scales the whole
        // 24-bit container. Exact equality is fair here: 24-bit values fit a float, and dividing
        // by 2^23 does not round.
        ASSERT_EQ(vFloat[i], static_cast<float>(Fixture.vSamples[i] / 8388608.0)) << i;
    }
}

// An AIFF writer may pad the start of the samples (the SSND offset): the
// padding is skipped, from a file and from a stream alike.
TEST(WaveIO, AiffSamplesBeginAfterTheirOffset)
{
    clWaveFixture Fixture;
    const std::string strPath = Fixture.Make("t.aiff", 24, 2, 500);
    std::vector<uint8_t> vFile = vlt_test::ReadBytes(strPath);
    const std::string strFile(vFile.begin(), vFile.end());
    const size_t sizeSSND = strFile.find("SSND");
    ASSERT_NE(sizeSSND, std::string::npos);
    // Reads from vFile as it is at the time of the call, in big-endian order. From the chunk id,
    // the size is at 4, the offset field at 8, the block size at 12 and the first sample at 16.
    const auto Get32 = [&](size_t sizeAt) {
        return (uint32_t(vFile[sizeAt]) << 24) | (uint32_t(vFile[sizeAt + 1]) << 16) |
               (uint32_t(vFile[sizeAt + 2]) << 8) | vFile[sizeAt + 3];
    };
    const auto Put32 = [&](size_t sizeAt, uint32_t u) {
        for (int i = 0; i < 4; ++i)
            vFile[sizeAt + i] = uint8_t(u >> (24 - 8 * i));
    };
    ASSERT_EQ(Get32(sizeSSND + 8), 0u);
    // 13 bytes of padding that would sound as noise, announced by the offset;
    // the chunk grows to an odd size and gets its pad byte.
    const uint32_t uOffset = 13;
    // Has to be taken before the header is patched; both the new size and the offset that is too
    // large are worked out from it.
    const uint32_t uSize = Get32(sizeSSND + 4);
    ASSERT_EQ(sizeSSND + 8 + uSize, vFile.size()) << "the samples end the file";
    // Goes in behind the offset and block size fields, so the header positions patched below do
    // not move. The old body of 3008 bytes becomes 3021, which is odd and needs the pad byte.
    vFile.insert(vFile.begin() + long(sizeSSND + 16), uOffset, 0x5A);
    vFile.push_back(0);
    Put32(sizeSSND + 4, uSize + uOffset);
    Put32(sizeSSND + 8, uOffset);
    Put32(4, uint32_t(vFile.size() - 8));
    const std::string strPadded = Fixture.Dir.File("padded.aiff");
    vlt_test::WriteBytes(strPadded, vFile);
    // ffmpeg reads the padded file as the same samples.
    RunTool("ffmpeg -v error -i " + Quote(strPadded) + " -f s24le -y " + Quote(Fixture.Dir.File("ffmpeg.raw")));
    // Checks the test's own patching: if the padded file were malformed, ffmpeg would not give
    // back the raw samples that went into it.
    const std::vector<uint8_t> vFfmpeg = vlt_test::ReadBytes(Fixture.Dir.File("ffmpeg.raw"));
    ASSERT_EQ(vFfmpeg, vlt_test::ReadBytes(Fixture.Dir.File("t.aiff.raw")));

    for (bool bStream : {false, true})
    {
        clWaveIO Wave;
        if (bStream)
            Wave.Open(new vlt_test::clMemoryStream(vFile, true));
        else
            Wave.Open(clStreamReader::Create(strPadded.c_str()));
        ASSERT_EQ(Wave.GetSampleCount(), Fixture.vSamples.size()) << bStream;
        // Ten places more than there are samples, so a reader that took the padding or the pad
        // byte for sound would return too many.
        std::vector<int> vInt(Fixture.vSamples.size() + 10);
        ASSERT_EQ(Wave.Read(vInt.data(), vInt.size()), Fixture.vSamples.size()) << bStream;
        vInt.resize(Fixture.vSamples.size());
        EXPECT_TRUE(std::vector<int32_t>(vInt.begin(), vInt.end()) == Fixture.vSamples) << bStream;
    }
    // An offset past the end of the chunk is no AIFF.
    Put32(sizeSSND + 8, uSize + uOffset - 7);
    vlt_test::WriteBytes(strPadded, vFile);
    clWaveIO Wave;
    EXPECT_EQ(OpenError(Wave, strPadded), "clWaveIO::Open(): clWaveDataChunk::clWaveDataChunk(): data size error");
}

namespace
{

// Reads like an ordinary seekable file in memory, but every Close() throws, with the system error
// number chosen by the test. 0 stands for a failure without a system error.
class clFailingClose : public vlt_test::clMemoryStream
{
public:
    clFailingClose(const std::vector<uint8_t> &vData, int iErrnumP)
        : clMemoryStream(vData, false), iErrnum(iErrnumP) {}
    void Close() override { throw clXFileIO("clFailingClose::Close(): close()", iErrnum); }

private:
    int iErrnum;
};

}  // namespace

TEST(WaveIO, ReaderThatCannotClose)
{
    clWaveFixture Fixture;
    const std::vector<uint8_t> vFile = vlt_test::ReadBytes(Fixture.Make("c.wav", 16, 2, 10));
    // The system's text once when there is a system error, none without.
    for (const int iErrnum : {0, EIO})
    {
        // Close has to pass the failure on as its own clXWave: its name in front, the reader's
        // message behind, and the system text added once, not by both layers.
        const std::string strExpected = "clWaveIO::Close(): clFailingClose::Close(): close()" +
                                        (iErrnum != 0 ? ": " + SystemErrorText(iErrnum) : std::string());
        clWaveIO Wave;
        Wave.Open(new clFailingClose(vFile, iErrnum));
        try
        {
            Wave.Close();
            ADD_FAILURE() << "Close passed the reader's failure over";
        }
        catch (const clXWave &x)
        {
            EXPECT_EQ(std::string(x.what()), strExpected);
            // The number has to survive the change of exception type, so that a caller can still
            // tell the cause without reading the text.
            EXPECT_EQ(x.GetErrno(), iErrnum);
        }
    }   // the destructor meets the same failure and does not throw
}
