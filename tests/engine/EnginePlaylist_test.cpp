// The playlist through the engine: edits, the random-order pool, queued
// URIs, and tracks of different formats played in one run.
#include "EngineTestSupport.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "dsp/core/DSPOp.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "transports/StreamReader.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;

class EnginePlaylist : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        auto *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", "384000");
        Config.AddElement(pDefaults);
        Engine = std::make_unique<clTestEngine>(&Config);
        clString strType("null");
        Engine->Initialize(strType);
        pOut = Engine->UseCaptureOutput(2);
        Engine->SetFilter(E::FILTER_POLY_SINC);
    }

    // A stereo tone file by sox; ".flac" names are encoded by flac.
    std::string File(const std::string &strName, unsigned uRate, double dSeconds)
    {
        const std::string strWav = Dir.File(strName + ".wav");
        RunTool("sox -D -n -r " + std::to_string(uRate) + " -b 16 -c 2 " + Quote(strWav) + " synth " +
                std::to_string(dSeconds) + " sine 1000 vol 0.5");
        if (strName.size() > 5 && strName.compare(strName.size() - 5, 5, ".flac") == 0)
        {
            const std::string strFlac = Dir.File(strName);
            RunTool("flac -s -f -o " + Quote(strFlac) + " " + Quote(strWav));
            return strFlac;
        }
        return strWav;
    }


    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::unique_ptr<clTestEngine> Engine;
    clCaptureOutput *pOut = nullptr;
};
}   // namespace

TEST_F(EnginePlaylist, RandomPoolFollowsTheEdits)
{
    const std::string strA = File("a", 44100, 0.2), strB = File("b", 44100, 0.2), strC = File("c.flac", 44100, 0.2);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    EXPECT_TRUE(Engine->IsPlaylist());
    EXPECT_TRUE(Engine->PlaylistIsEmpty());
    Engine->SetRandom(true);
    EXPECT_TRUE(Engine->PlaylistAddFile(strA.c_str()));
    EXPECT_TRUE(Engine->PlaylistAddFile(strB.c_str()));
    EXPECT_TRUE(Engine->PlaylistAddFile(strC.c_str()));
    EXPECT_EQ(Engine->RandomPool(), (std::vector<unsigned>{1, 2, 3}));
    // A failed add leaves the pool alone.
    EXPECT_FALSE(Engine->PlaylistAddFile(Dir.File("missing.wav").c_str()));
    EXPECT_EQ(Engine->RandomPool(), (std::vector<unsigned>{1, 2, 3}));
    // A removal renumbers the entries behind it.
    EXPECT_TRUE(Engine->PlaylistRemove(2));
    EXPECT_EQ(Engine->RandomPool(), (std::vector<unsigned>{1, 2}));
    EXPECT_TRUE(Engine->PlaylistMoveUp(2));
    EXPECT_EQ(Engine->RandomPool(), (std::vector<unsigned>{2, 1}));
    // A load rebuilds the pool from the new list.
    const std::string strList = Dir.File("list.m3u8");
    ASSERT_TRUE(Engine->PlaylistSave(strList.c_str()));
    EXPECT_TRUE(Engine->PlaylistLoad(strList.c_str()));
    EXPECT_EQ(Engine->RandomPool(), (std::vector<unsigned>{1, 2}));
    // The list chosen as the source is loaded as well.
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, strList.c_str()));
    EXPECT_EQ(Engine->GetPlaylist()->GetLastTrack(), 2u);
    try
    {
        Engine->PlaylistRemove(0);
        FAIL();
    }
    catch (const clXVorlentaEngine &x)
    {
        EXPECT_STREQ(x.what(), "clVorlentaEngine::PlaylistRemove(): clPlaylist::Remove(): uRemoveIdx == 0");
    }
    EXPECT_TRUE(Has(Log, '&', "Playlist remove: 0"));
    Engine->PlaylistClear();
    EXPECT_TRUE(Engine->PlaylistIsEmpty());
    EXPECT_TRUE(Engine->RandomPool().empty());
}

TEST_F(EnginePlaylist, TracksOfTwoRatesPlayInOneRun)
{
    // WAV at 44.1 kHz, then two FLAC tracks at 48 kHz: the second FLAC track
    // keeps the format, so the chain is not rebuilt for it. Automatic rates
    // stay in the source's family.
    Engine.reset();
    Config.SetAttribute("auto_family", "1");
    SetUp();
    const std::string strA = File("a", 44100, 0.5), strB = File("b.flac", 48000, 0.5),
                      strC = File("c.flac", 48000, 0.5);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    for (const std::string &s : {strA, strB, strC})
        ASSERT_TRUE(Engine->PlaylistAddFile(s.c_str()));
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Engine->GetState() == E::ENGINE_STOPPED; }));
    Engine->Stop();
    EXPECT_TRUE(Has(Log, ' ', "Automatic output rate: 352800"));
    EXPECT_TRUE(Has(Log, ' ', "Automatic output rate: 384000"));
    int iRebuilds = 0;
    for (const std::string &s : Log.Lines())
        iRebuilds += s == "  Rate or blocksize change triggered";
    EXPECT_EQ(iRebuilds, 2);
    // 0.5 s at 352.8 kHz, 1 s at 384 kHz, then the drained second (48000
    // samples over both channels): the words of both rates, within a few
    // frames of the resamplers' alignment, and the first track's last
    // samples ringing out of its resampler before the device starts anew
    // (under 1.5 ms).
    const double dFrames = static_cast<double>(pOut->CapturedWords()) / 2.0;
    const double dWords = 0.5 * 352800 + 1.0 * 384000 + 48000.0 / 2 * 8;
    EXPECT_GE(dFrames, dWords - 64);
    EXPECT_LE(dFrames, dWords + 64 + 0.0015 * 352800);
}

