// The base transport: per-track queries, minutes and seconds, track stepping,
// the picture fallback to the cover, and the track list scan and sort.
#include "transports/AudioTransport.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "transports/StreamReader.h"

namespace
{

// A transport with tracks set by hand; ".flac" files are its content.
class clFakeTransport : public clAudioTransport
{
public:
    // Case is ignored in the suffix match, so 10-c.FLAC counts as a track in the directory scan
    // test while notes.txt does not.
    bool IsContent(const clString &, const clString &strName) override
    {
        return strName.CaseEndsWith(".flac");
    }
    bool Open(const char *) override { return false; }
    void Close() override { Reset(); }
    size_t GetBlockSize() override { return 0; }
    unsigned GetSampleSize() override { return 4; }
    unsigned GetSampleBits() override { return 16; }
    unsigned GetSampleRate() override { return 0; }
    unsigned GetChannels() override { return 2; }
    size_t Read(void *, size_t) override { return 0; }
    // Track numbers start at one, so the count is also the last valid number, and an empty list
    // gives 0.
    unsigned GetLastTrack() override { return static_cast<unsigned>(Tracks.size()); }
    // Takes a one-based track number and stores the zero-based index, so track 3 becomes uTrack 2.
    // There is no range check: a 0 would wrap to the largest unsigned value. The call count lets
    // the stepping test tell a refused step from one that landed on the same track.
    bool SetTrack(unsigned uiTrack) override
    {
        uTrack = uiTrack - 1;
        uPosition = 0;
        iSetTrackCalls++;
        return true;
    }

    // Length is kept in samples, seconds times rate, with the fraction cut off: 10.0 s at 1000
    // gives 10000. The default rate of 1000 makes one sample a millisecond, so positions in the
    // tests read as milliseconds. A rate of 0 gives a length of 0 and sets up the error cases.
    void AddTrack(const char *cpName, double dSeconds, uint32_t uRate = 1000,
                  const char *cpTitle = nullptr, uint32_t uNumber = 0)
    {
        clTrack Track{clString(cpName)};
        Track.Info.uSampleRate = uRate;
        Track.Info.uLength = static_cast<uint64_t>(dSeconds * uRate);
        Track.Info.uTrackNumber = uNumber;
        _track_info::SetTag(Track.Info.Title, cpTitle);
        Tracks.push_back(Track);
    }
    void Scan(const std::string &strPath) { ScanTracks(strPath.c_str()); }
    void Sort() { SortTracks(); }
    // The index is zero-based and refers to the present order of the list; nothing moves until
    // Sort() is called.
    void SetNumber(size_t sizeIdx, uint32_t uNumber) { Tracks[sizeIdx].Info.uTrackNumber = uNumber; }
    // Writes the fields directly instead of going through SetTrack(), so the call count stays as
    // it was and an index past the end can be set on purpose. uPos is in samples.
    void SetCurrent(uint32_t uIdx, uint64_t uPos) { uTrack = uIdx; uPosition = uPos; }
    // vBytes ends with this call, while the picture test reads the bytes afterwards, so the test
    // depends on SetPicture() keeping its own copy.
    void SetTrackPicture(size_t sizeIdx, _picture_type eType, std::vector<unsigned char> vBytes)
    {
        Tracks[sizeIdx].Info.ePictureType = eType;
        Tracks[sizeIdx].Info.SetPicture(vBytes.data(), static_cast<uint32_t>(vBytes.size()));
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> v;
        for (const clTrack &Track : Tracks)
            v.push_back(Track.Name.c_str());
        return v;
    }
    const clString &Dir() const { return URI; }
    const unsigned char *Cover() const { return pCover.get(); }

    int iSetTrackCalls = 0;
};

// Passes only if fn throws clXTransport with exactly this text. FAIL() returns from the function,
// which is why it must be void. An exception of another type is not caught here and fails the
// calling test.
void ExpectTransportError(const std::function<void()> &fn, const char *cpMessage)
{
    try
    {
        fn();
        FAIL() << "no exception, expected " << cpMessage;
    }
    catch (const clXTransport &x)
    {
        EXPECT_STREQ(x.what(), cpMessage);
    }
}

void WriteFile(const std::string &strPath, const std::string &strBytes)
{
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a scan looks for it. Binary mode keeps their count exact, which the picture size
    // checks need.
    std::ofstream(strPath, std::ios::binary) << strBytes;
}

}  // namespace

