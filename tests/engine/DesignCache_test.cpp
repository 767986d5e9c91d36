// The disk cache of finished filter designs: what it gives back, what it
// refuses, its size bound, and the engine playing with and without it.
#include "EngineTestSupport.h"

#include <fcntl.h>
#include <xmmintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "base/DirEntry.h"
#include "dsp/core/DSPOp.h"
#include "engine/DesignAhead.h"
#include "engine/DesignCache.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;

std::vector<double> Ramp(long lCount, double dScale)
{
    std::vector<double> vec(static_cast<size_t>(lCount));
    for (long i = 0; i < lCount; i++)
        vec[static_cast<size_t>(i)] = dScale * std::sin(0.001 * static_cast<double>(i)) / (1.0 + i);
    return vec;
}

std::string ReadFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &strPath, const std::string &strData)
{
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strData;
}

long CountLines(const clLogCapture &Log, const std::string &strPrefix)
{
    long lCount = 0;
    for (const std::string &s : Log.Lines())
        if (s.rfind(strPrefix, 0) == 0)
            lCount++;
    return lCount;
}

void SetUsed(const std::string &strPath, time_t tWhen)
{
    const timespec aTimes[2] = {{tWhen, 0}, {tWhen, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, strPath.c_str(), aTimes, 0), 0);
}

class DesignCache : public ::testing::Test
{
protected:
    void SetUp() override { dsp_init(); }

    clMxcsrGuard Mxcsr;
    clLogCapture Log;
    clTempDir Dir;
};
}   // namespace

// Every damaged or foreign file is refused with one warning, and the next
// save replaces it with one that loads.
TEST_F(DesignCache, DamagedOrForeignFilesAreIgnoredAndRewritten)
{
    const std::string strKey = "design A";
    const std::vector<double> vecCoeffs = Ramp(1000, 1.0);
    // Header: magic (8), format (4), key length (4), count (8), checksum (8).
    const size_t sizeData = 32 + strKey.size();
    const struct
    {
        const char *cpName;
        std::function<std::string(std::string)> fnDamage;
    } aCases[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"short header", [](std::string s) { return s.substr(0, 20); }},
        {"short coefficients", [](std::string s) { return s.substr(0, s.size() - 8); }},
        {"one bit flipped", [&](std::string s) { s.at(sizeData + 4000) ^= 0x10; return s; }},
        {"other magic", [](std::string s) { s[0] = 'X'; return s; }},
        {"other file format", [](std::string s) { return s.replace(8, 1, 1, static_cast<char>(clDesignCache::FILE_FORMAT + 1)); }},
        {"other count", [](std::string s) { return s.replace(16, 1, 1, static_cast<char>(s.at(16) ^ 1)); }},
        {"other key of the same length", [](std::string s) { return s.replace(32 + 7, 1, "B"); }},
        {"one byte too many", [](std::string s) { return s + "x"; }},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpName);
        clDesignCache Cache(Dir.File(c.cpName));
        Cache.Save(strKey, vecCoeffs.data(), 1000);
        const std::string strPath = Cache.PathOf(strKey);
        WriteFile(strPath, c.fnDamage(ReadFile(strPath)));
        std::vector<double> vecOut(1000);
        const long lBefore = CountLines(Log, "? Design cache: ignoring " + strPath);
        EXPECT_FALSE(Cache.Load(strKey, vecOut.data(), 1000));
        EXPECT_FALSE(Cache.Load(strKey, vecOut.data(), 1000));
        EXPECT_EQ(CountLines(Log, "? Design cache: ignoring " + strPath), lBefore + 1);
        Cache.Save(strKey, vecCoeffs.data(), 1000);
        ASSERT_TRUE(Cache.Load(strKey, vecOut.data(), 1000));
        EXPECT_EQ(std::memcmp(vecOut.data(), vecCoeffs.data(), 8000), 0);
    }

    // A file of one key renamed to another's name is that other key's miss.
    clDesignCache Cache(Dir.File("renamed"));
    Cache.Save("design B", vecCoeffs.data(), 1000);
    ASSERT_EQ(rename(Cache.PathOf("design B").c_str(), Cache.PathOf("design C").c_str()), 0);
    std::vector<double> vecOut(1000);
    EXPECT_FALSE(Cache.Load("design C", vecOut.data(), 1000));
    EXPECT_FALSE(Cache.Load("design B", vecOut.data(), 1000));
    EXPECT_FALSE(Cache.Load("design A", vecOut.data(), 999));
}

