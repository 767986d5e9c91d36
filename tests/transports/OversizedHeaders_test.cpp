// Counts and sizes from a file's or a stream's header beyond what the player
// plays are refused in words that name the field, before anything is sized
// from them; a tag too large to keep is passed over and the music plays.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/Playable.h"
#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadRAW.h"
#include "transports/ReadWAV.h"
#include "transports/StreamReader.h"
#include "transports/playlist/Playlist.h"

using namespace vlt_test;

namespace
{

using Bytes = std::vector<uint8_t>;

void PutLE(Bytes &v, size_t sizeAt, uint64_t u, int iBytes)
{
    for (int i = 0; i < iBytes; i++)
        v[sizeAt + i] = uint8_t(u >> (8 * i));
}

void PutBE(Bytes &v, size_t sizeAt, uint64_t u, int iBytes)
{
    for (int i = 0; i < iBytes; i++)
        v[sizeAt + i] = uint8_t(u >> (8 * (iBytes - 1 - i)));
}

size_t Find(const Bytes &v, const std::string &strWhat)
{
    const auto it = std::search(v.begin(), v.end(), strWhat.begin(), strWhat.end());
    if (it == v.end())
        throw std::runtime_error("no " + strWhat + " in the file");
    return static_cast<size_t>(it - v.begin());
}

// A file of uSize bytes holding the parts at their offsets; the rest is a
// hole that takes no room on the disk.
void WriteSparse(const std::string &strPath, const std::vector<std::pair<uint64_t, Bytes>> &vParts, uint64_t uSize)
{
    const int iFd = ::open(strPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(iFd, 0);
    ASSERT_EQ(::ftruncate(iFd, static_cast<off_t>(uSize)), 0);
    for (const auto &[uAt, vBytes] : vParts)
        ASSERT_EQ(::pwrite(iFd, vBytes.data(), vBytes.size(), static_cast<off_t>(uAt)),
                  static_cast<ssize_t>(vBytes.size()));
    ::close(iFd);
}

// An 80-bit IEEE extended value of a whole number (an AIFF rate).
Bytes Ext80(uint64_t u)
{
    int iExp = 63;
    while ((u >> iExp) == 0)
        iExp--;
    Bytes v(10);
    PutBE(v, 0, 16383 + iExp, 2);
    PutBE(v, 2, u << (63 - iExp), 8);
    return v;
}

struct stOpened
{
    bool bOpened = false;
    std::string strRefusal;
};

stOpened OpenWith(clAudioTransport &Reader, const std::string &strURI)
{
    stOpened Opened;
    Opened.bOpened = Reader.OpenURI(clStreamReader::Create(strURI.c_str()), true);
    Opened.strRefusal = Reader.RefusalText();
    return Opened;
}

std::unique_ptr<clAudioTransport> ReaderFor(const std::string &strURI)
{
    const clString str(strURI.c_str());
    if (str.StartsWith("http:"))
        return std::make_unique<clReadRAW>();
    if (str.CaseEndsWith(".flac") || str.CaseEndsWith(".oga"))
        return std::make_unique<clReadFLAC>();
    if (str.CaseEndsWith(".dsf") || str.CaseEndsWith(".dff"))
        return std::make_unique<clReadDSD>();
    return std::make_unique<clReadWAV>();
}

class OversizedHeaders : public ::testing::Test
{
protected:
    std::string Sox(const std::string &strName, const std::string &strOptions)
    {
        const std::string strPath = Dir.File(strName);
        RunTool("sox -D -n " + strOptions + " " + Quote(strPath) + " synth 0.3 sine 1000 vol 0.5");
        return strPath;
    }
    // A file made by sox, then changed by fnPatch.
    std::string Patched(const std::string &strName, const std::string &strOptions,
                        const std::function<void(Bytes &)> &fnPatch)
    {
        const std::string strPath = Sox(strName, strOptions);
        Bytes v = ReadBytes(strPath);
        fnPatch(v);
        WriteBytes(strPath, v);
        return strPath;
    }
    std::string Flac(const std::string &strName, const std::string &strOptions, const char *cpFlacOptions = "")
    {
        const std::string strWav = Sox(strName + ".wav", strOptions);
        const std::string strPath = Dir.File(strName);
        RunTool(std::string("flac -s -f ") + cpFlacOptions + " -o " + Quote(strPath) + " " + Quote(strWav));
        return strPath;
    }
    std::string Written(const std::string &strName, const Bytes &v)
    {
        const std::string strPath = Dir.File(strName);
        WriteBytes(strPath, v);
        return strPath;
    }

    clTempDir Dir;
};

// Bytes of the Ogg page at sizeAt: its header, segment table and segments.
size_t OggPageSize(const Bytes &v, size_t sizeAt)
{
    size_t sizePage = 27 + v[sizeAt + 26];
    for (unsigned i = 0; i < v[sizeAt + 26]; i++)
        sizePage += v[sizeAt + 27 + i];
    return sizePage;
}

// A live Ogg FLAC stream: the header pages of a real file, then one packet
// that never ends (pages of 255 full segments, each continuing the packet),
// up to uLimit bytes in all.
class clEndlessPacket : public clStreamReader
{
public:
    clEndlessPacket(Bytes vHeaderP, uint64_t uLimitP, uint64_t &uServedP)
        : clStreamReader(clString("endless.oga")), uServed(uServedP), vHeader(std::move(vHeaderP)), uLimit(uLimitP)
    {
        for (uint32_t i = 0; i < 256; i++)
        {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; k++)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            auCrc[i] = r;
        }
        // The serial number and the last sequence number of the header pages.
        for (size_t sizeAt = 0; sizeAt + 27 <= vHeader.size(); sizeAt += OggPageSize(vHeader, sizeAt))
        {
            uSerial = Le32(sizeAt + 14);
            uSequence = Le32(sizeAt + 18);
        }
    }
    void Close() override {}
    size_t Read(void *pBuffer, size_t sizeBytes) override
    {
        auto *puc = static_cast<unsigned char *>(pBuffer);
        size_t sizeDone = 0;
        while (sizeDone < sizeBytes && uServed < uLimit)
        {
            if (sizePending == vPending.size())
                NextPage();
            const size_t sizeCopy = std::min(sizeBytes - sizeDone, vPending.size() - sizePending);
            std::memcpy(puc + sizeDone, vPending.data() + sizePending, sizeCopy);
            sizePending += sizeCopy;
            sizeDone += sizeCopy;
            uServed += sizeCopy;
        }
        return sizeDone;
    }
    bool IsStream() override { return true; }
    bool CanSeek() override { return false; }
    const char *GetMimeType() override { return "application/ogg"; }

    uint64_t &uServed;

private:
    uint32_t Le32(size_t sizeAt) const
    {
        return uint32_t(vHeader[sizeAt]) | uint32_t(vHeader[sizeAt + 1]) << 8 | uint32_t(vHeader[sizeAt + 2]) << 16 |
               uint32_t(vHeader[sizeAt + 3]) << 24;
    }
    void NextPage()
    {
        sizePending = 0;
        if (!bHeaderSent)
        {
            vPending = vHeader;
            bHeaderSent = true;
            return;
        }
        vPending.assign(27 + 255 + 255 * 255, 0);
        std::memcpy(vPending.data(), "OggS", 4);
        vPending[5] = uPages++ > 0 ? 1 : 0;   // continued packet
        PutLE(vPending, 6, ~0ull, 8);          // no packet ends on this page
        PutLE(vPending, 14, uSerial, 4);
        PutLE(vPending, 18, ++uSequence, 4);
        vPending[26] = 255;
        std::fill_n(vPending.begin() + 27, 255, 255);
        uint32_t uCrc = 0;
        for (uint8_t u : vPending)
            uCrc = (uCrc << 8) ^ auCrc[((uCrc >> 24) ^ u) & 0xFF];
        PutLE(vPending, 22, uCrc, 4);
    }

    Bytes vHeader;
    uint64_t uLimit;
    uint32_t auCrc[256];
    uint32_t uSerial = 0, uSequence = 0, uPages = 0;
    bool bHeaderSent = false;
    Bytes vPending;
    size_t sizePending = 0;
};

const std::string strTag = "ID3 ";
constexpr uint64_t uHugeTag = clPlayable::kMaxTagBytes + 2;

}  // namespace

