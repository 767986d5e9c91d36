// The playlist over real files made by sox and flac.
#include "transports/playlist/Playlist.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/LogFile.h"
#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/MemoryStream.h"
#include "support/TestSupport.h"
#include "transports/ReadCut.h"
#include "transports/StreamReaderHTTP.h"

using vlt_test::Quote;
using vlt_test::RunTool;

namespace
{

std::string ReadText(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream ss;
    ss << In.rdbuf();
    return ss.str();
}

void WriteText(const std::string &strPath, const std::string &strText)
{
    std::ofstream(strPath, std::ios::binary) << strText;
}

// A short stereo 16-bit tone of uSeconds tenths of a second.
void MakeWav(const std::string &strPath, int iTenths = 5)
{
    RunTool("sox -n -r 44100 -c 2 -b 16 " + Quote(strPath) + " synth 0." +
            std::to_string(iTenths) + " sine 440");
}

void MakeFlac(const std::string &strPath, const std::string &strArtist, const std::string &strTitle)
{
    const std::string strWav = strPath + ".src.wav";
    MakeWav(strWav);
    RunTool("flac -s -f --tag=ARTIST=" + Quote(strArtist) + " --tag=TITLE=" + Quote(strTitle) +
            " -o " + Quote(strPath) + " " + Quote(strWav));
    ::unlink(strWav.c_str());
}

// The program log of one test, read back as text.
class clLogCapture
{
public:
    explicit clLogCapture(const vlt_test::clTempDir &Dir) : strPath(Dir.File("test.log"))
    {
        gLogFile.Open(strPath.c_str());
    }
    ~clLogCapture() { gLogFile.Close(); }
    std::string Text() const { return ReadText(strPath); }

private:
    std::string strPath;
};

// The bytes a source delivers from here to the end of its track (bounded).
std::vector<char> Samples(clAudioTransport &Source)
{
    std::vector<char> vAll, vBuf(Source.GetBlockSize() * 16);
    for (int i = 0; i < 10000; i++)
    {
        const size_t sizeBytes = Source.Read(vBuf.data(), 16) * Source.GetSampleSize();
        vAll.insert(vAll.end(), vBuf.begin(), vBuf.begin() + long(sizeBytes));
        if (sizeBytes < vBuf.size())
            break;
    }
    return vAll;
}

class PlaylistTest : public ::testing::Test
{
protected:
    vlt_test::clTempDir Dir;
    std::string Wav(const std::string &strName, int iTenths = 5)
    {
        const std::string strPath = Dir.File(strName);
        MakeWav(strPath, iTenths);
        return strPath;
    }
};

}  // namespace

TEST_F(PlaylistTest, EmptyListAnswersAndRefuses)
{
    clPlaylist List;
    EXPECT_EQ(List.GetLastTrack(), 0u);
    EXPECT_EQ(List.GetTrack(), 1u);
    EXPECT_TRUE(List.IsQueued());
    EXPECT_FALSE(List.IsSDM());
    EXPECT_EQ(List.GetTransportRate(), 0u);
    EXPECT_TRUE(List.IsEmpty());
    EXPECT_FALSE(List.Next());
    EXPECT_FALSE(List.Previous());
    char acBuf[64];
    const struct
    {
        std::function<void()> fn;
        const char *cpMessage;
    } aCases[] = {
        {[&] { List.GetSampleRate(); }, "SubTr == NULL"},
        {[&] { List.Read(acBuf, 1); }, "SubTr == NULL"},
        {[&] { List.GetPosition(); }, "SubTr == NULL"},
        {[&] { List.SeekTo(1); }, "SubTr == NULL"},
        {[&] { List.SetTrack(1); }, "clPlaylist::SetTrack(): uiTrack > last track"},
        {[&] { List.SetTrack(0); }, "clPlaylist::SetTrack(): uiTrack == 0"},
        {[&] { List.GetTrackName(1); }, "clPlaylist::GetTrackName(): trackn > last"},
        {[&] { List.GetTrackLength(0); }, "clPlaylist::GetTrackLength(): trackn > last"},
        {[&] { List.Remove(0); }, "clPlaylist::Remove(): uRemoveIdx == 0"},
        {[&] { List.MoveUp(0); }, "clPlaylist::MoveUp(): uMoveTrack == 0"},
        {[&] { List.MoveDown(0); }, "clPlaylist::MoveDown(): uMoveTrack == 0"},
    };
    for (const auto &Case : aCases)
    {
        try
        {
            Case.fn();
            ADD_FAILURE() << "no exception, expected " << Case.cpMessage;
        }
        catch (const clXTransport &x)
        {
            EXPECT_STREQ(x.what(), Case.cpMessage);
        }
    }
    EXPECT_FALSE(List.MoveDown(1));
}

TEST_F(PlaylistTest, AddFileProbesByCaseInsensitiveSuffix)
{
    const std::string strFlac = Dir.File("Track.FLAC");
    MakeFlac(strFlac, "Artist A", "Title T");
    const std::string strMp3 = Dir.File("song.mp3");
    WriteText(strMp3, "not audio");
    clLogCapture Log(Dir);

    clPlaylist List;
    EXPECT_FALSE(List.AddFile(Dir.File("missing.wav").c_str()));
    EXPECT_FALSE(List.AddFile(Dir.Path().c_str()));
    EXPECT_FALSE(List.AddFile(strMp3.c_str()));
    EXPECT_EQ(Log.Text().find("clPlaylist"), std::string::npos);
    // The person learns each by name, and why.
    EXPECT_EQ(List.TakeSkipped(), (std::vector<clString>{
                                      clString(Dir.File("missing.wav").c_str()) + ": no such file",
                                      clString(Dir.Path().c_str()) + ": a folder, not a file",
                                      clString(strMp3.c_str()) + ": not a DSF, DSDIFF, FLAC, WAV or AIFF file, nor a playlist"}));
    EXPECT_TRUE(List.TakeSkipped().empty());

    ASSERT_TRUE(List.AddFile(strFlac.c_str()));
    ASSERT_EQ(List.GetLastTrack(), 1u);
    EXPECT_STREQ(List.GetTrackURI(1), ("file://" + strFlac).c_str());
    EXPECT_STREQ(List.GetTrackFileName(1), List.GetTrackURI(1));
    EXPECT_STREQ(List.GetTrackArtist(1), "Artist A");
    EXPECT_STREQ(List.GetTrackName(1), "Title T");
    EXPECT_EQ(List.GetTrackPerformer(1), nullptr);
    EXPECT_NEAR(List.GetTrackLength(1), 0.5, 1e-3);
    EXPECT_EQ(List.GetTrackNumber(1), 0u);
    // The first entry is opened and plays through the reader.
    EXPECT_EQ(List.GetSampleRate(), 44100u);
    EXPECT_EQ(List.GetChannels(), 2u);
    EXPECT_FALSE(List.IsQueued());
}

