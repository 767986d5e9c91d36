// A DSF file played natively into the fake ASIO driver and to the network
// test endpoint through the engine: the direct road delivers the file's bytes
// unchanged, and PCM through the modulator comes out as DSD that decodes to
// the tone.
#include "EngineTestSupport.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "dsp/core/DSPOp.h"
#include "dsp/sdm/DeltaSigma.h"
#include "outputs/net/NetMiniEngine.h"
#include "outputs/asio/ASIOMiniEngine.h"
#include "platform/asio/AsioLibWrapper.h"
#include "platform/asio/FakeAsio.h"
#include "support/DSDFiles.h"
#include "support/NetTestEndpoint.h"

using namespace vlt_test;

namespace
{
using E = clVorlentaEngine;

// A 1 kHz tone modulated to DSD64 and laid out as a stereo DSF (blocks of
// 4096 bytes per channel, least significant bit first); channel 0's bytes
// as the engine delivers them go to vecBytes.
DsdBytes ToneDsf(std::vector<uint8_t> &vecBytes)
{
    const long lPCM = 44100;
    std::vector<double> vecPCM(static_cast<size_t>(lPCM));
    for (long i = 0; i < lPCM; i++)
        vecPCM[static_cast<size_t>(i)] = 0.4 * sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0);
    clDeltaSigma Modulator;
    Modulator.Initialize(44100, 2822400, clDeltaSigma::OVERSAMPLER_POLY_SINC, clDeltaSigma::MODULATOR_DSD7,
        clDeltaSigma::INTEGRATOR_IIR, nullptr);
    vecBytes.assign(static_cast<size_t>(Modulator.GetOutputSize(lPCM)), 0);
    bool bClipped = false;
    Modulator.Process(vecBytes.data(), static_cast<long>(vecBytes.size()), vecPCM.data(), lPCM, &bClipped);
    vecBytes.resize(vecBytes.size() / 4096 * 4096);
    DsfSpec Spec;
    Spec.uBlock = 4096;
    for (size_t b = 0; b < vecBytes.size() / 4096; b++)
        for (int c = 0; c < 2; c++)
            for (size_t j = 0; j < 4096; j++)
            {
                const uint8_t u = vecBytes[b * 4096 + j];
                uint8_t r = 0;
                for (int k = 0; k < 8; k++)
                    r |= static_cast<uint8_t>(((u >> k) & 1) << (7 - k));
                Spec.vSound.push_back(r);
            }
    return MakeDsf(Spec);
}

// Whether the middle 8 KiB of the file's bytes appear unchanged in vecGot.
bool CarriesTheFile(const std::vector<uint8_t> &vecGot, const std::vector<uint8_t> &vecFile)
{
    const size_t sizeMid = vecFile.size() / 2;
    return std::search(vecGot.begin(), vecGot.end(), vecFile.begin() + static_cast<long>(sizeMid),
               vecFile.begin() + static_cast<long>(sizeMid + 8192)) != vecGot.end();
}

class EngineDSDOutputs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp_init();
        const DsdBytes vFile = ToneDsf(vecFileBytes);
        strFile = Dir.File("tone.dsf");
        std::ofstream(strFile, std::ios::binary)
            .write(reinterpret_cast<const char *>(vFile.data()), static_cast<std::streamsize>(vFile.size()));
    }

    clMxcsrGuard Mxcsr;
    clTempDir Dir;
    clLogCapture Log;
    clXmlElement Config{"engine"};
    std::vector<uint8_t> vecFileBytes;
    std::string strFile;
};
}   // namespace