TEST_F(EnginePlaylist, QueuedURIStartsPlaybackFromStopped)
{
    const std::string strA = File("a.flac", 44100, 0.3);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    EXPECT_TRUE(Engine->PlayNextURI(strA.c_str()));
    EXPECT_NE(Engine->GetState(), E::ENGINE_STOPPED);
    ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() > 0; }));
    ASSERT_TRUE(WaitFor([&] { return Engine->GetState() == E::ENGINE_STOPPED; }));
    Engine->Stop();
    EXPECT_TRUE(Has(Log, '&', "Play next URI: " + strA));
    // The queued entry that was played leaves the list at the stop.
    EXPECT_TRUE(Engine->PlaylistIsEmpty());
}

// A folder played meanwhile leaves the playlist as it was: chosen again
// without a file, the list is the source with its entry open, and it plays.
TEST_F(EnginePlaylist, ListOutlivesAFolderPlayedMeanwhile)
{
    const std::string strA = File("a", 48000, 0.2), strB = File("b.flac", 44100, 0.2);
    std::filesystem::create_directories(Dir.File("album"));
    File("album/c.flac", 96000, 0.2);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    ASSERT_TRUE(Engine->PlaylistAddFile(strA.c_str()));
    ASSERT_TRUE(Engine->PlaylistAddFile(strB.c_str()));

    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_FLAC, Dir.File("album").c_str()));
    EXPECT_FALSE(Engine->IsPlaylist());
    EXPECT_EQ(Engine->GetBaseRate(), 96000u);
    EXPECT_EQ(Engine->GetPlaylist()->GetLastTrack(), 2u);

    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    EXPECT_TRUE(Engine->IsPlaylist());
    ASSERT_EQ(Engine->GetPlaylist()->GetLastTrack(), 2u);
    EXPECT_EQ(std::string(Engine->GetPlaylist()->GetTrackURI(2)), "file://" + strB);
    EXPECT_EQ(Engine->GetBaseRate(), 48000u);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() > 0; }));
    ASSERT_TRUE(WaitFor([&] { return Engine->GetState() == E::ENGINE_STOPPED; }));
    Engine->Stop();
    EXPECT_EQ(Engine->GetPlaylist()->GetLastTrack(), 2u);
}

// Entries that cannot be played (a file deleted since it was added, a rate
// no output rate suits) are logged and passed over, wherever they stand in
// the list; a list of nothing playable ends.
TEST_F(EnginePlaylist, EntriesThatCannotPlayAreSkipped)
{
    Engine.reset();
    Config.SetAttribute("auto_family", "1");
    SetUp();
    const std::string strGone = File("gone", 44100, 0.5), strA = File("a", 44100, 0.5),
                      strOdd = File("odd", 8191, 0.5), strGone2 = File("gone2", 44100, 0.5),
                      strB = File("b.flac", 48000, 0.5);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    for (const std::string &s : {strGone, strA, strOdd, strGone2, strB})
        ASSERT_TRUE(Engine->PlaylistAddFile(s.c_str())) << s;
    std::remove(strGone.c_str());
    std::remove(strGone2.c_str());
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return Engine->GetState() == E::ENGINE_STOPPED; }));
    Engine->Stop();
    for (const char *cpTrack : {"Track 1 cannot be played: ", "Track 3 cannot be played: ",
                                "Track 4 cannot be played: "})
        EXPECT_TRUE(HasPrefix(Log, '#', cpTrack)) << cpTrack;
    // The person learns each by its file, and why in a word.
    const std::vector<clString> vecNotices = Engine->TakeNotices();
    std::string strNotices;
    for (const clString &str : vecNotices)
        strNotices += str.ToStdString() + "\n";
    strNotices = "\n" + strNotices;
    for (const std::string &strSkipped : {"Skipped track 1 (" + strGone + "): ", "Skipped track 3 (" + strOdd + "): ",
                                          "Skipped track 4 (" + strGone2 + "): "})
        EXPECT_NE(strNotices.find("\n" + strSkipped), std::string::npos) << strSkipped << "\n" << strNotices;
    EXPECT_EQ(strNotices.find("::"), std::string::npos) << strNotices;
    // Both playable tracks: 0.5 s at 352.8 kHz and 0.5 s at 384 kHz.
    const double dFrames = static_cast<double>(pOut->CapturedWords()) / 2.0;
    EXPECT_GE(dFrames, 0.5 * 352800 + 0.5 * 384000 - 64);

    // Nothing in the list can play: Play fails or playback ends at once.
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    Engine->PlaylistClear();
    const std::string strGone3 = File("gone3", 44100, 0.5);
    for (const std::string &s : {strOdd, strGone3})
        ASSERT_TRUE(Engine->PlaylistAddFile(s.c_str())) << s;
    std::remove(strGone3.c_str());
    try
    {
        Engine->Play(-1, false);
    }
    catch (const clXVorlentaEngine &)
    {
    }
    EXPECT_TRUE(WaitFor([&] { return Engine->GetState() == E::ENGINE_STOPPED; }));
    Engine->Stop();
}

// A file cut shorter on disk while it plays (or short from the start, its
// header promising more) is told as a failure, and the list goes on with the
// next entry as at the end of a whole track.
TEST_F(EnginePlaylist, FileThatEndsEarlyIsToldAndTheNextEntryPlays)
{
    struct stCase
    {
        const char *cpName;
        bool bWhilePlaying;
    };
    for (const stCase &c : {stCase{"cut.flac", true}, stCase{"cut.wav", true}, stCase{"short.flac", false},
                            stCase{"short.wav", false}})
    {
        SCOPED_TRACE(c.cpName);
        Engine->Stop();
        const std::string strCut = File(c.cpName, 44100, 20.0), strNext = File("next.wav", 44100, 20.0);
        const uintmax_t uSize = std::filesystem::file_size(strCut);
        if (!c.bWhilePlaying)
            std::filesystem::resize_file(strCut, uSize * 2 / 5);
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        for (const std::string &s : {strCut, strNext})
            ASSERT_TRUE(Engine->PlaylistAddFile(s.c_str())) << s;
        Engine->TakeFailure();
        // About real time at the output rate of 384 kHz until the cut, so
        // that it lands long before the reader gets there.
        pOut->dPaceUs = c.bWhilePlaying ? 1e6 / 384000.0 : 0.0;
        const size_t sizeBefore = pOut->CapturedWords();
        Engine->Play(1, false);
        if (c.bWhilePlaying)
        {
            // Half a second of the first entry has been played.
            ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() >= sizeBefore + 384000; }, 60.0));
            ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 1; }, 20.0));
            std::filesystem::resize_file(strCut, uSize * 2 / 5);
        }
        pOut->dPaceUs = 0.0;
        ASSERT_TRUE(WaitFor([&] { return Engine->Position().uiTrack == 2; }, 120.0));
        EXPECT_NE(Engine->GetState(), E::ENGINE_STOPPED);
        const std::string strFailure = Engine->TakeFailure().c_str();
        EXPECT_TRUE(std::regex_match(strFailure, std::regex(".*: the file ended early, at 0:0[5-9] of 0:20")))
            << strFailure;
        EXPECT_EQ(strFailure.rfind(strCut + ": ", 0), 0u) << strFailure;
        EXPECT_TRUE(HasPrefix(Log, '#', strCut + ": the file ended early, at "));
        Engine->Stop();
    }
}