TEST_F(OversizedHeaders, RefusedInWordsThatNameTheField)
{
    clHttpTestServer Server;
    const auto Raw = [&](const std::string &strPath, const char *cpFormat, const char *cpRate, const char *cpChannels) {
        stHttpRoute Route;
        Route.strBody = std::string(4096, '\0');
        Route.vecHeaders = {"Content-Type: application/x-vorlenta-raw", std::string("X-Vorlenta-Raw-Format: ") + cpFormat,
                            std::string("X-Vorlenta-Raw-SampleRate: ") + cpRate,
                            std::string("X-Vorlenta-Raw-Channels: ") + cpChannels};
        Server.Route(strPath, Route);
        return Server.URL(strPath);
    };
    const auto Dsf = [&](const std::string &strName, const std::function<void(DsfSpec &)> &fnChange) {
        DsfSpec s;
        s.vSound = DsdBytes(64, 0x69);
        fnChange(s);
        return Written(strName, MakeDsf(s));
    };
    // The WAVE "fmt " record starts 8 bytes after its id, the AIFF "COMM"
    // record likewise: channels at 2 (WAVE) or 0 (AIFF).
    const auto Fmt = [](Bytes &v) { return Find(v, "fmt ") + 8; };
    const auto Comm = [](Bytes &v) { return Find(v, "COMM") + 8; };
    const std::string strMore = ", more than the player plays (at most ";
    const struct
    {
        const char *cpCase;
        std::function<std::string()> fnMake;
        std::string strRefusal;
    } aCases[] = {
        {"WAV channels",
         [&] { return Patched("c.wav", "-r 44100 -b 24 -c 2", [&](Bytes &v) { PutLE(v, Fmt(v) + 2, 65535, 2); }); },
         "65535 channels" + strMore + "32)"},
        {"WAV rate",
         [&] { return Patched("r.wav", "-r 44100 -b 16 -c 2", [&](Bytes &v) { PutLE(v, Fmt(v) + 4, 3000000, 4); }); },
         "a sample rate of 3000000 Hz, higher than the player plays (at most 1536000 Hz)"},
        {"WAV low rate", [&] { return Sox("l.wav", "-r 4000 -b 16 -c 1"); },
         "a sample rate of 4000 Hz, lower than the player plays (at least 8000 Hz)"},
        {"WAV bits",
         [&] { return Patched("b.wav", "-r 44100 -b 16 -c 2", [&](Bytes &v) { PutLE(v, Fmt(v) + 14, 48, 2); }); },
         "48 bits a sample" + strMore + "32)"},
        {"AIFF channels",
         [&] { return Patched("c.aiff", "-r 44100 -b 24 -c 2", [&](Bytes &v) { PutBE(v, Comm(v), 32767, 2); }); },
         "32767 channels" + strMore + "32)"},
        {"AIFF rate",
         [&] {
             return Patched("r.aiff", "-r 44100 -b 16 -c 2", [&](Bytes &v) {
                 const Bytes vRate = Ext80(20000000);
                 std::copy(vRate.begin(), vRate.end(), v.begin() + long(Comm(v) + 8));
             });
         },
         "a sample rate of 20000000 Hz, higher than the player plays (at most 1536000 Hz)"},
        {"AIFC", [&] { return Sox("a.aifc", "-r 44100 -b 16 -c 2"); }, "compressed AIFF (AIFF-C) is not read"},
        {"FLAC rate", [&] { return Flac("l.flac", "-r 4000 -b 16 -c 2"); },
         "a sample rate of 4000 Hz, lower than the player plays (at least 8000 Hz)"},
        {"Ogg FLAC rate", [&] { return Flac("l.oga", "-r 4000 -b 16 -c 2", "--ogg"); },
         "a sample rate of 4000 Hz, lower than the player plays (at least 8000 Hz)"},
        {"DSF channels", [&] { return Dsf("c.dsf", [](DsfSpec &s) { s.uChannels = 65535; }); },
         "65535 channels" + strMore + "32)"},
        {"DSF rate", [&] { return Dsf("r.dsf", [](DsfSpec &s) { s.uRate = 100000000; }); },
         "a DSD rate of 100000000 Hz, higher than the player plays (at most 49152000 Hz)"},
        {"DSF block", [&] { return Dsf("b.dsf", [](DsfSpec &s) { s.uBlock = 1u << 20; }); },
         "blocks of 1048576 bytes a channel, longer than the player plays (at most 81920)"},
        {"DSDIFF channels",
         [&] { return Written("c.dff", MakeDff(std::vector<std::string>(33, "C   "), DsdBytes(33 * 4, 0x69))); },
         "33 channels" + strMore + "32)"},
        {"DSDIFF rate", [&] { return Written("r.dff", MakeDff({"SLFT", "SRGT"}, DsdBytes(8, 0x69), {}, 1411200)); },
         "a DSD rate of 1411200 Hz, lower than the player plays (at least 2048000 Hz)"},
        {"raw stream channels", [&] { return Raw("/c", "int16le", "44100", "65535"); },
         "65535 channels" + strMore + "32)"},
        {"raw stream rate", [&] { return Raw("/r", "int24le", "5000000", "2"); },
         "a sample rate of 5000000 Hz, higher than the player plays (at most 1536000 Hz)"},
        {"raw DSD stream rate", [&] { return Raw("/d", "dsd1msb", "1411200", "2"); },
         "a DSD rate of 1411200 Hz, lower than the player plays (at least 2048000 Hz)"},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        const std::string strURI = Case.fnMake();
        const std::unique_ptr<clAudioTransport> pReader = ReaderFor(strURI);
        const stOpened Opened = OpenWith(*pReader, strURI);
        EXPECT_FALSE(Opened.bOpened);
        EXPECT_EQ(Opened.strRefusal, Case.strRefusal);
    }
    // The next open that succeeds leaves no refusal behind.
    clReadDSD Dsd;
    EXPECT_FALSE(OpenWith(Dsd, Written("c2.dsf", MakeDsf([] {
                                           DsfSpec s;
                                           s.uChannels = 33;
                                           return s;
                                       }())))
                     .bOpened);
    EXPECT_FALSE(Dsd.RefusalText().empty());
    EXPECT_TRUE(OpenWith(Dsd, Written("good.dff", MakeDff({"SLFT", "SRGT"}, DsdBytes(8, 0x69)))).bOpened);
    EXPECT_EQ(Dsd.RefusalText(), "");
}

