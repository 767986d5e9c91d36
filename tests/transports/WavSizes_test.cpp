// WAV and AIFF whose header gives the sound a size that is wrong: past the
// end, a writer's stand-in, or an end inside the chunks after the sound.
// From disk, from a loopback server (with and without ranges) and from a
// stream that gives a few bytes a read, every sample of the sound plays and
// no byte of a chunk does, and a cut is told.
#include "transports/ReadWAV.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/MemoryStream.h"
#include "support/TestSupport.h"
#include "transports/StreamReader.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using vlt_test::clHttpTestServer;
using vlt_test::Quote;
using vlt_test::RunTool;
using vlt_test::stHttpRoute;

// A stream of known length (or, bLength false, of none) that gives at most
// three bytes a read.
class clDribble : public vlt_test::clMemoryStream
{
public:
    clDribble(const Bytes &vBytes, bool bLengthP) : clMemoryStream(vBytes, true, "memory:dribble"), bLength(bLengthP)
    {
    }
    size_t Read(void *pBuffer, size_t sizeBytes) override
    {
        return clMemoryStream::Read(pBuffer, std::min<size_t>(sizeBytes, 3));
    }
    uint64_t Size() override { return bLength ? vBytes.size() : 0; }

private:
    bool bLength;
};

void Put32(Bytes &v, size_t sizeAt, uint64_t u, bool bBig)
{
    for (int i = 0; i < 4; i++)
        v.at(sizeAt + size_t(i)) = uint8_t(u >> (8 * (bBig ? 3 - i : i)));
}

uint32_t Get32(const Bytes &v, size_t sizeAt, bool bBig)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; i++)
        u |= uint32_t(v.at(sizeAt + size_t(i))) << (8 * (bBig ? 3 - i : i));
    return u;
}

// Where the chunk with this id begins in a RIFF or FORM file.
size_t ChunkAt(const Bytes &v, const char *cpID, bool bBig)
{
    for (size_t sizeAt = 12; sizeAt + 8 <= v.size();)
    {
        if (std::equal(cpID, cpID + 4, v.begin() + long(sizeAt)))
            return sizeAt;
        const uint32_t u = Get32(v, sizeAt + 4, bBig);
        sizeAt += 8 + u + (u & 1);
    }
    return 0;
}

