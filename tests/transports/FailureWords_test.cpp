// A failure's words, whatever the length of the names and texts it carries.
#include <string>

#include <gtest/gtest.h>

#include "transports/FailureWords.h"

// Links, paths and texts of a megabyte come from outside (a remote add, a
// file name, a server's reply): each is answered as a short one is, the
// person's own text passed on, the program's shorthand put in words.
TEST(FailureWords, DetailsOfAnyLengthAreAnswered)
{
    const std::string strLong(1 << 20, 'a');
    const std::string strBlanks(1 << 20, ' ');
    const std::string strInternal = "an internal check of the player failed";
    const struct
    {
        std::string strChain;
        std::string strWords;
    } aCases[] = {
        {"clStreamReaderFile::Open(): /tmp/" + strLong + ": No such file or directory",
         "/tmp/" + strLong + ": No such file or directory"},
        {"clPlaylist::AddURI(): http://127.0.0.1:1/" + strLong + " a == b", "http://127.0.0.1:1/" + strLong + " a == b"},
        {"clPlaylist::AddURI(): the server sent \"" + strLong + "\"", "the server sent \"" + strLong + "\""},
        {"clReadWAV::Open(): " + strLong + " == 0", strInternal},
        {"clReadWAV::Open(): x" + strBlanks + "== y" + strBlanks, strInternal},
        {"clReadWAV::Open(): " + strLong + "()", strInternal},
        {"clReadWAV::Open(): cl" + strLong, "cl" + strLong},
        {"clReadWAV::Open(): A_" + std::string(1 << 20, 'B'), strInternal},
    };
    for (const auto &Case : aCases)
        EXPECT_TRUE(PersonDetail(Case.strChain) == Case.strWords) << Case.strChain.substr(0, 80);
}
