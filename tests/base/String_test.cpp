// Storage, sharing and assembly of clString.
#include "base/String.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

TEST(StringStorage, CopiesShareUntilOneWrites)
{
    clString str1("abc");
    clString str2(str1);
    EXPECT_EQ(2, str1.GetRefCount());
    EXPECT_EQ(str1.c_str(), str2.c_str());

    // Appending to a shared string first gives it a block of its own, so each of the two ends up
    // with a count of 1.
    str2 += "d";
    EXPECT_STREQ("abc", str1.c_str());
    EXPECT_STREQ("abcd", str2.c_str());
    EXPECT_EQ(1, str1.GetRefCount());
    EXPECT_EQ(1, str2.GetRefCount());

    // Replacing the whole text drops the shared block without copying.
    clString str3(str1);
    const char *cpShared = str1.c_str();
    str3 = "xyz";
    // An unchanged address shows that str1 kept its original block and that the assignment to str3
    // simply let go of it.
    EXPECT_EQ(cpShared, str1.c_str());
    EXPECT_STREQ("abc", str1.c_str());
    EXPECT_STREQ("xyz", str3.c_str());
    EXPECT_EQ(1, str1.GetRefCount());

    // Self-assignment keeps text and count.
    clString &strSelf = str1;
    // str1 is the sole owner here. Giving up the old block before taking the new one would free
    // the very text that is being assigned.
    str1 = strSelf;
    EXPECT_STREQ("abc", str1.c_str());
    EXPECT_EQ(1, str1.GetRefCount());

    // Every editing operation unshares first.
    const clString strOrig("  Hello World  ");
    // The six copies and strOrig share one block. Each edit below must detach just the copy it
    // touches, and once all six have their own blocks the count of strOrig is back to 1.
    std::vector<clString> vecCopies(6, strOrig);
    vecCopies[0] += 'x';
    vecCopies[1][0] = 'J';
    vecCopies[2].Clean();
    // The text starts with two spaces, so index 1 falls between them and one space ends up on each
    // side of "<>".
    vecCopies[3].Insert("<>", 1);
    vecCopies[4].Delete(0, 2);
    vecCopies[5].ToUpper();
    EXPECT_STREQ("  Hello World  ", strOrig.c_str());
    EXPECT_STREQ("  Hello World  x", vecCopies[0].c_str());
    EXPECT_STREQ("J Hello World  ", vecCopies[1].c_str());
    EXPECT_STREQ("Hello World", vecCopies[2].c_str());
    EXPECT_STREQ(" <> Hello World  ", vecCopies[3].c_str());
    EXPECT_STREQ("Hello World  ", vecCopies[4].c_str());
    EXPECT_STREQ("  HELLO WORLD  ", vecCopies[5].c_str());
    EXPECT_EQ(1, strOrig.GetRefCount());
}

TEST(StringStorage, CapacityRule)
{
    clString str;
    EXPECT_EQ(8u, str.GetCapacity());
    EXPECT_STREQ("", str.c_str());
    // The capacity is the smallest power of two, at least 8, that holds the text and its
    // terminator: 7 + 1 fits into 8, while 8 + 1 needs 16. The steps run on one string, so they
    // also show that assignment shrinks the block, as from 128 to 64 for 63 bytes.
    struct
    {
        size_t sizeLen;
        size_t sizeCap;
    } aSteps[] = {{7, 8}, {8, 16}, {100, 128}, {64, 128}, {63, 64}, {0, 8}, {15, 16}, {16, 32}};
    for (const auto &step : aSteps)
    {
        const std::string strText(step.sizeLen, 'q');
        str = strText.c_str();
        EXPECT_EQ(step.sizeCap, str.GetCapacity()) << "length " << step.sizeLen;
        EXPECT_EQ(step.sizeLen, str.Size());
        EXPECT_EQ(strText, str.c_str());
    }

    // Null text and Clear both give "" with capacity 8.
    str = std::string(300, 'a').c_str();
    // The cast selects the overload for C texts; the Constructors test covers a bare nullptr.
    str = static_cast<const char *>(nullptr);
    EXPECT_EQ(8u, str.GetCapacity());
    EXPECT_STREQ("", str.c_str());
    str = std::string(300, 'a').c_str();
    str.Clear();
    EXPECT_EQ(8u, str.GetCapacity());
    EXPECT_EQ(0u, str.Size());

    // Appends grow by the rule too.
    clString strApp("1234567");
    // 7 + 1 bytes and the terminator make 9, so the block grows to 16. The next append gives 16 +
    // 1 = 17 and therefore 32.
    strApp += "8";
    EXPECT_EQ(16u, strApp.GetCapacity());
    strApp += clString("12345678");
    EXPECT_EQ(32u, strApp.GetCapacity());
    EXPECT_STREQ("1234567812345678", strApp.c_str());
}