// A URL added while the list plays is probed without the locks the playback
// thread needs for every block: a server that keeps its answer waiting holds
// up the add, never the music.
TEST_F(EnginePlaylist, AddingAURLWhoseServerWaitsDoesNotHoldThePlayback)
{
    const std::string strLong = File("long", 44100, 30.0);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    ASSERT_TRUE(Engine->PlaylistAddFile(strLong.c_str()));
    // About real time at the output rate of 384 kHz.
    pOut->dPaceUs = 1e6 / 384000.0;
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() > 0; }, 60.0));

    auto pServer = std::make_unique<clHttpTestServer>();
    stHttpRoute Waits;
    Waits.strBody = std::string(100000, 'f');
    Waits.sizeHoldAfter = 0;
    pServer->Route("/waits.flac", Waits);
    const std::string strURL = pServer->URL("/waits.flac");
    std::atomic<bool> bAddDone{false};
    std::thread Adder([&] {
        try
        {
            Engine->PlaylistAddURI(strURL.c_str(), false);
        }
        catch (const std::exception &)
        {
        }
        bAddDone = true;
    });
    // The probe's GET is answered with headers only: the add now waits.
    const auto fnWaiting = [&] {
        for (const std::string &strRequest : pServer->Requests())
            if (strRequest.rfind("GET /waits.flac ", 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor(fnWaiting, 20.0));
    const size_t sizeBefore = pOut->CapturedWords();
    bool bPlayedMeanwhile = false;
    WaitFor([&] {
        const bool bDone = bAddDone.load();
        bPlayedMeanwhile = !bDone && pOut->CapturedWords() > sizeBefore;
        return bDone || bPlayedMeanwhile;
    });
    EXPECT_TRUE(bPlayedMeanwhile);
    // The server goes away: the probe ends at once.
    pServer.reset();
    Adder.join();
    pOut->dPaceUs = 0.0;
    Engine->Stop();
    EXPECT_EQ(Engine->GetPlaylist()->GetLastTrack(), 1u);
}

// An entry the output cannot take (no output rate suits it) is passed over
// as one that cannot be opened is: the Play that goes on with the next
// entry has started, and says what it skipped and why; with nothing after
// it, the Play fails with the reason.
TEST_F(EnginePlaylist, PlayThatPassesOverAnEntryTheOutputCannotTakeHasStarted)
{
    Engine.reset();
    Config.SetAttribute("auto_family", "1");
    SetUp();
    const std::string strOdd = File("odd", 8191, 0.5), strA = File("a", 44100, 0.5);
    const std::string strRefused = "No suitable output rate for 8191 Hz: ";
    struct stCase
    {
        std::vector<std::string> vecList;
        E::_play_outcome eOutcome;
    };
    for (const stCase &c : {stCase{{strOdd, strA}, E::PLAY_STARTED}, stCase{{strOdd}, E::PLAY_FAILED}})
    {
        SCOPED_TRACE(c.vecList.size());
        Engine->Stop();
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        for (const std::string &s : c.vecList)
            ASSERT_TRUE(Engine->PlaylistAddFile(s.c_str())) << s;
        Engine->Play(-1, false);
        clString strFailure;
        EXPECT_EQ(Engine->WaitPlayOutcome(60000, strFailure), c.eOutcome) << strFailure.c_str();
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        std::string strNotices;
        for (const clString &str : Engine->TakeNotices())
            strNotices += str.ToStdString() + "\n";
        if (c.eOutcome == E::PLAY_STARTED)
        {
            EXPECT_TRUE(strFailure.IsEmpty()) << strFailure.c_str();
            EXPECT_NE(strNotices.find("Skipped track 1 (" + strOdd + "): " + strRefused), std::string::npos)
                << strNotices;
        }
        else
        {
            EXPECT_EQ(strFailure.ToStdString().rfind(strRefused, 0), 0u) << strFailure.c_str();
            EXPECT_EQ(strNotices.find("Skipped"), std::string::npos) << strNotices;
        }
        EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
    }
    Engine->Stop();
}

// Failures that come before the window looks again are all kept, each
// taken once and oldest first: two files cut short, one after the other.
TEST_F(EnginePlaylist, FailuresThatComeTogetherAreAllKept)
{
    const std::string strCut1 = File("cut1", 44100, 10.0), strCut2 = File("cut2", 44100, 10.0),
                      strGood = File("good", 44100, 0.5);
    for (const std::string &s : {strCut1, strCut2})
        std::filesystem::resize_file(s, std::filesystem::file_size(s) / 4);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    for (const std::string &s : {strCut1, strCut2, strGood})
        ASSERT_TRUE(Engine->PlaylistAddFile(s.c_str())) << s;
    Engine->Play(-1, false);
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
    Engine->Stop();
    for (const std::string &strCut : {strCut1, strCut2})
    {
        const std::string strFailure = Engine->TakeFailure().c_str();
        EXPECT_EQ(strFailure.rfind(strCut + ": the file ended early, at ", 0), 0u) << strFailure;
    }
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
}

// A seek the source cannot follow (a raw stream is read in order), to a
// place or ten seconds on, is refused with the reason, and the stream plays
// on from where it was; a file in the same place seeks.
TEST_F(EnginePlaylist, SeekThatTheSourceCannotFollowIsRefused)
{
    clHttpTestServer Server;
    stHttpRoute Raw;
    Raw.vecHeaders = {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
                      "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"};
    Raw.uZeroBytes = 44100ull * 4 * 30;
    Server.Route("/live.raw", Raw);
    const struct
    {
        std::string strEntry;
        bool bURL;
        bool bRefused;
    } aCases[] = {
        {Server.URL("/live.raw"), true, true},
        {File("file", 44100, 30.0), false, false},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.strEntry);
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        ASSERT_TRUE(c.bURL ? Engine->PlaylistAddURI(c.strEntry.c_str(), false)
                           : Engine->PlaylistAddFile(c.strEntry.c_str()));
        // About real time at the output rate of 384 kHz.
        pOut->dPaceUs = 1e6 / 384000.0;
        Engine->Play(-1, false);
        ASSERT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= 1; }, 60.0));
        // A stream's seek goes on apart from the caller: its outcome tells.
        const auto Refusal = [&](const std::function<void()> &fnSeek) {
            const uint64_t uBefore = Engine->LastMove();
            try
            {
                fnSeek();
            }
            catch (const clXVorlentaEngine &x)
            {
                return std::string(x.what());
            }
            const uint64_t uMove = Engine->LastMove();
            if (uMove == uBefore)
                return std::string();
            clString strFailure;
            EXPECT_TRUE(WaitFor([&] { return Engine->MoveOutcome(uMove, strFailure) != E::MOVE_PENDING; }, 10.0));
            return std::string(strFailure.c_str());
        };
        const std::string strTo = Refusal([&] { Engine->Seek(12); });
        const std::string strOn = Refusal([&] { Engine->Forw(); });
        if (c.bRefused)
        {
            EXPECT_EQ(strTo, "clVorlentaEngine::Seek(): Cannot seek to 12 s: this stream cannot seek");
            EXPECT_EQ(strOn, "clVorlentaEngine::Forw(): Cannot seek 10 s forward: this stream cannot seek");
            EXPECT_LT(Engine->Position().iPosSeconds, 10);
            EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
        }
        else
        {
            EXPECT_EQ(strTo, "");
            EXPECT_EQ(strOn, "");
            EXPECT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= 22; }, 20.0));
        }
        pOut->dPaceUs = 0.0;
        Engine->Stop();
    }
}

