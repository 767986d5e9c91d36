// How a list is known and what it tells: an M3U link is read by the type its
// server gives, whatever its address ends with, and the entries a list
// passes over are counted truly beyond the ones it names.
#include "transports/playlist/Playlist.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/StreamReaderHTTP.h"

using namespace vlt_test;

namespace
{

std::string ReadText(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream ss;
    ss << In.rdbuf();
    return ss.str();
}

// A list of sizeEntries files none of which exists.
std::string MissingEntries(const clTempDir &Dir, size_t sizeEntries)
{
    std::string strList = "#EXTM3U\n";
    for (size_t i = 0; i < sizeEntries; i++)
        strList += Dir.File("gone-" + std::to_string(i) + ".wav") + "\n";
    return strList;
}

}  // namespace

// 300 entries that all fail: the first 100 are named, the other 200 counted
// as 200, whichever way the list comes in (before, the probed way counted
// the line that counted them: "1 more entries").
TEST(ListTypesAndCounts, SkippedEntriesBeyondThoseNamedAreCountedTruly)
{
    clTempDir Dir;
    const std::string strList = Dir.File("all-gone.m3u");
    std::ofstream(strList, std::ios::binary) << MissingEntries(Dir, 300);
    const auto ExpectTold = [&](const std::vector<clString> &vecTold) {
        ASSERT_EQ(vecTold.size(), clPlaylist::kMaxSkippedKept + 1);
        EXPECT_EQ(vecTold.front().ToStdString().rfind(Dir.File("gone-0.wav") + ": ", 0), 0u)
            << vecTold.front().c_str();
        EXPECT_EQ(vecTold.back().ToStdString(), "200 more entries");
    };
    {
        SCOPED_TRACE("probed apart, then added");
        clPlaylistProbe Probe;
        std::thread([&] { Probe = clPlaylist::ProbeURI(strList.c_str(), false); }).join();
        clPlaylist List;
        List.AddProbed(std::move(Probe));
        ExpectTold(List.TakeSkipped());
    }
    {
        SCOPED_TRACE("added at once");
        clPlaylist List;
        List.AddURI(strList.c_str(), false);
        ExpectTold(List.TakeSkipped());
    }
    {
        SCOPED_TRACE("two lists probed, then added");
        clPlaylist List;
        for (int i = 0; i < 2; i++)
        {
            clPlaylistProbe Probe;
            std::thread([&] { Probe = clPlaylist::ProbeURI(strList.c_str(), false); }).join();
            List.AddProbed(std::move(Probe));
        }
        const std::vector<clString> vecTold = List.TakeSkipped();
        ASSERT_EQ(vecTold.size(), clPlaylist::kMaxSkippedKept + 1);
        EXPECT_EQ(vecTold.back().ToStdString(), "500 more entries");
    }
}

// An M3U a server gives as audio/x-mpegurl (or audio/mpegurl) at an address
// that does not end in ".m3u" is read as the list it is, added as a link and
// opened as a source; before, it was refused as "of a type the player cannot
// read (audio/x-mpegurl)".
TEST(ListTypesAndCounts, M3UIsKnownByTheTypeItsServerGives)
{
    clTempDir Dir;
    const std::string strWav = Dir.File("a.wav");
    RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(strWav) + " synth 0.3 sine 440");
    clHttpTestServer Server;
    stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/x-wav"};
    Route.strBody = ReadText(strWav);
    Server.Route("/music/a.wav", Route);
    for (const char *cpType : {"audio/x-mpegurl", "audio/mpegurl", "application/x-mpegurl"})
    {
        SCOPED_TRACE(cpType);
        Route.vecHeaders = {std::string("Content-Type: ") + cpType};
        Route.strBody = "#EXTM3U\n/music/a.wav\na.wav\n";
        Server.Route("/music/list", Route);
        Server.Route("/music/station?id=7", Route);
        for (const char *cpPath : {"/music/list", "/music/station?id=7"})
        {
            SCOPED_TRACE(cpPath);
            clPlaylist List;
            EXPECT_TRUE(List.AddURI(Server.URL(cpPath).c_str(), false));
            EXPECT_EQ(List.TakeSkipped(), std::vector<clString>());
            ASSERT_EQ(List.GetLastTrack(), 2u);
            EXPECT_EQ(std::string(List.GetTrackURI(1)), Server.URL("/music/a.wav"));
            EXPECT_EQ(std::string(List.GetTrackURI(2)), Server.URL("/music/a.wav"));
        }
        // The list as the source itself, from its stream.
        clPlaylist Source;
        ASSERT_TRUE(Source.OpenURI(new clStreamReaderHTTP(clString(Server.URL("/music/list").c_str())), false));
        EXPECT_EQ(Source.GetLastTrack(), 2u);
    }
}

// Media types as servers write them: with parameters and in any letter case.
// The type alone decides; before, each of these was refused as "of a type
// the player cannot read".
TEST(ListTypesAndCounts, MediaTypeParametersAndLetterCaseDoNotRefuse)
{
    clTempDir Dir;
    const std::string strWav = Dir.File("a.wav"), strOgg = Dir.File("b.oga");
    RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(strWav) + " synth 0.3 sine 440");
    RunTool("flac -s -f --ogg -o " + Quote(strOgg) + " " + Quote(strWav));
    clHttpTestServer Server;
    stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/x-wav"};
    Route.strBody = ReadText(strWav);
    Server.Route("/music/a.wav", Route);
    struct stCase
    {
        const char *cpType;
        std::string strBody;
        unsigned uEntries;
    };
    const std::string strOggBytes = ReadText(strOgg);
    const std::vector<stCase> vCases = {
        {"audio/ogg; codecs=flac", strOggBytes, 1},
        {"Audio/Ogg", strOggBytes, 1},
        {"AUDIO/OGG ;codecs=\"flac\"", strOggBytes, 1},
        {"audio/x-mpegurl; charset=utf-8", "#EXTM3U\n/music/a.wav\na.wav\n", 2},
        {"Audio/X-MpegURL", "#EXTM3U\n/music/a.wav\n", 1},
        {"audio/x-scpls; charset=utf-8", "[playlist]\nFile1=/music/a.wav\nFile2=a.wav\nNumberOfEntries=2\n", 2},
    };
    for (const stCase &c : vCases)
    {
        SCOPED_TRACE(c.cpType);
        Route.vecHeaders = {std::string("Content-Type: ") + c.cpType};
        Route.strBody = c.strBody;
        Server.Route("/music/station", Route);
        clPlaylist List;
        EXPECT_TRUE(List.AddURI(Server.URL("/music/station").c_str(), false));
        EXPECT_EQ(List.TakeSkipped(), std::vector<clString>());
        EXPECT_EQ(List.GetLastTrack(), c.uEntries);
    }
}
