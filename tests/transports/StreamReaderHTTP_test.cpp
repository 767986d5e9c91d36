// The HTTP reader against a scripted server on loopback, and real FLAC and
// WAV files played over HTTP through their transports.
#include "transports/StreamReaderHTTP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "support/DSDFiles.h"
#include "support/HttpTestServer.h"
#include "support/MediaFiles.h"
#include "support/TestSupport.h"
#include "transports/ReadDSD.h"
#include "transports/ReadFLAC.h"
#include "transports/ReadRAW.h"
#include "transports/ReadCut.h"
#include "transports/ReadWAV.h"

using vlt_test::clHttpTestServer;
using vlt_test::stHttpRoute;

namespace
{

std::string Expect(const char *cpMethod, const std::string &strPath, int iPort,
                   const std::string &strExtra = "")
{
    return std::string(cpMethod) + " " + strPath + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(iPort) + "\r\nConnection: close\r\nUser-Agent: BrasmereVorlenta/3\r\n" +
           strExtra + "\r\n";
}

std::string ErrorOf(const std::function<void()> &fn)
{
    try
    {
        fn();
    }
    catch (const std::exception &x)
    {
        return x.what();
    }
    return "(no error)";
}

stHttpRoute Body(const std::string &strBody, std::vector<std::string> vecHeaders = {})
{
    stHttpRoute Route;
    Route.strBody = strBody;
    Route.vecHeaders = std::move(vecHeaders);
    return Route;
}

std::string ReadAll(clStreamReader &Reader)
{
    std::string str;
    char acBuf[777];
    for (size_t size; (size = Reader.Read(acBuf, sizeof(acBuf))) > 0;)
        str.append(acBuf, size);
    return str;
}

}  // namespace

TEST(StreamReaderHTTP, RequestLinesAreExact)
{
    EXPECT_EQ(clStreamReaderHTTP::RequestText("GET", clString("/"), clString("example:80"), nullptr,
                                              nullptr)
                  .ToStdString(),
              "GET / HTTP/1.1\r\nHost: example:80\r\nConnection: close\r\nUser-Agent: "
              "BrasmereVorlenta/3\r\n\r\n");

    clHttpTestServer Server;
    Server.Route("/", Body("root"));
    Server.Route("/a%20b.wav?q=1", Body("spaced"));
    {
        clStreamReaderHTTP Reader(clString(Server.URL("").c_str()));   // no path: "/"
        EXPECT_EQ(ReadAll(Reader), "root");
        Reader.Seek(0);   // offset 0 sends no Range line
        EXPECT_EQ(ReadAll(Reader), "root");
    }
    // A blank becomes %20; the query is sent as it is.
    clStreamReaderHTTP Spaced(clString(Server.URL("/a b.wav?q=1").c_str()));
    EXPECT_EQ(Spaced.Size(), 6u);
    const auto vecRequests = Server.Requests();
    ASSERT_EQ(vecRequests.size(), 4u);
    EXPECT_EQ(vecRequests[0], Expect("HEAD", "/", Server.Port()));
    EXPECT_EQ(vecRequests[1], Expect("GET", "/", Server.Port()));
    EXPECT_EQ(vecRequests[2], Expect("GET", "/", Server.Port()));
    EXPECT_EQ(vecRequests[3], Expect("HEAD", "/a%20b.wav?q=1", Server.Port()));
}