// A chunk of noise-like bytes (as a picture's); bPad: with its pad byte.
Bytes Chunk(const char *cpID, uint32_t uSize, bool bBig, bool bPad = true)
{
    Bytes v(cpID, cpID + 4);
    v.resize(8);
    Put32(v, 4, uSize, bBig);
    uint32_t uState = 2463534242u ^ uSize;
    for (uint32_t i = 0; i < uSize; i++)
    {
        uState ^= uState << 13;
        uState ^= uState >> 17;
        uState ^= uState << 5;
        v.push_back(uint8_t(uState));
    }
    if (bPad && (uSize & 1) != 0)
        v.push_back(0);
    return v;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An ID3 chunk ("ID3 ", or "id3 " as WAV writers name it) holding a tag
// with a title and a picture of sizePicture bytes, its body of odd size.
Bytes Id3Chunk(bool bBig, size_t sizePicture)
{
    Bytes vFrames;
    const auto Frame = [&](const char *cpID, const Bytes &vBody) {
        vFrames.insert(vFrames.end(), cpID, cpID + 4);
        vFrames.resize(vFrames.size() + 4);
        Put32(vFrames, vFrames.size() - 4, vBody.size(), true);
        vFrames.insert(vFrames.end(), {0, 0});
        vFrames.insert(vFrames.end(), vBody.begin(), vBody.end());
    };
    Frame("TIT2", {0, 'T', 'i', 't', 'l', 'e'});
    const std::string strMime = "image/jpeg";
    Bytes vPicture = {0};
    vPicture.insert(vPicture.end(), strMime.begin(), strMime.end());
    vPicture.insert(vPicture.end(), {0, 3, 0});
    const Bytes vNoise = Chunk("    ", uint32_t(sizePicture), false, false);
    vPicture.insert(vPicture.end(), vNoise.begin() + 8, vNoise.end());
    Frame("APIC", vPicture);
    // Padding to an odd size: the chunk gets its pad byte.
    const size_t sizePadding = (10 + vFrames.size()) % 2 == 0 ? 1 : 2;
    const size_t sizeTag = vFrames.size() + sizePadding;
    Bytes v = {uint8_t(bBig ? 'I' : 'i'), uint8_t(bBig ? 'D' : 'd'), '3', ' ', 0, 0, 0, 0,
               'I', 'D', '3', 3, 0, 0,
               uint8_t((sizeTag >> 21) & 0x7F), uint8_t((sizeTag >> 14) & 0x7F), uint8_t((sizeTag >> 7) & 0x7F),
               uint8_t(sizeTag & 0x7F)};
    Put32(v, 4, 10 + sizeTag, bBig);
    v.insert(v.end(), vFrames.begin(), vFrames.end());
    v.resize(v.size() + sizePadding + 1, 0);
    return v;
}

struct stPlayed
{
    std::vector<int> vSamples;
    std::string strTold;
};

// The rest of the track, a block at a time.
std::vector<int> ReadToEnd(clReadWAV &Source)
{
    std::vector<int> vSamples;
    std::vector<int> vBlock(Source.GetBlockSize() / 4);
    for (int i = 0; i < 100000; i++)
    {
        const size_t sizeRead = Source.Read(vBlock.data(), 1);
        vSamples.insert(vSamples.end(), vBlock.begin(), vBlock.begin() + long(sizeRead));
        if (sizeRead < vBlock.size())
            break;
    }
    return vSamples;
}

// Everything the track gives, and what its end tells.
stPlayed Play(clStreamReader *pReader)
{
    stPlayed Played;
    clReadWAV Source;
    if (!Source.OpenURI(pReader, false))
    {
        Played.strTold = "(not opened)";
        return Played;
    }
    Played.vSamples = ReadToEnd(Source);
    Played.strTold = Source.EarlyEndText().c_str();
    return Played;
}

// The ways a file reaches the player.
enum eSource
{
    DISK,
    SERVER,
    SERVER_WITHOUT_RANGES,
    DRIBBLE,
    // Of no given length: only a stand-in size tells that the sound may
    // end before the stream.
    SERVER_WITHOUT_LENGTH,
    DRIBBLE_WITHOUT_LENGTH,
};

const char *SourceName(eSource e)
{
    static const char *const acp[] = {"from disk",
                                      "from a server",
                                      "from a server without ranges",
                                      "from a stream three bytes a read",
                                      "from a server that gives no length",
                                      "from a stream of no given length three bytes a read"};
    return acp[e];
}

// Plays vBytes as its name from the source given.
struct clSources
{
    vlt_test::clTempDir Dir;
    clHttpTestServer Server;
    int iServed = 0;

    stPlayed Play(const Bytes &vBytes, const std::string &strName, eSource e, bool bLength = true)
    {
        if (e == DISK)
        {
            const std::string strPath = Dir.File(strName);
            vlt_test::WriteBytes(strPath, vBytes);
            return ::Play(clStreamReader::Create(strPath.c_str()));
        }
        if (e == DRIBBLE || e == DRIBBLE_WITHOUT_LENGTH)
            return ::Play(new clDribble(vBytes, e == DRIBBLE && bLength));
        stHttpRoute Route;
        Route.bRanges = e != SERVER_WITHOUT_RANGES;
        Route.bContentLength = bLength && e != SERVER_WITHOUT_LENGTH;
        Route.vecHeaders = {"Content-Type: audio/x-wav"};
        Route.strBody.assign(vBytes.begin(), vBytes.end());
        const std::string strPath = "/" + std::to_string(iServed++) + "/" + strName;
        Server.Route(strPath, Route);
        return ::Play(clStreamReader::Create(Server.URL(strPath).c_str()));
    }

    // The text told of a sound cut at the chunk after it.
    static std::string CutText(eSource e, bool bInside)
    {
        if (bInside)
            return ": the size its header gives the sound runs into the chunks after it; the sound ends at 0:00, "
                   "where the chunk after it begins";
        const bool bServed = e == SERVER || e == SERVER_WITHOUT_RANGES || e == SERVER_WITHOUT_LENGTH;
        return std::string(": the size its header gives the sound runs past the end of the ") +
               (bServed ? "stream" : "file") +
               "; the sound ends at 0:00, where the chunk after it begins";
    }
};

// A sound written by sox, last in its file, and its samples.
struct stSound
{
    Bytes vFile;
    size_t sizeData = 0;   // where the data or SSND chunk begins
    size_t sizeSound = 0;  // where the samples begin
    std::vector<int> vSamples;
    bool bAIFF = false;
};

stSound MakeSound(vlt_test::clTempDir &Dir, bool bAIFF, const std::string &strOptions = "-b 16 -c 2")
{
    stSound Sound;
    Sound.bAIFF = bAIFF;
    const std::string strPath = Dir.File(bAIFF ? "sound.aiff" : "sound.wav");
    RunTool("sox -D -n -r 44100 " + strOptions + " " + Quote(strPath) + " synth 0.5 whitenoise vol 0.5");
    Sound.vFile = vlt_test::ReadBytes(strPath);
    Sound.vSamples = Play(clStreamReader::Create(strPath.c_str())).vSamples;
    Sound.sizeData = ChunkAt(Sound.vFile, bAIFF ? "SSND" : "data", bAIFF);
    Sound.sizeSound = Sound.sizeData + 8 + (bAIFF ? 8 : 0);
    return Sound;
}

// The file with vAfter after the sound (and vBetween between the two), its
// form size right and the sound's size uSize; uSize 0: the size of the
// sound with vBetween plus uMore.
Bytes WithTail(const stSound &Sound, const Bytes &vAfter, uint64_t uSize, const Bytes &vBetween = {},
               uint64_t uMore = 0)
{
    Bytes v = Sound.vFile + vBetween + vAfter;
    Put32(v, 4, v.size() - 8, Sound.bAIFF);
    if (uSize == 0)
        uSize = Sound.vFile.size() - Sound.sizeData - 8 + vBetween.size() + uMore;
    Put32(v, Sound.sizeData + 4, uSize, Sound.bAIFF);
    return v;
}

}  // namespace