// A tag larger than the player keeps, before or after the samples, in every
// container that holds one: the file opens, plays from its first sample and
// shows no tag; memory for the tag is never taken (the files are sparse: the
// tag is a hole of zeros).
TEST_F(OversizedHeaders, HugeTagsArePassedOverAndTheMusicPlays)
{
    const auto Tone = [&](const std::string &strName, const std::string &strOptions) {
        return ReadBytes(Sox(strName, strOptions));
    };
    const auto Chunk32 = [](const std::string &strId, uint64_t uSize, bool bBigEndian) {
        Bytes v(8);
        std::copy(strId.begin(), strId.end(), v.begin());
        (bBigEndian ? PutBE : PutLE)(v, 4, uSize, 4);
        return v;
    };
    const auto Join = [](Bytes v, const Bytes &vMore) {
        v.insert(v.end(), vMore.begin(), vMore.end());
        return v;
    };
    // The bytes, then the tag's body as a hole at the end of the file.
    const auto HoleAfter = [&](const std::string &strName, const Bytes &v) {
        const std::string strPath = Dir.File(strName);
        WriteSparse(strPath, {{0, v}}, v.size() + uHugeTag);
        return strPath;
    };
    const struct
    {
        const char *cpCase;
        std::function<std::string()> fnMake;
    } aCases[] = {
        {"WAV, tag before the samples",
         [&] {
             // RIFF header and "fmt ", the tag, then "data" and its samples.
             const Bytes vTone = Tone("t.wav", "-r 44100 -b 16 -c 2");
             const size_t sizeData = Find(vTone, "data");
             Bytes vHead(vTone.begin(), vTone.begin() + long(sizeData));
             vHead = Join(vHead, Chunk32(strTag, uHugeTag, false));
             const Bytes vData(vTone.begin() + long(sizeData), vTone.end());
             const uint64_t uSize = vHead.size() + uHugeTag + vData.size();
             PutLE(vHead, 4, uSize - 8, 4);
             const std::string strPath = Dir.File("tag.wav");
             WriteSparse(strPath, {{0, vHead}, {vHead.size() + uHugeTag, vData}}, uSize);
             return strPath;
         }},
        {"AIFF, tag after the samples",
         [&] {
             Bytes vTone = Join(Tone("t.aiff", "-r 44100 -b 16 -c 2"), Chunk32(strTag, uHugeTag, true));
             PutBE(vTone, 4, vTone.size() + uHugeTag - 8, 4);
             return HoleAfter("tag.aiff", vTone);
         }},
        {"DSF, tag where the header points",
         [&] {
             DsfSpec s;
             s.uBlock = 4096;
             s.vSound = DsdBytes(2 * 4096 * 4, 0x69);
             Bytes v = MakeDsf(s);
             PutLE(v, 12, v.size() + uHugeTag, 8);
             PutLE(v, 20, v.size(), 8);
             return HoleAfter("tag.dsf", v);
         }},
        {"DSDIFF, tag chunk after the samples",
         [&] {
             Bytes v = MakeDff({"SLFT", "SRGT"}, DsdBytes(2 * 4096 * 4, 0x69));
             Bytes vHeader(12);
             std::copy(strTag.begin(), strTag.end(), vHeader.begin());
             PutBE(vHeader, 4, uHugeTag, 8);
             v = Join(v, vHeader);
             PutBE(v, 4, v.size() + uHugeTag - 12, 8);
             return HoleAfter("tag.dff", v);
         }},
        {"FLAC, picture and comments that claim more than their blocks",
         [&] {
             const std::string strPath = Flac("tag.flac", "-r 44100 -b 16 -c 2");
             WriteBytes(Dir.File("pic.bin"), Bytes(200, 0x5A));
             RunTool("metaflac --set-tag=TITLE=Big --import-picture-from=" +
                     Quote("3|image/png|desc|1x1x24/0|" + Dir.File("pic.bin")) + " " + Quote(strPath));
             Bytes v = ReadBytes(strPath);
             // The metadata blocks after "fLaC": a type byte (the top bit
             // marks the last), a 24-bit length, the body.
             for (size_t sizeAt = 4; sizeAt + 4 <= v.size();)
             {
                 const unsigned uType = v[sizeAt] & 0x7F;
                 const size_t sizeBody = sizeAt + 4;
                 const uint32_t uLength = uint32_t(v[sizeAt + 1] << 16 | v[sizeAt + 2] << 8 | v[sizeAt + 3]);
                 const auto BE32At = [&](size_t s) { return uint32_t(v[s] << 24 | v[s + 1] << 16 | v[s + 2] << 8 | v[s + 3]); };
                 if (uType == 4)   // vendor string, then the comment count
                     PutLE(v, sizeBody + 4 + (v[sizeBody] | v[sizeBody + 1] << 8), 0xFFFFFFFFu, 4);
                 if (uType == 6)   // picture type, MIME type, description, four numbers, data length
                 {
                     const size_t sizeDesc = sizeBody + 8 + BE32At(sizeBody + 4);
                     PutBE(v, sizeDesc + 4 + BE32At(sizeDesc) + 16, 0xFFFFFFF0u, 4);
                 }
                 if (v[sizeAt] & 0x80)
                     break;
                 sizeAt = sizeBody + uLength;
             }
             WriteBytes(strPath, v);
             return strPath;
         }},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpCase);
        const std::string strPath = Case.fnMake();
        const std::unique_ptr<clAudioTransport> pReader = ReaderFor(strPath);
        ASSERT_TRUE(OpenWith(*pReader, strPath).bOpened);
        EXPECT_EQ(pReader->GetTrackName(1), strPath);
        EXPECT_EQ(pReader->GetTrackPicture(1), nullptr);
        std::vector<unsigned char> vBlock(pReader->GetBlockSize());
        ASSERT_FALSE(vBlock.empty());
        EXPECT_EQ(pReader->Read(vBlock.data(), 1) * pReader->GetSampleSize(), vBlock.size());
        EXPECT_NE(std::count(vBlock.begin(), vBlock.end(), 0), long(vBlock.size()));
    }
}

