// WAV and AIFF files whose ID3 tag is damaged in one of its sizes: the music
// plays sample for sample, from disk and from a loopback server, and the tag
// is passed over and told once a start of the track.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadWAV.h"
#include "transports/StreamReader.h"

namespace
{

using vlt_test::Quote;
using vlt_test::RunTool;

using Bytes = std::vector<uint8_t>;
using vlt_test::operator+;

uint32_t Size32(const uint8_t *puc, bool bBigEndian)
{
    return bBigEndian ? (uint32_t(puc[0]) << 24) | (uint32_t(puc[1]) << 16) | (uint32_t(puc[2]) << 8) | puc[3]
                      : (uint32_t(puc[3]) << 24) | (uint32_t(puc[2]) << 16) | (uint32_t(puc[1]) << 8) | puc[0];
}

void PutSize32(uint8_t *puc, uint32_t u, bool bBigEndian)
{
    for (int i = 0; i < 4; ++i)
        puc[bBigEndian ? i : 3 - i] = static_cast<uint8_t>(u >> (8 * (3 - i)));
}

// The chunks of a RIFF or FORM file after its 12-byte head, each whole with
// its header and pad byte.
std::vector<Bytes> Chunks(const Bytes &vFile, bool bBigEndian)
{
    std::vector<Bytes> vChunks;
    for (size_t i = 12; i + 8 <= vFile.size();)
    {
        const size_t sizeBody = Size32(&vFile[i + 4], bBigEndian);
        const size_t sizeEnd = std::min(vFile.size(), i + 8 + sizeBody + (sizeBody & 1));
        vChunks.emplace_back(vFile.begin() + long(i), vFile.begin() + long(sizeEnd));
        i = sizeEnd;
    }
    return vChunks;
}

// A synchsafe 4-byte size.
uint32_t Synchsafe(const uint8_t *puc)
{
    return (uint32_t(puc[0]) << 21) | (uint32_t(puc[1]) << 14) | (uint32_t(puc[2]) << 7) | puc[3];
}

void PutSynchsafe(uint8_t *puc, uint32_t u)
{
    for (int i = 0; i < 4; ++i)
        puc[i] = static_cast<uint8_t>((u >> (7 * (3 - i))) & 0x7F);
}

// Where the frame with this id begins in an ID3v2.4 tag without an
// extended header.
size_t FrameAt(const Bytes &vTag, const char *cpID)
{
    for (size_t i = 10; i + 10 <= vTag.size();)
    {
        if (std::memcmp(&vTag[i], cpID, 4) == 0)
            return i;
        if (vTag[i] == 0)
            break;
        i += 10 + Synchsafe(&vTag[i + 4]);
    }
    ADD_FAILURE() << "no frame " << cpID;
    return 0;
}

struct stDamage
{
    const char *cpWhat;
    // The tag's bytes, and the size its chunk states.
    void (*fnDamage)(Bytes &vTag, uint32_t &uChunk);
};

const stDamage aDamages[] = {
    {"whole", [](Bytes &, uint32_t &) {}},
    {"the chunk one byte short of its tag", [](Bytes &, uint32_t &uChunk) { uChunk -= 1; }},
    {"the tag's size one more than its bytes",
     [](Bytes &vTag, uint32_t &) { PutSynchsafe(&vTag[6], Synchsafe(&vTag[6]) + 1); }},
    {"the tag's size not synchsafe", [](Bytes &vTag, uint32_t &) { vTag[7] |= 0x80; }},
    {"a text frame's size past the tag",
     [](Bytes &vTag, uint32_t &) { PutSynchsafe(&vTag[FrameAt(vTag, "TIT2") + 4], 0x0FFFFFFF); }},
    {"a picture's size short of its type and description",
     [](Bytes &vTag, uint32_t &) { PutSynchsafe(&vTag[FrameAt(vTag, "APIC") + 4], 3); }},
    {"a picture's size past the tag",
     [](Bytes &vTag, uint32_t &) {
         const size_t sizeAt = FrameAt(vTag, "APIC") + 4;
         PutSynchsafe(&vTag[sizeAt], Synchsafe(&vTag[sizeAt]) + 1000);
     }},
};

class DamagedTags : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sound by sox, known sample for sample; the tag (a title and a
        // picture) by ffmpeg, as it writes one into an AIFF.
        vSound = vlt_test::RandomSamples(kFrames * 2, 16, 7);
        const std::string strRaw = Dir.File("s.raw");
        vlt_test::WriteRawLE(strRaw, vSound, 2);
        for (const char *cpKind : {"wav", "aiff"})
            RunTool("sox -t raw -r 44100 -e signed -b 16 -c 2 " + Quote(strRaw) + " " +
                    Quote(Dir.File(std::string("s.") + cpKind)));
        RunTool("convert -size 4x4 xc:blue " + Quote(Dir.File("c.png")));
        RunTool("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + Quote(strRaw) + " -i " + Quote(Dir.File("c.png")) +
                " -map 0 -map 1 -c:v copy -disposition:v attached_pic -c:a pcm_s16be -write_id3v2 1"
                " -metadata title=Tune " +
                Quote(Dir.File("t.aiff")));
        for (const Bytes &vChunk : Chunks(vlt_test::ReadBytes(Dir.File("t.aiff")), true))
            if (std::memcmp(vChunk.data(), "ID3 ", 4) == 0)
                vTag.assign(vChunk.begin() + 8, vChunk.begin() + 8 + Size32(&vChunk[4], true));
        ASSERT_GT(vTag.size(), 10u);
        ASSERT_EQ(vTag[3], 4);   // ID3v2.4
        // An even tag: a chunk one byte short of it keeps the chain whole
        // (its pad byte is the tag's last).
        ASSERT_EQ(vTag.size() % 2, 0u);
    }