// With no tracks at all, a number such as 5 or 7 gives a neutral value; the same kind of number
// throws once the list holds something, as the next test shows.
TEST(AudioTransport, EmptyTransportAnswersNeutralValues)
{
    clFakeTransport Transport;
    EXPECT_EQ(Transport.GetTrackName(5), nullptr);
    EXPECT_EQ(Transport.GetTrackLength(0), 0.0);
    EXPECT_EQ(Transport.GetPosition(), 0.0);
    EXPECT_EQ(Transport.GetTransportRate(), 0u);
    EXPECT_EQ(Transport.GetPicture(), nullptr);
    EXPECT_EQ(Transport.GetTrackNumber(7), 0u);
    EXPECT_EQ(Transport.GetPictureType(), clAudioTransport::PICTURE_NONE);
    EXPECT_FALSE(Transport.GetPreEmphasis(1));
}

TEST(AudioTransport, TrackOutOfRangeThrowsItsOperationsMessage)
{
    clFakeTransport Transport;
    for (const char *cp : {"a.flac", "b.flac", "c.flac"})
        Transport.AddTrack(cp, 10.0);
    ExpectTransportError([&] { Transport.GetTrackName(0); },
                         "clAudioTransport::GetTrackName(): invalid track");
    ExpectTransportError([&] { Transport.GetTrackName(4); },
                         "clAudioTransport::GetTrackName(): invalid track");
    ExpectTransportError([&] { Transport.GetTrackPicture(4); },
                         "clAudioTransport::GetTrackPicture(): invalid track");
    ExpectTransportError([&] { Transport.GetTrackLength(9); },
                         "clAudioTransport::GetTrackLength(): invalid track");
    // Index 3 is one past the last of three tracks. GetPosition() throws for it, but
    // GetTransportRate() answers 0 although each track has a rate of 1000.
    Transport.SetCurrent(3, 0);
    ExpectTransportError([&] { Transport.GetPosition(); },
                         "clAudioTransport::GetPosition(): invalid track");
    EXPECT_EQ(Transport.GetTransportRate(), 0u);
}

TEST(AudioTransport, TitleOrNameAndRateZero)
{
    clFakeTransport Transport;
    Transport.AddTrack("a.flac", 10.0, 1000, "Alpha");
    Transport.AddTrack("b.flac", 10.0);
    Transport.AddTrack("c.flac", 10.0, 0);
    EXPECT_STREQ(Transport.GetTrackName(1), "Alpha");
    EXPECT_STREQ(Transport.GetTrackName(2), "b.flac");
    ExpectTransportError([&] { Transport.GetTrackLength(3); },
                         "clAudioTransport::GetTrackLength(): uSampleRate == 0");
    // Track 3 lies ahead of track 1, so the total fails too.
    ExpectTransportError([&] { Transport.GetTotalLeft(); },
                         "clAudioTransport::GetTrackLength(): uSampleRate == 0");
    // Index 2 is track 3, the one with rate 0, so turning its position into seconds would divide
    // by zero.
    Transport.SetCurrent(2, 0);
    ExpectTransportError([&] { Transport.GetPosition(); },
                         "clAudioTransport::GetPosition(): uSampleRate == 0");
}

// Both parts are cut toward zero, not rounded: 125.7 is 2 minutes and 5.7 seconds, giving 2:05,
// and -30.5 gives 0 and -30.
TEST(AudioTransport, MinutesAndSeconds)
{
    struct
    {
        double dSeconds;
        int iMin, iSec;
    } const aCases[] = {{59.99, 0, 59}, {61.0, 1, 1},    {850.0, 14, 10}, {125.7, 2, 5},
                        {-30.5, 0, -30}, {3599.9, 59, 59}, {60.0, 1, 0}};
    for (const auto &Case : aCases)
    {
        // Neither start value is an expected result, so an output left unwritten shows up as a
        // failure.
        int iMin = -99, iSec = -99;
        clAudioTransport::SecondsToMS(Case.dSeconds, iMin, iSec);
        EXPECT_EQ(iMin, Case.iMin) << Case.dSeconds;
        EXPECT_EQ(iSec, Case.iSec) << Case.dSeconds;
    }
    clFakeTransport Transport;
    Transport.AddTrack("a.flac", 3599.9);
    int iMin = 0, iSec = 0;
    Transport.GetTrackLengthMS(1, iMin, iSec);
    EXPECT_EQ(iMin, 59);
    EXPECT_EQ(iSec, 59);
}