TEST(StringStorage, SingleByteAppendsDouble)
{
    clString str;
    for (int i = 0; i < 6; i++)
        str += static_cast<char>('a' + i);
    EXPECT_EQ(8u, str.GetCapacity());
    // The seventh byte and the terminator would just fit into 8, yet the block doubles to 16. A
    // string built byte by byte can thus have a larger capacity than the same text assigned at
    // once.
    str += 'g';
    EXPECT_EQ(16u, str.GetCapacity());
    EXPECT_STREQ("abcdefg", str.c_str());

    // Never shrinks, and a NUL byte counts in the size.
    clString strNul("ab");
    strNul += '\0';
    // Size counts the appended NUL, but c_str() read as a C text still ends after "ab".
    EXPECT_EQ(3u, strNul.Size());
    EXPECT_STREQ("ab", strNul.c_str());
}

TEST(StringStorage, Constructors)
{
    clString strNull(static_cast<const char *>(nullptr));
    EXPECT_STREQ("", strNull.c_str());
    EXPECT_EQ(8u, strNull.GetCapacity());

    clString strNullptr(nullptr);
    EXPECT_STREQ("", strNullptr.c_str());
    strNullptr = "x";
    strNullptr = nullptr;
    EXPECT_STREQ("", strNullptr.c_str());
    std::ostringstream ossOut;
    ossOut << clString("printed");
    EXPECT_EQ("printed", ossOut.str());

    clString str8("abc", clString::CHARSET_8BIT);
    EXPECT_EQ(clString::CHARSET_8BIT, str8.GetCharset());

    // The explicit length keeps the NUL inside the std::string. The clString made from it stops at
    // that NUL and holds two bytes.
    const std::string strWithNul("ab\0cd", 5);
    clString strStd(strWithNul);
    EXPECT_EQ(2u, strStd.Size());
    EXPECT_STREQ("ab", strStd.c_str());

    // Preallocation with a longer source keeps bufSize - 1 bytes.
    clString strPre("abcdef", 4, clString::CHARSET_8BIT);
    // The requested size includes the terminator, so 4 leaves room for three bytes of text. The
    // block itself still follows the capacity rule and gets 8.
    EXPECT_STREQ("abc", strPre.c_str());
    EXPECT_EQ(3u, strPre.Size());
    EXPECT_EQ(8u, strPre.GetCapacity());
    EXPECT_EQ(clString::CHARSET_8BIT, strPre.GetCharset());

    clString strShort("ab", 100, clString::CHARSET_UTF8);
    EXPECT_STREQ("ab", strShort.c_str());
    // A request larger than the text is honoured and rounded up from 100 to 128, which leaves room
    // for later appends.
    EXPECT_EQ(128u, strShort.GetCapacity());

    // A zero-sized preallocation of a source is refused quietly.
    clString strZero("abc", 0, clString::CHARSET_UTF8);
    EXPECT_STREQ("", strZero.c_str());
}

TEST(StringStorage, Concatenation)
{
    const clString strLeft("abc", clString::CHARSET_8BIT);

    // Adding a null text changes nothing, so the result shares the block of the left operand and
    // no bytes are copied.
    const clString strSame = strLeft + static_cast<const char *>(nullptr);
    EXPECT_EQ(strLeft.c_str(), strSame.c_str());
    EXPECT_EQ(2, strLeft.GetRefCount());

    const clString strSum = strLeft + "defgh";
    EXPECT_STREQ("abcdefgh", strSum.c_str());
    EXPECT_EQ(16u, strSum.GetCapacity());
    // The sum is tagged UTF-8 although the left operand is tagged 8-bit, so the tag is not
    // inherited.
    EXPECT_EQ(clString::CHARSET_UTF8, strSum.GetCharset());

    const clString strSum2 = strLeft + clString("de");
    EXPECT_STREQ("abcde", strSum2.c_str());
    EXPECT_EQ(8u, strSum2.GetCapacity());
    EXPECT_EQ(clString::CHARSET_UTF8, strSum2.GetCharset());

    // Here the C text is the left operand, so this needs an operator outside the class or a
    // conversion of the text.
    EXPECT_STREQ("xyabc", ("xy" + strLeft).c_str());

    // Appending a string (or its own bytes) to itself.
    clString strSelf("ab");
    // The source is the buffer being written to. The first appended byte overwrites the old
    // terminator, so the length has to be known before copying starts.
    strSelf += strSelf;
    EXPECT_STREQ("abab", strSelf.c_str());
    // The pointer leads into the string's own block, at the second "ab" of "abab". The result must
    // be the same as for a text stored elsewhere.
    strSelf += strSelf.c_str() + 2;
    EXPECT_STREQ("ababab", strSelf.c_str());
    // The new text is the tail of the old one, so it must be secured before the block is released
    // or overwritten.
    strSelf = strSelf.c_str() + 4;
    EXPECT_STREQ("ab", strSelf.c_str());

    clString strNullApp("x");
    strNullApp += static_cast<const char *>(nullptr);
    EXPECT_STREQ("x", strNullApp.c_str());
}