// A picture chunk of some 300 KB after the sound and a chunk after it, the
// size past the end: over HTTP, as from disk, the sound ends where the
// picture begins and the wrong size is told, also where the server gives no
// length and the size is a stand-in (before, over HTTP the picture played
// as noise; without a length, it still did).
TEST(WavSizes, ALargeChunkAfterTheSoundIsFoundInAStreamAsOnDisk)
{
    clSources Sources;
    for (const bool bAIFF : {false, true})
    {
        const stSound Sound = MakeSound(Sources.Dir, bAIFF);
        ASSERT_EQ(Sound.sizeSound + Sound.vSamples.size() * 2, Sound.vFile.size()) << "the sound is not last";
        const Bytes vAfter = Id3Chunk(bAIFF, 300000) + Chunk(bAIFF ? "NAME" : "LIST", 26, bAIFF);
        const uint64_t uPastTheEnd = Sound.vFile.size() - Sound.sizeData - 8 + vAfter.size() + 1000;
        for (const uint64_t uSize : {uint64_t(0xFFFFFFFF), uPastTheEnd})
            for (const eSource e : {DISK, SERVER, SERVER_WITHOUT_RANGES, DRIBBLE, SERVER_WITHOUT_LENGTH})
            {
                if (e == SERVER_WITHOUT_LENGTH && uSize != 0xFFFFFFFF)
                    continue;
                SCOPED_TRACE(std::string(bAIFF ? "AIFF" : "WAV") + ", size " + std::to_string(uSize) + ", " +
                             SourceName(e));
                const stPlayed Played = Sources.Play(WithTail(Sound, vAfter, uSize), bAIFF ? "p.aiff" : "p.wav", e);
                EXPECT_EQ(Played.vSamples.size(), Sound.vSamples.size());
                EXPECT_TRUE(Played.vSamples == Sound.vSamples);
                EXPECT_NE(Played.strTold.find(clSources::CutText(e, false)), std::string::npos) << Played.strTold;
            }
    }
}