// A track started at a place its stream cannot seek to (a server that sends
// only the whole stream, a raw stream, which never seeks) is read up to that
// place and plays from there: neither stopped nor played from its start.
TEST_F(EnginePlaylist, StartAtAPlaceTheStreamCannotSeekToReadsUpToIt)
{
    clHttpTestServer Server;
    stHttpRoute Flac;
    Flac.bRanges = false;
    Flac.vecHeaders = {"Content-Type: audio/flac"};
    const std::vector<uint8_t> vecFlac = ReadBytes(File("tone.flac", 44100, 4.0));
    Flac.strBody.assign(vecFlac.begin(), vecFlac.end());
    Server.Route("/tone.flac", Flac);
    stHttpRoute Raw;
    Raw.vecHeaders = {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
                      "X-Vorlenta-Raw-SampleRate: 44100", "X-Vorlenta-Raw-Channels: 2"};
    const std::vector<uint8_t> vecRaw = WavData(File("tone", 44100, 4.0));
    Raw.strBody.assign(vecRaw.begin(), vecRaw.end());
    Server.Route("/tone.raw", Raw);
    for (const char *cpPath : {"/tone.flac", "/tone.raw"})
    {
        SCOPED_TRACE(cpPath);
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        ASSERT_TRUE(Engine->PlaylistAddURI(Server.URL(cpPath).c_str(), false));
        const size_t sizeBefore = pOut->CapturedWords();
        Engine->SetStartAt(3.0);
        Engine->Play(-1, false);
        ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 60.0));
        Engine->Stop();
        // The music played, from its first sound to its last (above the
        // dither): the track's last second.
        const std::vector<int> vecAll = pOut->Take();
        const auto Loud = [&](size_t i) { return std::abs(vecAll[i]) > (1 << 24); };
        size_t sizeStart = sizeBefore, sizeEnd = vecAll.size();
        while (sizeEnd > sizeStart && !Loud(sizeEnd - 1))
            sizeEnd--;
        while (sizeStart < sizeEnd && !Loud(sizeStart))
            sizeStart++;
        EXPECT_NEAR(static_cast<double>(sizeEnd - sizeStart) / 2.0 / 384000.0, 1.0, 0.05);
        const std::vector<clString> vecNotices = Engine->TakeNotices();
        EXPECT_TRUE(std::any_of(vecNotices.begin(), vecNotices.end(), [](const clString &str) {
            return std::string(str.c_str()).find("cannot go back to 0:03, where the music was heard") !=
                   std::string::npos;
        }));
    }
}