// Each damaged file warns once; the texts remembered for that are bounded, so
// the oldest warns again once WARNED_MAX others came after it.
TEST_F(DesignCache, WarningsOncePerFileWithinABound)
{
    clDesignCache Cache(Dir.File("warned"));
    ASSERT_EQ(mkdir(Cache.GetDir().c_str(), 0755), 0);
    const size_t sizeKeys = clDesignCache::WARNED_MAX + 1;
    auto Key = [](size_t i) { return "design " + std::to_string(i); };
    auto Warnings = [&](size_t i) { return CountLines(Log, "? Design cache: ignoring " + Cache.PathOf(Key(i))); };
    std::vector<double> vecOut(10);
    for (size_t i = 0; i < sizeKeys; i++)
    {
        WriteFile(Cache.PathOf(Key(i)), "x");
        EXPECT_FALSE(Cache.Load(Key(i), vecOut.data(), 10));
    }
    EXPECT_FALSE(Cache.Load(Key(sizeKeys - 1), vecOut.data(), 10));
    EXPECT_EQ(Warnings(sizeKeys - 1), 1);
    EXPECT_FALSE(Cache.Load(Key(0), vecOut.data(), 10));
    EXPECT_EQ(Warnings(0), 2);
}

// Beyond the bound the least recently used files go, never the one just
// written; temporary files of a writer that died are cleared.
TEST_F(DesignCache, SizeBoundDropsTheLeastRecentlyUsed)
{
    const long lCount = 1000;
    const uint64_t uFile = 32 + 8 + 8 * lCount;   // keys "design N"
    clDesignCache Cache(Dir.Path(), 3 * uFile + uFile / 2);
    const std::vector<double> vecCoeffs = Ramp(lCount, 0.5);
    for (int i = 1; i <= 3; i++)
        Cache.Save("design " + std::to_string(i), vecCoeffs.data(), lCount);
    for (int i = 1; i <= 3; i++)
        SetUsed(Cache.PathOf("design " + std::to_string(i)), 1000000 + i);
    const std::string strStale = Cache.PathOf("design 9") + ".tmp.1.1";
    WriteFile(strStale, "partial");
    SetUsed(strStale, 1000000);
    std::vector<double> vecOut(lCount);
    ASSERT_TRUE(Cache.Load("design 1", vecOut.data(), lCount));   // now the most recent

    Cache.Save("design 4", vecCoeffs.data(), lCount);
    EXPECT_TRUE(Cache.Load("design 1", vecOut.data(), lCount));
    EXPECT_FALSE(Cache.Load("design 2", vecOut.data(), lCount));
    EXPECT_TRUE(Cache.Load("design 3", vecOut.data(), lCount));
    EXPECT_TRUE(Cache.Load("design 4", vecOut.data(), lCount));
    EXPECT_FALSE(access(strStale.c_str(), F_OK) == 0);

    // A single file over the bound is still kept.
    clDesignCache Small(Dir.File("small"), 100);
    Small.Save("design 5", vecCoeffs.data(), lCount);
    EXPECT_TRUE(Small.Load("design 5", vecOut.data(), lCount));
}

// Slow designs are kept and come back bit for bit; designs that differ in
// any parameter never share a file; quick designs are not written.
TEST_F(DesignCache, DesignsComeBackBitIdentical)
{
    clDesignCache Cache(Dir.Path());
    const struct
    {
        long lIn, lOut;
        bool bShort, bMinPhase;
    } aCases[] = {{44100, 48000, false, true}, {44100, 48000, true, true}, {48000, 44100, false, true},
        {88200, 176400, false, true}};
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(std::to_string(c.lIn) + " to " + std::to_string(c.lOut) + (c.bShort ? " short" : ""));
        clPolyphaseDesign Fresh;
        Fresh.Initialize(c.lIn, c.lOut, c.bShort, c.bMinPhase);
        clPolyphaseDesign Stored;
        Stored.SetStore(&Cache);
        Stored.Initialize(c.lIn, c.lOut, c.bShort, c.bMinPhase);
        EXPECT_FALSE(Stored.WasLoaded());
        clPolyphaseDesign Loaded;
        Loaded.SetStore(&Cache);
        Loaded.Initialize(c.lIn, c.lOut, c.bShort, c.bMinPhase);
        EXPECT_TRUE(Loaded.WasLoaded());
        ASSERT_EQ(Loaded.GetLength(), Fresh.GetLength());
        const size_t sizeBytes = static_cast<size_t>(Fresh.GetLength()) * sizeof(double);
        EXPECT_EQ(std::memcmp(Stored.GetCoeffs(), Fresh.GetCoeffs(), sizeBytes), 0);
        EXPECT_EQ(std::memcmp(Loaded.GetCoeffs(), Fresh.GetCoeffs(), sizeBytes), 0);
    }
    clDirEntry Files;
    Files.ReadDir(Dir.Path().c_str());
    EXPECT_EQ(Files.mapFiles.size(), std::size(aCases));

    clPolyphaseHalfband Quick;
    Quick.SetStore(&Cache);
    Quick.Initialize(44100, 88200, 7.0);
    Quick.Initialize(44100, 88200, 7.0);
    EXPECT_FALSE(Quick.WasLoaded());
    Files.ReadDir(Dir.Path().c_str());
    EXPECT_EQ(Files.mapFiles.size(), std::size(aCases));
    EXPECT_EQ(CountLines(Log, "? "), 0);
}