TEST(StreamReaderHTTP, OutsideTextCannotAddHeadersOrLeaveHttp)
{
    clHttpTestServer Server;
    for (const char *cpBad : {"/x\r\nX-Injected: 1", "/x\n", "/x\x01y", "/x\x7F"})
        EXPECT_EQ(ErrorOf([&] { clStreamReaderHTTP R(clString((Server.URL("") + cpBad).c_str())); }),
                  "clStreamReaderHTTP::SetupURI(): invalid URL")
            << cpBad;
    for (const char *cpURL : {"https://127.0.0.1/", "http:///x", "http://ho st/", "http://h:99999/"})
        EXPECT_EQ(ErrorOf([&] { clStreamReaderHTTP R{clString(cpURL)}; }),
                  "clStreamReaderHTTP::SetupURI(): invalid URL")
            << cpURL;
    EXPECT_TRUE(Server.Requests().empty());
    // A bracketed IPv6 literal is an address, not a syntax error.
    EXPECT_NE(ErrorOf([] { clStreamReaderHTTP R{clString("http://[::1]:1/x")}; }),
              "clStreamReaderHTTP::SetupURI(): invalid URL");

    // Redirects: a chain is followed, a loop and a hop to another scheme fail.
    Server.Route("/r1", [] { stHttpRoute R; R.iStatus = 301; R.vecHeaders = {"Location: /r2"}; return R; }());
    Server.Route("/r2", [&] { stHttpRoute R; R.iStatus = 302; R.vecHeaders = {"Location: " + Server.URL("/end")}; return R; }());
    Server.Route("/end", Body("done"));
    Server.Route("/loop", [] { stHttpRoute R; R.iStatus = 301; R.vecHeaders = {"Location: /loop"}; return R; }());
    Server.Route("/file", [] { stHttpRoute R; R.iStatus = 302; R.vecHeaders = {"Location: file:///etc/passwd"}; return R; }());
    clStreamReaderHTTP Chain(clString(Server.URL("/r1").c_str()));
    EXPECT_EQ(std::string(Chain.URI.c_str()), Server.URL("/end"));
    EXPECT_EQ(ReadAll(Chain), "done");
    EXPECT_EQ(ErrorOf([&] { clStreamReaderHTTP R(clString(Server.URL("/loop").c_str())); }),
              "clStreamReaderHTTP::GetHead(): redirect loop");
    // A chain longer than a server needs, without a loop.
    for (int i = 0; i <= clStreamReaderHTTP::kMaxRedirects + 1; ++i)
        Server.Route("/hop" + std::to_string(i), [i] {
            stHttpRoute R;
            R.iStatus = 302;
            R.vecHeaders = {"Location: /hop" + std::to_string(i + 1)};
            return R;
        }());
    EXPECT_EQ(ErrorOf([&] { clStreamReaderHTTP R(clString(Server.URL("/hop0").c_str())); }),
              "clStreamReaderHTTP::GetHead(): too many redirects");
    // A scheme in capitals is the scheme, for the reader and the factory.
    const std::string strCapitals = "HTTP" + Server.URL("/end").substr(4);
    clStreamReaderHTTP Capitals{clString(strCapitals.c_str())};
    EXPECT_EQ(ReadAll(Capitals), "done");
    std::unique_ptr<clStreamReader> pMade(clStreamReader::Create(("hTtP" + Server.URL("/end").substr(4)).c_str()));
    EXPECT_TRUE(pMade->IsStream());
    EXPECT_EQ(ReadAll(*pMade), "done");
    EXPECT_EQ(ErrorOf([&] { clStreamReaderHTTP R(clString(Server.URL("/file").c_str())); }),
              "clStreamReaderHTTP::SetupURI(): invalid URL");
    EXPECT_EQ(ErrorOf([&] { clStreamReaderHTTP R(clString(Server.URL("/missing").c_str())); }),
              "clStreamReaderHTTP::GetHead(): 404");
}