// Chains a writer nearly got right, and sizes that end inside the chunks:
// no byte of a chunk plays, a partial frame before the chunks does not
// either, and the cut is told, on a stream of no given length too where
// the size is a stand-in (before, 1 to 17 frames of the chunks played as
// noise, and an end inside them untold; without a length, all of them
// played).
TEST(WavSizes, NoByteOfAChunkPlaysAsSound)
{
    clSources Sources;
    for (const bool bAIFF : {false, true})
    {
        const stSound Sound = MakeSound(Sources.Dir, bAIFF);
        const char *cpList = bAIFF ? "NAME" : "LIST";
        const Bytes vOdd = Chunk(cpList, 5001, bAIFF, false) + Chunk("JUNK", 4, bAIFF);
        const Bytes vWhole = Chunk(cpList, 5001, bAIFF) + Chunk("JUNK", 4, bAIFF);
        const Bytes vLarge = Id3Chunk(bAIFF, 300000) + Chunk("JUNK", 4, bAIFF);
        const struct
        {
            const char *cpCase;
            Bytes vFile;
            bool bInside;   // the stated end lies inside the file
        } aCases[] = {
            {"an odd chunk without its pad byte, size 0xFFFFFFFF", WithTail(Sound, vOdd, 0xFFFFFFFF), false},
            {"an odd chunk without its pad byte, size past the end", WithTail(Sound, vOdd, 0, {}, 9000), false},
            {"zero bytes after the last chunk", WithTail(Sound, vWhole + Bytes(5, 0), 0xFFFFFFFF), false},
            {"half a frame before the chunks", WithTail(Sound, vWhole, 0xFFFFFFFF, {0x55, 0x55}), false},
            {"half a frame and an odd chunk without its pad",
             WithTail(Sound, vOdd + Bytes(3, 0), 0, {0x55, 0x55, 0x55}, 20000), false},
            {"a stated end a frame into the chunks", WithTail(Sound, vWhole, 0, {}, 4), true},
            {"a stated end ten frames into the chunks", WithTail(Sound, vWhole, 0, {}, 40), true},
            {"a stated end 100000 bytes into the chunks", WithTail(Sound, vLarge, 0, {}, 100000), true},
            {"a stated end in the last header's bytes", WithTail(Sound, vWhole, 0, {}, vWhole.size() - 3), true},
        };
        for (const auto &Case : aCases)
            for (const eSource e : {DISK, SERVER, DRIBBLE, SERVER_WITHOUT_LENGTH, DRIBBLE_WITHOUT_LENGTH})
            {
                const bool bStandIn = Get32(Case.vFile, Sound.sizeData + 4, bAIFF) == 0xFFFFFFFF;
                if ((e == SERVER_WITHOUT_LENGTH || e == DRIBBLE_WITHOUT_LENGTH) && !bStandIn)
                    continue;
                SCOPED_TRACE(std::string(bAIFF ? "AIFF, " : "WAV, ") + Case.cpCase + ", " + SourceName(e));
                const stPlayed Played = Sources.Play(Case.vFile, bAIFF ? "n.aiff" : "n.wav", e);
                EXPECT_EQ(Played.vSamples.size(), Sound.vSamples.size());
                EXPECT_TRUE(Played.vSamples == Sound.vSamples);
                EXPECT_NE(Played.strTold.find(clSources::CutText(e, Case.bInside)), std::string::npos)
                    << Played.strTold;
            }
    }
}

