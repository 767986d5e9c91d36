#include <cstring>
#include <thread>

#include "AsioFixture.h"

using namespace asio_test;

namespace
{

using Bytes = std::vector<uint8_t>;

const long kPcmTypes[] = {ASIOSTInt16MSB, ASIOSTInt24MSB, ASIOSTInt32MSB, ASIOSTFloat32MSB, ASIOSTFloat64MSB,
    ASIOSTInt32MSB16, ASIOSTInt32MSB18, ASIOSTInt32MSB20, ASIOSTInt32MSB24, ASIOSTInt16LSB, ASIOSTInt24LSB,
    ASIOSTInt32LSB, ASIOSTFloat32LSB, ASIOSTFloat64LSB, ASIOSTInt32LSB16, ASIOSTInt32LSB18, ASIOSTInt32LSB20,
    ASIOSTInt32LSB24};

// The driver's bytes of one word, written out by hand for each type.
void Encode(Bytes &v, int iWord, long lType)
{
    const bool bBig = lType < 16;
    auto put = [&](uint64_t u, int iBytes) {
        for (int i = 0; i < iBytes; i++)
            v.push_back(static_cast<uint8_t>(u >> (8 * (bBig ? iBytes - 1 - i : i))));
    };
    const auto u = static_cast<uint32_t>(iWord);
    switch (lType % 16 + (lType >= 24 || (lType >= 8 && lType < 16) ? 100 : 0))
    {
    case 0:
        return put(u >> 16, 2);
    case 1:
        return put(u >> 8, 3);
    case 2:
        return put(u, 4);
    case 3:
    {
        const float f = static_cast<float>(iWord) / 2147483648.0f;
        uint32_t uf;
        std::memcpy(&uf, &f, 4);
        return put(uf, 4);
    }
    case 4:
    {
        const double d = static_cast<double>(iWord) / 2147483648.0;
        uint64_t ud;
        std::memcpy(&ud, &d, 8);
        return put(ud, 8);
    }
    default:   // right-justified in 32 bits: 24 significant bits for all four
        return put(static_cast<uint32_t>(iWord >> 8), 4);
    }
}

class AsioStream : public AsioTest
{
protected:
    // A driver at 48 kHz with 240-frame periods, a queue of four periods.
    void Open(unsigned uChannels, clXmlElement *pSettings = nullptr)
    {
        Config().initialRate = 48000;
        Config().preferredSize = 240;
        engine = std::make_unique<clASIOMiniEngine>(pSettings);
        engine->Initialize("", uChannels, 0);
        engine->SetSampleRate(48000);
        engine->SetBufferTime(0.02);
    }
    // Streams the words through whole queue loads; the first four periods
    // are the queue's initial silence, one empty period follows.
    void Stream(const std::vector<int> &vWords, unsigned uChannels)
    {
        engine->Start();
        ASSERT_EQ(fake.Run(0, 4), 4);
        const size_t uChunk = 960 * uChannels;
        for (size_t i = 0; i < vWords.size(); i += uChunk)
        {
            ASSERT_TRUE(engine->PushPCM(vWords.data() + i, 960));
            ASSERT_EQ(fake.Run(0, 4), 4);
        }
        fake.Run(0, 1);
        EXPECT_EQ(engine->iLastPull, 1);
        engine->Stop();
    }
    std::unique_ptr<clASIOMiniEngine> engine;
};

}   // namespace

TEST_F(AsioStream, SineThroughEverySampleTypeBitForBit)
{
    const unsigned N = std::size(kPcmTypes);
    Config().outputs = N;
    for (unsigned k = 0; k < N; k++)
        Config().types[k] = kPcmTypes[k];
    Open(N);
    const auto vWords = Sine(N, 960 * 3, 48000);
    Stream(vWords, N);
    for (unsigned k = 0; k < N; k++)
    {
        Bytes expect;
        for (int i = 0; i < 960; i++)
            Encode(expect, 0, kPcmTypes[k]);
        for (size_t f = 0; f < vWords.size() / N; f++)
            Encode(expect, vWords[f * N + k], kPcmTypes[k]);
        for (int i = 0; i < 240; i++)
            Encode(expect, 0, kPcmTypes[k]);
        EXPECT_EQ(fake.Bytes(0, k), expect) << "type " << kPcmTypes[k];
    }
    EXPECT_TRUE(log.Contains("  ASIO engine started at 48 kHz, 18 channels, 240 sample buffer (18 channels)"));
    EXPECT_TRUE(log.Contains("+ ASIO engine running at: 48000"));
    EXPECT_TRUE(log.Contains("- ASIO engine stopped"));
    EXPECT_FALSE(log.Contains("# ASIO warning: sample rate mismatch 48000 vs 48000"));
}