TEST_F(PlaylistTest, ReadsThroughTheEntryAndMovesOnlyWhenTold)
{
    clPlaylist List;
    for (const char *cpName : {"1.wav", "2.wav", "3.wav"})
        ASSERT_TRUE(List.AddFile(Wav(cpName).c_str()));
    // Adding more entries leaves the open first one alone.
    EXPECT_EQ(List.GetTrack(), 1u);

    std::vector<char> vBuf(List.GetBlockSize() * 64);
    size_t sizeTotal = 0;
    for (;;)
    {
        const size_t sizeRead = List.Read(vBuf.data(), 64);
        sizeTotal += sizeRead;
        if (sizeRead < 64 * List.GetBlockSize() / List.GetSampleSize())
            break;
    }
    EXPECT_EQ(sizeTotal, 22050u * 2);
    EXPECT_EQ(List.GetTrack(), 1u);   // the end of an entry does not move on
    EXPECT_EQ(List.Read(vBuf.data(), 1), 0u);

    EXPECT_TRUE(List.Next());
    EXPECT_EQ(List.GetTrack(), 2u);
    EXPECT_TRUE(List.Previous());
    EXPECT_EQ(List.GetTrack(), 1u);
    EXPECT_FALSE(List.Previous());
    ASSERT_TRUE(List.SetTrack(3));
    EXPECT_FALSE(List.Next());
    EXPECT_EQ(List.GetTrack(), 3u);
    EXPECT_EQ(List.GetSampleRate(), 44100u);   // still open
}

TEST_F(PlaylistTest, QueuedEntriesScrollOffTheHead)
{
    const std::string strA = Wav("a.wav"), strB = Wav("b.wav");
    {
        // Q, E2 open on Q: Next drops Q and opens E2 as track 1.
        clPlaylist List;
        ASSERT_TRUE(List.AddURI(strA.c_str(), true));
        ASSERT_TRUE(List.AddURI(strB.c_str(), false));
        EXPECT_TRUE(List.IsQueued());
        EXPECT_FALSE(List.Previous());
        EXPECT_TRUE(List.Next());
        EXPECT_EQ(List.GetLastTrack(), 1u);
        EXPECT_EQ(List.GetTrack(), 1u);
        EXPECT_STREQ(List.GetTrackURI(1), strB.c_str());
        EXPECT_FALSE(List.PopQueued());   // current entry not queued
    }
    {
        // E1, Q open on Q: Next drops E1 and answers false; Q stays open.
        clPlaylist List;
        ASSERT_TRUE(List.AddURI(strA.c_str(), false));
        ASSERT_TRUE(List.AddURI(strB.c_str(), true));
        ASSERT_TRUE(List.SetTrack(2));
        EXPECT_FALSE(List.Next());
        EXPECT_EQ(List.GetLastTrack(), 1u);
        EXPECT_EQ(List.GetTrack(), 2u);
        EXPECT_TRUE(List.IsQueued());
        EXPECT_FALSE(List.IsSDM());
    }
    {
        // PopQueued of the only, queued entry empties the list.
        clPlaylist List;
        ASSERT_TRUE(List.AddURI(strA.c_str(), true));
        EXPECT_FALSE(List.PopQueued());
        EXPECT_TRUE(List.IsEmpty());
    }
}

TEST_F(PlaylistTest, EditsKeepTheCurrentEntry)
{
    std::vector<std::string> vPaths;
    for (int i = 1; i <= 5; ++i)
        vPaths.push_back(Wav(std::to_string(i) + ".wav"));
    auto Filled = [&](unsigned uCurrent) {
        auto pList = std::make_unique<clPlaylist>();
        for (const auto &strPath : vPaths)
            EXPECT_TRUE(pList->AddFile(strPath.c_str()));
        EXPECT_TRUE(pList->SetTrack(uCurrent));
        return pList;
    };
    auto CurrentURI = [](clPlaylist &List) { return std::string(List.GetTrackURI(List.GetTrack())); };

    auto p = Filled(3);
    EXPECT_FALSE(p->Remove(6));
    EXPECT_TRUE(p->Remove(1));   // before the current: the number follows it
    EXPECT_EQ(p->GetTrack(), 2u);
    EXPECT_EQ(CurrentURI(*p), "file://" + vPaths[2]);
    EXPECT_TRUE(p->Remove(2));   // the current one: its successor opens in its place
    EXPECT_EQ(p->GetTrack(), 2u);
    EXPECT_EQ(CurrentURI(*p), "file://" + vPaths[3]);
    EXPECT_EQ(p->GetSampleRate(), 44100u);

    p = Filled(5);
    EXPECT_TRUE(p->Remove(5));   // the current last one: nothing open after
    EXPECT_EQ(p->GetTrack(), 5u);
    EXPECT_THROW(p->GetSampleRate(), clXTransport);

    p = Filled(2);
    EXPECT_FALSE(p->MoveUp(1));
    EXPECT_FALSE(p->MoveDown(5));
    EXPECT_TRUE(p->MoveUp(3));   // the entry after the current one moves up
    EXPECT_EQ(p->GetTrack(), 3u);
    EXPECT_EQ(CurrentURI(*p), "file://" + vPaths[1]);
    EXPECT_TRUE(p->MoveDown(3));   // the current one moves down
    EXPECT_EQ(p->GetTrack(), 4u);
    EXPECT_EQ(CurrentURI(*p), "file://" + vPaths[1]);

    p = Filled(3);
    p->ClearExceptCurrent();
    EXPECT_EQ(p->GetLastTrack(), 1u);
    EXPECT_EQ(p->GetTrack(), 1u);
    EXPECT_EQ(CurrentURI(*p), "file://" + vPaths[2]);
    EXPECT_EQ(p->GetSampleRate(), 44100u);

    EXPECT_TRUE(p->RemoveURI(vPaths[2].c_str()));   // matched without "file://"
    EXPECT_TRUE(p->IsEmpty());
}