TEST(StreamReaderHTTP, HeadersSizesAndSeeks)
{
    clHttpTestServer Server;
    const std::string strData = "0123456789abcdefghij";
    {
        // HEAD refused: asked again with GET, body left unread.
        stHttpRoute R = Body(strData, {"Content-Type: audio/flac", "X-Case: v"});
        R.iHeadStatus = 405;
        Server.Route("/nohead", R);
        clStreamReaderHTTP Reader(clString(Server.URL("/nohead").c_str()));
        EXPECT_EQ(Reader.Size(), 20u);
        EXPECT_TRUE(Reader.CanSeek());
        EXPECT_STREQ(Reader.GetMimeType(), "audio/flac");
        EXPECT_TRUE(Reader.HasHeader(clString("X-Case")));
        EXPECT_TRUE(Reader.HasHeader(clString("x-case")));
        EXPECT_EQ(ErrorOf([&] { Reader.GetHeader(clString("X-None")); }),
                  "clStreamReaderHTTP::GetHeader(): 'X-None' not found");
        // Ranged reads keep Size the size of the whole resource.
        Reader.Seek(15);
        EXPECT_EQ(Reader.Size(), 20u);
        EXPECT_EQ(Reader.Tell(), 15u);
        EXPECT_EQ(ReadAll(Reader), "fghij");
        EXPECT_TRUE(Reader.IsEOF());
    }
    {
        stHttpRoute R = Body(strData);
        R.bContentRange = false;   // 206 without Content-Range: offset + length
        Server.Route("/norange", R);
        clStreamReaderHTTP Reader(clString(Server.URL("/norange").c_str()));
        Reader.Seek(4);
        EXPECT_EQ(Reader.Size(), 20u);
        EXPECT_EQ(ReadAll(Reader), strData.substr(4));
    }
    {
        stHttpRoute R = Body(strData);
        R.bRanges = false;   // the range ignored with 200
        Server.Route("/ignored", R);
        clStreamReaderHTTP Reader(clString(Server.URL("/ignored").c_str()));
        EXPECT_EQ(ErrorOf([&] { Reader.Seek(1000); }),
                  "clStreamReaderHTTP::MakeRequest(): 200 for range request");
    }
    {
        // No length: no size, no seeking, but the body is delivered until
        // the server closes.
        stHttpRoute R = Body(strData);
        R.bContentLength = false;
        Server.Route("/nolength", R);
        clStreamReaderHTTP Reader(clString(Server.URL("/nolength").c_str()));
        EXPECT_EQ(Reader.Size(), 0u);
        EXPECT_FALSE(Reader.CanSeek());
        EXPECT_TRUE(Reader.IsEOF());
        EXPECT_EQ(ReadAll(Reader), strData);
        Reader.Close();
        EXPECT_EQ(ReadAll(Reader), strData);   // a new GET from 0
    }
    {
        // Numbers are decimal only.
        stHttpRoute R = Body("x", {"Content-Length: 0x10"});
        R.bContentLength = false;
        Server.Route("/hex", R);
        EXPECT_EQ(ErrorOf([&] { clStreamReaderHTTP Reader(clString(Server.URL("/hex").c_str())); }),
                  "clStreamReaderHTTP::GetHead(): invalid Content-Length");
    }
}

TEST(StreamReaderHTTP, StalledAndClosingServersFailInBoundedTime)
{
    clHttpTestServer Server;
    stHttpRoute R = Body(std::string(100, 'x'));
    R.iStallMs = 8000;
    Server.Route("/stall", R);
    R.iStallMs = 0;
    R.sizeCloseAfter = 40;
    Server.Route("/early", R);

    clStreamReaderHTTP Stalled(clString(Server.URL("/stall").c_str()));
    char acBuf[100];
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { Stalled.Read(acBuf, sizeof(acBuf)); }),
              "clStreamReaderHTTP::Read(): read timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(7));

    clStreamReaderHTTP Early(clString(Server.URL("/early").c_str()));
    // What came is delivered; the next read tells that the body is short.
    EXPECT_EQ(Early.Read(acBuf, sizeof(acBuf)), 40u);
    EXPECT_EQ(ErrorOf([&] { Early.Read(acBuf, sizeof(acBuf)); }),
              "clStreamReaderHTTP::Read(): connection closed early");
    clStreamReaderHTTP Unstarted(clString(Server.URL("/early").c_str()));
    EXPECT_EQ(ErrorOf([&] { Unstarted.Skip(10); }), "clStreamReaderHTTP::Skip(): short read");
}