    // The sound file of this kind with the tag in a chunk of its own,
    // before or after the sound.
    Bytes WithTag(bool bAIFF, bool bBefore, const stDamage &Damage)
    {
        const Bytes vSoundFile = vlt_test::ReadBytes(Dir.File(bAIFF ? "s.aiff" : "s.wav"));
        Bytes vDamaged = vTag;
        uint32_t uChunk = static_cast<uint32_t>(vTag.size());
        Damage.fnDamage(vDamaged, uChunk);
        Bytes vTagChunk(8);
        std::memcpy(vTagChunk.data(), bAIFF ? "ID3 " : "id3 ", 4);
        PutSize32(&vTagChunk[4], uChunk, bAIFF);
        vTagChunk.insert(vTagChunk.end(), vDamaged.begin(), vDamaged.end());
        Bytes vFile(vSoundFile.begin(), vSoundFile.begin() + 12);
        for (const Bytes &vChunk : Chunks(vSoundFile, bAIFF))
        {
            const bool bSound = std::memcmp(vChunk.data(), bAIFF ? "SSND" : "data", 4) == 0;
            if (bSound && bBefore)
                vFile.insert(vFile.end(), vTagChunk.begin(), vTagChunk.end());
            vFile.insert(vFile.end(), vChunk.begin(), vChunk.end());
        }
        if (!bBefore)
            vFile.insert(vFile.end(), vTagChunk.begin(), vTagChunk.end());
        PutSize32(&vFile[4], static_cast<uint32_t>(vFile.size() - 8), bAIFF);
        return vFile;
    }

    std::vector<int> ReadAll(clReadWAV &Wav)
    {
        std::vector<int> vAll, vBlock(Wav.GetBlockSize() / 4 * 2);
        for (;;)
        {
            const size_t sizeRead = Wav.Read(vBlock.data(), 2);
            vAll.insert(vAll.end(), vBlock.begin(), vBlock.begin() + long(sizeRead));
            if (sizeRead < vBlock.size())
                return vAll;
        }
    }

    static constexpr long kFrames = 3000;
    vlt_test::clTempDir Dir;
    std::vector<int32_t> vSound;
    Bytes vTag;
};

}  // namespace

