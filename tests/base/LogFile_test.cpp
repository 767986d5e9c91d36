/*
 * Checks what clLogFile writes to a file or to standard error by comparing the raw text with exact
 * patterns. A test opens a log in a temporary directory, adds entries and reads the file back
 * through ReadAll and Lines, in several cases while the log is still open, so it relies on entries
 * being flushed at once. Opening a file puts an empty line ahead of its first entry, which is why
 * the expected line counts are one above the number of entries. The last two tests use threads,
 * one to look for torn lines and one to see that a closing entry stays last.
 */
#include "base/LogFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace
{

// A file that cannot be opened yields an empty string, not an error, so a missing log shows up as
// a failed comparison in the caller.
std::string ReadAll(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// getline drops the '\n' and adds no element for a final one: "\nx\n" gives {"", "x"}. A '\r' is
// no separator here and would stay in its element.
std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> vLines;
    std::string strLine;
    std::istringstream in(strText);
    while (std::getline(in, strLine))
        vLines.push_back(strLine);
    return vLines;
}

const char *kTime = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})";

TEST(LogFile, ClosedLogWritesNothing)
{
    clLogFile log;
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.Add('&', "Play"));
    EXPECT_FALSE(log.Add('#', "place", ENOENT));
    EXPECT_FALSE(log.Add('#', "place", "text"));
    // The ENOENT passed to Add above is text for an entry, not a failure of the log itself, so the
    // log's own error number stays 0.
    EXPECT_EQ(0, log.GetErrno());
    EXPECT_FALSE(gLogFile.IsOpen()) << "the program's log starts closed";
}

TEST(LogFile, LineFormatsAndImmediateFlush)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("Vorlenta.log");
    clLogFile log;
    ASSERT_TRUE(log.Open(strPath.c_str()));

    EXPECT_TRUE(log.Add('&', "Play"));
    // Read while the log is still open: the line must be there already.
    EXPECT_TRUE(std::regex_match(ReadAll(strPath), std::regex(std::string("\n& ") + kTime + " Play\n")))
        << ReadAll(strPath);

    // The number form writes the code in parentheses plus the strerror text, the string form
    // writes the text as given. Both put the place and a colon in front.
    EXPECT_TRUE(log.Add('#', "clFileIO::Open()", ENOENT));
    EXPECT_TRUE(log.Add('!', "clDialogPaths::accepted()", "unknown exception"));
    EXPECT_TRUE(log.Add('Z', "level outside the table"));
    const std::vector<std::string> vLines = Lines(ReadAll(strPath));
    // One empty line and four entries. It must be an ASSERT, as the indexes below would run past
    // the end of a shorter vector.
    ASSERT_EQ(5u, vLines.size());
    EXPECT_EQ("", vLines[0]);
    EXPECT_TRUE(std::regex_match(vLines[2], std::regex(std::string("# ") + kTime + " clFileIO::Open\\(\\): \\(" +
                                                        std::to_string(ENOENT) + "\\) " + strerror(ENOENT))))
        << vLines[2];
    EXPECT_TRUE(std::regex_match(vLines[3], std::regex(std::string("! ") + kTime +
                                                        " clDialogPaths::accepted\\(\\): unknown exception")))
        << vLines[3];
    EXPECT_TRUE(std::regex_match(vLines[4], std::regex(std::string("Z ") + kTime + " level outside the table")))
        << vLines[4];

    // The stamp has 19 characters, 10 for the date, a space and 8 for the time, and the last byte
    // holds the terminator.
    char cpStamp[20];
    EXPECT_EQ(19, clLogFile::GetTimeStamp(cpStamp));
    EXPECT_TRUE(std::regex_match(cpStamp, std::regex(kTime)));
}

TEST(LogFile, ControlCharactersNeverBreakALine)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("log");
    clLogFile log(strPath.c_str());
    ASSERT_TRUE(log.IsOpen());
    // Control bytes are replaced one for one by spaces, not removed: "\r\t" becomes two spaces,
    // and the escape byte becomes one while its printable "[2J" stays.
    EXPECT_TRUE(log.Add(' ', "Playlist add file: /music/a\nb\r\tc.flac\x1b[2J"));
    EXPECT_TRUE(log.Add('#', "place\nwith break", "reason\r\nsecond"));
    // The level character is filtered too; a raw '\n' here would split the entry and raise the
    // line count above 4.
    EXPECT_TRUE(log.Add('\n', "level"));
    const std::vector<std::string> vLines = Lines(ReadAll(strPath));
    ASSERT_EQ(4u, vLines.size());
    EXPECT_TRUE(std::regex_match(vLines[1], std::regex(std::string("  ") + kTime +
                                                        " Playlist add file: /music/a b  c\\.flac \\[2J")))
        << vLines[1];
    EXPECT_TRUE(std::regex_match(vLines[2], std::regex(std::string("# ") + kTime +
                                                        " place with break: reason  second")))
        << vLines[2];
    EXPECT_TRUE(std::regex_match(vLines[3], std::regex(std::string("  ") + kTime + " level"))) << vLines[3];
}