// Each entry keeps its name through every edit while its number follows the
// list; a name is never given twice, entries probed apart included. A clear
// may keep another entry than the open one, which then opens in its place.
TEST_F(PlaylistTest, EntriesKeepTheirNamesWhateverNumberTheEditsGiveThem)
{
    std::vector<std::string> vPaths;
    for (int i = 1; i <= 4; ++i)
        vPaths.push_back(Wav(std::to_string(i) + ".wav"));
    clPlaylist List;
    for (const auto &strPath : vPaths)
        ASSERT_TRUE(List.AddFile(strPath.c_str()));
    // A list holding one entry, probed apart, joins with a name of its own.
    const std::string strM3U = Dir.File("one.m3u");
    WriteText(strM3U, vPaths[0] + "\n");
    ASSERT_TRUE(List.AddProbed(clPlaylist::ProbeURI(strM3U.c_str(), false)));
    ASSERT_EQ(List.GetLastTrack(), 5u);
    std::vector<uint64_t> vNames;
    for (unsigned u = 1; u <= 5; u++)
        vNames.push_back(List.EntryOf(u));
    std::vector<uint64_t> vSorted = vNames;
    std::sort(vSorted.begin(), vSorted.end());
    EXPECT_TRUE(std::adjacent_find(vSorted.begin(), vSorted.end()) == vSorted.end());
    EXPECT_EQ(std::count(vNames.begin(), vNames.end(), 0u), 0);
    EXPECT_EQ(List.EntryOf(0), 0u);
    EXPECT_EQ(List.EntryOf(6), 0u);

    ASSERT_TRUE(List.SetTrack(3));
    EXPECT_EQ(List.CurrentEntry(), vNames[2]);
    ASSERT_TRUE(List.Remove(1));
    ASSERT_TRUE(List.MoveDown(2));
    ASSERT_TRUE(List.MoveUp(4));
    // 2 4 5 3: the third entry is the fourth now, and still the current one.
    EXPECT_EQ(List.TrackOf(vNames[2]), 4u);
    EXPECT_EQ(List.TrackOf(vNames[2], 2), 4u);
    EXPECT_EQ(List.CurrentEntry(), vNames[2]);
    EXPECT_EQ(List.TrackOf(vNames[4], 9), 3u);
    EXPECT_EQ(List.TrackOf(vNames[0]), 0u);
    EXPECT_EQ(List.TrackOf(0), 0u);

    // The entry kept in place of the open one opens, from its start.
    List.ClearExcept(vNames[1]);
    EXPECT_EQ(List.GetLastTrack(), 1u);
    EXPECT_EQ(List.CurrentEntry(), vNames[1]);
    EXPECT_EQ(std::string(List.GetTrackURI(1)), "file://" + vPaths[1]);
    // All of it, from its first frame, as when it opens anew.
    const size_t sizeRead = Samples(List).size();
    ASSERT_TRUE(List.SetTrack(1));
    EXPECT_GT(sizeRead, 0u);
    EXPECT_EQ(Samples(List).size(), sizeRead);
    // A name not in the list keeps nothing.
    List.ClearExcept(vNames[0]);
    EXPECT_TRUE(List.IsEmpty());
}

TEST_F(PlaylistTest, GettersAnswerFromCopiesThatOutliveTheEntry)
{
    const std::string strFlac = Dir.File("t.flac");
    MakeFlac(strFlac, "Someone", "A long enough title to live on the heap of the string");
    clPlaylist List;
    ASSERT_TRUE(List.AddFile(strFlac.c_str()));
    const char *cpName = List.GetTrackName(1);
    const char *cpURI = List.GetTrackURI(1);
    List.Clear();
    EXPECT_STREQ(cpName, "A long enough title to live on the heap of the string");
    EXPECT_STREQ(cpURI, ("file://" + strFlac).c_str());

    const unsigned char aucPic[] = {1, 2, 3, 4};
    clPlaylistEntry *pEntry = new clPlaylistEntry(clPlaylistEntry::FORMAT_FLAC, 1.0, "u", "t", "a",
                                                  nullptr, nullptr, clAudioTransport::PICTURE_PNG,
                                                  4, aucPic, false);
    const clPlaylistEntry Copy(*pEntry);
    delete pEntry;
    ASSERT_EQ(Copy.uPictureSize, 4u);
    EXPECT_EQ(std::vector<unsigned char>(Copy.pPicture.get(), Copy.pPicture.get() + 4),
              std::vector<unsigned char>(aucPic, aucPic + 4));
    const clPlaylistEntry NoPicture(clPlaylistEntry::FORMAT_FLAC, 1.0, "u", nullptr, nullptr,
                                    nullptr, nullptr, clAudioTransport::PICTURE_PNG, 0, aucPic,
                                    false);
    EXPECT_EQ(NoPicture.ePictureType, clAudioTransport::PICTURE_NONE);
    EXPECT_EQ(NoPicture.pPicture, nullptr);
}

TEST_F(PlaylistTest, DirectoriesWalkSubfoldersFirstInByteOrderAndSurviveLinkCycles)
{
    const std::string strRoot = Dir.File("music");
    RunTool("mkdir -p " + Quote(strRoot + "/CD1/Extra") + " " + Quote(strRoot + "/CD2"));
    for (const char *cpName : {"b.wav", "a.wav", "CD1/z.wav", "CD1/Extra/x.wav", "CD2/c.wav"})
        MakeWav(strRoot + "/" + cpName, 1);
    WriteText(strRoot + "/notes.txt", "skip me");
    ASSERT_EQ(::symlink("..", (strRoot + "/CD2/loop").c_str()), 0);

    clPlaylist List;
    ASSERT_TRUE(List.AddDirectory(strRoot.c_str()));
    std::vector<std::string> vGot;
    for (unsigned u = 1; u <= List.GetLastTrack(); ++u)
        vGot.push_back(std::string(List.GetTrackURI(u)).substr(7 + strRoot.size()));
    EXPECT_EQ(vGot, (std::vector<std::string>{"/CD1/Extra/x.wav", "/CD1/z.wav", "/CD2/c.wav",
                                              "/a.wav", "/b.wav"}));

    clPlaylist Other;
    EXPECT_FALSE(Other.AddDirectory(""));
    EXPECT_TRUE(Other.AddDirectory(Dir.File("nowhere").c_str()));
    EXPECT_TRUE(Other.IsEmpty());
}

// A folder walked into the list lends its cover to its files without a
// picture of their own, as the folder played by itself shows it; one copy
// of the bytes serves them all, and another folder's files get their own.
TEST_F(PlaylistTest, FolderCoverStandsForFilesWithoutAPicture)
{
    const std::string strRoot = Dir.File("covers");
    RunTool("mkdir -p " + Quote(strRoot + "/A") + " " + Quote(strRoot + "/B") + " " + Quote(strRoot + "/C"));
    for (const char *cpName : {"A/1.wav", "A/2.wav", "B/3.wav", "C/4.wav"})
        MakeWav(strRoot + "/" + cpName, 1);
    RunTool("flac -s -f --delete-input-file -o " + Quote(strRoot + "/C/4.flac") + " " + Quote(strRoot + "/C/4.wav"));
    WriteText(Dir.File("own.png"), "PNGOWN");
    RunTool("metaflac " + Quote("--import-picture-from=3|image/png||1x1x24|" + Dir.File("own.png")) + " " +
            Quote(strRoot + "/C/4.flac"));
    WriteText(strRoot + "/A/Folder.JPG", "JPEGA");
    WriteText(strRoot + "/C/cover.jpg", "JPEGC");
    // B has no cover; C's file carries its own picture.

    clPlaylist List;
    ASSERT_TRUE(List.AddDirectory(strRoot.c_str()));
    ASSERT_EQ(List.GetLastTrack(), 4u);
    const auto picture = [&](unsigned u) {
        const unsigned char *puc = List.GetTrackPicture(u);
        return puc ? std::string(reinterpret_cast<const char *>(puc), List.GetTrackPictureSize(u)) : std::string();
    };
    EXPECT_EQ(List.GetTrackPictureType(1), clAudioTransport::PICTURE_JPEG);
    EXPECT_EQ(picture(1), "JPEGA");
    EXPECT_EQ(picture(2), "JPEGA");
    EXPECT_EQ(List.GetEntry(1).pPicture, List.GetEntry(2).pPicture);
    EXPECT_EQ(List.GetTrackPictureType(3), clAudioTransport::PICTURE_NONE);
    EXPECT_EQ(List.GetTrackPictureType(4), clAudioTransport::PICTURE_PNG);
    EXPECT_EQ(picture(4), "PNGOWN");

    // A file added by itself keeps to its own picture.
    clPlaylist Single;
    ASSERT_TRUE(Single.AddFile((strRoot + "/A/1.wav").c_str()));
    EXPECT_EQ(Single.GetTrackPictureType(1), clAudioTransport::PICTURE_NONE);
}