// A FLAC stream whose server serves parts but answers a request for one
// late: the seek returns at once, under way; left alone it is refused in
// words within the reader's bound and the stream plays on where it stood,
// and a Stop meanwhile is carried out at once and stays.
TEST_F(EnginePlaylist, ASeekOnASlowServerHoldsNoOne)
{
    // The reader's bound for a seek is 2 s here rather than the listener's
    // 5 s: the same refusal, without waiting the bound out.
    struct stMoveLimit
    {
        stMoveLimit() { clStreamReader::SetMoveLimitMs(2000); }
        ~stMoveLimit() { clStreamReader::SetMoveLimitMs(clStreamReader::kMoveLimitMs); }
    } MoveLimit;
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t> vFlac = ReadBytes(File("slow.flac", 44100, 30.0));
    clHttpTestServer Server;
    stHttpRoute Route;
    Route.strBody.assign(vFlac.begin(), vFlac.end());
    Route.vecHeaders = {"Content-Type: audio/flac"};
    Route.iRangeStallMs = 30000;
    Server.Route("/slow.flac", Route);
    for (const bool bStop : {false, true})
    {
        SCOPED_TRACE(bStop ? "Stop meanwhile" : "left alone");
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        ASSERT_TRUE(Engine->PlaylistAddURI(Server.URL("/slow.flac").c_str(), false));
        pOut->dPaceUs = 1e6 / 384000.0;
        Engine->Play(-1, false);
        ASSERT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= 1; }, 60.0));
        const Clock::time_point tSeek = Clock::now();
        EXPECT_NO_THROW(Engine->Seek(20));
        EXPECT_LT(Clock::now() - tSeek, std::chrono::seconds(2));
        const uint64_t uMove = Engine->PendingMove();
        ASSERT_NE(uMove, 0u);
        clString strFailure;
        const auto Ended = [&] { return Engine->MoveOutcome(uMove, strFailure) != E::MOVE_PENDING; };
        if (bStop)
        {
            const Clock::time_point tStop = Clock::now();
            Engine->Stop();
            EXPECT_LT(Clock::now() - tStop, std::chrono::seconds(2));
            EXPECT_EQ(Engine->GetState(), E::ENGINE_STOPPED);
            ASSERT_TRUE(WaitFor(Ended, 5.0));
            EXPECT_NE(std::string(strFailure.c_str()).find("stopped or moved on"), std::string::npos)
                << strFailure.c_str();
            EXPECT_EQ(Engine->GetState(), E::ENGINE_STOPPED);
            continue;
        }
        ASSERT_TRUE(WaitFor(Ended, 20.0));
        EXPECT_EQ(Engine->MoveOutcome(uMove, strFailure), E::MOVE_FAILED);
        EXPECT_NE(std::string(strFailure.c_str()).find("seek time limit"), std::string::npos) << strFailure.c_str();
        const int iAt = Engine->Position().iPosSeconds;
        EXPECT_LT(iAt, 15);
        EXPECT_TRUE(WaitFor([&] { return Engine->Position().iPosSeconds >= iAt + 2; }, 20.0));
        EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
        pOut->dPaceUs = 0.0;
        Engine->Stop();
    }
}

// An output whose device does not open fails the playback with its own
// reason, at once: the entries are not to blame, and the next one would meet
// the same.
TEST_F(EnginePlaylist, OutputThatCannotStartFailsWithItsReason)
{
    const std::string strA = File("a", 44100, 1.0), strB = File("b", 44100, 1.0);
    const char *cpWhy = "clCoreMiniEngine::Start(): ALSA's default device cannot be opened: Host is down";
    pOut->strStartFailure = cpWhy;
    for (const size_t sizeEntries : {1u, 2u})
    {
        SCOPED_TRACE(std::to_string(sizeEntries) + " entries");
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        for (const std::string &s : {strA, strB})
        {
            if (Engine->GetPlaylist()->GetLastTrack() < sizeEntries)
            {
                ASSERT_TRUE(Engine->PlaylistAddFile(s.c_str())) << s;
            }
        }
        const auto tPlay = std::chrono::steady_clock::now();
        Engine->Play(-1, false);
        clString strFailure;
        EXPECT_EQ(Engine->WaitPlayOutcome(10000, strFailure), E::PLAY_FAILED);
        EXPECT_LT(std::chrono::steady_clock::now() - tPlay, std::chrono::seconds(3));
        EXPECT_STREQ(strFailure.c_str(), cpWhy);
        EXPECT_TRUE(WaitFor([&] { return Engine->GetState() == E::ENGINE_STOPPED; }));
        Engine->Stop();
        EXPECT_EQ(pOut->CapturedWords(), 0u);
    }
}

namespace
{
// The words the engine hands the output for 16-bit samples when nothing of
// the chain acts on them (no filter, no dither, 0 dB).
std::vector<int> Words16(const std::vector<int32_t> &vSamples)
{
    std::vector<int> vWords;
    for (const int32_t i : vSamples)
        vWords.push_back(static_cast<int>(static_cast<uint32_t>(i) << 16));
    return vWords;
}

// A 44.1 kHz 16-bit stereo WAV of random samples, and its samples.
std::vector<int32_t> RandomWav(const std::string &strPath, double dSeconds, unsigned uSeed)
{
    const std::vector<int32_t> v = RandomSamples(static_cast<long>(dSeconds * 44100) * 2, 16, uSeed);
    WriteRawLE(strPath + ".raw", v, 2);
    RunTool("sox -t raw -r 44100 -e signed -b 16 -c 2 " + Quote(strPath + ".raw") + " " + Quote(strPath));
    return v;
}

// The words from the first that is not silence on: the output starts with
// some silence of its own.
std::vector<int> FromTheMusic(std::vector<int> v)
{
    const auto it = std::find_if(v.begin(), v.end(), [](int i) { return i != 0; });
    return std::vector<int>(it - (it - v.begin()) % 2, v.end());
}

// What the output took after its first sizeBefore words, from the music's
// start to its last sound (the drain's silence left out).
std::vector<int> MusicSince(clCaptureOutput &Out, size_t sizeBefore)
{
    std::vector<int> vGot = Out.Take();
    vGot.erase(vGot.begin(), vGot.begin() + static_cast<long>(sizeBefore));
    vGot = FromTheMusic(vGot);
    while (!vGot.empty() && vGot.back() == 0)
        vGot.pop_back();
    return vGot;
}

bool Equal(const std::vector<int> &vGot, size_t sizeAt, const std::vector<int> &vWant, size_t sizeCount)
{
    return vGot.size() >= sizeAt + sizeCount && sizeCount <= vWant.size() &&
           std::equal(vWant.begin(), vWant.begin() + static_cast<long>(sizeCount), vGot.begin() + static_cast<long>(sizeAt));
}
}   // namespace