TEST(StreamReaderHTTP, FlacAndWavPlayOverHttpBitExactWithASeek)
{
    vlt_test::clTempDir Dir;
    const std::string strWav = Dir.File("t.wav"), strFlac = Dir.File("t.flac");
    vlt_test::RunTool("sox -n -r 48000 -c 2 -b 24 " + vlt_test::Quote(strWav) +
                      " synth 3 sine 300 sine 500 gain -3");
    vlt_test::RunTool("flac -s -f -o " + vlt_test::Quote(strFlac) + " " + vlt_test::Quote(strWav));
    clHttpTestServer Server;
    for (const std::string &strPath : {strWav, strFlac})
    {
        std::ifstream In(strPath, std::ios::binary);
        std::stringstream ss;
        ss << In.rdbuf();
        Server.Route("/" + strPath.substr(strPath.rfind('/') + 1), Body(ss.str()));
    }
    auto Play = [](clAudioTransport &Tr, clStreamReader *pStream, bool bSeek) {
        pStream->Start();
        EXPECT_TRUE(Tr.OpenURI(pStream, false));
        if (bSeek)
            Tr.SeekTo(1);
        std::vector<char> vAll, vBlock(Tr.GetBlockSize() * 8);
        for (size_t sizeRead; (sizeRead = Tr.Read(vBlock.data(), 8)) > 0;)
            vAll.insert(vAll.end(), vBlock.begin(), vBlock.begin() + sizeRead * Tr.GetSampleSize());
        return vAll;
    };
    for (bool bSeek : {false, true})
    {
        clReadWAV WavHttp, WavFile;
        const auto vHttp = Play(WavHttp, new clStreamReaderHTTP(clString(Server.URL("/t.wav").c_str())), bSeek);
        const auto vFile = Play(WavFile, clStreamReader::Create(strWav.c_str()), bSeek);
        EXPECT_EQ(vHttp.size(), (bSeek ? 2u : 3u) * 48000 * 2 * 4);
        EXPECT_TRUE(vHttp == vFile) << "WAV over HTTP differs, seek " << bSeek;
        clReadFLAC FlacHttp, FlacFile;
        const auto vFlacHttp = Play(FlacHttp, new clStreamReaderHTTP(clString(Server.URL("/t.flac").c_str())), bSeek);
        const auto vFlacFile = Play(FlacFile, clStreamReader::Create(strFlac.c_str()), bSeek);
        EXPECT_FALSE(vFlacHttp.empty());
        EXPECT_TRUE(vFlacHttp == vFlacFile) << "FLAC over HTTP differs, seek " << bSeek;
    }
}