TEST(AudioTransport, TotalLeftAndStepping)
{
    clFakeTransport Transport;
    for (double d : {100.0, 200.0, 300.0, 400.0})
        Transport.AddTrack("t.flac", d);
    // Index 1 is the 200 s track and 50000 samples are 50 s, so 150 s remain in it. The total adds
    // the tracks after it, 150 + 300 + 400 = 850 s or 14:10, and leaves out the one before.
    Transport.SetCurrent(1, 50 * 1000);
    EXPECT_DOUBLE_EQ(Transport.GetPositionLeft(), 150.0);
    EXPECT_DOUBLE_EQ(Transport.GetTotalLeft(), 850.0);
    int iMin = 0, iSec = 0;
    Transport.GetTotalLeftMS(iMin, iSec);
    EXPECT_EQ(iMin, 14);
    EXPECT_EQ(iSec, 10);

    // On the last track nothing follows, so both remainders agree. Next() must refuse without
    // calling SetTrack(), which would have reset the position; 123 samples still read as 0.123 s.
    Transport.SetCurrent(3, 123);
    EXPECT_DOUBLE_EQ(Transport.GetTotalLeft(), Transport.GetPositionLeft());
    EXPECT_FALSE(Transport.Next());
    EXPECT_EQ(Transport.iSetTrackCalls, 0);
    EXPECT_DOUBLE_EQ(Transport.GetPosition(), 0.123);
    EXPECT_TRUE(Transport.Previous());
    EXPECT_EQ(Transport.GetTrack(), 3u);
    Transport.SetCurrent(0, 0);
    EXPECT_FALSE(Transport.Previous());
    EXPECT_TRUE(Transport.Next());
    EXPECT_EQ(Transport.GetTrack(), 2u);
}

TEST(AudioTransport, PictureFallsBackToCoverPerQuery)
{
    vlt_test::clTempDir Dir;
    WriteFile(Dir.File("a.flac"), "x");
    WriteFile(Dir.File("b.flac"), "x");
    WriteFile(Dir.File("cover.jpg"), "JPEGBYTES");
    clFakeTransport Transport;
    Transport.Scan(Dir.Path());
    // Index 1 is b.flac, track 2. The first track keeps no picture of its own, so type, size and
    // bytes each have to come from cover.jpg, whose 9 bytes differ from the 3 set here.
    Transport.SetTrackPicture(1, clAudioTransport::PICTURE_PNG, {1, 2, 3});

    EXPECT_EQ(Transport.GetPictureType(), clAudioTransport::PICTURE_JPEG);
    EXPECT_EQ(Transport.GetPictureSize(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Transport.GetPicture()), 9), "JPEGBYTES");
    // The picture of track n, not of the current track.
    EXPECT_EQ(Transport.GetTrackPicture(2)[2], 3);
    Transport.SetCurrent(1, 0);
    EXPECT_EQ(Transport.GetPictureType(), clAudioTransport::PICTURE_PNG);
    EXPECT_EQ(Transport.GetPictureSize(), 3u);
}

TEST(AudioTransport, BaseDefaults)
{
    clFakeTransport Transport;
    // The base takes the reader over and refuses it.
    EXPECT_FALSE(Transport.clAudioTransport::OpenURI(nullptr, false));
    // The qualified name bypasses the override in the fake, which would have returned true.
    EXPECT_FALSE(Transport.clAudioTransport::SetTrack(1));
    Transport.AddTrack("a.flac", 10.0);
    Transport.SetCurrent(0, 500);
    // The seeks of the base leave the position alone: 500 samples at 1000 are still 0.5 s after
    // all three.
    Transport.SeekTo(5);
    Transport.SeekForward(5);
    Transport.SeekBackward(5);
    EXPECT_DOUBLE_EQ(Transport.GetPosition(), 0.5);
    EXPECT_EQ(Transport.GetURI(), nullptr);
    EXPECT_FALSE(Transport.IsQueued());
    EXPECT_FALSE(Transport.IsSDM());
}

TEST(AudioTransport, TrackCopiesShareTags)
{
    clAudioTransport::clTrack Track{clString("x.flac")};
    clAudioTransport::_track_info::SetTag(Track.Info.Artist, "Someone");
    clAudioTransport::_track_info::SetTag(Track.Info.Album, "");
    EXPECT_EQ(Track.Info.Album, nullptr);
    // The copy holds the same tag memory, not a duplicate, as the equal pointers show. ClearInfo()
    // gives up only the original's hold, so the copy can still read the artist, and the name of
    // the cleared track stays.
    clAudioTransport::clTrack Copy(Track);
    EXPECT_EQ(Copy.Info.Artist.get(), Track.Info.Artist.get());
    Track.ClearInfo();
    EXPECT_EQ(Track.Info.Artist, nullptr);
    EXPECT_STREQ(Copy.Info.Artist.get(), "Someone");
    EXPECT_STREQ(Track.Name.c_str(), "x.flac");
}

// --- track list and cover