// A WAV whose sizes are stand-ins, as a writer into a pipe leaves them, with
// a tag of 300 KB after its sound (noise, as a picture's bytes look), from
// disk and from a loopback server: a seek or Forward past the sound while
// it waits paused at its start is answered, the track ends there, and the
// next entry plays whole, nothing of the tag before it (before, from the
// server, the tag played as 1.7 s of full-scale noise, answered OK).
TEST_F(EnginePlaylist, AMovePastTheSoundOfATaggedStreamGoesOnToTheNextEntry)
{
    Engine->SetFilter(E::FILTER_NONE);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 0.0);
    const std::string strSound = Dir.File("sound.wav"), strNext = Dir.File("next.wav");
    RandomWav(strSound, 2.0, 5);
    const std::vector<int> vNext = Words16(RandomWav(strNext, 0.5, 6));
    std::vector<uint8_t> vFile = ReadBytes(strSound);
    const auto Put32 = [&](size_t sizeAt, uint32_t u) {
        for (size_t i = 0; i < 4; i++)
            vFile.at(sizeAt + i) = static_cast<uint8_t>(u >> (8 * i));
    };
    const auto itData = std::search(vFile.begin(), vFile.end(), std::begin("data"), std::end("data") - 1);
    ASSERT_NE(itData, vFile.end());
    Put32(4, 0xFFFFFFFF);
    Put32(static_cast<size_t>(itData - vFile.begin()) + 4, 0xFFFFFFFF);
    const size_t sizeTag = 300000;
    vFile.insert(vFile.end(), {'i', 'd', '3', ' ', 0, 0, 0, 0});
    Put32(vFile.size() - 4, static_cast<uint32_t>(sizeTag));
    for (const int32_t i : RandomSamples(static_cast<long>(sizeTag / 2), 16, 7))
        vFile.insert(vFile.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    const std::string strTagged = Dir.File("tagged.wav");
    WriteBytes(strTagged, vFile);
    clHttpTestServer Server;
    stHttpRoute Route;
    Route.strBody.assign(vFile.begin(), vFile.end());
    Route.vecHeaders = {"Content-Type: audio/wav"};
    Server.Route("/tagged.wav", Route);
    const struct
    {
        const char *cpMove;
        std::function<void()> fnMove;
    } aMoves[] = {
        {"a seek to 0:03", [&] { Engine->Seek(3); }},
        {"Forward", [&] { Engine->Forw(); }},
    };
    for (const std::string &strEntry : {strTagged, Server.URL("/tagged.wav")})
        for (const auto &Move : aMoves)
        {
            SCOPED_TRACE(strEntry + ", " + Move.cpMove);
            Engine->Stop();
            const size_t sizeBefore = pOut->CapturedWords();
            ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
            Engine->PlaylistClear();
            ASSERT_TRUE(strEntry[0] == '/' ? Engine->PlaylistAddFile(strEntry.c_str())
                                           : Engine->PlaylistAddURI(strEntry.c_str(), false));
            ASSERT_TRUE(Engine->PlaylistAddFile(strNext.c_str()));
            Engine->Play(1, true);
            ASSERT_TRUE(WaitFor([&] { return Engine->Position().iState == E::ENGINE_PAUSED; }));
            std::string strAnswer;
            try
            {
                Move.fnMove();
            }
            catch (const clXVorlentaEngine &x)
            {
                strAnswer = x.what();
            }
            EXPECT_EQ(strAnswer, "");
            Engine->Pause();
            ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 30.0));
            const std::vector<int> vGot = MusicSince(*pOut, sizeBefore);
            EXPECT_EQ(vGot.size(), vNext.size());
            EXPECT_TRUE(Equal(vGot, 0, vNext, vNext.size()));
        }
    Engine->Stop();
}

// A stream whose server pauses: every whole block that came plays before the
// pause, the list, its record and the engine answer meanwhile, and Next
// moves on at once (the read that waits is given up). The next entry plays
// right after what was received, and nothing is told as a failure.
TEST_F(EnginePlaylist, StreamThatPausesHoldsNothingAndNextMovesOnAtOnce)
{
    Engine->SetFilter(E::FILTER_NONE);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 0.0);
    const std::string strStream = Dir.File("stream.wav"), strNext = Dir.File("next.wav");
    const std::vector<int> vStream = Words16(RandomWav(strStream, 2.0, 1)), vNext = Words16(RandomWav(strNext, 0.5, 2));
    clHttpTestServer Server;
    stHttpRoute Route;
    const std::vector<uint8_t> vBytes = ReadBytes(strStream);
    Route.strBody.assign(vBytes.begin(), vBytes.end());
    Route.vecHeaders = {"Content-Type: audio/wav"};
    // 75 blocks of 1/75 s and half of the next, then nothing for 4 s.
    constexpr size_t sizeWhole = 75 * 588 * 2;
    Route.sizePauseAt = vBytes.size() - vStream.size() * 2 + (sizeWhole + 588) * 2;
    Route.iPauseMs = 4000;
    Server.Route("/stream.wav", Route);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    ASSERT_TRUE(Engine->PlaylistAddURI(Server.URL("/stream.wav").c_str(), false));
    ASSERT_TRUE(Engine->PlaylistAddFile(strNext.c_str()));
    Engine->Play(1, false);
    // All but what the limiter's look-ahead holds back.
    const size_t sizePlayed = sizeWhole - 2 * E::LIMITER_LOOKAHEAD;
    EXPECT_TRUE(WaitFor([&] { return FromTheMusic(pOut->Take()).size() >= sizePlayed; }, 3.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t sizeBeforeNext = FromTheMusic(pOut->Take()).size();
    EXPECT_GE(sizeBeforeNext, sizePlayed);
    EXPECT_LE(sizeBeforeNext, sizeWhole);

    using Clock = std::chrono::steady_clock;
    const auto tAsked = Clock::now();
    EXPECT_EQ(Engine->Position().uiTrack, 1u);
    EXPECT_FALSE(Engine->PlaylistIsEmpty());
    EXPECT_TRUE(Engine->PlaylistSave(Dir.File("saved.m3u8").c_str()));
    EXPECT_TRUE(Engine->PlaylistAddFile(strNext.c_str()));
    EXPECT_TRUE(Engine->PlaylistMoveDown(2));
    EXPECT_EQ(Engine->GetPlaylist()->GetSampleRate(), 44100u);
    Engine->SetVolume(false, true, 0.0);
    EXPECT_LT(Clock::now() - tAsked, std::chrono::seconds(1));
    const auto tNext = Clock::now();
    EXPECT_TRUE(Engine->Next());
    EXPECT_LT(Clock::now() - tNext, std::chrono::seconds(1));
    ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 30.0));
    Engine->Stop();
    const std::vector<int> vGot = FromTheMusic(pOut->Take());
    EXPECT_TRUE(Equal(vGot, 0, vStream, sizeWhole));
    EXPECT_TRUE(Equal(vGot, sizeWhole, vNext, vNext.size()));
    EXPECT_TRUE(Equal(vGot, sizeWhole + vNext.size(), vNext, vNext.size()));
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
}