// Paths named relative to where the program runs are kept whole: a saved
// list must find its entries from wherever the next run starts. A walk over
// a folder tells nothing of the covers and notes beside the music.
TEST_F(PlaylistTest, RelativePathsAreKeptWhole)
{
    RunTool("mkdir -p " + Quote(Dir.File("files/sub")));
    MakeWav(Dir.File("files/x.wav"));
    MakeWav(Dir.File("files/sub/y.wav"));
    WriteText(Dir.File("files/sub/cover.txt"), "not music");
    WriteText(Dir.File("files/list.m3u"), "x.wav\n");
    char acBefore[4096];
    ASSERT_NE(::getcwd(acBefore, sizeof(acBefore)), nullptr);
    ASSERT_EQ(::chdir(Dir.Path().c_str()), 0);
    clPlaylist List;
    const bool bFile = List.AddFile("files/x.wav");
    const bool bDirectory = List.AddDirectory("./files/sub");
    const bool bList = List.AddFile("files/list.m3u");
    const bool bURI = List.AddURI("files/x.wav", false);
    const bool bSaved = List.Save("saved.m3u8");
    ASSERT_EQ(::chdir(acBefore), 0);
    ASSERT_TRUE(bFile && bDirectory && bList && bURI && bSaved);
    ASSERT_EQ(List.GetLastTrack(), 4u);
    EXPECT_STREQ(List.GetTrackURI(1), ("file://" + Dir.File("files/x.wav")).c_str());
    // Listed and linked entries keep the form they were named in, made whole.
    for (unsigned u : {3u, 4u})
        EXPECT_STREQ(List.GetTrackURI(u), Dir.File("files/x.wav").c_str());
    EXPECT_STREQ(List.GetTrackURI(2), ("file://" + Dir.File("files/sub/y.wav")).c_str());
    EXPECT_EQ(ReadText(Dir.File("saved.m3u8")), "#EXTM3U\n" + Dir.File("files/x.wav") + "\n" +
                                                     Dir.File("files/sub/y.wav") + "\n" + Dir.File("files/x.wav") +
                                                     "\n" + Dir.File("files/x.wav") + "\n");
    EXPECT_TRUE(List.TakeSkipped().empty());
}

TEST_F(PlaylistTest, M3UReadsUriLinesOnlyAndResolvesRelativePaths)
{
    const std::string strA = Wav("a.wav"), strB = Wav("b.wav");
    RunTool("mkdir -p " + Quote(Dir.File("sub")));
    const std::string strC = Dir.File("sub/c d.wav");
    MakeWav(strC);
    // BOM, CR LF, blank lines, leading blanks, #EXTINF; relative, absolute and file: entries.
    WriteText(Dir.File("list.M3U"), "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,X - Y\r\n  a.wav  \r\n\r\n" +
                                        strB + "\r\nfile://" + Dir.File("sub/c%20d.wav") + "\n");
    clPlaylist List;
    ASSERT_TRUE(List.Open(Dir.File("list.M3U").c_str()));
    ASSERT_EQ(List.GetLastTrack(), 3u);
    EXPECT_STREQ(List.GetTrackURI(1), (Dir.Path() + "/a.wav").c_str());
    EXPECT_STREQ(List.GetTrackURI(2), strB.c_str());
    EXPECT_EQ(List.GetTrack(), 1u);
    EXPECT_EQ(List.GetSampleRate(), 44100u);

    // Only comments: false, and Open leaves the list empty.
    WriteText(Dir.File("empty.M3U8"), "#EXTM3U\n# nothing\n");
    EXPECT_FALSE(List.Open(Dir.File("empty.M3U8").c_str()));
    EXPECT_TRUE(List.IsEmpty());
    // Another suffix empties the list and answers false; "" answers true.
    ASSERT_TRUE(List.AddFile(strA.c_str()));
    EXPECT_FALSE(List.Open(Dir.File("list.txt").c_str()));
    EXPECT_TRUE(List.IsEmpty());
    EXPECT_TRUE(List.Open(""));

    // A line that cannot be added is passed over with a word, wherever it
    // stands; the list stands with the entries that came in.
    List.TakeSkipped();
    WriteText(Dir.File("tail.m3u"), strA + "\n" + Dir.File("gone.wav") + "\n");
    EXPECT_TRUE(List.Open(Dir.File("tail.m3u").c_str()));
    EXPECT_EQ(List.GetLastTrack(), 1u);
    const std::vector<clString> vecSkipped = List.TakeSkipped();
    ASSERT_EQ(vecSkipped.size(), 1u);
    EXPECT_EQ(vecSkipped[0].ToStdString().rfind(Dir.File("gone.wav") + ": ", 0), 0u) << vecSkipped[0].c_str();
    // An empty file in a list is told as one, as when it is added by itself.
    WriteText(Dir.File("empty.flac"), "");
    WriteText(Dir.File("holds-empty.m3u"), strA + "\n" + Dir.File("empty.flac") + "\n");
    EXPECT_TRUE(List.Open(Dir.File("holds-empty.m3u").c_str()));
    EXPECT_EQ(List.TakeSkipped(),
              (std::vector<clString>{clString(Dir.File("empty.flac").c_str()) + ": the file is empty"}));
    // Nothing in it can be added: the list fails, naming each entry.
    WriteText(Dir.File("none.m3u"), Dir.File("gone.wav") + "\ngone2.wav\n");
    EXPECT_FALSE(List.Open(Dir.File("none.m3u").c_str()));
    EXPECT_EQ(List.TakeSkipped().size(), 2u);
}

TEST_F(PlaylistTest, NestedPlaylistsAreBoundedAndNeverRecurseWithoutEnd)
{
    const std::string strA = Wav("a.wav");
    clLogCapture Log(Dir);
    // A list that names itself next to a real entry.
    WriteText(Dir.File("self.m3u"), "a.wav\nself.m3u\n");
    clPlaylist List;
    List.Open(Dir.File("self.m3u").c_str());
    EXPECT_EQ(List.GetLastTrack(), 1u);
    EXPECT_NE(Log.Text().find("the playlist lists itself; not followed"), std::string::npos);

    // A chain deeper than the bound stops with a '#' line.
    for (int i = 0; i < 12; ++i)
        WriteText(Dir.File("n" + std::to_string(i) + ".m3u"),
                  "a.wav\nn" + std::to_string(i + 1) + ".m3u\n");
    List.Open(Dir.File("n0.m3u").c_str());
    EXPECT_EQ(List.GetLastTrack(), static_cast<unsigned>(clPlaylist::kMaxNesting));
    EXPECT_NE(Log.Text().find("# "), std::string::npos);
    EXPECT_NE(Log.Text().find("playlists nested too deep; not followed"), std::string::npos);
}