namespace
{

// A stereo tone of the given seconds at 8 kHz, as WAV and FLAC, each served
// under its file name as the route makes it.
std::map<std::string, std::string> ServeTones(vlt_test::clTempDir &Dir, clHttpTestServer &Server, const char *cpSeconds,
                                              const std::function<stHttpRoute(const std::string &)> &fnRoute)
{
    const std::string strWav = Dir.File("t.wav"), strFlac = Dir.File("t.flac");
    // Undithered, so that every run serves the same bytes: where a test's
    // cut falls against the readers' requests must not change from run to run.
    vlt_test::RunTool("sox -D -n -r 8000 -c 2 -b 16 " + vlt_test::Quote(strWav) + " synth " + cpSeconds +
                      " sine 300 sine 500 gain -3");
    vlt_test::RunTool("flac -s -f -o " + vlt_test::Quote(strFlac) + " " + vlt_test::Quote(strWav));
    std::map<std::string, std::string> mapFiles;
    for (const std::string &strPath : {strWav, strFlac})
    {
        const std::vector<uint8_t> v = vlt_test::ReadBytes(strPath);
        const std::string strName = "/" + strPath.substr(strPath.rfind('/') + 1);
        Server.Route(strName, fnRoute(std::string(v.begin(), v.end())));
        mapFiles[strName] = strPath;
    }
    return mapFiles;
}

// DSD64 stereo of four seconds as DSF, served under "/t.dsf" as the route
// makes it, and listed in mapFiles.
void ServeDsf(clHttpTestServer &Server, std::map<std::string, std::string> &mapFiles,
              const std::function<stHttpRoute(const std::string &)> &fnRoute)
{
    vlt_test::DsfSpec Dsf;
    Dsf.uBlock = 4096;
    Dsf.vSound = vlt_test::DsdBytes(2822400 / 8 * 2 * 4, 0x69);
    const vlt_test::DsdBytes vDsf = vlt_test::MakeDsf(Dsf);
    Server.Route("/t.dsf", fnRoute(std::string(vDsf.begin(), vDsf.end())));
    mapFiles["/t.dsf"] = "";
}

std::unique_ptr<clAudioTransport> ReaderFor(const std::string &strName)
{
    if (strName.size() > 5 && strName.compare(strName.size() - 5, 5, ".flac") == 0)
        return std::make_unique<clReadFLAC>();
    if (strName == "/raw")
        return std::make_unique<clReadRAW>();
    if (strName.size() > 4 && strName.compare(strName.size() - 4, 4, ".dsf") == 0)
        return std::make_unique<clReadDSD>();
    return std::make_unique<clReadWAV>();
}

// What the transport delivers from here to the end of the track.
std::vector<char> ReadRest(clAudioTransport &Tr)
{
    std::vector<char> vAll, vBlock(Tr.GetBlockSize() * 4);
    for (size_t sizeRead; (sizeRead = Tr.Read(vBlock.data(), 4)) > 0;)
        vAll.insert(vAll.end(), vBlock.begin(), vBlock.begin() + static_cast<long>(sizeRead * Tr.GetSampleSize()));
    return vAll;
}

// Each served file played to the end of its track, all at once, each on a
// thread of its own: what its transport then tells of the early end, "|",
// and the bytes a read after that delivers.
std::map<std::string, std::string> ToldAtTheirEnds(clHttpTestServer &Server,
                                                   const std::map<std::string, std::string> &mapFiles)
{
    std::vector<std::thread> vecPlayers;
    std::map<std::string, std::string> mapTold;
    std::mutex mutexTold;
    for (const auto &File : mapFiles)
        vecPlayers.emplace_back([&, strName = File.first] {
            std::unique_ptr<clAudioTransport> pReader = ReaderFor(strName);
            std::string strTold = "(not opened)";
            try
            {
                auto *pStream = new clStreamReaderHTTP(clString(Server.URL(strName).c_str()));
                if (strName != "/raw")
                    pStream->Start();
                if (pReader->OpenURI(pStream, false))
                {
                    ReadRest(*pReader);
                    strTold = pReader->EarlyEndText().ToStdString() + "|" + std::to_string(ReadRest(*pReader).size());
                }
            }
            catch (const std::exception &x)
            {
                strTold = std::string("(failed: ") + x.what() + ")";
            }
            std::lock_guard<std::mutex> Lock(mutexTold);
            mapTold[strName] = strTold;
        });
    for (std::thread &Player : vecPlayers)
        Player.join();
    return mapTold;
}

}  // namespace

// A server that stops sending part-way through a stream ends its track there,
// as a file cut short does, and the person learns which stream and why; the
// reads that follow deliver nothing, without a failure of their own.
TEST(StreamReaderHTTP, StalledStreamEndsItsTrackAndSaysWhy)
{
    vlt_test::clTempDir Dir;
    clHttpTestServer Server;
    const auto fnHalf = [](const std::string &strBody) {
        stHttpRoute R = Body(strBody);
        R.sizeHoldAfter = strBody.size() / 2;
        return R;
    };
    auto mapFiles = ServeTones(Dir, Server, "4", fnHalf);
    // A raw stream of unknown length: two seconds, then nothing.
    stHttpRoute Raw = Body(std::string(8000 * 2 * 2 * 2, '\0'),
                           {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
                            "X-Vorlenta-Raw-SampleRate: 8000", "X-Vorlenta-Raw-Channels: 2"});
    Raw.bContentLength = false;
    Raw.sizeHoldAfter = Raw.strBody.size();
    Server.Route("/raw", Raw);
    mapFiles["/raw"] = "";
    ServeDsf(Server, mapFiles, fnHalf);
    std::map<std::string, std::string> mapTold = ToldAtTheirEnds(Server, mapFiles);
    for (const auto &File : mapFiles)
        EXPECT_TRUE(std::regex_match(mapTold[File.first],
                                     std::regex(std::regex_replace(Server.URL(File.first), std::regex("[.]"), "[.]") +
                                                ": the stream broke off at 0:0[0-2]" +
                                                (File.first == "/raw" ? "" : " of 0:04") +
                                                ": the server sent nothing for 5 s[|]0")))
            << mapTold[File.first];
}