// An AIFF whose samples begin an odd number of bytes into SSND (its offset):
// with its size right or past the end, the ID3 chunk after it never plays.
TEST(WavSizes, AnAiffWithAnOddOffsetPlaysNoTag)
{
    clSources Sources;
    const stSound Sound = MakeSound(Sources.Dir, true);
    // Three bytes of padding announced by the offset: the chunk's size is
    // odd, and its pad byte comes before the tag.
    Bytes vOdd = Sound.vFile;
    vOdd.insert(vOdd.begin() + long(Sound.sizeSound), 3, 0x5A);
    Put32(vOdd, Sound.sizeData + 8, 3, true);
    vOdd.push_back(0);
    const uint64_t uRight = vOdd.size() - 1 - Sound.sizeData - 8;
    ASSERT_EQ(uRight & 1, 1u);
    stSound Odd = Sound;
    Odd.vFile = vOdd;
    const Bytes vTag = Id3Chunk(true, 1000);
    for (const uint64_t uSize : {uRight, uint64_t(0xFFFFFFFF), uRight + 5000})
        for (const eSource e : {DISK, SERVER, DRIBBLE})
        {
            SCOPED_TRACE("size " + std::to_string(uSize) + ", " + SourceName(e));
            const stPlayed Played = Sources.Play(WithTail(Odd, vTag, uSize), "o.aiff", e);
            EXPECT_EQ(Played.vSamples.size(), Sound.vSamples.size());
            EXPECT_TRUE(Played.vSamples == Sound.vSamples);
            if (uSize == uRight)
                EXPECT_EQ(Played.strTold, "");
            else
                EXPECT_NE(Played.strTold.find(clSources::CutText(e, false)), std::string::npos) << Played.strTold;
        }
}

// What sox and ffmpeg write into a pipe, where they cannot go back to fill
// in the sizes: played to the end, untold, from disk and from a server with
// or without a length (before, sox's 24-bit WAV and its AIFF were told as
// ended early, ffmpeg's AIFF refused).
TEST(WavSizes, WhatWritersIntoAPipeLeavePlaysToTheEndUntold)
{
    clSources Sources;
    const std::string strSine = " synth 1 sine 1000 vol 0.5";
    const std::string strLavfi = "ffmpeg -v error -f lavfi -i sine=f=1000:d=1:r=48000 -ac 2 ";
    const struct
    {
        const char *cpCase;
        const char *cpName;
        std::string strPiped;   // writes to standard output
        std::string strFile;    // the same into a file: %s
    } aCases[] = {
        {"sox WAV 24-bit stereo", "a.wav", "sox -D -n -r 44100 -b 24 -c 2 -t wav -" + strSine,
         "sox -D -n -r 44100 -b 24 -c 2 %s" + strSine},
        {"sox WAV 24-bit 6 channels", "b.wav", "sox -D -n -r 44100 -b 24 -c 6 -t wav -" + strSine,
         "sox -D -n -r 44100 -b 24 -c 6 %s" + strSine},
        {"sox AIFF 16-bit stereo", "c.aiff", "sox -D -n -r 44100 -b 16 -c 2 -t aiff -" + strSine,
         "sox -D -n -r 44100 -b 16 -c 2 %s" + strSine},
        {"sox AIFF 24-bit stereo", "d.aiff", "sox -D -n -r 44100 -b 24 -c 2 -t aiff -" + strSine,
         "sox -D -n -r 44100 -b 24 -c 2 %s" + strSine},
        {"ffmpeg AIFF 16-bit", "e.aiff", strLavfi + "-f aiff pipe:1", strLavfi + "-f aiff %s"},
        {"ffmpeg AIFF 24-bit", "f.aiff", strLavfi + "-c:a pcm_s24be -f aiff pipe:1",
         strLavfi + "-c:a pcm_s24be -f aiff %s"},
    };
    for (const auto &Case : aCases)
    {
        const std::string strPiped = Sources.Dir.File(std::string("piped-") + Case.cpName);
        const std::string strFile = Sources.Dir.File(std::string("file-") + Case.cpName);
        RunTool(Case.strPiped + " | cat > " + Quote(strPiped));
        std::string strMake = Case.strFile;
        strMake.replace(strMake.find("%s"), 2, Quote(strFile));
        RunTool(strMake);
        const std::vector<int> vSound = Play(clStreamReader::Create(strFile.c_str())).vSamples;
        ASSERT_GT(vSound.size(), 40000u) << Case.cpCase;
        const Bytes vPiped = vlt_test::ReadBytes(strPiped);
        for (const eSource e : {DISK, SERVER, SERVER_WITHOUT_RANGES})
            for (const bool bLength : {true, false})
            {
                if (e == DISK && !bLength)
                    continue;
                SCOPED_TRACE(std::string(Case.cpCase) + ", " + SourceName(e) + (bLength ? "" : " without a length"));
                const stPlayed Played = Sources.Play(vPiped, Case.cpName, e, bLength);
                EXPECT_EQ(Played.vSamples.size(), vSound.size());
                EXPECT_TRUE(Played.vSamples == vSound);
                EXPECT_EQ(Played.strTold, "");
            }
    }
}