TEST(StringStorage, ElementAccess)
{
    clString str("abc");
    clString strCopy(str);
    EXPECT_EQ('a', strCopy.at(0));
    EXPECT_EQ(2, str.GetRefCount());   // at() does not unshare
    // Writing through operator[] on a non-const string unshares first; otherwise the 'x' would
    // show up in str as well.
    strCopy[0] = 'x';
    EXPECT_EQ(1, str.GetRefCount());
    EXPECT_STREQ("abc", str.c_str());
    EXPECT_STREQ("xbc", strCopy.c_str());

    try
    {
        // Index 3 is the position of the terminator. It is refused, whereas std::string allows
        // reading it through operator[].
        str[3];
        FAIL() << "no exception";
    }
    catch (const clXString &x)
    {
        EXPECT_STREQ("clString::operator[](): sizeIdx >= sizeStr", x.what());
    }
    try
    {
        (void)str.at(3);
        FAIL() << "no exception";
    }
    catch (const clXString &x)
    {
        EXPECT_STREQ("clString::at(): sizeIdx >= sizeStr", x.what());
    }
}

TEST(StringStorage, LengthCountsCharacters)
{
    // The literal is split before "c" because that letter is a hex digit and would otherwise be
    // read as part of the \xa9 escape.
    clString strUtf8("ab\xc3\xa9" "c");   // a b e-acute c
    EXPECT_EQ(5u, strUtf8.Size());
    EXPECT_EQ(4u, strUtf8.Length());
    clString str8("ab\xc3\xa9" "c", clString::CHARSET_8BIT);
    // The same five bytes count as five characters under the 8-bit tag, and as four under UTF-8,
    // where 0xc3 0xa9 is one character.
    EXPECT_EQ(5u, str8.Length());

    clString strNul("ab");
    strNul += '\0';
    strNul += 'c';
    // Length ends at the first NUL, while Size would report 4 here.
    EXPECT_EQ(2u, strNul.Length());
}

// Caps the address space a little above what the process uses now, so that
// large allocations fail the way an exhausted heap makes them fail.
class clAddressSpaceCap
{
public:
    // Saves the current limit, reads the present address-space use from /proc and sets a new limit
    // of that use plus the headroom. The limit applies to the whole process, so other threads feel
    // it too.
    explicit clAddressSpaceCap(size_t sizeHeadroom)
    {
        getrlimit(RLIMIT_AS, &rlimOld);
        std::ifstream ifsStatus("/proc/self/status");
        std::string strLine;
        size_t sizeVmKb = 0;
        // The VmSize line gives its value in kB; std::stoul skips the blanks before the number and
        // stops at the unit. If the line is not found the value stays 0 and the cap remains
        // inactive.
        while (std::getline(ifsStatus, strLine))
            if (strLine.rfind("VmSize:", 0) == 0)
                sizeVmKb = std::stoul(strLine.substr(7));
        rlimit rlimNew = rlimOld;
        // Just the soft limit is lowered. The hard limit stays, which lets the destructor raise
        // the soft limit again without special rights.
        rlimNew.rlim_cur = sizeVmKb * 1024 + sizeHeadroom;
        bActive = sizeVmKb != 0 && setrlimit(RLIMIT_AS, &rlimNew) == 0;
    }
    // Restores the saved limit when the scope ends, also when it is left early by a failed ASSERT.
    ~clAddressSpaceCap()
    {
        if (bActive)
            setrlimit(RLIMIT_AS, &rlimOld);
    }
    bool Active() const { return bActive; }

private:
    rlimit rlimOld{};
    bool bActive = false;
};