// A server that sends half the stream and then a byte a second keeps every
// wait short of the time-out: the track ends when a block has taken longer
// than a block may, and the person reads that the server sent too slowly.
// The deadline is shortened to 6 s (from half a minute), still longer than
// the silence a read waits out, so that the trickle alone ends the read.
TEST(StreamReaderHTTP, TrickleEndsItsTrackAsTooSlow)
{
    static_assert(6000 > clStreamReaderHTTP::kTimeoutMs);
    struct stDeadline
    {
        stDeadline() { clStreamReaderHTTP::SetReadDeadlineMs(6000); }
        ~stDeadline() { clStreamReaderHTTP::SetReadDeadlineMs(clStreamReaderHTTP::kReadDeadlineMs); }
    } Deadline;
    vlt_test::clTempDir Dir;
    clHttpTestServer Server;
    const auto mapFiles = ServeTones(Dir, Server, "4", [](const std::string &strBody) {
        stHttpRoute R = Body(strBody);
        R.sizeTrickleFrom = strBody.size() / 2;
        R.iTrickleMs = 1000;
        return R;
    });
    const auto tStart = std::chrono::steady_clock::now();
    std::map<std::string, std::string> mapTold = ToldAtTheirEnds(Server, mapFiles);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart,
              std::chrono::milliseconds(clStreamReaderHTTP::ReadDeadlineMs() + 5000));
    for (const auto &File : mapFiles)
        EXPECT_TRUE(std::regex_match(mapTold[File.first],
                                     std::regex(std::regex_replace(Server.URL(File.first), std::regex("[.]"), "[.]") +
                                                ": the stream broke off at 0:0[0-2] of 0:04: the server sent too "
                                                "slowly: a block took more than 6 s[|]0")))
            << mapTold[File.first];
}

// A seek that the server cannot serve (it ignores byte ranges) is refused in
// the same words for every format, and the stream plays on from where it was.
TEST(StreamReaderHTTP, SeekRefusedByTheServerIsToldAndPlayGoesOn)
{
    vlt_test::clTempDir Dir;
    clHttpTestServer Server;
    const auto mapFiles = ServeTones(Dir, Server, "3", [](const std::string &strBody) {
        stHttpRoute R = Body(strBody);
        R.bRanges = false;
        return R;
    });
    for (const auto &File : mapFiles)
    {
        SCOPED_TRACE(File.first);
        std::unique_ptr<clAudioTransport> pLocal = ReaderFor(File.first), pRemote = ReaderFor(File.first);
        ASSERT_TRUE(pLocal->OpenURI(clStreamReader::Create(File.second.c_str()), false));
        const std::vector<char> vWhole = ReadRest(*pLocal);
        auto *pStream = new clStreamReaderHTTP(clString(Server.URL(File.first).c_str()));
        pStream->Start();
        ASSERT_TRUE(pRemote->OpenURI(pStream, false));
        std::vector<char> vPlayed(pRemote->GetBlockSize() * 10);
        ASSERT_EQ(pRemote->Read(vPlayed.data(), 10) * pRemote->GetSampleSize(), vPlayed.size());
        const std::string strError = ErrorOf([&] { pRemote->SeekTo(2); });
        std::string strFrom;
        const std::string strDetail = XDetail(strError, &strFrom);
        EXPECT_EQ(HttpFailureWords(strFrom, strDetail),
                  "the server cannot seek in this stream (it answered HTTP 200 to a request for a part of it)")
            << strError;
        EXPECT_DOUBLE_EQ(pRemote->GetPosition(), 10 * 106 / 8000.0);
        const std::vector<char> vRest = ReadRest(*pRemote);
        vPlayed.insert(vPlayed.end(), vRest.begin(), vRest.end());
        EXPECT_TRUE(vPlayed == vWhole) << vPlayed.size() << " " << vWhole.size();
    }
}