TEST_F(PlaylistTest, PLSFollowsNumberedKeysWithGapsAndIgnoresHugeCounts)
{
    const std::string strA = Wav("a.wav"), strB = Wav("b.wav");
    clLogCapture Log(Dir);
    clPlaylist List;
    WriteText(Dir.File("gaps.PLS"), "[Playlist]\nNumberOfEntries=3\nFile1=" + strA + "\nTitle1=x\nFile3=" +
                                        strB + "\nVersion=2\n");
    EXPECT_TRUE(List.Open(Dir.File("gaps.PLS").c_str()));
    EXPECT_EQ(List.GetLastTrack(), 2u);

    WriteText(Dir.File("zero.pls"), "[playlist]\nnumberofentries=0\nfile1=" + strA + "\n");
    EXPECT_FALSE(List.Open(Dir.File("zero.pls").c_str()));
    EXPECT_EQ(List.GetLastTrack(), 0u);

    WriteText(Dir.File("huge.pls"), "[playlist]\nnumberofentries=4294967295\nfile2=" + strB + "\n");
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(List.Open(Dir.File("huge.pls").c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
    EXPECT_EQ(List.GetLastTrack(), 1u);

    WriteText(Dir.File("bad.pls"), "[other]\nfile1=" + strA + "\n");
    EXPECT_FALSE(List.Open(Dir.File("bad.pls").c_str()));
    EXPECT_NE(Log.Text().find("clPlaylist::LoadPLS(): clString::ToUInt(): not an integer"),
              std::string::npos);
}

TEST_F(PlaylistTest, RemotePlaylistsNameOnlyHttpEntriesResolvedAgainstTheirURL)
{
    clLogCapture Log(Dir);
    const std::string strText = "rel/x.flac\n/abs/y.wav\nfile:///etc/passwd\n" + Dir.File("a.wav") +
                                "\nhttp://127.0.0.1:9/z.wav\n";
    clPlaylist List;
    EXPECT_FALSE(List.OpenURI(new vlt_test::clMemoryStream(
                                  std::vector<uint8_t>(strText.begin(), strText.end()), true,
                                  "http://127.0.0.1:9/lists/l.m3u"),
                              false));
    EXPECT_TRUE(List.IsEmpty());
    const std::string strLog = Log.Text();
    EXPECT_NE(strLog.find("http://127.0.0.1:9/lists/rel/x.flac"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("http://127.0.0.1:9/abs/y.wav"), std::string::npos);
    EXPECT_NE(strLog.find("\"file:///etc/passwd\"): a playlist fetched over HTTP may name only "
                          "http: URIs"),
              std::string::npos);
    // A path names a resource on the same server, never a local file.
    EXPECT_NE(strLog.find("\"http://127.0.0.1:9" + Dir.File("a.wav") + "\""), std::string::npos);
}

TEST_F(PlaylistTest, SaveWritesExtendedM3UAtomically)
{
    const std::string strFlac = Dir.File("a.flac");
    MakeFlac(strFlac, "A", "T");
    const std::string strWav = Wav("b.wav");
    clPlaylist List;
    const std::string strOut = Dir.File("out.m3u8");
    EXPECT_FALSE(List.Save(""));
    EXPECT_TRUE(List.Save(strOut.c_str()));
    EXPECT_EQ(ReadText(strOut), "#EXTM3U\n");

    ASSERT_TRUE(List.AddFile(strFlac.c_str()));
    ASSERT_TRUE(List.AddURI(("file:" + strWav).c_str(), true));
    ASSERT_TRUE(List.Save(strOut.c_str()));
    const std::string strSaved = ReadText(strOut);
    EXPECT_EQ(strSaved, "#EXTM3U\n#EXTINF:1,A - T\n" + strFlac + "\n" + strWav + "\n");

    // Round trip.
    clPlaylist Loaded;
    ASSERT_TRUE(Loaded.Open(strOut.c_str()));
    EXPECT_EQ(Loaded.GetLastTrack(), 2u);
    EXPECT_STREQ(Loaded.GetTrackName(1), "T");

    // A write that fails (the file-size limit stands in for a full disk)
    // answers false and leaves the previous playlist as it was.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(List.AddFile(strFlac.c_str()));
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit Limit = {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &Limit);
        int iErrno = 0;
        ::_exit(List.Save(strOut.c_str(), &iErrno) ? 1 : iErrno == EFBIG ? 0 : 2);
    }
    int iStatus = 0;
    ASSERT_EQ(::waitpid(pid, &iStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_NE(WEXITSTATUS(iStatus), 1) << "Save reported success on a failed write";
    EXPECT_NE(WEXITSTATUS(iStatus), 2) << "Save did not tell why it failed";
    EXPECT_EQ(ReadText(strOut), strSaved);
    EXPECT_EQ(std::system(("ls " + Quote(Dir.Path()) + " | grep -q 'out.m3u8.'").c_str()) == 0,
              false)
        << "temporary file left behind";
}

// What a line of the saved list cannot carry never comes in: a name with a
// line break is refused in words on every road an entry takes (a file, a
// link, a folder walk), and so is a name longer than any path or link, shown
// by its start. A title with a line break is saved on one line: the saved
// list reads back whole.
TEST_F(PlaylistTest, EntriesTheSavedListCannotHoldAreRefusedInWords)
{
    const std::string strBroken = Wav("li\nne.wav");
    const std::string strBrokenTold =
        Dir.File("li\u21b5ne.wav") + ": the name holds a line break, which a saved playlist cannot keep";
    Wav("good.wav");
    MakeFlac(Dir.File("titled.flac"), "Ann", "First\nSecond");
    const auto LongTold = [](const std::string &strLong) {
        return strLong.substr(0, 60) + "\u2026: a name of " + std::to_string(strLong.size()) +
               " bytes, longer than any path or link the player opens (at most 8192)";
    };
    const std::string strLongLink = "http://127.0.0.1:1/" + std::string(1 << 20, 'a');
    const std::string strLongPath = "/" + std::string(1 << 20, 'b');

    clPlaylist List;
    const struct
    {
        const char *cpRoad;
        std::function<bool()> fnAdd;
        bool bAdded;
        std::string strTold;
    } aCases[] = {
        {"file", [&] { return List.AddFile(strBroken.c_str()); }, false, strBrokenTold},
        {"link", [&] { return List.AddURI(("file://" + strBroken).c_str(), false); }, false, strBrokenTold},
        {"folder", [&] { return List.AddDirectory(Dir.Path().c_str()); }, true, strBrokenTold},
        {"long link", [&] { return List.AddURI(strLongLink.c_str(), false); }, false, LongTold(strLongLink)},
        {"long path", [&] { return List.AddFile(strLongPath.c_str()); }, false, LongTold(strLongPath)},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpRoad);
        EXPECT_EQ(Case.fnAdd(), Case.bAdded);
        const std::vector<clString> vecSkipped = List.TakeSkipped();
        ASSERT_EQ(vecSkipped.size(), 1u);
        EXPECT_EQ(vecSkipped[0].ToStdString(), Case.strTold);
    }
    ASSERT_EQ(List.GetLastTrack(), 2u);

    const std::string strSaved = Dir.File("saved.m3u8");
    ASSERT_TRUE(List.Save(strSaved.c_str()));
    EXPECT_NE(ReadText(strSaved).find("#EXTINF:1,Ann - First Second\n"), std::string::npos) << ReadText(strSaved);
    clPlaylist Loaded;
    ASSERT_TRUE(Loaded.Open(strSaved.c_str()));
    EXPECT_EQ(Loaded.GetLastTrack(), 2u);
    EXPECT_TRUE(Loaded.TakeSkipped().empty());
}

// Every change of the entries is counted and told once, so that a saver
// knows when the list it wrote is stale; what changes nothing is not told.
TEST_F(PlaylistTest, EveryChangeIsCountedAndTold)
{
    const std::string strWav = Wav("a.wav");
    clPlaylist List;
    int iTold = 0;
    List.SetChangeNotice([&] { iTold++; });
    const auto add = [&] { return List.AddFile(strWav.c_str()); };
    const struct
    {
        const char *cpEdit;
        std::function<bool()> fnEdit;
        bool bChanges;
    } aCases[] = {
        {"add", add, true},
        {"add a second", add, true},
        {"add a third", add, true},
        {"move up", [&] { return List.MoveUp(2); }, true},
        {"move down", [&] { return List.MoveDown(2); }, true},
        {"move the first up", [&] { return List.MoveUp(1); }, false},
        {"move the last down", [&] { return List.MoveDown(3); }, false},
        {"remove", [&] { return List.Remove(3); }, true},
        {"remove past the end", [&] { return List.Remove(9); }, false},
        {"save", [&] { return List.Save(Dir.File("x.m3u8").c_str()); }, false},
        {"clear", [&] { List.Clear(); return true; }, true},
        {"clear the empty list", [&] { List.Clear(); return true; }, false},
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.cpEdit);
        const uint64_t uBefore = List.GetRevision();
        const int iToldBefore = iTold;
        Case.fnEdit();
        EXPECT_EQ(List.GetRevision() != uBefore, Case.bChanges);
        EXPECT_EQ(iTold - iToldBefore, Case.bChanges ? 1 : 0);
    }
}

TEST_F(PlaylistTest, PlaylistsAndStreamsServedOverHttp)
{
    const std::string strWav = Wav("a.wav");
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.vecHeaders = {"Content-Type: audio/x-wav"};
    Route.strBody = ReadText(strWav);
    Server.Route("/music/a.wav", Route);
    Route.vecHeaders = {"Content-Type: application/x-mpegurl"};
    Route.strBody = "#EXTM3U\n/music/inner.m3u\nfile://" + strWav + "\na.wav\n";
    Server.Route("/music/list", Route);
    Route.strBody = "a.wav\nlist\n";   // lists the outer list again
    Route.bContentLength = false;        // ends where the server closes
    Server.Route("/music/inner.m3u", Route);
    Route.bContentLength = true;
    Route.vecHeaders = {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
                        "X-Vorlenta-Raw-SampleRate: 48000", "X-Vorlenta-Raw-Channels: 2",
                        "X-Vorlenta-Raw-Title: Radio"};
    Route.strBody = std::string(19200, '\0');
    Server.Route("/live", Route);

    clLogCapture Log(Dir);
    clPlaylist List;
    EXPECT_TRUE(List.AddURI(Server.URL("/music/list").c_str(), false));
    ASSERT_EQ(List.GetLastTrack(), 2u) << Log.Text();
    EXPECT_EQ(std::string(List.GetTrackURI(1)), Server.URL("/music/a.wav"));
    EXPECT_EQ(std::string(List.GetTrackURI(2)), Server.URL("/music/a.wav"));
    EXPECT_NE(Log.Text().find("may name only http: URIs"), std::string::npos);
    EXPECT_NE(Log.Text().find("the playlist lists itself"), std::string::npos);
    EXPECT_EQ(List.GetSampleRate(), 44100u);

    ASSERT_TRUE(List.AddURI(Server.URL("/live").c_str(), true));
    EXPECT_STREQ(List.GetTrackName(3), "Radio");
    EXPECT_EQ(List.GetTrackArtist(3), std::string());
    ASSERT_TRUE(List.SetTrack(3));
    EXPECT_EQ(List.GetSampleRate(), 48000u);
    std::vector<char> vBuf(List.GetBlockSize() * 4);
    EXPECT_EQ(List.Read(vBuf.data(), 4), 4u * 640 * 2);

    // A link the server does not have is told in words, not as a number.
    List.TakeSkipped();
    EXPECT_FALSE(List.AddURI(Server.URL("/music/none.flac").c_str(), false));
    EXPECT_EQ(List.TakeSkipped(),
              (std::vector<clString>{clString(Server.URL("/music/none.flac").c_str()) +
                                     ": the server answered HTTP 404 (not found)"}));
}

// A URL is decided from the start of what it serves: a huge resource that
// is no audio is refused after its first bytes, a header that never ends
// after the most a header may take, a server that stalls within the probe's
// time limit, each in words; nothing of it joins the list.
TEST_F(PlaylistTest, AddedURLIsDecidedFromItsFirstBytes)
{
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Zeros;
    Zeros.uZeroBytes = 2ull << 30;
    Server.Route("/sparse.flac", Zeros);
    // A WAV whose first chunk claims 3 GB: the walk would read past it all.
    vlt_test::stHttpRoute Junk;
    Junk.strBody = std::string("RIFF\xF0\xFF\xFF\xFFWAVEjunk\x00\x00\x00\xC0", 20);
    Junk.uZeroBytes = 3ull << 30;
    Server.Route("/junk.wav", Junk);
    vlt_test::stHttpRoute Stalled;
    Stalled.strBody = std::string(100000, 'f');
    Stalled.sizeHoldAfter = 0;
    Server.Route("/stalled.flac", Stalled);

    // What the server counts as sent includes what the sockets' buffers
    // took on the way (a few MB on loopback).
    constexpr uint64_t uBuffers = 16u << 20;
    clPlaylist List;
    const struct
    {
        const char *cpPath, *cpWhy;
        uint64_t uMostSent;
    } aCases[] = {
        {"/sparse.flac", "not a FLAC stream the player can read", uBuffers},
        {"/junk.wav", "not a WAV or AIFF stream the player can read", clStreamReaderHTTP::kProbeBytes + uBuffers},
        {"/stalled.flac", "the server did not send the start of the stream within 5 s", 0},
    };
    for (const auto &Case : aCases)
    {
        const std::string strURL = Server.URL(Case.cpPath);
        EXPECT_FALSE(List.AddURI(strURL.c_str(), false)) << Case.cpPath;
        EXPECT_EQ(List.TakeSkipped(), (std::vector<clString>{clString((strURL + ": " + Case.cpWhy).c_str())}));
        EXPECT_LE(Server.BodyBytesSent(Case.cpPath), Case.uMostSent) << Case.cpPath;
    }
    EXPECT_TRUE(List.IsEmpty());
}

// A link probed apart from any list, on a thread of its own, joins a list as
// one added there directly: the same entry and the same samples from its
// start, though the list plays on the reader the probe opened; a link that
// cannot be added is told the same way too.
TEST_F(PlaylistTest, LinkProbedApartJoinsAsOneAddedDirectly)
{
    const std::string strFlac = Dir.File("probed.flac");
    MakeFlac(strFlac, "Ann", "Probed");
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    const std::vector<uint8_t> vFlac = vlt_test::ReadBytes(strFlac);
    Route.strBody.assign(vFlac.begin(), vFlac.end());
    Route.vecHeaders = {"Content-Type: audio/flac"};
    Server.Route("/probed.flac", Route);
    const std::string strURL = Server.URL("/probed.flac");

    clPlaylistProbe Probe;
    std::thread([&] { Probe = clPlaylist::ProbeURI(strURL.c_str(), false); }).join();
    clPlaylist Probed;
    ASSERT_TRUE(Probed.AddProbed(std::move(Probe)));
    clPlaylist Direct;
    ASSERT_TRUE(Direct.AddURI(strURL.c_str(), false));
    ASSERT_EQ(Probed.GetLastTrack(), 1u);
    EXPECT_STREQ(Probed.GetTrackURI(1), Direct.GetTrackURI(1));
    EXPECT_STREQ(Probed.GetTrackName(1), "Probed");
    EXPECT_EQ(Probed.GetTrackLength(1), Direct.GetTrackLength(1));
    EXPECT_EQ(Probed.GetPosition(), 0.0);
    const std::vector<char> vProbed = Samples(Probed);
    EXPECT_FALSE(vProbed.empty());
    EXPECT_TRUE(vProbed == Samples(Direct));

    const std::string strNone = Server.URL("/none.flac");
    std::thread([&] { Probe = clPlaylist::ProbeURI(strNone.c_str(), false); }).join();
    EXPECT_FALSE(Probed.AddProbed(std::move(Probe)));
    EXPECT_EQ(Probed.GetLastTrack(), 1u);
    EXPECT_EQ(Probed.TakeSkipped(),
              (std::vector<clString>{clString(strNone.c_str()) + ": the server answered HTTP 404 (not found)"}));
}

// A server that writes its header names in other letters (Python's
// http.server sends "Content-type") is read as one that does not: its Ogg
// FLAC stream is taken by its type and plays bit for bit.
TEST_F(PlaylistTest, StreamTypeNamedInOtherLettersIsRead)
{
    const std::string strFlac = Dir.File("a.flac"), strOgg = Dir.File("a.oga");
    MakeFlac(strFlac, "Ann", "Ogg");
    RunTool("flac -s -f --ogg -o " + Quote(strOgg) + " " + Quote(strFlac));
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    const std::vector<uint8_t> vOgg = vlt_test::ReadBytes(strOgg);
    Route.strBody.assign(vOgg.begin(), vOgg.end());
    Route.vecHeaders = {"Content-type: audio/ogg"};
    Server.Route("/a.oga", Route);

    clPlaylist List;
    ASSERT_TRUE(List.AddURI(Server.URL("/a.oga").c_str(), false)) << List.TakeSkipped().front().c_str();
    EXPECT_STREQ(List.GetTrackName(1), "Ogg");
    clPlaylist Local;
    ASSERT_TRUE(Local.AddFile(strFlac.c_str()));
    const std::vector<char> vStream = Samples(List);
    EXPECT_FALSE(vStream.empty());
    EXPECT_TRUE(vStream == Samples(Local));
}

TEST_F(PlaylistTest, DsfEntryPlaysWithSilentEdges)
{
    vlt_test::DsfSpec s;
    s.uBits = 8;
    s.uBlock = 4096;
    s.vSound = vlt_test::DsdBytes(3 * 8192, 0x0F);
    const std::string strPath = Dir.File("one.dsf");
    vlt_test::WriteBytes(strPath, vlt_test::MakeDsf(s));

    clPlaylist List;
    ASSERT_TRUE(List.AddFile(strPath.c_str()));
    EXPECT_TRUE(List.IsSDM());
    EXPECT_EQ(List.GetSampleRate(), 2822400u);
    EXPECT_EQ(List.GetChannels(), 2u);
    ASSERT_EQ(List.GetBlockSize(), 8192u);
    std::vector<unsigned char> vAll, vBuf(8192);
    for (int i = 0; i < 10; i++)
    {
        const size_t sizeRead = List.Read(vBuf.data(), 1);
        vAll.insert(vAll.end(), vBuf.begin(), vBuf.begin() + long(sizeRead));
        if (sizeRead < vBuf.size())
            break;
    }
    ASSERT_EQ(vAll.size(), 3u * 8192);
    // The playlist's DSD reader silences the first and the last block.
    EXPECT_EQ(std::vector<unsigned char>(vAll.begin(), vAll.begin() + 8192), std::vector<unsigned char>(8192, 0xAA));
    EXPECT_EQ(vAll[8192], 0x0F);
    EXPECT_EQ(std::vector<unsigned char>(vAll.end() - 8192, vAll.end()), std::vector<unsigned char>(8192, 0xAA));
}

// A DSF from a server that answers every request for a part with the whole
// file plays from its start, in order, as WAV and FLAC from such a server
// do: the same samples as the file on disk, through the probe's reader and
// through one opened again; only the tag behind the sound stays unread.
TEST_F(PlaylistTest, DsfFromAServerWithoutRangesPlaysInOrder)
{
    vlt_test::DsfSpec s;
    s.uBlock = 4096;
    s.vSound.resize(5 * 8192);
    for (size_t i = 0; i < s.vSound.size(); i++)
        s.vSound[i] = uint8_t((i * 2654435761u) >> 11);
    s.vTag = vlt_test::Id3Tag("Tagged");
    const vlt_test::DsdBytes vDsf = vlt_test::MakeDsf(s);
    const std::string strPath = Dir.File("s.dsf");
    vlt_test::WriteBytes(strPath, vDsf);
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.strBody.assign(vDsf.begin(), vDsf.end());
    Route.bRanges = false;
    Server.Route("/s.dsf", Route);

    const auto Samples = [](clPlaylist &List) {
        std::vector<char> vAll, vBuf(List.GetBlockSize());
        for (int i = 0; i < 100; i++)
        {
            const size_t sizeBytes = List.Read(vBuf.data(), 1) * List.GetSampleSize();
            vAll.insert(vAll.end(), vBuf.begin(), vBuf.begin() + long(sizeBytes));
            if (sizeBytes < vBuf.size())
                break;
        }
        return vAll;
    };
    clPlaylist Local;
    ASSERT_TRUE(Local.AddFile(strPath.c_str()));
    EXPECT_STREQ(Local.GetTrackName(1), "Tagged");
    const std::vector<char> vLocal = Samples(Local);
    ASSERT_EQ(vLocal.size(), s.vSound.size());

    clPlaylistProbe Probe;
    std::thread([&] { Probe = clPlaylist::ProbeURI(Server.URL("/s.dsf").c_str(), false); }).join();
    EXPECT_EQ(Probe.vecSkipped, std::vector<clString>());
    clPlaylist Remote;
    ASSERT_TRUE(Remote.AddProbed(std::move(Probe)));
    EXPECT_TRUE(Samples(Remote) == vLocal);
    ASSERT_TRUE(Remote.SetTrack(1));
    EXPECT_TRUE(Samples(Remote) == vLocal);
}

// Files of kinds the player knows and does not read, made by the tools that
// write them, are refused with the reason, not as files of no known kind.
TEST_F(PlaylistTest, KindsNotReadAreRefusedWithTheReason)
{
    const std::string strWav = Wav("src.wav");
    const std::string strCompressed = "compressed AIFF (AIFF-C) is not read";
    const struct
    {
        const char *cpName;
        std::string strMake;
        std::string strWhy;
    } aCases[] = {
        {"u8.wav", "sox " + Quote(strWav) + " -b 8 ", "8-bit samples are not read"},
        {"none.aifc", "sox " + Quote(strWav) + " ", strCompressed},
        {"sowt.aiff", "ffmpeg -v error -i " + Quote(strWav) + " -c:a pcm_s16le ", strCompressed},
        {"alaw.aif", "ffmpeg -v error -i " + Quote(strWav) + " -c:a pcm_alaw ", strCompressed},
        {"t.oga", "flac -s --ogg -o ", "not a DSF, DSDIFF, FLAC, WAV or AIFF file, nor a playlist (Ogg FLAC files "
                                       "are read only from HTTP streams)"},
    };
    clPlaylist List;
    for (const auto &Case : aCases)
    {
        const std::string strPath = Dir.File(Case.cpName);
        RunTool(Case.strMake + Quote(strPath) + (std::string(Case.cpName) == "t.oga" ? " " + Quote(strWav) : ""));
        EXPECT_FALSE(List.AddFile(strPath.c_str())) << Case.cpName;
        EXPECT_EQ(List.TakeSkipped(), (std::vector<clString>{clString((strPath + ": " + Case.strWhy).c_str())}));
    }
    EXPECT_TRUE(List.IsEmpty());
}

// Links the player cannot play are refused with what stands in the way: a
// chunked reply, a redirect that comes back, a port where nobody answers;
// a scheme in capitals is the scheme.
TEST_F(PlaylistTest, LinksAreRefusedWithTheRealReason)
{
    const std::vector<uint8_t> vWav = vlt_test::ReadBytes(Wav("a.wav"));
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Plain;
    Plain.strBody.assign(vWav.begin(), vWav.end());
    Server.Route("/a.wav", Plain);
    vlt_test::stHttpRoute Chunked;
    std::ostringstream ss;
    ss << std::hex << vWav.size() << "\r\n" << Plain.strBody << "\r\n0\r\n\r\n";
    Chunked.strBody = ss.str();
    Chunked.bContentLength = false;
    Chunked.vecHeaders = {"Transfer-Encoding: chunked"};
    Server.Route("/chunked.wav", Chunked);
    vlt_test::stHttpRoute Loop;
    Loop.iStatus = 302;
    Loop.vecHeaders = {"Location: /back.wav"};
    Server.Route("/loop.wav", Loop);
    Loop.vecHeaders = {"Location: " + Server.URL("/loop.wav")};
    Server.Route("/back.wav", Loop);
    int iClosedPort = 0;
    {
        vlt_test::clHttpTestServer Gone;
        iClosedPort = Gone.Port();
    }
    const std::string strClosed = "http://127.0.0.1:" + std::to_string(iClosedPort) + "/a.wav";

    clPlaylist List;
    const struct
    {
        std::string strURL, strWhy;
    } aRefused[] = {
        {Server.URL("/chunked.wav"), "the server sent a chunked reply, which the player does not read"},
        {Server.URL("/loop.wav"), "the server redirected in a loop"},
        {strClosed, "no connection to 127.0.0.1:" + std::to_string(iClosedPort) + ": " + std::strerror(ECONNREFUSED)},
    };
    for (const auto &Case : aRefused)
    {
        EXPECT_FALSE(List.AddURI(Case.strURL.c_str(), false)) << Case.strURL;
        EXPECT_EQ(List.TakeSkipped(), (std::vector<clString>{clString((Case.strURL + ": " + Case.strWhy).c_str())}));
    }
    EXPECT_TRUE(List.IsEmpty());
    const std::string strCapitals = "HTTP" + Server.URL("/a.wav").substr(4);
    ASSERT_TRUE(List.AddURI(strCapitals.c_str(), false)) << List.TakeSkipped().size();
    EXPECT_EQ(std::string(List.GetTrackURI(1)), Server.URL("/a.wav"));
    EXPECT_EQ(List.GetSampleRate(), 44100u);
}

// While the open entry's read waits on a server that stopped sending, the
// list answers everything that is not that read at once: its entries and
// the format, a save, an add, a move, and the removal of another entry. The
// read ends when it is cut, and the list is as the edits left it.
TEST_F(PlaylistTest, ListAnswersWhileItsReadWaitsOnAServer)
{
    const std::string strWav = Wav("a.wav", 9), strOther = Wav("b.wav");
    vlt_test::clHttpTestServer Server;
    vlt_test::stHttpRoute Route;
    Route.strBody = ReadText(strWav);
    Route.vecHeaders = {"Content-Type: audio/wav"};
    Route.sizeHoldAfter = Route.strBody.size() / 3;
    Server.Route("/stops.wav", Route);
    clPlaylist List;
    ASSERT_TRUE(List.AddURI(Server.URL("/stops.wav").c_str(), false));
    ASSERT_TRUE(List.AddFile(strOther.c_str()));
    ASSERT_TRUE(List.AddFile(strOther.c_str()));

    clReadCut Cut;
    std::atomic<bool> bReading{false}, bDone{false};
    bool bWasCut = false;
    std::thread Reader([&] {
        const clReadCut::clReading Reading(Cut);
        std::vector<char> v(List.GetBlockSize());
        bReading = true;
        try
        {
            while (List.Read(v.data(), 1) > 0)
            {
            }
        }
        catch (const std::exception &)
        {
        }
        bWasCut = Reading.WasCut();
        bDone = true;
    });
    while (!bReading)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    using Clock = std::chrono::steady_clock;
    const auto tStart = Clock::now();
    EXPECT_STREQ(List.GetTrackURI(1), Server.URL("/stops.wav").c_str());
    EXPECT_EQ(List.GetLastTrack(), 3u);
    EXPECT_EQ(List.GetSampleRate(), 44100u);
    EXPECT_EQ(List.GetChannels(), 2u);
    EXPECT_FALSE(List.IsEmpty());
    EXPECT_TRUE(List.Save(Dir.File("saved.m3u8").c_str()));
    EXPECT_TRUE(List.AddFile(strOther.c_str()));
    EXPECT_TRUE(List.MoveDown(2));
    EXPECT_TRUE(List.Remove(3));
    EXPECT_LT(Clock::now() - tStart, std::chrono::seconds(1));
    EXPECT_FALSE(bDone);
    {
        const clReadCut::clCutting Cutting(Cut);
    }
    Reader.join();
    EXPECT_TRUE(bWasCut);
    EXPECT_EQ(List.GetLastTrack(), 3u);
    EXPECT_EQ(List.GetTrack(), 1u);
    EXPECT_NE(ReadText(Dir.File("saved.m3u8")).find(Server.URL("/stops.wav")), std::string::npos);
}