// An Ogg FLAC stream whose packet never ends (nothing in it is a size, but
// the Ogg layer holds a packet whole): the open or the read gives up within
// a bounded part of it, with the reason, instead of taking memory as long as
// the stream runs.
namespace
{

// An Ogg FLAC stream whose packet never ends, straight after the headers or
// after whole pages of frames (each case long under the sanitizers: libogg
// grows the packet page by page).
void EndlessPacketAfter(vlt_test::clTempDir &Dir, bool bFrames)
{
    // Long enough for pages of frames before the last.
    const std::string strOga = Dir.File("h.oga"), strWav = Dir.File("h.wav");
    RunTool("sox -D -n -r 44100 -b 16 -c 2 " + Quote(strWav) + " synth 5 sine 1000 vol 0.5");
    RunTool("flac -s -f --ogg -o " + Quote(strOga) + " " + Quote(strWav));
    const Bytes vFile = ReadBytes(strOga);
    std::vector<int> vWhole;
    {
        clReadFLAC Disk;
        ASSERT_TRUE(Disk.OpenURI(clStreamReader::Create(strOga.c_str()), false));
        std::vector<int> vBlock(Disk.GetBlockSize() / 4);
        for (size_t sizeRead = vBlock.size(); sizeRead == vBlock.size();)
        {
            sizeRead = Disk.Read(vBlock.data(), 1);
            vWhole.insert(vWhole.end(), vBlock.begin(), vBlock.begin() + long(sizeRead));
        }
    }
    // The pages that hold only header packets (granule position 0), and
    // then those of the first frames.
    Bytes vHeader, vFrames;
    uint64_t uFramesEnd = 0;
    int iFramePages = 0;
    for (size_t sizeAt = 0; sizeAt + 27 <= vFile.size(); sizeAt += OggPageSize(vFile, sizeAt))
    {
        uint64_t uGranule = 0;
        for (int i = 0; i < 8; i++)
            uGranule |= uint64_t(vFile[sizeAt + 6 + size_t(i)]) << (8 * i);
        if (uGranule == 0)
            vHeader.insert(vHeader.end(), vFile.begin() + long(sizeAt), vFile.begin() + long(sizeAt + OggPageSize(vFile, sizeAt)));
        else if (iFramePages++ < 3)
        {
            vFrames.insert(vFrames.end(), vFile.begin() + long(sizeAt), vFile.begin() + long(sizeAt + OggPageSize(vFile, sizeAt)));
            uFramesEnd = uGranule;
        }
    }
    ASSERT_FALSE(vHeader.empty());
    ASSERT_GT(uFramesEnd, 0u);
    ASSERT_LT(uFramesEnd * 2, vWhole.size());
    constexpr uint64_t uStream = 512ull << 20;
    // Straight after the headers, and after whole pages of frames: every
    // frame of a whole page plays (before, the last one before the endless
    // packet was lost).
    {
        SCOPED_TRACE(bFrames ? "after whole pages of frames" : "after the headers");
        Bytes vStart = vHeader;
        if (bFrames)
            vStart.insert(vStart.end(), vFrames.begin(), vFrames.end());
        uint64_t uServed = 0;
        vlt_test::clLogCapture Log;
        clReadFLAC Flac;
        // Without frames the first would be in the endless packet: the open
        // may stand or fail, and whatever is read next ends the stream, with
        // its reason.
        if (Flac.OpenURI(new clEndlessPacket(vStart, uStream, uServed), false))
        {
            std::vector<int> vBlock(Flac.GetBlockSize() / 4), vRead;
            for (size_t sizeRead = vBlock.size(); sizeRead == vBlock.size();)
            {
                sizeRead = Flac.Read(vBlock.data(), 1);
                vRead.insert(vRead.end(), vBlock.begin(), vBlock.begin() + long(sizeRead));
            }
            EXPECT_EQ(vRead.size(), bFrames ? uFramesEnd * 2 : 0u);
            EXPECT_TRUE(std::equal(vRead.begin(), vRead.end(), vWhole.begin()));
            EXPECT_TRUE(Flac.EarlyEndText().Contains("an Ogg packet of more than")) << Flac.EarlyEndText().c_str();
        }
        else
            EXPECT_FALSE(bFrames);
        EXPECT_LT(uServed, 80ull << 20);
        const std::vector<std::string> vLines = Log.Lines();
        EXPECT_TRUE(std::any_of(vLines.begin(), vLines.end(), [](const std::string &strLine) {
            return strLine.find("an Ogg packet of more than 67108864 bytes") != std::string::npos;
        }));
    }
}

}  // namespace