// The words a person reads for the reader's own failures; other failures
// keep theirs.
TEST(StreamReaderHTTP, FailureWords)
{
    const struct
    {
        const char *cpFrom;
        const char *cpDetail;
        const char *cpWords;
    } aCases[] = {
        {"clStreamReaderHTTP::GetHead", "404", "the server answered HTTP 404 (not found)"},
        {"clStreamReaderHTTP::GetHead", "418", "the server answered HTTP 418"},
        {"clStreamReaderHTTP::MakeRequest", "503", "the server answered HTTP 503 (service unavailable)"},
        {"clStreamReaderHTTP::MakeRequest", "200 for range request",
         "the server cannot seek in this stream (it answered HTTP 200 to a request for a part of it)"},
        {"clStreamReaderHTTP::Read", "read timeout", "the server sent nothing for 5 s"},
        {"clStreamReaderHTTP::Read", "read too slow", "the server sent too slowly: a block took more than 30 s"},
        {"clStreamReaderHTTP::Read", "404", ""},
        {"clStreamReaderHTTP::GetHead", "clSocket::Connect()", "the server did not take the connection within 5 s"},
        {"clStreamReaderHTTP::GetHead", "chunked reply", "the server sent a chunked reply, which the player does not read"},
        {"clStreamReaderHTTP::GetHead", "redirect loop", "the server redirected in a loop"},
        {"clStreamReaderHTTP::GetHead", "too many redirects", "the server redirected more than 8 times"},
        {"clStreamReaderHTTP::GetHead", "", ""},
        {"clStreamReaderHTTP::MakeRequest", "12345", ""},
        {"clReadWAV::OpenURI", "404", ""},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(HttpFailureWords(Case.cpFrom, Case.cpDetail), Case.cpWords) << Case.cpFrom << " " << Case.cpDetail;
}


// A server that ends the body early, closing or resetting the connection a
// third of the way in, ends the track there for every kind of stream: what
// came plays, and the person reads where and why in words.
TEST(StreamReaderHTTP, BodyEndedEarlyEndsItsTrackInWords)
{
    for (const bool bReset : {false, true})
    {
        SCOPED_TRACE(bReset ? "reset" : "closed");
        vlt_test::clTempDir Dir;
        clHttpTestServer Server;
        const auto fnThird = [&](const std::string &strBody) {
            stHttpRoute R = Body(strBody);
            R.sizeCloseAfter = strBody.size() / 3;
            R.bReset = bReset;
            return R;
        };
        auto mapFiles = ServeTones(Dir, Server, "4", fnThird);
        ServeDsf(Server, mapFiles, fnThird);
        std::map<std::string, std::string> mapTold = ToldAtTheirEnds(Server, mapFiles);
        for (const auto &File : mapFiles)
            EXPECT_TRUE(std::regex_match(mapTold[File.first],
                                         std::regex(std::regex_replace(Server.URL(File.first), std::regex("[.]"), "[.]") +
                                                    (bReset ? ": the server reset the connection at 0:0[0-3] of 0:04[|]0"
                                                            : ": the server closed the connection at 0:0[0-3] of 0:04[|]0"))))
                << mapTold[File.first];
    }
}

// Header names are read in any letter case, as HTTP has them: the type, the
// length, the range of a part, a redirect and a chunked reply are all found
// whoever wrote them; the raw stream's own headers too.
TEST(StreamReaderHTTP, HeaderNamesInAnyLetterCase)
{
    clHttpTestServer Server;
    const std::string strData = "0123456789abcdefghij";
    for (const int iCase : {1, 2})
    {
        SCOPED_TRACE(iCase);
        stHttpRoute R = Body(strData, {"Content-Type: audio/flac"});
        R.iNameCase = iCase;
        Server.Route("/a", R);
        // No length but in the part's range: the size comes from there.
        R.bContentLength = false;
        Server.Route("/nolength", R);
        stHttpRoute Moved = Body("", {"Location: " + Server.URL("/a")});
        Moved.iStatus = 301;
        Moved.iNameCase = iCase;
        Server.Route("/moved", Moved);
        stHttpRoute Chunked = Body(strData, {"Transfer-Encoding: chunked"});
        Chunked.iNameCase = iCase;
        Server.Route("/chunked", Chunked);
        stHttpRoute Raw = Body(std::string(640 * 4 * 4, '\0'),
                               {"Content-Type: application/x-vorlenta-raw", "X-Vorlenta-Raw-Format: int16le",
                                "X-Vorlenta-Raw-SampleRate: 48000", "X-Vorlenta-Raw-Channels: 2",
                                "X-Vorlenta-Raw-Title: Radio"});
        Raw.iNameCase = iCase;
        Server.Route("/raw", Raw);

        clStreamReaderHTTP Reader(clString(Server.URL("/moved").c_str()));
        EXPECT_EQ(Reader.URI.ToStdString(), Server.URL("/a"));
        EXPECT_STREQ(Reader.GetMimeType(), "audio/flac");
        EXPECT_EQ(Reader.Size(), 20u);
        EXPECT_TRUE(Reader.CanSeek());
        clStreamReaderHTTP NoLength(clString(Server.URL("/nolength").c_str()));
        EXPECT_EQ(NoLength.Size(), 0u);
        NoLength.Seek(4);
        EXPECT_EQ(NoLength.Size(), 20u);
        EXPECT_EQ(ReadAll(NoLength), strData.substr(4));
        EXPECT_EQ(ErrorOf([&] { clStreamReaderHTTP Refused(clString(Server.URL("/chunked").c_str())); }),
                  "clStreamReaderHTTP::GetHead(): chunked reply");
        clReadRAW RawReader;
        ASSERT_TRUE(RawReader.OpenURI(new clStreamReaderHTTP(clString(Server.URL("/raw").c_str())), false));
        EXPECT_EQ(RawReader.GetSampleRate(), 48000u);
        EXPECT_EQ(RawReader.GetChannels(), 2u);
        EXPECT_STREQ(RawReader.GetSongName(), "Radio");
    }
}

// A wait on a server that another thread cuts ends at once, in every phase
// of a request: the connection's head that does not come, a body that stops.
// A cut of stalled waits only leaves a body that flows alone.
TEST(StreamReaderHTTP, WaitsOnAServerAreCutAtOnce)
{
    clHttpTestServer Server;
    stHttpRoute Held = Body(std::string(100000, 'h'));
    Held.pHeld = std::make_shared<std::atomic<bool>>(true);
    Server.Route("/held", Held);
    stHttpRoute Stops = Body(std::string(100000, 's'));
    Stops.sizeHoldAfter = 1000;
    Server.Route("/stops", Stops);
    stHttpRoute Flows = Body(std::string(20, 'f'));
    Flows.iTrickleMs = 50;
    Server.Route("/flows", Flows);
    using Clock = std::chrono::steady_clock;
    for (const bool bHead : {true, false})
    {
        SCOPED_TRACE(bHead ? "head" : "body");
        clReadCut Cut;
        std::atomic<bool> bWaiting{false};
        std::string strError;
        bool bWasCut = false;
        Clock::time_point tEnd;
        std::thread Reader([&] {
            const clReadCut::clReading Reading(Cut);
            try
            {
                bWaiting = bHead;
                clStreamReaderHTTP Stream(clString(Server.URL(bHead ? "/held" : "/stops").c_str()));
                std::vector<char> v(5000);
                EXPECT_EQ(Stream.Read(v.data(), 1000), 1000u);
                bWaiting = true;
                Stream.Read(v.data(), v.size());
            }
            catch (const std::exception &x)
            {
                strError = x.what();
            }
            tEnd = Clock::now();
            bWasCut = Reading.WasCut();
        });
        while (!bWaiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Clock::time_point tCut = Clock::now();
        {
            const clReadCut::clCutting Cutting(Cut);
        }
        Reader.join();
        EXPECT_LT(tEnd - tCut, std::chrono::seconds(2));
        EXPECT_TRUE(bWasCut);
        EXPECT_EQ(strError, bHead ? "clStreamReaderHTTP::GetHead(): cut" : "clStreamReaderHTTP::Read(): cut");
    }
    {
        clReadCut Cut;
        std::atomic<bool> bDone{false};
        std::string strBody;
        std::thread Reader([&] {
            const clReadCut::clReading Reading(Cut);
            clStreamReaderHTTP Stream(clString(Server.URL("/flows").c_str()));
            strBody = ReadAll(Stream);
            bDone = true;
        });
        // A byte every 50 ms, read whole under the reading's watch.
        while (!bDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Reader.join();
        EXPECT_EQ(strBody, std::string(20, 'f'));
    }
}