TEST(LogFile, OpenAppendsAndReopenClosesTheFirstFile)
{
    vlt_test::clTempDir dir;
    const std::string strFirst = dir.File("first.log");
    const std::string strSecond = dir.File("second.log");
    {
        std::ofstream out(strFirst);
        out << "old line\n";
    }
    clLogFile log;
    ASSERT_TRUE(log.Open(strFirst.c_str()));
    log.Add('*', "Starting...");
    ASSERT_TRUE(log.Open(strSecond.c_str()));
    log.Add('*', "Exit");
    log.Close();
    EXPECT_FALSE(log.Add('*', "after close"));

    const std::vector<std::string> vFirst = Lines(ReadAll(strFirst));
    // The old line, the empty line added on opening, and one entry. "Exit" would make a fourth if
    // the second Open had left the first file in use.
    ASSERT_EQ(3u, vFirst.size());
    EXPECT_EQ("old line", vFirst[0]);
    EXPECT_EQ("", vFirst[1]);
    EXPECT_NE(std::string::npos, vFirst[2].find("Starting..."));
    const std::vector<std::string> vSecond = Lines(ReadAll(strSecond));
    ASSERT_EQ(2u, vSecond.size());
    EXPECT_NE(std::string::npos, vSecond[1].find("Exit"));
}

TEST(LogFile, OpenFailureKeepsTheErrorNumber)
{
    vlt_test::clTempDir dir;
    clLogFile log;
    EXPECT_FALSE(log.Open(dir.File("missing/dir/Vorlenta.log").c_str()));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(ENOENT, log.GetErrno());
    EXPECT_FALSE(log.Add(' ', "nothing"));
}

TEST(LogFile, StandardErrorMode)
{
    clLogFile log;
    // In this mode a line carries the name and the number instead of level and time, so the text
    // can be compared exactly.
    ASSERT_TRUE(log.OpenStderr("vorlenta", 7));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(log.Add('&', "Play"));
    EXPECT_TRUE(log.Add('#', "place", "text\nmore"));
    EXPECT_TRUE(log.Add('#', "place", EACCES));
    EXPECT_EQ(std::string("[vorlenta] (7): Play\n[vorlenta] (7): place: text more\n[vorlenta] (7): place: (") +
                  std::to_string(EACCES) + ") " + strerror(EACCES) + "\n",
              testing::internal::GetCapturedStderr());

    clLogFile logNull;
    ASSERT_TRUE(logNull.OpenStderr(nullptr, 0));
    testing::internal::CaptureStderr();
    logNull.Add(' ', "x");
    EXPECT_EQ("[] (0): x\n", testing::internal::GetCapturedStderr());
    logNull.Close();
    EXPECT_FALSE(logNull.Add(' ', "after close"));
}

TEST(LogFile, LinesFromManyThreadsStayWhole)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("log");
    clLogFile log;
    ASSERT_TRUE(log.Open(strPath.c_str()));
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; t++)
    {
        vThreads.emplace_back([&log, t] {
            const std::string strText = "thread " + std::to_string(t) + " " + std::string(200, 'a' + t);
            for (int i = 0; i < kLines; i++)
                log.Add('+', strText.c_str());
        });
    }
    for (auto &thr : vThreads)
        thr.join();
    log.Close();

    const std::vector<std::string> vLines = Lines(ReadAll(strPath));
    // 6 threads times 300 entries plus the empty line make 1801. Lost or split entries change this
    // count.
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines + 1), vLines.size());
    // Group 2 takes one letter and the back-reference asks for 199 more of it, so text from
    // another thread inside the run of 200 fails the match.
    const std::regex reLine(std::string("\\+ ") + kTime + " thread (\\d) ([a-z])\\2{199}");
    for (size_t i = 1; i < vLines.size(); i++)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(vLines[i], m, reLine)) << vLines[i];
        // Ties the letter to the thread number, for example thread 2 with 'c', so the head of one
        // entry joined to the tail of another is caught.
        EXPECT_EQ('a' + (m[1].str()[0] - '0'), m[2].str()[0]);
    }
}

// The last line of a process that ends around threads still running: a line
// another thread adds after it never reaches the file.
TEST(LogFile, NoLineFollowsTheLastOne)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("Vorlenta.log");
    // Left open for good, as the process's log is: the thread below waits on
    // it until the process ends.
    static auto *pLog = new clLogFile;
    ASSERT_TRUE(pLog->Open(strPath.c_str()));
    ASSERT_TRUE(pLog->Add(' ', "Shutting down..."));
    ASSERT_TRUE(pLog->AddLast('*', "Exit"));
    // Static like pLog because the detached thread can outlive this function, and a local flag
    // would then be gone.
    static std::atomic<bool> bAdded{false};
    std::thread([] {
        pLog->Add('-', "Network engine stopping...");
        bAdded.store(true);
    }).detach();
    // Gives the thread time to reach Add. The flag staying false shows that Add is blocked, not
    // that it returned with a refusal.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(bAdded.load());
    const std::vector<std::string> vLines = Lines(ReadAll(strPath));
    ASSERT_FALSE(vLines.empty());
    EXPECT_TRUE(std::regex_match(vLines.back(), std::regex(std::string("\\* ") + kTime + " Exit"))) << vLines.back();
}

}  // namespace