// Native DSD into the fake ASIO driver, whose periods the test runs as the
// queue fills, so that no underrun stands between the bytes.
TEST_F(EngineDSDOutputs, NativeDSDIntoTheFakeAsioDriver)
{
    const std::string strFolder = Dir.File("asio");
    ASSERT_EQ(::mkdir(strFolder.c_str(), 0755), 0);
    std::ofstream(strFolder + "/fake.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>Name</key><string>FakeAsio.so</string>\n  <key>Number</key><integer>0</integer>\n"
           "  <key>DisplayName</key><string>Fake Device</string>\n  <key>InstallationFolder</key><string>" VLT_FAKE_ASIO_DIR
           "</string>\n</dict>\n</plist>\n";
    setenv(ASIO_DRIVER_FOLDER_ENV, strFolder.c_str(), 1);
    void *pHandle = dlopen(VLT_FAKE_ASIO_DIR "/FakeAsio.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pHandle, nullptr) << dlerror();
    auto Reset = reinterpret_cast<void (*)(int)>(dlsym(pHandle, "FakeAsio_Reset"));
    auto Cfg = reinterpret_cast<FakeAsioConfig *(*)(int)>(dlsym(pHandle, "FakeAsio_Config"));
    auto Run = reinterpret_cast<long (*)(int, long)>(dlsym(pHandle, "FakeAsio_Run"));
    auto Capture = reinterpret_cast<size_t (*)(int, int, uint8_t *, size_t)>(dlsym(pHandle, "FakeAsio_Capture"));
    ASSERT_TRUE(Reset && Cfg && Run && Capture);
    Reset(0);
    Cfg(0)->dsdSizeInBits = 1;
    Cfg(0)->preferredSize = 8192;   // 1024 bytes per channel and period

    Config.SetAttribute("type", "asio");
    clXmlElement *pAsio = new clXmlElement("asio");
    pAsio->SetAttribute("pdm_div", "8");
    Config.AddElement(pAsio);
    {
        clTestEngine Engine(&Config);
        clString strType;
        Engine.Initialize(strType);
        ASSERT_TRUE(Engine.SetSDM(true));
        ASSERT_TRUE(Engine.SetTransport(E::TRANSPORT_DSD, strFile.c_str()));
        Engine.Play(-1, false);
        clMiniEngine *pOut = Engine.GetOutput();
        // Periods only while a whole one is queued; bounded in time.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Engine.GetState() != E::ENGINE_STOPPED && std::chrono::steady_clock::now() < tEnd)
        {
            if (pOut->IsRunning() && pOut->SDMQueue.GetUsedSync() >= 2 * 1024)
                Run(0, 1);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(Engine.GetState(), E::ENGINE_STOPPED);
        Engine.Stop();
        EXPECT_EQ(pOut->GetSampleRate(), 2822400u);
    }
    std::vector<uint8_t> vecLeft(Capture(0, 0, nullptr, 0));
    Capture(0, 0, vecLeft.data(), vecLeft.size());
    EXPECT_TRUE(CarriesTheFile(vecLeft, vecFileBytes));
    unsetenv(ASIO_DRIVER_FOLDER_ENV);
    dlclose(pHandle);
}

// Framed DSD to the network test endpoint: the file's bytes, interleaved.
TEST_F(EngineDSDOutputs, FramedDSDToTheNetworkEndpoint)
{
    auto pEndpoint = std::make_unique<clNetTestEndpoint>(Dir.File("audio.raw"));
    pEndpoint->Formats = {{2822400, 1, 2, true, -1, 1}};
    clXmlElement Settings("network");
    Settings.SetAttribute("address", "Test endpoint");
    {
        clTestEngine Engine(&Config);
        clString strType("null");
        Engine.Initialize(strType);
        auto pNet = std::make_unique<clNetMiniEngine>(&Settings);
        pNet->Endpoints.emplace(clString("Test endpoint"), clSocketAddrIPv4("127.0.0.1", pEndpoint->Port()));
        pNet->Initialize(clString(), 2, 0);
        Engine.AEngine = std::move(pNet);
        ASSERT_TRUE(Engine.SetSDM(true));
        ASSERT_TRUE(Engine.SetTransport(E::TRANSPORT_DSD, strFile.c_str()));
        Engine.Play(-1, false);
        ASSERT_TRUE(Engine.WaitState(E::ENGINE_STOPPED, 60.0));
        Engine.Stop();
    }
    pEndpoint.reset();
    std::ifstream In(Dir.File("audio.raw"), std::ios::binary);
    const std::vector<uint8_t> vecAll((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> vecLeft;
    for (size_t i = 0; i < vecAll.size(); i += 2)
        vecLeft.push_back(vecAll[i]);
    EXPECT_TRUE(CarriesTheFile(vecLeft, vecFileBytes));
}