TEST(TrackList, DirectoryScanCoverAndSort)
{
    vlt_test::clTempDir Dir;
    for (const char *cp : {"02-b.flac", "01-a.flac", "notes.txt", "10-c.FLAC", "09-d.flac"})
        WriteFile(Dir.File(cp), "x");
    WriteFile(Dir.File("cover.jpg"), "JPG");
    // One byte longer than cover.jpg, so the size check of 3 also shows which of the two images
    // was taken.
    WriteFile(Dir.File("folder.png"), "PNG!");
    std::filesystem::create_directory(Dir.File("sub"));
    // A matching file one level down; its absence from the expected names shows that the scan does
    // not descend.
    WriteFile(Dir.File("sub/e.flac"), "x");

    clFakeTransport Transport;
    Transport.Scan(Dir.Path());
    EXPECT_EQ(Transport.Names(),
              (std::vector<std::string>{"01-a.flac", "02-b.flac", "09-d.flac", "10-c.FLAC"}));
    // The directory is kept apart from the names, with a slash at its end, so the two can be
    // joined as they are.
    EXPECT_EQ(std::string(Transport.Dir().c_str()), Dir.Path() + "/");
    EXPECT_EQ(Transport.GetPictureType(), clAudioTransport::PICTURE_JPEG);
    EXPECT_EQ(Transport.GetPictureSize(), 3u);

    // 02-b is track 1, 01-a track 2; 10 sorts after 9; unnumbered first.
    Transport.SetNumber(1, 1);
    Transport.SetNumber(0, 2);
    Transport.SetNumber(3, 10);
    Transport.SetNumber(2, 9);
    Transport.Sort();
    EXPECT_EQ(Transport.Names(),
              (std::vector<std::string>{"02-b.flac", "01-a.flac", "09-d.flac", "10-c.FLAC"}));
    // Index 3 now means the sorted order, where 10-c.FLAC is last; clearing its number moves it to
    // the front.
    Transport.SetNumber(3, 0);
    Transport.Sort();
    EXPECT_EQ(Transport.Names().front(), "10-c.FLAC");
}

// The name test looks for a part of the name and ignores case, so discover.png passes because it
// contains "cover". The extension has to fit as well: cover.gif is turned down despite its name.
TEST(TrackList, CoverNames)
{
    struct
    {
        const char *cpName;
        clAudioTransport::_picture_type eType;
    } const aCases[] = {{"Cover.JPG", clAudioTransport::PICTURE_JPEG},
                        {"Folder.jpeg", clAudioTransport::PICTURE_JPEG},
                        {"back_cover.png", clAudioTransport::PICTURE_PNG},
                        {"discover.png", clAudioTransport::PICTURE_PNG},
                        {"cover.gif", clAudioTransport::PICTURE_NONE},
                        {"art.jpg", clAudioTransport::PICTURE_NONE}};
    for (const auto &Case : aCases)
    {
        // A new directory for each case leaves one candidate image, so an earlier file cannot
        // answer for a later one.
        vlt_test::clTempDir Dir;
        WriteFile(Dir.File("a.flac"), "x");
        WriteFile(Dir.File(Case.cpName), "IMG");
        clFakeTransport Transport;
        Transport.Scan(Dir.Path());
        EXPECT_EQ(Transport.GetPictureType(), Case.eType) << Case.cpName;
    }
}

// cover.jpg is preferred when both images are usable, so getting the PNG here means the empty file
// was passed over and the search went on. The track itself is still listed.
TEST(TrackList, UnreadableCoverIsSkipped)
{
    vlt_test::clTempDir Dir;
    WriteFile(Dir.File("a.flac"), "x");
    WriteFile(Dir.File("cover.jpg"), "");   // cannot serve as a picture
    WriteFile(Dir.File("folder.png"), "PNG");
    clFakeTransport Transport;
    Transport.Scan(Dir.Path());
    EXPECT_EQ(Transport.GetLastTrack(), 1u);
    EXPECT_EQ(Transport.GetPictureType(), clAudioTransport::PICTURE_PNG);
    EXPECT_EQ(Transport.GetPictureSize(), 3u);
}

TEST(TrackList, SingleFileEmptyPathAndMissingPath)
{
    vlt_test::clTempDir Dir;
    WriteFile(Dir.File("a.flac"), "x");
    WriteFile(Dir.File("cover.jpg"), "JPG");
    clFakeTransport Transport;
    // For a single file the name carries the full path and the directory stays empty. The
    // cover.jpg beside it is not picked up.
    Transport.Scan(Dir.File("a.flac"));
    EXPECT_EQ(Transport.Names(), std::vector<std::string>{Dir.File("a.flac")});
    EXPECT_TRUE(Transport.Dir().IsEmpty());
    EXPECT_EQ(Transport.Cover(), nullptr);

    Transport.Scan("");
    EXPECT_TRUE(Transport.Names().empty());
    // A missing path throws instead of giving an empty list, and the check after it shows that no
    // track was added before the throw.
    EXPECT_THROW(Transport.Scan(Dir.File("missing")), clXDirTree);
    EXPECT_TRUE(Transport.Names().empty());
}
