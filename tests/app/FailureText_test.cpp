// What a person reads of a failure: words, never the program's shorthand.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/FailureText.h"

namespace
{

// The shapes of code in a text: names compared ("uSize > uLimit", "x == 0",
// "> EOF"), calls ("Read()"), scopes, constant and snake names, and names
// with a type prefix or inner capitals ("uSampleRate", "SubTr", "AEngine").
std::string CodeIn(const std::string &strText)
{
    static const std::regex Words(R"(\b(kHz|dB|DoP|IDs)\b)");
    static const std::regex Code(
        R"re((\b[A-Za-z_][\w.]*(\(\))?|^)\s*(==|!=|<=|>=|<|>)\s*[\w'"(]|\w\(\)|::|\w_\w|\b[a-z]+[A-Z]\w*|\b[A-Z][a-z]+[A-Z]\w*|\b[A-Z]{2,}[a-z]\w*)re");
    std::smatch Match;
    const std::string strRest = std::regex_replace(strText, Words, " ");
    return std::regex_search(strRest, Match, Code) ? Match.str() : std::string();
}

// The text literals of each throw in the sources below folder, as the
// chains a failure there makes when a window slot reports it: "Class::
// Method(): detail" as written, a bare detail as it is passed on.
struct clSite
{
    std::string strWhere;
    std::string strChain;
};

std::vector<clSite> ThrowSites(const std::filesystem::path &pathFolder)
{
    static const std::regex Literal(R"re("((?:[^"\\]|\\.)*)")re");
    static const std::regex Name(R"(^[A-Za-z_~][\w:<>]*$)");
    static const std::regex Prefix(R"(^([A-Za-z_~][\w<>]*::)*[A-Za-z_~][\w<>]*\(\): )");
    std::vector<clSite> vSites;
    for (const auto &Entry : std::filesystem::recursive_directory_iterator(pathFolder))
    {
        const std::string strExt = Entry.path().extension().string();
        if (strExt != ".cpp" && strExt != ".h")
            continue;
        std::ifstream File(Entry.path());
        std::stringstream ss;
        ss << File.rdbuf();
        const std::string strSource = ss.str();
        for (const char *cpStart : {"throw ", "XThrow<"})
        {
            for (size_t pos = strSource.find(cpStart); pos != std::string::npos;
                 pos = strSource.find(cpStart, pos + 1))
            {
                const size_t posEnd = strSource.find(';', pos);
                const std::string strStatement = strSource.substr(pos, posEnd - pos);
                const std::string strWhere = Entry.path().filename().string() + ":" +
                                             std::to_string(std::count(strSource.begin(), strSource.begin() + pos, '\n') + 1);
                for (std::sregex_iterator it(strStatement.begin(), strStatement.end(), Literal), end; it != end; ++it)
                {
                    const std::string strText = (*it)[1].str();
                    // Class and method names handed to the message helpers.
                    if (strText.empty() || std::regex_match(strText, Name))
                        continue;
                    // A prefix alone starts the text of a failure passed on.
                    std::smatch Match;
                    if (std::regex_search(strText, Match, Prefix) && Match.length(0) == static_cast<long>(strText.size()))
                        continue;
                    if (strText.rfind("(): ", 0) == 0)
                        vSites.push_back({strWhere, "clMainWindow::slot(): clSource::Method" + strText});
                    else
                        vSites.push_back({strWhere, "clMainWindow::slot(): " + strText});
                }
            }
        }
    }
    return vSites;
}

}   // namespace

// Every failure the sources, the engine and the outputs throw, as it reaches
// the status bar, the error stream or a remote reply.
TEST(FailureText, NoThrownFailureReachesAPersonAsCode)
{
    size_t sizeSites = 0;
    for (const char *cpFolder : {"formats", "transports", "engine", "outputs", "platform"})
    {
        for (const clSite &Site : ThrowSites(std::filesystem::path(VLT_SOURCE_DIR) / cpFolder))
        {
            sizeSites++;
            const std::string strText = PersonText(QString::fromStdString(Site.strChain)).toStdString();
            EXPECT_EQ(CodeIn(strText), "") << Site.strWhere << ": \"" << Site.strChain << "\" reads \"" << strText << "\"";
        }
    }
    // The walk found the sources.
    EXPECT_GT(sizeSites, 200u);
}

// Texts already in words pass as they are, whatever names of files and links
// they carry; a chain shows its innermost detail.
TEST(FailureText, WordsAndTheirDataPassUnchanged)
{
    const struct
    {
        const char *cpChain;
        const char *cpText;
    } aCases[] = {
        {"clPlaylist::AddFile(\"/m/a==b_c.flac\"): not a FLAC file the player can read",
         "not a FLAC file the player can read"},
        {"clFileIO::Open(): /m/clX::Y()/x_y.wav: No such file or directory",
         "/m/clX::Y()/x_y.wav: No such file or directory"},
        {"clMainWindow::playlistAdd(): Nothing to add in /m/A > B == C()", "Nothing to add in /m/A > B == C()"},
        {"Cannot add /m/iTunes_A > B.flac: the file ended early", "Cannot add /m/iTunes_A > B.flac: the file ended early"},
        {"Volume 12 dB is out of range (-60 to 0 dB): set to 0 dB", "Volume 12 dB is out of range (-60 to 0 dB): set to 0 dB"},
        {"clMainWindow::playActivated(): clVorlentaEngine::Play(): clStreamReaderHTTP::MakeRequest(): 404",
         "The server answered HTTP 404 (not found)"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(PersonText(QString::fromUtf8(Case.cpChain)).toStdString(), Case.cpText) << Case.cpChain;
}