// A new engine plays the design the last one left on disk, the very same
// coefficients an engine without the cache computes; an engine whose
// folder cannot be written plays all the same, with one warning.
TEST_F(DesignCache, EnginesShareDesignsThroughTheFolder)
{
    clXmlElement Config("engine");
    auto PlayOnce = [&](const std::string &strDir, unsigned uRate, bool *pbLoaded) {
        clTestEngine Engine(&Config);
        clString strType("null");
        Engine.Initialize(strType);
        clCaptureOutput *pOut = Engine.UseCaptureOutput(2);
        if (!strDir.empty())
            Engine.SetDesignCacheDir(strDir.c_str());
        // Set before the source: nothing is prepared in the background.
        Engine.SetFilter(E::FILTER_POLY_SINC_MP);
        Engine.SetSampleRate(uRate);
        clToneTransport Source(44100, 2, 16, 1, 4 * 588);
        Engine.UseSource(&Source);
        Engine.Play(-1, false);
        EXPECT_TRUE(Engine.WaitState(E::ENGINE_STOPPED));
        Engine.Stop();
        EXPECT_GT(pOut->CapturedWords(), 0u);
        EXPECT_EQ(pOut->GetSampleRate(), uRate);
        if (pbLoaded)
            *pbLoaded = Engine.PolyLoaded();
        return Engine.PolyPrototype();
    };
    bool bLoaded = true;
    const std::vector<double> vecFresh = PlayOnce("", 48000, &bLoaded);
    EXPECT_FALSE(bLoaded);
    const std::string strFolder = Dir.File("cache/designs");
    const std::vector<double> vecFirst = PlayOnce(strFolder, 48000, &bLoaded);
    EXPECT_FALSE(bLoaded);
    const std::vector<double> vecSecond = PlayOnce(strFolder, 48000, &bLoaded);
    EXPECT_TRUE(bLoaded);
    ASSERT_EQ(vecFresh.size(), vecSecond.size());
    EXPECT_EQ(std::memcmp(vecFresh.data(), vecFirst.data(), vecFresh.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(vecFresh.data(), vecSecond.data(), vecFresh.size() * sizeof(double)), 0);
    EXPECT_EQ(CountLines(Log, "? "), 0);

    // A folder below a plain file can never be made, whoever runs the test.
    WriteFile(Dir.File("plain"), "x");
    clTestEngine Engine(&Config);
    clString strType("null");
    Engine.Initialize(strType);
    clCaptureOutput *pOut = Engine.UseCaptureOutput(2);
    Engine.SetDesignCacheDir(Dir.File("plain/designs").c_str());
    for (unsigned uRate : {48000u, 96000u})
    {
        clToneTransport Source(44100, 2, 16, 1, 4 * 588);
        Engine.UseSource(&Source);
        Engine.SetFilter(E::FILTER_POLY_SINC_MP);
        Engine.SetSampleRate(uRate);
        const size_t sizeBefore = pOut->CapturedWords();
        Engine.Play(-1, false);
        ASSERT_TRUE(Engine.WaitState(E::ENGINE_STOPPED));
        Engine.Stop();
        EXPECT_GT(pOut->CapturedWords(), sizeBefore);
        EXPECT_EQ(pOut->GetSampleRate(), uRate);
    }
    EXPECT_EQ(CountLines(Log, "? Design cache: cannot write to " + Dir.File("plain/designs")), 1);
}

// Settings made while stopped start the design the next Play needs; Play
// waits for it rather than making a second one and plays exactly what it
// would have made itself. A design prepared for a pair Play does not use
// is not taken, and the chain's own design is not prepared again.
TEST_F(DesignCache, NextDesignIsPreparedWhileStopped)
{
    clPolyphaseDesign Own;
    // The design as the playback thread makes it (flush-to-zero on).
    std::thread([&] {
        _mm_setcsr(_mm_getcsr() | 0x8040);
        Own.Initialize(44100, 96000, false, true);
    }).join();

    clXmlElement Config("engine");
    clTestEngine Engine(&Config);
    clString strType("null");
    Engine.Initialize(strType);
    clCaptureOutput *pOut = Engine.UseCaptureOutput(2);
    clToneTransport Source(44100, 2, 16, 1, 4 * 588);
    Engine.UseSource(&Source);
    Engine.SetSampleRate(48000);
    Engine.SetFilter(E::FILTER_POLY_SINC_MP);   // prepares 44100 to 48000
    ASSERT_TRUE(WaitFor([&] { return Engine.PreparationIdle(); }));
    EXPECT_EQ(Engine.DesignsPrepared(), 1);
    Engine.SetSampleRate(96000);   // prepares 44100 to 96000; Play comes at once
    Engine.Play(-1, false);
    ASSERT_TRUE(Engine.WaitState(E::ENGINE_STOPPED));
    Engine.Stop();
    EXPECT_GT(pOut->CapturedWords(), 0u);
    EXPECT_EQ(pOut->GetSampleRate(), 96000u);
    EXPECT_EQ(Engine.DesignsPrepared(), 2);
    EXPECT_EQ(Engine.DesignsTaken(), 1);
    EXPECT_TRUE(Engine.PolyLoaded());
    const std::vector<double> vecPlayed = Engine.PolyPrototype();
    ASSERT_EQ(static_cast<long>(vecPlayed.size()), Own.GetLength());
    EXPECT_EQ(std::memcmp(vecPlayed.data(), Own.GetCoeffs(), vecPlayed.size() * sizeof(double)), 0);

    // The chain holds this pair already; a pair asked for twice is made once.
    Engine.SetFilter(E::FILTER_POLY_SINC_MP);
    EXPECT_TRUE(Engine.PreparationIdle());
    EXPECT_EQ(Engine.DesignsPrepared(), 2);
    Engine.SetSampleRate(192000);
    Engine.SetFilter(E::FILTER_POLY_SINC_MP);
    Engine.SetSampleRate(192000);
    ASSERT_TRUE(WaitFor([&] { return Engine.PreparationIdle(); }));
    EXPECT_EQ(Engine.DesignsPrepared(), 3);
}

// Play waits for a preparation of the prototype it asks for, never for one
// of another pair: the preparation runs at low priority, and on a busy
// machine that wait is many times the design's own length.
TEST(DesignAhead, WaitsOnlyForThePrototypeAskedFor)
{
    for (const char *cpAsked : {"other pair", "this pair"})
    {
        SCOPED_TRACE(cpAsked);
        const bool bSame = std::string(cpAsked) == "this pair";
        clDesignAhead Ahead;
        std::promise<void> Release;
        std::shared_future<void> futRelease = Release.get_future().share();
        std::atomic<bool> bStarted{false};
        std::atomic<bool> bFinished{false};
        Ahead.Prepare([&](clDesignStore *pStore) {
            double dCoeff = 0.0;
            (void)pStore->Load("this pair", &dCoeff, 1);
            bStarted = true;
            futRelease.wait();
            bFinished = true;
            return std::unique_ptr<clPolyphaseDesign>();
        });
        ASSERT_TRUE(WaitFor([&] { return bStarted.load(); }));
        std::atomic<bool> bReturned{false};
        std::thread Player([&] {
            double dCoeff = 0.0;
            EXPECT_FALSE(Ahead.Load(cpAsked, &dCoeff, 1));
            bReturned = true;
        });
        if (bSame)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(bReturned.load());
            Release.set_value();
            Player.join();
            EXPECT_TRUE(bFinished.load());
        }
        else
        {
            EXPECT_TRUE(WaitFor([&] { return bReturned.load(); }, 10.0));
            EXPECT_FALSE(bFinished.load());
            Release.set_value();
            Player.join();
        }
        EXPECT_TRUE(WaitFor([&] { return Ahead.IsIdle(); }));
    }
}