// A server that ends the body early, closing or resetting the connection, a
// third of the way in: what came plays, the person reads the address and
// what happened where, and the list goes on with its next entry.
TEST_F(EnginePlaylist, StreamTheServerEndsEarlyIsToldAndTheListGoesOn)
{
    Engine->SetFilter(E::FILTER_NONE);
    Engine->SetDither(0);
    Engine->SetVolume(false, true, 0.0);
    const std::string strWav = Dir.File("s.wav"), strFlac = Dir.File("s.flac"), strNext = Dir.File("next.wav");
    const std::vector<int> vStream = Words16(RandomWav(strWav, 3.0, 3)), vNext = Words16(RandomWav(strNext, 0.5, 4));
    RunTool("flac -s -f -o " + Quote(strFlac) + " " + Quote(strWav));
    clHttpTestServer Server;
    for (const bool bReset : {false, true})
        for (const std::string &strFile : {strWav, strFlac})
        {
            const std::string strPath = std::string(bReset ? "/reset/" : "/closed/") + strFile.substr(strFile.rfind('/') + 1);
            SCOPED_TRACE(strPath);
            stHttpRoute Route;
            const std::vector<uint8_t> vBytes = ReadBytes(strFile);
            Route.strBody.assign(vBytes.begin(), vBytes.end());
            Route.sizeCloseAfter = vBytes.size() / 3;
            Route.bReset = bReset;
            Server.Route(strPath, Route);
            Engine->Stop();
            ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
            Engine->PlaylistClear();
            ASSERT_TRUE(Engine->PlaylistAddURI(Server.URL(strPath).c_str(), false));
            ASSERT_TRUE(Engine->PlaylistAddFile(strNext.c_str()));
            const size_t sizeBefore = pOut->CapturedWords();
            Engine->Play(1, false);
            ASSERT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 30.0));
            const std::string strFailure = Engine->TakeFailure().c_str();
            EXPECT_TRUE(std::regex_match(strFailure,
                                         std::regex(std::regex_replace(Server.URL(strPath), std::regex("[.]"), "[.]") +
                                                    (bReset ? ": the server reset" : ": the server closed") +
                                                    " the connection at 0:0[0-2] of 0:03")))
                << strFailure;
            // The stream's samples up to where it broke off, then the next
            // entry's, then the drain's silence.
            const std::vector<int> vGot = MusicSince(*pOut, sizeBefore);
            ASSERT_GT(vGot.size(), vNext.size());
            const size_t sizeStream = vGot.size() - vNext.size();
            EXPECT_GT(sizeStream, vStream.size() / 6);
            EXPECT_LT(sizeStream, vStream.size() / 2);
            EXPECT_TRUE(Equal(vGot, 0, vStream, sizeStream));
            EXPECT_TRUE(Equal(vGot, sizeStream, vNext, vNext.size()));
        }
    Engine->Stop();
}

// A Stop while the read waits on a server that stalls or trickles is
// answered at once: the read is given up, not awaited.
TEST_F(EnginePlaylist, StopGivesUpAReadThatWaitsOnItsServer)
{
    const std::string strWav = File("s", 44100, 3.0);
    clHttpTestServer Server;
    const std::vector<uint8_t> vBytes = ReadBytes(strWav);
    stHttpRoute Stalls;
    Stalls.strBody.assign(vBytes.begin(), vBytes.end());
    Stalls.sizeHoldAfter = vBytes.size() / 3;
    Server.Route("/stalls.wav", Stalls);
    stHttpRoute Trickles = Stalls;
    Trickles.sizeHoldAfter = SIZE_MAX;
    Trickles.sizeTrickleFrom = vBytes.size() / 3;
    Trickles.iTrickleMs = 500;
    Server.Route("/trickles.wav", Trickles);
    for (const char *cpPath : {"/stalls.wav", "/trickles.wav"})
    {
        SCOPED_TRACE(cpPath);
        ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
        Engine->PlaylistClear();
        ASSERT_TRUE(Engine->PlaylistAddURI(Server.URL(cpPath).c_str(), false));
        Engine->Play(1, false);
        // Everything that came is played: the read waits.
        size_t sizeSeen = 0;
        ASSERT_TRUE(WaitFor(
            [&] {
                const size_t sizeNow = pOut->CapturedWords();
                const bool bStill = sizeNow != 0 && sizeNow == sizeSeen;
                sizeSeen = sizeNow;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return bStill;
            },
            20.0));
        const auto tStop = std::chrono::steady_clock::now();
        Engine->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::seconds(1));
        EXPECT_EQ(Engine->GetState(), E::ENGINE_STOPPED);
    }
}

namespace
{
// The list's entry heard, by its file (empty: none).
std::string HeardFile(E &Engine)
{
    const E::clHeardPlace Heard = Engine.GetHeardPlace();
    if (!Heard.bKnown || Heard.uTrack == 0 || Heard.uTrack > Engine.GetPlaylist()->GetLastTrack())
        return std::string();
    return Engine.GetPlaylist()->GetTrackURI(Heard.uTrack);
}
}   // namespace