// Before, each damaged tag from disk refused the whole file ("not a WAV or
// AIFF file the player can read"), and over HTTP a tag before the sound did.
TEST_F(DamagedTags, TheMusicPlaysAndTheTagIsPassedOverAndTold)
{
    vlt_test::clLogCapture Log;
    vlt_test::clHttpTestServer Server;
    const std::vector<int> vExpected(vSound.begin(), vSound.end());
    int iFile = 0;
    for (const stDamage &Damage : aDamages)
        for (const bool bAIFF : {false, true})
            for (const bool bBefore : {false, true})
            {
                const bool bDamaged = std::strcmp(Damage.cpWhat, "whole") != 0;
                const std::string strName = "f" + std::to_string(iFile++) + (bAIFF ? ".aiff" : ".wav");
                const Bytes vFile = WithTag(bAIFF, bBefore, Damage);
                vlt_test::WriteBytes(Dir.File(strName), vFile);
                vlt_test::stHttpRoute Route;
                Route.strBody.assign(vFile.begin(), vFile.end());
                Server.Route("/" + strName, Route);
                for (const bool bServed : {false, true})
                {
                    SCOPED_TRACE(std::string(Damage.cpWhat) + (bAIFF ? ", AIFF" : ", WAV") +
                                 (bBefore ? ", tag before the sound" : ", tag after the sound") +
                                 (bServed ? ", served" : ", from disk"));
                    const std::string strPath = bServed ? Server.URL("/" + strName) : Dir.File(strName);
                    clReadWAV Wav;
                    if (bServed)
                        ASSERT_TRUE(Wav.OpenURI(clStreamReader::Create(strPath.c_str()), false));
                    else
                    {
                        ASSERT_TRUE(Wav.Open(strPath.c_str()));
                        ASSERT_EQ(Wav.GetLastTrack(), 1u);
                        ASSERT_TRUE(Wav.SetTrack(1));
                    }
                    // A stream's walk ends at the sound: a tag after it is
                    // never read.
                    const bool bTagRead = !bServed || bBefore;
                    const bool bTold = bDamaged && bTagRead;
                    EXPECT_EQ(Wav.TakeNotice(),
                              clString(bTold ? (strPath + ": a damaged tag was passed over").c_str() : ""));
                    EXPECT_EQ(Wav.TakeNotice(), clString());
                    EXPECT_STREQ(Wav.GetSongName(), bTagRead && !bDamaged ? "Tune" : strPath.c_str());
                    EXPECT_EQ(Wav.GetPictureSize(), bTagRead && !bDamaged ? vlt_test::ReadBytes(Dir.File("c.png")).size()
                                                                         : 0u);
                    EXPECT_EQ(ReadAll(Wav), vExpected);
                    EXPECT_EQ(Wav.EarlyEndText(), clString());
                    if (bServed)
                        continue;
                    // Each start of the track tells it again.
                    ASSERT_TRUE(Wav.SetTrack(1));
                    EXPECT_EQ(Wav.TakeNotice(),
                              clString(bTold ? (strPath + ": a damaged tag was passed over").c_str() : ""));
                }
            }
    // The log keeps the parser's reason.
    size_t sizeReasons = 0;
    for (const std::string &strLine : Log.Lines())
        sizeReasons += strLine.find(": a damaged tag was passed over (clID3") != std::string::npos;
    EXPECT_GE(sizeReasons, 6u * 2 * 2);
}

// The same tags at the end of a DSF file and in a DSDIFF file's ID3 chunk.
// Before, a DSF file with such a tag was refused whole, and a DSDIFF file
// kept what its tag held before the damage, untold.
TEST_F(DamagedTags, DsdFilesPlayAndTheTagIsPassedOverAndTold)
{
    vlt_test::clHttpTestServer Server;
    const Bytes vSound = vlt_test::Ramp(4096 * 2 * 6, 3);
    int iFile = 0;
    for (const bool bDsf : {true, false})
    {
        Bytes vWholePlayed;
        for (const stDamage &Damage : aDamages)
        {
            const bool bDamaged = std::strcmp(Damage.cpWhat, "whole") != 0;
            Bytes vDamaged = vTag;
            uint32_t uChunk = static_cast<uint32_t>(vTag.size());
            Damage.fnDamage(vDamaged, uChunk);
            // A DSF tag runs to the end of the file: it has no chunk.
            if (bDsf && uChunk != vTag.size())
                continue;
            Bytes vFile;
            if (bDsf)
            {
                vlt_test::DsfSpec Spec;
                Spec.uBits = 8;
                Spec.uBlock = 4096;
                Spec.vSound = vSound;
                Spec.vTag = vDamaged;
                vFile = vlt_test::MakeDsf(Spec);
            }
            else
            {
                Bytes vChunk = vlt_test::DsdStr("ID3 ") + vlt_test::BigE(uChunk, 8) + vDamaged;
                vFile = vlt_test::MakeDff({"SLFT", "SRGT"}, vSound, vChunk);
            }
            const std::string strName = "d" + std::to_string(iFile++) + (bDsf ? ".dsf" : ".dff");
            vlt_test::WriteBytes(Dir.File(strName), vFile);
            vlt_test::stHttpRoute Route;
            Route.strBody.assign(vFile.begin(), vFile.end());
            Server.Route("/" + strName, Route);
            for (const bool bServed : {false, true})
            {
                SCOPED_TRACE(std::string(Damage.cpWhat) + (bDsf ? ", DSF" : ", DSDIFF") +
                             (bServed ? ", served" : ", from disk"));
                const std::string strPath = bServed ? Server.URL("/" + strName) : Dir.File(strName);
                clReadDSD Dsd;
                if (bServed)
                    ASSERT_TRUE(Dsd.OpenURI(clStreamReader::Create(strPath.c_str()), false));
                else
                {
                    ASSERT_TRUE(Dsd.Open(strPath.c_str()));
                    ASSERT_TRUE(Dsd.SetTrack(1));
                }
                // A DSDIFF stream is read up to its sound: the chunk after
                // it is never read; a DSF stream's tag is asked for apart.
                const bool bTagRead = bDsf || !bServed;
                const bool bTold = bDamaged && bTagRead;
                EXPECT_EQ(Dsd.TakeNotice(),
                          clString(bTold ? (strPath + ": a damaged tag was passed over").c_str() : ""));
                EXPECT_STREQ(Dsd.GetSongName(), bTagRead && !bDamaged ? "Tune" : strPath.c_str());
                Bytes vPlayed, vBlock(Dsd.GetBlockSize());
                for (size_t sizeGot = vBlock.size(); sizeGot == vBlock.size();)
                {
                    sizeGot = Dsd.Read(vBlock.data(), 1);
                    vPlayed.insert(vPlayed.end(), vBlock.begin(), vBlock.begin() + long(sizeGot));
                }
                ASSERT_EQ(vPlayed.size(), vSound.size());
                if (!bDamaged && !bServed)
                    vWholePlayed = vPlayed;
                EXPECT_EQ(vPlayed, vWholePlayed);
                EXPECT_EQ(Dsd.EarlyEndText(), clString());
            }
        }
    }
}