namespace
{

// A track played after a move made iBefore blocks in: what the move
// answered (empty when it was made), where the track then stands, and every
// sample it gives from there to its end.
struct stMoved
{
    std::string strAnswer;
    double dPlace = 0.0;
    std::vector<int> vSamples;
};

stMoved PlayMoved(clStreamReader *pReader, int iBefore, const std::function<void(clReadWAV &)> &Move)
{
    stMoved Moved;
    clReadWAV Source;
    if (!Source.OpenURI(pReader, false))
    {
        Moved.strAnswer = "(not opened)";
        return Moved;
    }
    std::vector<int> vBlock(Source.GetBlockSize() / 4);
    for (int i = 0; i < iBefore; i++)
        Source.Read(vBlock.data(), 1);
    try
    {
        Move(Source);
    }
    catch (const std::exception &x)
    {
        Moved.strAnswer = x.what();
    }
    Moved.dPlace = Source.GetPosition();
    Moved.vSamples = ReadToEnd(Source);
    return Moved;
}

// The chunk a file holds with this id, header and pad byte included.
Bytes ChunkOf(const Bytes &v, const char *cpID, bool bBig)
{
    const size_t sizeAt = ChunkAt(v, cpID, bBig);
    EXPECT_NE(sizeAt, 0u) << cpID;
    const uint32_t uSize = sizeAt != 0 ? Get32(v, sizeAt + 4, bBig) : 0;
    return sizeAt != 0 ? Bytes(v.begin() + long(sizeAt), v.begin() + long(sizeAt + 8 + uSize + (uSize & 1))) : Bytes();
}

// The seconds of sound in the tagged files: long enough that a block read
// does not reach the chunks after it, however fast a server sends (a read
// takes at most 1 MB of what has come).
constexpr double dTaggedSound = 9.0;

struct stTagged
{
    const char *cpCase;
    const char *cpName;
    Bytes vFile;
    // Its sizes are stand-ins: a stream of no given length is searched too.
    bool bStandIn;
};

// A sine of dTaggedSound seconds with a tag after it (an ID3 chunk with a
// picture of some 220 KB of noise, as a photo's bytes look, and the
// writer's own LIST or NAME chunk), its sizes as ffmpeg leaves them when it
// writes into a pipe, or the sound's size running past the end.
std::vector<stTagged> MakeTagged(const vlt_test::clTempDir &Dir)
{
    const std::string strSine = "ffmpeg -v error -f lavfi -i sine=f=1000:d=9:r=44100 ";
    const std::string strOut = " -ac 2 -metadata title=Sine ";
    const std::string strPicture = Dir.File("picture.png");
    RunTool("ffmpeg -v error -f lavfi -i \"nullsrc=s=400x400,geq=lum='random(1)*255':cb=128:cr=128\" "
            "-frames:v 1 " + Quote(strPicture));
    // The ID3 chunk as ffmpeg writes it after an AIFF's sound, and as a WAV
    // writer heads it.
    const std::string strTagged = Dir.File("tagged.aiff");
    RunTool(strSine + "-i " + Quote(strPicture) + strOut +
            "-map 0 -map 1 -c:v copy -disposition:v attached_pic -write_id3v2 1 " + Quote(strTagged));
    const Bytes vId3 = ChunkOf(vlt_test::ReadBytes(strTagged), "ID3 ", true);
    EXPECT_GT(vId3.size(), 200000u);
    Bytes vId3Wav = vId3;
    std::copy_n("id3 ", 4, vId3Wav.begin());
    Put32(vId3Wav, 4, Get32(vId3, 4, true), false);
    const std::string strPipedWav = Dir.File("piped.wav");
    const std::string strFileWav = Dir.File("file.wav");
    const std::string strPipedAiff = Dir.File("piped.aiff");
    RunTool(strSine + strOut + "-f wav pipe:1 | cat > " + Quote(strPipedWav));
    RunTool(strSine + strOut + Quote(strFileWav));
    RunTool(strSine + strOut + "-f aiff pipe:1 | cat > " + Quote(strPipedAiff));
    const Bytes vPipedWav = vlt_test::ReadBytes(strPipedWav);
    const Bytes vPipedAiff = vlt_test::ReadBytes(strPipedAiff);
    EXPECT_EQ(Get32(vPipedWav, ChunkAt(vPipedWav, "data", false) + 4, false), 0xFFFFFFFFu);
    EXPECT_EQ(Get32(vPipedAiff, ChunkAt(vPipedAiff, "SSND", true) + 4, true), 0u);
    const Bytes vWavTail = vId3Wav + ChunkOf(vPipedWav, "LIST", false);
    const Bytes vAiffTail = vId3 + ChunkOf(vPipedAiff, "NAME", true);
    Bytes vPast = vlt_test::ReadBytes(strFileWav) + vWavTail;
    Put32(vPast, 4, vPast.size() - 8, false);
    const size_t sizeData = ChunkAt(vPast, "data", false);
    Put32(vPast, sizeData + 4, vPast.size() - sizeData - 8 + 4096, false);
    return {
        {"WAV written into a pipe (sizes 0xFFFFFFFF)", "piped.wav", vPipedWav + vWavTail, true},
        {"WAV whose data size runs past the end", "past.wav", vPast, false},
        {"AIFF written into a pipe (SSND size 0)", "piped.aiff", vPipedAiff + vAiffTail, true},
    };
}

// Serves vFile at a new path of the server, as Route has it otherwise.
std::string Serve(clSources &Sources, const Bytes &vFile, const char *cpName, stHttpRoute Route = {})
{
    Route.vecHeaders = {"Content-Type: audio/x-wav"};
    Route.strBody.assign(vFile.begin(), vFile.end());
    const std::string strPath = "/" + std::to_string(Sources.iServed++) + "/" + cpName;
    Sources.Server.Route(strPath, Route);
    return Sources.Server.URL(strPath);
}

void ExpectSame(const stMoved &Played, const stMoved &Expected)
{
    EXPECT_EQ(Played.dPlace, Expected.dPlace);
    EXPECT_EQ(Played.vSamples.size(), Expected.vSamples.size());
    EXPECT_TRUE(Played.vSamples == Expected.vSamples);
}

}  // namespace