TEST_F(OversizedHeaders, OggPacketThatNeverEndsIsGivenUp)
{
    EndlessPacketAfter(Dir, false);
}

// Every frame of the whole pages before it plays (before, the last frames
// before the endless packet were lost).
TEST_F(OversizedHeaders, OggPacketThatNeverEndsPlaysTheWholePagesBefore)
{
    EndlessPacketAfter(Dir, true);
}

// A playlist is read whole into memory: one larger than the player reads,
// by its file's size or by the Content-Length its server sends, is refused
// in words before anything is allocated for it.
TEST_F(OversizedHeaders, PlaylistsLargerThanThePlayerReadsAreRefusedInWords)
{
    clHttpTestServer Server;
    stHttpRoute Route;
    Route.bContentLength = false;
    Route.vecHeaders = {"Content-Type: audio/x-mpegurl", "Content-Length: 1000000000000"};
    Server.Route("/list.m3u", Route);
    const std::string strLocal = Dir.File("list.m3u");
    WriteSparse(strLocal, {{0, Bytes{'#', '\n'}}}, 5u << 20);
    const std::string strMore = " bytes, more than the player reads (at most 4194304)";

    clPlaylist List;
    EXPECT_FALSE(List.AddURI(Server.URL("/list.m3u").c_str(), false));
    EXPECT_FALSE(List.AddFile(strLocal.c_str()));
    EXPECT_EQ(List.TakeSkipped(),
              (std::vector<clString>{clString((Server.URL("/list.m3u") + ": a playlist of 1000000000000" + strMore).c_str()),
                                     clString((strLocal + ": a playlist of 5242880" + strMore).c_str())}));
    EXPECT_TRUE(List.IsEmpty());
}
