// The stream-reader factory and the mapped file reader.
#include "transports/StreamReader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace
{

std::string WriteBytes(const std::string &strPath, size_t sizeBytes)
{
    std::string strBytes;
    for (size_t i = 0; i < sizeBytes; ++i)
        strBytes += static_cast<char>(i * 7 + 1);
    std::ofstream(strPath, std::ios::binary) << strBytes;
    return strBytes;
}

template <class F>
std::string MessageOf(F fn)
{
    try
    {
        fn();
    }
    catch (const clXStreamReader &x)
    {
        return x.what();
    }
    return "(no clXStreamReader)";
}

}  // namespace

TEST(StreamReader, CreateAcceptsFileURIsAndPlainPaths)
{
    vlt_test::clTempDir Dir;
    const std::string strBytes = WriteBytes(Dir.File("a b%.wav"), 32);
    const std::string strPath = Dir.File("a b%.wav");
    // Encoded as other programs write them; plain paths are taken literally.
    const std::string strEncoded = Dir.Path() + "/a%20b%25.wav";
    for (const std::string &strURI :
         {"file://" + strEncoded, "file:" + strEncoded, strPath, "file://" + strPath, "FILE://" + strEncoded})
    {
        std::unique_ptr<clStreamReader> pReader(clStreamReader::Create(strURI.c_str()));
        EXPECT_STREQ(pReader->URI.c_str(), strURI.c_str());
        EXPECT_FALSE(pReader->IsStream());
        EXPECT_TRUE(pReader->CanSeek());
        EXPECT_STREQ(pReader->GetMimeType(), "application/octet-stream");
        char cpBuf[64];
        ASSERT_EQ(pReader->Read(cpBuf, sizeof(cpBuf)), 32u) << strURI;
        EXPECT_EQ(std::string(cpBuf, 32), strBytes);
    }
}

TEST(StreamReader, SchemesThatAreNotFilesOrHTTP)
{
    // https names no reader: the text is taken as a path.
    EXPECT_EQ(MessageOf([&] { delete clStreamReader::Create("https://127.0.0.1/x.wav"); })
                  .rfind("clStreamReaderFile::clStreamReaderFile(): clFileIO::Open(): open()", 0),
              0u);
    // "http:" in any letter case goes to the HTTP reader: nothing listens on
    // port 9, and the failure says where it tried.
    for (const char *cpURI : {"http://127.0.0.1:9/x.wav", "HTTP://127.0.0.1:9/x.wav"})
        EXPECT_EQ(MessageOf([&] { delete clStreamReader::Create(cpURI); }),
                  std::string("clStreamReaderHTTP::GetHead(): no connection to 127.0.0.1:9: ") +
                      std::strerror(ECONNREFUSED))
            << cpURI;
}

TEST(StreamReader, FileReadSeekSkipAtTheEnd)
{
    vlt_test::clTempDir Dir;
    WriteBytes(Dir.File("f"), 100);
    clStreamReaderFile Reader(clString(Dir.File("f").c_str()));
    EXPECT_EQ(Reader.Size(), 100u);
    Reader.Seek(90);
    char cpBuf[100];
    EXPECT_EQ(Reader.Read(cpBuf, 100), 10u);
    EXPECT_EQ(Reader.Read(cpBuf, 100), 0u);
    EXPECT_TRUE(Reader.IsEOF());

    Reader.Seek(100);
    EXPECT_TRUE(Reader.IsEOF());
    EXPECT_EQ(MessageOf([&] { Reader.Seek(101); }),
              "clStreamReaderFile::Seek(): uSeekOffset > uSize");
    EXPECT_EQ(Reader.Tell(), 100u);

    Reader.Seek(40);
    Reader.Skip(60);
    EXPECT_EQ(Reader.Tell(), 100u);
    Reader.Seek(40);
    EXPECT_EQ(MessageOf([&] { Reader.Skip(61); }), "clStreamReaderFile::Skip(): > EOF");
    EXPECT_EQ(MessageOf([&] { Reader.Skip(UINT64_MAX); }), "clStreamReaderFile::Skip(): > EOF");
    EXPECT_EQ(Reader.Tell(), 40u);

    Reader.Close();
    EXPECT_EQ(Reader.Size(), 0u);
    EXPECT_EQ(Reader.Read(cpBuf, 10), 0u);
}

TEST(StreamReader, EmptyAndMissingFilesFailToOpen)
{
    vlt_test::clTempDir Dir;
    WriteBytes(Dir.File("empty"), 0);
    for (const std::string &strPath : {Dir.File("empty"), Dir.File("missing")})
        EXPECT_EQ(MessageOf([&] { delete clStreamReader::Create(strPath.c_str()); })
                      .rfind("clStreamReaderFile::clStreamReaderFile(): ", 0),
                  0u)
            << strPath;
}

// A file cut short while it is read ends the stream where the file now ends;
// the bytes before the cut are still the file's.
TEST(StreamReader, FileTruncatedWhileOpenEndsTheStream)
{
    vlt_test::clTempDir Dir;
    const std::string strBytes = WriteBytes(Dir.File("f"), 3 * 65536);
    clStreamReaderFile Reader(clString(Dir.File("f").c_str()));
    ASSERT_EQ(Reader.Size(), 3u * 65536u);
    ASSERT_EQ(::truncate(Dir.File("f").c_str(), 65536 + 100), 0);

    std::string strGot(3 * 65536, '\0');
    EXPECT_EQ(Reader.Read(strGot.data(), 65536), 65536u);
    EXPECT_EQ(Reader.Read(strGot.data() + 65536, 2 * 65536), 100u);
    EXPECT_EQ(strGot.substr(0, 65536 + 100), strBytes.substr(0, 65536 + 100));
    EXPECT_TRUE(Reader.IsEOF());
    EXPECT_EQ(Reader.Read(strGot.data(), 10), 0u);

    // Cut to nothing behind the reader's back, after a seek into the old tail.
    Reader.Seek(0);
    ASSERT_EQ(::truncate(Dir.File("f").c_str(), 0), 0);
    EXPECT_EQ(Reader.Read(strGot.data(), 4096), 0u);
    EXPECT_TRUE(Reader.IsEOF());
}