// A FLAC file whose tag's vendor string runs past its block plays whole, as
// before, and the block passed over is now told as the damaged tag of a WAV
// is (before it reached only the log).
TEST(DamagedFlacTags, TheBlockPassedOverIsTold)
{
    vlt_test::clTempDir Dir;
    const std::string strWav = Dir.File("t.wav"), strGood = Dir.File("t.flac");
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 1 sine 440 gain -6");
    RunTool("flac -s -f -T TITLE=Tune -T ARTIST=Someone -o " + Quote(strGood) + " " + Quote(strWav));
    const Bytes vGood = vlt_test::ReadBytes(strGood);
    // The comment block and the length of its vendor string (little-endian),
    // made to run past the block.
    size_t sizeAt = 4;
    while ((vGood.at(sizeAt) & 0x7F) != 4)
    {
        ASSERT_EQ(vGood.at(sizeAt) & 0x80, 0);
        sizeAt += 4 + ((size_t(vGood.at(sizeAt + 1)) << 16) | (size_t(vGood.at(sizeAt + 2)) << 8) | vGood.at(sizeAt + 3));
    }
    const size_t sizeVendor = sizeAt + 4;
    Bytes vBad = vGood;
    PutSize32(&vBad[sizeVendor], Size32(&vBad[sizeVendor], false) + 1000, false);
    const std::string strBad = Dir.File("bad.flac");
    vlt_test::WriteBytes(strBad, vBad);
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/flac"};
    Route.strBody.assign(vBad.begin(), vBad.end());
    Server.Route("/bad.flac", Route);

    std::vector<int> vWhole;
    for (const int iCase : {0, 1, 2})
    {
        SCOPED_TRACE(iCase == 0 ? "whole" : iCase == 1 ? "damaged, from disk" : "damaged, served");
        const std::string strPath = iCase == 0 ? strGood : iCase == 1 ? strBad : Server.URL("/bad.flac");
        clReadFLAC Flac;
        if (iCase == 2)
            ASSERT_TRUE(Flac.OpenURI(clStreamReader::Create(strPath.c_str()), false));
        else
        {
            ASSERT_TRUE(Flac.Open(strPath.c_str()));
            ASSERT_TRUE(Flac.SetTrack(1));
        }
        EXPECT_EQ(Flac.TakeNotice(),
                  clString(iCase == 0 ? "" : (strPath + ": a damaged metadata block (a tag or a picture) was passed over").c_str()));
        EXPECT_EQ(Flac.TakeNotice(), clString());
        std::vector<int> vAll, vBlock(Flac.GetBlockSize() / 4);
        for (size_t sizeRead = vBlock.size(); sizeRead == vBlock.size();)
        {
            sizeRead = Flac.Read(vBlock.data(), 1);
            vAll.insert(vAll.end(), vBlock.begin(), vBlock.begin() + long(sizeRead));
        }
        if (iCase == 0)
            vWhole = vAll;
        ASSERT_EQ(vAll.size(), 44100u * 2);
        EXPECT_TRUE(vAll == vWhole);
    }
}