// Random order without repeat plays each entry once, counted from the entry
// heard in the list as the edits leave it: after entries are moved and
// removed around the one playing, and after a list loaded while it plays
// (whose first entry plays on), Next takes each of the others once and is
// then refused.
TEST_F(EnginePlaylist, RandomOrderPlaysEachEntryOnceAcrossEditsWhileItPlays)
{
    Engine->SetFilter(E::FILTER_NONE);
    std::vector<std::string> vecFiles;
    for (const char *cpName : {"a", "b", "c", "d", "e", "f", "g"})
        vecFiles.push_back(File(cpName, 44100, 20.0));
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    for (size_t i = 0; i < 4; i++)
        ASSERT_TRUE(Engine->PlaylistAddFile(vecFiles[i].c_str()));
    Engine->SetRandom(true);
    Engine->Play(-1, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() > 0; }));
    // At the device's pace from here on.
    pOut->dPaceUs = 1e6 / std::max(1u, Engine->GetSampleRate());
    // Each Next until refused: the entries it went to.
    const auto Nexts = [&] {
        std::vector<std::string> vecHeard = {HeardFile(*Engine)};
        for (int i = 0; i < 8 && Engine->Next(); i++)
            vecHeard.push_back(HeardFile(*Engine));
        return vecHeard;
    };
    const auto ExpectEachOnce = [](const std::vector<std::string> &vecHeard, size_t sizeEntries) {
        std::string strHeard;
        for (const std::string &s : vecHeard)
            strHeard += s.substr(s.rfind('/') + 1) + " ";
        EXPECT_EQ(vecHeard.size(), sizeEntries) << strHeard;
        std::vector<std::string> vecSorted = vecHeard;
        std::sort(vecSorted.begin(), vecSorted.end());
        EXPECT_TRUE(std::adjacent_find(vecSorted.begin(), vecSorted.end()) == vecSorted.end()) << strHeard;
    };
    // The entry playing made the second, then the first removed.
    ASSERT_TRUE(WaitFor([&] { return !HeardFile(*Engine).empty(); }));
    const std::string strPlaying = HeardFile(*Engine);
    for (unsigned uAt = Engine->GetHeardPlace().uTrack; uAt > 2; uAt--)
        ASSERT_TRUE(Engine->PlaylistMoveUp(uAt));
    if (Engine->GetHeardPlace().uTrack == 1)
    {
        ASSERT_TRUE(Engine->PlaylistMoveDown(1));
    }
    ASSERT_EQ(Engine->GetHeardPlace().uTrack, 2u);
    ASSERT_TRUE(Engine->PlaylistRemove(1));
    EXPECT_EQ(Engine->GetHeardPlace().uTrack, 1u);
    EXPECT_EQ(HeardFile(*Engine), strPlaying);
    ExpectEachOnce(Nexts(), 3);

    // A list of three loaded while it plays: its first entry plays.
    const std::string strList = Dir.File("three.m3u8");
    const std::string strText = vecFiles[4] + "\n" + vecFiles[5] + "\n" + vecFiles[6] + "\n";
    WriteBytes(strList, std::vector<uint8_t>(strText.begin(), strText.end()));
    ASSERT_TRUE(Engine->PlaylistLoad(strList.c_str()));
    EXPECT_EQ(HeardFile(*Engine), vecFiles[4]);
    ExpectEachOnce(Nexts(), 3);
    EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
    Engine->Stop();
}

// Edits while the list plays, one after another as a person or a client
// makes them, never stop the music nor lose the entry heard: every status
// names it by the number the list gives it at that moment, whatever the
// playback thread reports meanwhile; a clear keeps it as the only entry, and
// its removal then ends the music as the list's end does.
TEST_F(EnginePlaylist, EditsWhileTheListPlaysKeepTheEntryHeardAndItsNumber)
{
    Engine->SetFilter(E::FILTER_NONE);
    const std::string strA = File("a", 44100, 20.0), strB = File("b", 44100, 20.0), strC = File("c", 44100, 20.0);
    ASSERT_TRUE(Engine->SetTransport(E::TRANSPORT_PLAYLIST, ""));
    for (const std::string &s : {strA, strB, strC})
        ASSERT_TRUE(Engine->PlaylistAddFile(s.c_str()));
    Engine->Play(2, false);
    ASSERT_TRUE(WaitFor([&] { return pOut->CapturedWords() > 0 && Engine->Position().uiTrack == 2; }));
    pOut->dPaceUs = 1e6 / std::max(1u, Engine->GetSampleRate());
    clPlaylist &List = *Engine->GetPlaylist();
    // The number the list gives the entry playing (b) now.
    const auto NumberOfB = [&] {
        for (unsigned u = 1; u <= List.GetLastTrack(); u++)
            if (std::string(List.GetTrackURI(u)) == "file://" + strB)
                return u;
        return 0u;
    };
    for (int i = 0; i < 40; i++)
    {
        SCOPED_TRACE("round " + std::to_string(i));
        // An entry added before it, the two moved past each other, then it
        // removed again.
        ASSERT_TRUE(Engine->PlaylistAddFile(strC.c_str()));
        const unsigned uLast = List.GetLastTrack();
        ASSERT_TRUE(Engine->PlaylistMoveUp(uLast));
        ASSERT_TRUE(Engine->PlaylistMoveUp(uLast - 1));
        EXPECT_EQ(Engine->Position().uiTrack, NumberOfB());
        EXPECT_EQ(Engine->Position().uiLastTrack, uLast);
        EXPECT_EQ(Engine->GetHeardPlace().uTrack, NumberOfB());
        ASSERT_TRUE(Engine->PlaylistRemove(NumberOfB() - 1));
        EXPECT_EQ(Engine->Position().uiTrack, NumberOfB());
        ASSERT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
    }
    Engine->PlaylistClear();
    EXPECT_EQ(List.GetLastTrack(), 1u);
    EXPECT_EQ(NumberOfB(), 1u);
    EXPECT_EQ(Engine->Position().uiTrack, 1u);
    EXPECT_EQ(Engine->Position().uiLastTrack, 1u);
    // It plays on: its place heard keeps moving.
    const double dAt = Engine->GetHeardPlace().dSeconds;
    EXPECT_TRUE(WaitFor([&] { return Engine->GetHeardPlace().dSeconds > dAt + 0.2; }, 10.0));
    EXPECT_EQ(Engine->GetState(), E::ENGINE_PLAYING);
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
    // Removed, with nothing after it: the music ends as at the list's end,
    // and no failure is told.
    EXPECT_TRUE(Engine->PlaylistRemove(1));
    EXPECT_TRUE(Engine->WaitState(E::ENGINE_STOPPED, 10.0));
    EXPECT_GT(Engine->stopRequests.load(), 0);
    EXPECT_TRUE(Engine->TakeFailure().IsEmpty());
    Engine->Stop();
}