// Tagged WAV and AIFF whose sizes are stand-ins or run past the end, served
// by a loopback server: a seek or Forward past the sound, before the search
// for the chunks has got there, ends the track as from disk, and a seek into
// the sound just before them plays its rest and no byte of them, as from
// disk; so on a server that gives no length, where the sizes are stand-ins
// (the length shown is then the stand-in's, and Forward goes further); a
// server without ranges refuses the move and the music plays on from where
// it was (before, the search began again at the place sought, could not see
// the header of the chunk it lay in, and 0.76 s of the tag's picture played
// as noise; without a length, all of it played; Forward on the size past
// the end was refused from disk and from the server alike).
TEST(WavSizes, AMovePastTheSoundOfAStreamEndsTheTrackAsFromDisk)
{
    clSources Sources;
    const struct
    {
        const char *cpMove;
        std::function<void(clReadWAV &)> Move;
        bool bByLength;   // where it lands depends on the length shown
    } aMoves[] = {
        {"a seek past the sound", [](clReadWAV &S) { S.SeekToTime(dTaggedSound + 0.5); }, false},
        {"Forward from 5 s before its end",
         [](clReadWAV &S) {
             S.SeekToTime(dTaggedSound - 5);
             S.SeekForward(10);
         },
         true},
        {"a seek 50 ms before its end", [](clReadWAV &S) { S.SeekToTime(dTaggedSound - 0.05); }, false},
    };
    for (const stTagged &File : MakeTagged(Sources.Dir))
    {
        const std::string strDisk = Sources.Dir.File(File.cpName);
        vlt_test::WriteBytes(strDisk, File.vFile);
        const std::string strRanges = Serve(Sources, File.vFile, File.cpName);
        stHttpRoute Whole;
        Whole.bRanges = false;
        const std::string strWhole = Serve(Sources, File.vFile, File.cpName, Whole);
        stHttpRoute Unknown;
        Unknown.bContentLength = false;
        const std::string strUnknown = Serve(Sources, File.vFile, File.cpName, Unknown);
        for (const int iBefore : {0, 1})
        {
            SCOPED_TRACE(std::string(File.cpCase) + ", after " + std::to_string(iBefore) + " blocks");
            // Where the server serves no ranges, a seek is refused and the
            // music plays on, as from disk without it.
            const stMoved Stayed = PlayMoved(clStreamReader::Create(strDisk.c_str()), iBefore, [](clReadWAV &) {});
            const stMoved Refused = PlayMoved(clStreamReader::Create(strWhole.c_str()), iBefore, aMoves[0].Move);
            EXPECT_NE(Refused.strAnswer.find("for range request"), std::string::npos) << Refused.strAnswer;
            ExpectSame(Refused, Stayed);
            for (const auto &Move : aMoves)
            {
                SCOPED_TRACE(Move.cpMove);
                const stMoved Disk = PlayMoved(clStreamReader::Create(strDisk.c_str()), iBefore, Move.Move);
                EXPECT_EQ(Disk.strAnswer, "");
                const stMoved Served = PlayMoved(clStreamReader::Create(strRanges.c_str()), iBefore, Move.Move);
                EXPECT_EQ(Served.strAnswer, Disk.strAnswer);
                ExpectSame(Served, Disk);
                if (File.bStandIn)
                {
                    const stMoved Unsized = PlayMoved(clStreamReader::Create(strUnknown.c_str()), iBefore, Move.Move);
                    EXPECT_EQ(Unsized.strAnswer, Disk.strAnswer);
                    if (!Move.bByLength)
                    {
                        EXPECT_EQ(Unsized.dPlace, Disk.dPlace);
                    }
                    EXPECT_EQ(Unsized.vSamples.size(), Disk.vSamples.size());
                    EXPECT_TRUE(Unsized.vSamples == Disk.vSamples);
                }
            }
        }
    }
}