TEST(StringStorage, AllocationFailuresKeepTheText)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer shadow memory does not live under an address-space cap";
#endif
    // 20 MiB plus the terminator round up to a block of 32 MiB. Appending 40 MiB makes 60 MiB,
    // which needs a block of 64 MiB. All the large texts are built before the cap is in place.
    const std::string strBigText(20 * 1024 * 1024, 'b');   // capacity 32 MiB
    const std::string strHuge(40 * 1024 * 1024, 'h');
    clString strBig(strBigText.c_str());
    clString strCopy(strBig);
    clString strGrow(strBigText.c_str());

    // The message names the clString step first and then the clAlloc call that failed, so matching
    // the exact text also checks which path was taken. ADD_FAILURE does not end the test, so the
    // remaining cases still run.
    auto ExpectThrown = [](const char *cpExpected, auto fn) {
        try
        {
            fn();
            ADD_FAILURE() << "no exception, expected " << cpExpected;
        }
        catch (const clXString &x)
        {
            EXPECT_STREQ(cpExpected, x.what());
        }
    };
    {
        // 8 MiB of headroom is well below the 32 MiB that the smallest of these allocations needs,
        // yet it leaves room for small ones such as the exception texts. The enclosing block lifts
        // the cap before the strings are checked.
        clAddressSpaceCap capAs(8 * 1024 * 1024);
        ASSERT_TRUE(capAs.Active());
        // Unsharing a shared 32 MiB block.
        ExpectThrown("clString::COW(): clAlloc::SetSize(): malloc()", [&] { strCopy[0] = 'x'; });
        // Even a one-byte append to a shared string must copy the whole block first, so it fails
        // in the unsharing step and not while growing.
        ExpectThrown("clString::COW(): clAlloc::SetSize(): malloc()", [&] { strCopy += "x"; });
        // Growing a private block.
        ExpectThrown("clString::SetSizeI(): clAlloc::Resize(): realloc()", [&] { strGrow += strHuge.c_str(); });
        // Replacing a shared text.
        ExpectThrown("clString::SetSizeI(): clAlloc::SetSize(): malloc()", [&] { strCopy = strHuge.c_str(); });
    }
    // After the failed growth, size, capacity and bytes are as before; realloc leaves the old
    // block untouched when it fails.
    EXPECT_EQ(strBigText.size(), strGrow.Size());
    EXPECT_EQ(32u * 1024 * 1024, strGrow.GetCapacity());
    EXPECT_EQ(0, strGrow.Compare(strBigText.c_str()));
    EXPECT_EQ(0, strCopy.Compare(strBigText.c_str()));
    // Neither the failed unsharing nor the failed replacement may give up the shared block, so
    // strBig and strCopy still count as two owners.
    EXPECT_EQ(2, strBig.GetRefCount());
    // The string must remain usable after the failure. This byte fits into the existing 32 MiB
    // block.
    strGrow += "!";
    EXPECT_EQ(strBigText.size() + 1, strGrow.Size());
}

TEST(StringStorage, CopiesOnManyThreads)
{
    // Copies of one string are taken, edited and dropped on several threads
    // at once; the sanitizer builds check the counts and bytes.
    const clString strShared("shared text that every thread copies");
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> vecThreads;
    // Each thread writes to its own int, so no lock is needed. With std::vector<bool> neighbouring
    // elements could share a byte and the threads would race.
    std::vector<int> vecBad(kThreads, 0);
    for (int t = 0; t < kThreads; t++)
    {
        // The thread number is captured by value because t changes while the threads run. The
        // string and the result vector are captured by reference and outlive the threads, which
        // are joined below.
        vecThreads.emplace_back([&strShared, &vecBad, t] {
            for (int i = 0; i < kRounds; i++)
            {
                clString strCopy(strShared);
                clString strOther;
                strOther = strCopy;
                // One round in three appends, one replaces the whole text, and one just drops the
                // copy. strOther shares the block throughout and must keep the original text
                // whatever happens to strCopy.
                if (i % 3 == 0)
                    strCopy += "!";
                else if (i % 3 == 1)
                    strCopy = "replaced";
                if (strOther != strShared.c_str())
                    vecBad[t]++;
            }
        });
    }
    // All threads must have finished before the results and the reference count are read.
    for (auto &th : vecThreads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(0, vecBad[t]);
    // A lost decrement would leave a count above 1. A lost increment could free the block while
    // strShared still uses it.
    EXPECT_EQ(1, strShared.GetRefCount());
    EXPECT_STREQ("shared text that every thread copies", strShared.c_str());
}

}  // namespace