// The part the search needs before the place is answered too late: the
// seek past the sound is refused within the bound of a move, and the music
// plays on from where it was, every sample as from disk and none of the tag.
TEST(WavSizes, AMoveTheServerDoesNotServeLeavesTheMusicWhereItWas)
{
    struct stMoveLimit
    {
        stMoveLimit() { clStreamReader::SetMoveLimitMs(1000); }
        ~stMoveLimit() { clStreamReader::SetMoveLimitMs(clStreamReader::kMoveLimitMs); }
    } MoveLimit;
    clSources Sources;
    const stTagged File = MakeTagged(Sources.Dir).front();
    const std::string strDisk = Sources.Dir.File(File.cpName);
    vlt_test::WriteBytes(strDisk, File.vFile);
    stHttpRoute Late;
    Late.iRangeStallMs = 20000;
    const std::string strLate = Serve(Sources, File.vFile, File.cpName, Late);
    for (const int iBefore : {0, 1})
    {
        SCOPED_TRACE(iBefore);
        const stMoved Stayed = PlayMoved(clStreamReader::Create(strDisk.c_str()), iBefore, [](clReadWAV &) {});
        const stMoved Refused = PlayMoved(clStreamReader::Create(strLate.c_str()), iBefore,
                                          [](clReadWAV &S) { S.SeekToTime(dTaggedSound + 0.5); });
        EXPECT_NE(Refused.strAnswer.find("seek time limit"), std::string::npos) << Refused.strAnswer;
        ExpectSame(Refused, Stayed);
    }
}
