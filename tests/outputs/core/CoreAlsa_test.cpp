// The CoreAudio output over ALSA devices of a private configuration whose
// PCMs record into files: the words it writes reach the device as they were
// converted, in every format the devices offer; DSD reaches a native-DSD
// device as its bits and a PCM-only one as DoP words; a device that goes
// away or that another program holds is named in the failure; what ALSA
// refuses (its configuration, its default, a PCM it does not know) is told in
// its words, a saved device that is gone is told while the default plays, and
// a device is found by ALSA's name of it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/XmlElement.h"
#include "outputs/core/CoreMiniEngine.h"
#include "platform/coreaudio/AlsaFormats.h"
#include "platform/coreaudio/SimAudio.h"
#include "support/AlsaPrivate.h"
#include "support/ProcessStop.h"

using namespace std::chrono_literals;
using vlt_test::clAlsaPrivate;
using Bytes = std::vector<unsigned char>;

namespace
{

std::vector<int> Sine(unsigned uChannels, unsigned long ulFrames)
{
    std::vector<int> v(uChannels * ulFrames);
    for (unsigned long f = 0; f < ulFrames; f++)
        for (unsigned c = 0; c < uChannels; c++)
            v[f * uChannels + c] =
                static_cast<int>(std::lround(0.7 * 2147483647.0 * std::sin(0.013 * (f + 1) * (c + 1) + 0.3 + c)));
    return v;
}

// The device's bytes of one word, by hand for each ALSA format.
void AppendSample(Bytes &v, int iWord, snd_pcm_format_t eFormat)
{
    auto put = [&](uint32_t u, int iBytes) {
        for (int i = 0; i < iBytes; i++)
            v.push_back(static_cast<unsigned char>(u >> (8 * i)));
    };
    switch (eFormat)
    {
    case SND_PCM_FORMAT_S16_LE:
        put(static_cast<uint32_t>(iWord) >> 16, 2);
        break;
    case SND_PCM_FORMAT_S24_3LE:
        put(static_cast<uint32_t>(iWord) >> 8, 3);
        break;
    case SND_PCM_FORMAT_S24_LE:
        put(static_cast<uint32_t>(iWord >> 8), 4);   // low-aligned, sign-extended
        break;
    case SND_PCM_FORMAT_FLOAT_LE:
    {
        const float f = static_cast<float>(iWord) / 2147483648.0f;
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put(u, 4);
        break;
    }
    default:
        put(static_cast<uint32_t>(iWord), 4);
    }
}

// The recording without its silent periods: plain ALSA plugins take data at
// once, so the device runs ahead of the test and plays whole periods of
// silence (the primed queue, underruns) between the periods of music.
Bytes Sounding(const Bytes &v, size_t sizePeriod, std::initializer_list<unsigned char> listSilence = {0})
{
    Bytes vOut;
    for (size_t i = 0; i + sizePeriod <= v.size(); i += sizePeriod)
    {
        const auto itBegin = v.begin() + static_cast<long>(i);
        const auto itEnd = itBegin + static_cast<long>(sizePeriod);
        const bool bSilent = std::any_of(listSilence.begin(), listSilence.end(),
            [&](unsigned char uc) { return std::all_of(itBegin, itEnd, [&](unsigned char c) { return c == uc; }); });
        if (!bSilent)
            vOut.insert(vOut.end(), itBegin, itEnd);
    }
    return vOut;
}

// Periods of 5 ms: the buffer time the tests set.
constexpr unsigned kPeriodMs = 5;
unsigned long PeriodFrames(unsigned uRate)
{
    const unsigned long ul = uRate * kPeriodMs / 1000;
    return ul + ul % 2;
}

std::unique_ptr<clCoreMiniEngine> Output(clXmlElement &settings, const std::string &strPcm, unsigned uChannels)
{
    settings.SetAttribute("device", std::to_string(clAlsaAudio::DeviceId(strPcm)).c_str());
    settings.SetAttribute("buffer_time", std::to_string(kPeriodMs).c_str());
    settings.SetAttribute("dev_name", strPcm.c_str());
    auto pOut = std::make_unique<clCoreMiniEngine>(&settings);
    pOut->Initialize("", uChannels, 0);
    return pOut;
}

void PlayPCM(clCoreMiniEngine &out, unsigned uRate, const std::vector<int> &vWords)
{
    out.SetSampleRate(uRate);
    out.SetBufferTime(0.05);
    out.Start();
    const unsigned long ulFrames = vWords.size() / out.GetChannels();
    for (unsigned long f = 0; f < ulFrames; f += 480)
        ASSERT_TRUE(out.PushPCM(vWords.data() + f * out.GetChannels(), std::min(480ul, ulFrames - f)));
    out.Stop();
}

// The output on "dac" (two channels) through ALSA's calls as given, at
// 44.1 kHz with a queue of 50 ms.
std::unique_ptr<clCoreMiniEngine> DacOutput(clXmlElement &settings, const stAlsaCalls &calls)
{
    clAlsaAudio::SetCalls(calls);
    auto pOut = Output(settings, "dac", 2);
    pOut->SetSampleRate(44100);
    pOut->SetBufferTime(0.05);
    return pOut;
}

}   // namespace

class CoreAlsa : public ::testing::Test
{
protected:
    void TearDown() override { clAlsaAudio::ResetCalls(); }
};

// A DAC of one format and channel count gets each word as converted.
TEST_F(CoreAlsa, EveryFormatAndChannelCountWordForWord)
{
    for (snd_pcm_format_t eFormat : AlsaPCMFormats())
        for (unsigned uChannels : {1u, 2u, 6u})
        {
            SCOPED_TRACE(std::string(snd_pcm_format_name(eFormat)) + ", " + std::to_string(uChannels) + " channels");
            clAlsaPrivate alsa({"dac"});
            vlt_test::NarrowAlsaDevices({eFormat}, uChannels);
            clXmlElement settings("coreaudio");
            auto pOut = Output(settings, "dac", uChannels);
            ASSERT_TRUE(pOut->IsRateSupported(96000));
            const auto vWords = Sine(uChannels, 4800);
            PlayPCM(*pOut, 96000, vWords);
            Bytes vWant;
            for (int w : vWords)
                AppendSample(vWant, w, eFormat);
            const Bytes vGot = Sounding(alsa.Recorded("dac"), vWant.size() / 4800 * PeriodFrames(96000));
            EXPECT_TRUE(vGot == vWant);
        }
}

// A stereo stream on the default device takes a stereo record, not the
// widest channel count; the buffer time is the device's period.
TEST_F(CoreAlsa, StereoStaysStereoOnTheDefaultDeviceAndTheBufferTimeIsThePeriod)
{
    clAlsaPrivate alsa;
    clXmlElement settings("coreaudio");
    auto pOut = Output(settings, "default", 2);
    const auto vWords = Sine(2, 4800);
    pOut->SetSampleRate(48000);
    pOut->SetBufferTime(0.05);
    pOut->Start();
    EXPECT_EQ(pOut->uDevChannels, 2u);
    UInt32 uFrames = 0, uSize = sizeof(uFrames);
    const AudioObjectPropertyAddress addr{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0};
    ASSERT_EQ(AudioObjectGetPropertyData(pOut->uDeviceId, &addr, 0, nullptr, &uSize, &uFrames), 0);
    EXPECT_EQ(uFrames, 240u);
    for (unsigned long f = 0; f < 4800; f += 480)
        ASSERT_TRUE(pOut->PushPCM(vWords.data() + 2 * f, 480));
    pOut->Stop();
    Bytes vWant;
    for (int w : vWords)
        AppendSample(vWant, w, SND_PCM_FORMAT_S32_LE);
    EXPECT_TRUE(Sounding(alsa.Recorded("default"), 8 * 240) == vWant);
}

// DSD through the output's DoP packing: a native-DSD DAC records the DSD
// bits; a PCM-only DAC records DoP words whose DSD bytes are the same.
TEST_F(CoreAlsa, DSDReachesTheDACBitForBit)
{
    const unsigned long ulBytes = 2 * PeriodFrames(176400) * 4;   // a channel: four periods
    Bytes vDSD(2 * ulBytes);
    for (unsigned long i = 0; i < ulBytes; i++)
    {
        vDSD[2 * i] = static_cast<unsigned char>(i * 5 + 1);
        vDSD[2 * i + 1] = static_cast<unsigned char>(200 - i * 3);
    }
    for (bool bNative : {true, false})
    {
        SCOPED_TRACE(bNative ? "native DSD_U32_BE" : "DoP in S24_3LE");
        clAlsaPrivate alsa({"dac"});
        if (bNative)
            vlt_test::NarrowAlsaDevices({SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_DSD_U32_BE}, 2);
        else
            vlt_test::NarrowAlsaDevices({SND_PCM_FORMAT_S24_3LE}, 2);
        clXmlElement settings("coreaudio");
        settings.SetAttribute("pack_sdm", "1");
        auto pOut = Output(settings, "dac", 2);
        ASSERT_TRUE(pOut->SetSDM(true));
        ASSERT_TRUE(pOut->IsRateSupported(2822400));
        pOut->SetSampleRate(2822400);
        pOut->SetBufferTime(0.05);
        pOut->Start();
        for (unsigned long i = 0; i < ulBytes; i += 256)
            ASSERT_TRUE(pOut->PushSDM(vDSD.data() + 2 * i, std::min(256ul, ulBytes - i)));
        pOut->Stop();
        const Bytes vRec = alsa.Recorded("dac");
        // The DSD stream of each channel as the DAC got it.
        std::vector<Bytes> vCh(2);
        // A device that takes data at once can run dry between two pushes on
        // a loaded machine: a frame of nothing but silence or underrun fill in
        // every channel is not part of the stream.
        const auto isFill = [](const unsigned char *puc, size_t sizeBytes) {
            // The device's own idle pattern for a period without DoP markers.
            constexpr unsigned char kIdle = 0x69;
            for (unsigned char ucFill : {clMiniEngine::SDM_SILENCE, clMiniEngine::SDM_UNDERRUN, kIdle})
                if (std::all_of(puc, puc + sizeBytes, [&](unsigned char uc) { return uc == ucFill; }))
                    return true;
            return false;
        };
        if (bNative)
            for (size_t k = 0; k + 8 <= vRec.size(); k += 8)
            {
                if (isFill(vRec.data() + k, 8))
                    continue;
                for (int c = 0; c < 2; c++)
                    vCh[c].insert(vCh[c].end(), vRec.begin() + static_cast<long>(k + 4 * c),
                        vRec.begin() + static_cast<long>(k + 4 * c + 4));
            }
        else
        {
            unsigned char ucLast = 0;
            for (size_t f = 0; f + 6 <= vRec.size(); f += 6)
            {
                const unsigned char ucMarker = vRec[f + 2];
                ASSERT_TRUE((ucMarker == 0x05 || ucMarker == 0xFA) && ucMarker != ucLast && vRec[f + 5] == ucMarker)
                    << "frame " << f / 6;
                ucLast = ucMarker;
                const unsigned char aucData[4] = {vRec[f], vRec[f + 1], vRec[f + 3], vRec[f + 4]};
                if (isFill(aucData, 4))
                    continue;
                for (int c = 0; c < 2; c++)
                {
                    vCh[c].push_back(vRec[f + 3 * c + 1]);
                    vCh[c].push_back(vRec[f + 3 * c]);
                }
            }
        }
        for (int c = 0; c < 2; c++)
        {
            Bytes vWant;
            for (unsigned long i = 0; i < ulBytes; i++)
                vWant.push_back(vDSD[2 * i + c]);
            EXPECT_TRUE(vCh[c] == vWant) << c;
        }
    }
}

namespace
{

std::atomic<long> glWritesLeft{0};
std::atomic<int> giWriteError{-ENODEV};

// Fails every write once the writes left are used up.
snd_pcm_sframes_t FailingWrite(snd_pcm_t *p, const void *pBuf, snd_pcm_uframes_t ul)
{
    if (glWritesLeft.fetch_sub(1) <= 0)
        return giWriteError.load();
    return snd_pcm_writei(p, pBuf, ul);
}

int BusyOpen(snd_pcm_t **, const char *, snd_pcm_stream_t, int)
{
    return -EBUSY;
}

}   // namespace

// Unplugged while playing, or every write refused (the sound server behind
// the PCM died): the blocked write wakes and the failure names the device;
// the output stops at once and can start again.
TEST_F(CoreAlsa, DeviceThatGoesAwayEndsPlaybackInWords)
{
    for (const auto &[cpCase, iError] : {std::pair{"unplugged", -ENODEV}, std::pair{"every write refused", -EPIPE}})
    {
        SCOPED_TRACE(cpCase);
        clAlsaPrivate alsa({"dac"});
        stAlsaCalls calls = vlt_test::NarrowedCalls({}, 2);
        calls.writei = FailingWrite;
        giWriteError = iError;
        glWritesLeft = 20;
        clXmlElement settings("coreaudio");
        auto pOut = DacOutput(settings, calls);
        pOut->Start();
        const auto vWords = Sine(2, 441);
        const auto tStart = std::chrono::steady_clock::now();
        std::string strWhat;
        try
        {
            while (std::chrono::steady_clock::now() - tStart < 10s)
                pOut->PushPCM(vWords.data(), 441);
        }
        catch (const clXCoreMiniEngine &x)
        {
            strWhat = x.what();
        }
        EXPECT_EQ(strWhat, "clCoreMiniEngine::PushPCM(): dac was disconnected");
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, 5s);
        // A device that failed to give up takes writes again, so the stop returns.
        glWritesLeft = 1L << 40;
        const auto tStop = std::chrono::steady_clock::now();
        pOut->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - tStop, 1s);
        // Plugged in again: the same identifier plays.
        clAlsaAudio::SetCalls(vlt_test::NarrowedCalls({}, 2));
        pOut->Start();
        EXPECT_TRUE(pOut->PushPCM(vWords.data(), 441));
        pOut->Stop();
    }
}

TEST_F(CoreAlsa, BusyDeviceIsRefusedInWords)
{
    clAlsaPrivate alsa({"dac"});
    clXmlElement settings("coreaudio");
    auto pOut = Output(settings, "dac", 2);
    pOut->SetSampleRate(44100);
    pOut->SetBufferTime(0.05);
    stAlsaCalls calls = clAlsaAudio::DefaultCalls();
    calls.open = BusyOpen;
    clAlsaAudio::SetCalls(calls);
    try
    {
        pOut->Start();
        ADD_FAILURE() << "started on a busy device";
    }
    catch (const clXCoreMiniEngine &x)
    {
        EXPECT_STREQ(x.what(), "clCoreMiniEngine::Start(): dac is in use by another program");
    }
    EXPECT_FALSE(pOut->IsRunning());
    // Busy before anything was read of it: the first read names it.
    clAlsaAudio::Use();
    clXmlElement settings2("coreaudio");
    try
    {
        Output(settings2, "dac", 2);
        ADD_FAILURE() << "initialised a busy device";
    }
    catch (const clXCoreMiniEngine &x)
    {
        EXPECT_STREQ(x.what(), "clCoreMiniEngine::Initialize(): dac is in use by another program");
    }
}

// What ALSA refuses is told, and what does open is offered: with no sound
// device at all, or a configuration ALSA cannot read, the simulation plays
// and the notices say why; a default whose slave PCM does not exist leaves
// the PCMs that do open (a sound server's, not even hinted) to play on.
TEST_F(CoreAlsa, WhatALSARefusesIsToldAndWhatOpensIsOffered)
{
    vlt_test::clTempDir dir;
    const std::string strHome = dir.File("home");
    ASSERT_EQ(::mkdir(strHome.c_str(), 0755), 0);
    const std::string strServer = dir.File("server.raw");
    const std::string strSim = "No sound device was found: playing into a simulated device, which nobody hears";
    const struct
    {
        const char *cpCase;
        std::string strConfig;    // through ALSA_CONFIG_PATH
        std::string strAsoundrc;  // ~/.asoundrc under ALSA's own configuration, when not empty
        std::string strNotice;
        const char *cpPlaysOn;    // ALSA's PCM of the default device; null: the simulation
    } aCases[] = {
        {"no sound device", "pcm.!default { type hw card 0 }\n", "",
            "ALSA's default device cannot be opened: No such file or directory\n" + strSim, nullptr},
        {"~/.asoundrc that ALSA cannot read", "", "pcm.mine {\n type null\n}\npcm.oops { type null\n",
            "ALSA's configuration could not be read: " + strHome + "/.asoundrc, line 5: Unexpected char\n" + strSim,
            nullptr},
        {"default over a PCM that does not exist",
            "pcm.!default { type plug slave.pcm nosuch }\n"
            "pcm.pipewire { type file slave.pcm { type null } file \"" + strServer + "\" format raw }\n",
            "", "ALSA's default device cannot be opened: Unknown PCM nosuch", "pipewire"},
    };
    unsetenv("VLT_COREAUDIO_BACKEND");
    unsetenv("VLT_ALSA_DEVICES");
    const std::string strHomeBefore = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpCase);
        const std::string strConfig = dir.File("asound.conf");
        std::ofstream(strConfig) << c.strConfig;
        if (c.strAsoundrc.empty())
            setenv("ALSA_CONFIG_PATH", strConfig.c_str(), 1);
        else
        {
            unsetenv("ALSA_CONFIG_PATH");
            std::ofstream(strHome + "/.asoundrc") << c.strAsoundrc;
            setenv("HOME", strHome.c_str(), 1);
        }
        snd_config_update_free_global();
        clSimAudio::Reset();
        clXmlElement settings("coreaudio");
        settings.SetAttribute("buffer_time", std::to_string(kPeriodMs).c_str());
        clCoreMiniEngine out(&settings);
        out.Initialize("", 2, 0);
        EXPECT_EQ(out.GetNotice(), c.strNotice);
        if (!c.cpPlaysOn)
        {
            EXPECT_EQ(out.uDeviceId, clSimAudio::DefaultDevice());
            continue;
        }
        EXPECT_EQ(out.uDeviceId, clAlsaAudio::DeviceId(c.cpPlaysOn));
        EXPECT_EQ(out.DeviceMap[std::to_string(out.uDeviceId).c_str()], "PipeWire sound server");
        const auto vWords = Sine(2, 4800);
        PlayPCM(out, 48000, vWords);
        std::ifstream in(strServer, std::ios::binary);
        const Bytes vGot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Bytes vWant;
        for (int w : vWords)
            AppendSample(vWant, w, SND_PCM_FORMAT_S32_LE);
        EXPECT_TRUE(Sounding(vGot, 8 * PeriodFrames(48000)) == vWant);
        // Chosen by the person, the default says why it does not play.
        clXmlElement chosen("coreaudio");
        chosen.SetAttribute("device", std::to_string(clAlsaAudio::DeviceId("default")).c_str());
        chosen.SetAttribute("dev_name", "Default (system sound)");
        try
        {
            clCoreMiniEngine(&chosen).Initialize("", 2, 0);
            ADD_FAILURE() << "initialised a default that does not open";
        }
        catch (const clXCoreMiniEngine &x)
        {
            EXPECT_STREQ(x.what(), "clCoreMiniEngine::Initialize(): ALSA's default device cannot be opened: "
                                   "Unknown PCM nosuch");
        }
    }
    // ALSA asked for outright: the default's failure is told all the same.
    setenv("ALSA_CONFIG_PATH", dir.File("asound.conf").c_str(), 1);
    std::ofstream(dir.File("asound.conf")) << aCases[0].strConfig;
    snd_config_update_free_global();
    setenv("VLT_COREAUDIO_BACKEND", "alsa", 1);
    clSimAudio::Reset();
    clCoreMiniEngine out;
    out.DeviceLookup();
    EXPECT_EQ(out.GetNotice(), "ALSA's default device cannot be opened: No such file or directory");
    setenv("HOME", strHomeBefore.c_str(), 1);
    setenv("VLT_COREAUDIO_BACKEND", "sim", 1);
    snd_config_update_free_global();
    clSimAudio::Reset();
}

// The device the settings choose: by its name or by ALSA's name of it (a PCM
// of one's own configuration too, listed from then on); one that is gone is
// told, and the default device plays instead; a chosen PCM that ALSA does
// not know is named as such.
TEST_F(CoreAlsa, DeviceChosenByNameOrALSAName)
{
    clAlsaPrivate alsa({"dac"}, "pcm.hinted { type null hint { show on description \"Test DAC\" } }");
    std::ofstream(alsa.Config(), std::ios::app) << "pcm.mine " << alsa.FilePcm("mine") << "\n";
    setenv("VLT_ALSA_DEVICES", "dac,hinted,nosuchpcm", 1);
    clAlsaAudio::Use();
    const std::string strDac = std::to_string(clAlsaAudio::DeviceId("dac"));
    const struct
    {
        const char *cpCase;
        std::string strDevice;   // the setting "device"; empty: none
        const char *cpName;      // "dev_name"
        const char *cpPlaysOn;   // ALSA's PCM
        const char *cpNotice;
    } aCases[] = {
        {"ALSA's name", "", "dac", "dac", ""},
        {"the device's name", "", "Test DAC", "hinted", ""},
        {"a PCM of one's own that is not listed", "", "mine", "mine", ""},
        {"the default", "", "default", "default", ""},
        {"the same identifier, another name", strDac, "USB DAC", "default",
            "USB DAC is not connected: playing on Default (system sound)"},
        {"an identifier that is gone", "4242", "USB DAC", "default",
            "USB DAC is not connected: playing on Default (system sound)"},
        {"a name nobody knows", "", "gone", "default", "gone is not connected: playing on Default (system sound)"},
    };
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.cpCase);
        clXmlElement settings("coreaudio");
        if (!c.strDevice.empty())
            settings.SetAttribute("device", c.strDevice.c_str());
        settings.SetAttribute("dev_name", c.cpName);
        settings.SetAttribute("buffer_time", std::to_string(kPeriodMs).c_str());
        clCoreMiniEngine out(&settings);
        out.Initialize("", 2, 0);
        EXPECT_EQ(out.uDeviceId, clAlsaAudio::DeviceId(c.cpPlaysOn));
        EXPECT_EQ(out.GetNotice(), c.cpNotice);
        const auto vWords = Sine(2, 960);
        PlayPCM(out, 48000, vWords);
        if (std::string(c.cpPlaysOn) == "mine")
        {
            Bytes vWant;
            for (int w : vWords)
                AppendSample(vWant, w, SND_PCM_FORMAT_S32_LE);
            EXPECT_TRUE(Sounding(alsa.Recorded("mine"), 8 * PeriodFrames(48000)) == vWant);
            EXPECT_EQ(out.DeviceMap[std::to_string(out.uDeviceId).c_str()], "mine");
        }
    }
    const auto Refusal = [](const char *cpName) {
        clXmlElement settings("coreaudio");
        settings.SetAttribute("dev_name", cpName);
        try
        {
            clCoreMiniEngine(&settings).Initialize("", 2, 0);
        }
        catch (const clXCoreMiniEngine &x)
        {
            return std::string(x.what());
        }
        return std::string("initialised");
    };
    EXPECT_EQ(Refusal("nosuchpcm"), "clCoreMiniEngine::Initialize(): ALSA has no PCM named nosuchpcm");
    // The default cannot stand in either: the failure names the device chosen.
    std::ofstream(alsa.Config()) << "pcm.!default { type plug slave.pcm nosuch }\n";
    unsetenv("VLT_ALSA_DEVICES");
    clAlsaAudio::Use();
    EXPECT_EQ(Refusal("USB DAC"), "clCoreMiniEngine::Initialize(): USB DAC is not connected, and ALSA's default "
                                  "device cannot be opened: Unknown PCM nosuch");
}

namespace
{

std::atomic<bool> gbFrozen{false};

// A sound server that froze: its PCM takes nothing, and each wait for room
// runs out.
snd_pcm_sframes_t FrozenWrite(snd_pcm_t *p, const void *pBuf, snd_pcm_uframes_t ul)
{
    if (!gbFrozen.load())
        return snd_pcm_writei(p, pBuf, ul);
    std::this_thread::sleep_for(20ms);
    return -EAGAIN;
}

// ALSA's configuration as a person's sound set-up changes: no card, and
// that text; the devices are looked for as at a first start.
void UseConfig(const std::string &strPath, const std::string &strText)
{
    // A new file in its place: ALSA reads a configuration again once the
    // file it read is another.
    std::ofstream(strPath + ".new") << strText;
    std::rename((strPath + ".new").c_str(), strPath.c_str());
    setenv("ALSA_CONFIG_PATH", strPath.c_str(), 1);
    unsetenv("VLT_COREAUDIO_BACKEND");
    unsetenv("VLT_ALSA_DEVICES");
}

void BackToTheSimulation()
{
    setenv("VLT_COREAUDIO_BACKEND", "sim", 1);
    snd_config_update_free_global();
    clSimAudio::Reset();
}

}   // namespace

// The device stops taking anything (its sound server froze) while playing:
// the stop gives up within the device's own bound and says what happened;
// once the device takes again, it plays.
TEST_F(CoreAlsa, DeviceThatTakesNothingIsGivenUpOnStopAndTold)
{
    clAlsaPrivate alsa({"dac"});
    stAlsaCalls calls = vlt_test::NarrowedCalls({}, 2);
    calls.writei = FrozenWrite;
    clXmlElement settings("coreaudio");
    auto pOut = DacOutput(settings, calls);
    const auto vWords = Sine(2, 441);
    for (int iRound = 0; iRound < 2; iRound++)
    {
        SCOPED_TRACE(iRound == 0 ? "frozen" : "thawed");
        gbFrozen = false;
        pOut->Start();
        for (int i = 0; i < 10; i++)
            ASSERT_TRUE(pOut->PushPCM(vWords.data(), 441));
        gbFrozen = iRound == 0;
        std::this_thread::sleep_for(50ms);
        const auto tStop = std::chrono::steady_clock::now();
        std::string strWhat;
        try
        {
            pOut->Stop();
        }
        catch (const clXCoreMiniEngine &x)
        {
            strWhat = x.what();
        }
        // What the queue holds may play out for 2.5 s, the ring's time and
        // a second more.
        EXPECT_LT(std::chrono::steady_clock::now() - tStop, 4500ms);
        EXPECT_EQ(strWhat, iRound == 0 ? "clCoreMiniEngine::Stop(): dac was disconnected" : "");
    }
    gbFrozen = false;
}

namespace
{

std::mutex gmtxOpen;
std::condition_variable gcvOpen;
std::string gstrHeld;
bool gbHoldOpen = false;
bool gbOpenHeld = false;

// The PCM gstrHeld opens only once let go (a sound server slow to answer),
// or after 5 s.
int HeldOpen(snd_pcm_t **ppPcm, const char *cpName, snd_pcm_stream_t eStream, int iMode)
{
    if (cpName == gstrHeld)
    {
        std::unique_lock<std::mutex> lock(gmtxOpen);
        if (gbHoldOpen)
        {
            gbOpenHeld = true;
            gcvOpen.notify_all();
            gcvOpen.wait_for(lock, 5s, [] { return !gbHoldOpen; });
        }
    }
    return snd_pcm_open(ppPcm, cpName, eStream, iMode);
}

void HoldOpen(bool bHold)
{
    std::lock_guard<std::mutex> lock(gmtxOpen);
    gbHoldOpen = bHold;
    gbOpenHeld = false;
    gcvOpen.notify_all();
}

}   // namespace

// A device slow to open (its sound server slow to answer) while the output
// starts on it, or while ALSA is looked at anew for a device that opens:
// what the window and the remote control ask of the devices meanwhile (the
// listing of the settings dialog, with every name; whether the device is
// alive) is answered at once, not once the open is done; then the device
// plays.
TEST_F(CoreAlsa, DeviceSlowToOpenLeavesWhatIsAskedOfItAnswered)
{
    for (const bool bStarting : {true, false})
    {
        SCOPED_TRACE(bStarting ? "the output starts" : "ALSA is looked at anew");
        clAlsaPrivate alsa({"dac"});
        stAlsaCalls calls = vlt_test::NarrowedCalls({}, 2);
        calls.open = HeldOpen;
        clXmlElement settings("coreaudio");
        auto pOut = DacOutput(settings, calls);
        gstrHeld = bStarting ? "dac" : "default";
        HoldOpen(true);
        if (!bStarting)
            unsetenv("VLT_COREAUDIO_BACKEND");
        std::thread thrSlow([&] {
            if (bStarting)
                pOut->Start();
            else
                clSimAudio::Reset();
        });
        {
            std::unique_lock<std::mutex> lock(gmtxOpen);
            ASSERT_TRUE(gcvOpen.wait_for(lock, 5s, [] { return gbOpenHeld; }));
        }
        const auto tAsked = std::chrono::steady_clock::now();
        clCoreMiniEngine listing;
        listing.DeviceLookup();
        const AudioObjectPropertyAddress addrAlive = {
            kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
        UInt32 uAlive = 0, uSize = sizeof(uAlive);
        EXPECT_EQ(AudioObjectGetPropertyData(clAlsaAudio::DeviceId("dac"), &addrAlive, 0, nullptr, &uSize, &uAlive),
            kAudioHardwareNoError);
        const auto dAnswered = std::chrono::steady_clock::now() - tAsked;
        HoldOpen(false);
        thrSlow.join();
        EXPECT_LT(dAnswered, 1500ms);
        EXPECT_EQ(uAlive, 1u);
        EXPECT_EQ(listing.DeviceMap[clString(clAlsaAudio::DeviceId("dac"))], "dac");
        if (!bStarting)
        {
            setenv("VLT_COREAUDIO_BACKEND", "alsa", 1);
            pOut->Start();
        }
        const auto vWords = Sine(2, 441);
        EXPECT_TRUE(pOut->PushPCM(vWords.data(), 441));
        pOut->Stop();
    }
}

// The player stopped (SIGSTOP, as Ctrl-Z does) for six seconds while its
// device's ring is full: after the continue the device takes again at the
// sound server's next cycle and the music plays on, nothing told lost. A
// device that takes nothing for as long while the player runs (its sound
// server froze) is still given up, in words.
TEST_F(CoreAlsa, StoppedPlayerPlaysOnWhereAFrozenDeviceIsGivenUp)
{
    for (const bool bPlayerStopped : {true, false})
    {
        SCOPED_TRACE(bPlayerStopped ? "the player stopped" : "the device froze");
        clAlsaPrivate alsa({"dac"});
        stAlsaCalls calls = vlt_test::NarrowedCalls({}, 2);
        calls.writei = FrozenWrite;
        gbFrozen = false;
        clXmlElement settings("coreaudio");
        auto pOut = DacOutput(settings, calls);
        pOut->Start();
        const auto vWords = Sine(2, 441);
        for (int i = 0; i < 10; i++)
            ASSERT_TRUE(pOut->PushPCM(vWords.data(), 441));
        gbFrozen = true;
        std::atomic<bool> bThawed{false};
        std::thread thrStop([&] {
            if (!bPlayerStopped)
                return;
            {
                vlt_test::clProcessStop stop(100ms, 6000ms);
                if (!stop.Started())
                    return;
            }
            // The ring as it was left, until the sound server's next cycle.
            std::this_thread::sleep_for(300ms);
            gbFrozen = false;
            bThawed = true;
        });
        const auto tFrozen = std::chrono::steady_clock::now();
        std::string strWhat;
        int iAfterThaw = 0;
        try
        {
            while (iAfterThaw < 20 && std::chrono::steady_clock::now() - tFrozen < 20s)
            {
                const bool bThawedBefore = bThawed.load();
                EXPECT_TRUE(pOut->PushPCM(vWords.data(), 441));
                iAfterThaw += bThawedBefore ? 1 : 0;
            }
        }
        catch (const clXCoreMiniEngine &x)
        {
            strWhat = x.what();
        }
        const auto dFrozen = std::chrono::steady_clock::now() - tFrozen;
        thrStop.join();
        gbFrozen = false;
        if (bPlayerStopped)
        {
            EXPECT_EQ(strWhat, "");
            EXPECT_EQ(iAfterThaw, 20) << "plays on after the continue";
            EXPECT_TRUE(pOut->GetLoss().IsEmpty());
        }
        else
        {
            EXPECT_EQ(strWhat, "clCoreMiniEngine::PushPCM(): dac was disconnected");
            // Five seconds without progress, however busy the machine.
            EXPECT_GT(dFrozen, 4900ms);
            EXPECT_LT(dFrozen, 15s);
        }
        try
        {
            pOut->Stop();
        }
        catch (const clXCoreMiniEngine &)
        {
        }
    }
}

// A device without a clock of its own (a file PCM takes every period at
// once) gets the music alone, from a chain that is later than it: not the
// silence a start leads in with, nor periods of it between the music's;
// after the music's end only the last period, filled up; the music's own
// silence, at its start and inside it, stays. Also in a format that may
// carry DoP (the device takes DSD at that rate).
TEST_F(CoreAlsa, NothingButTheMusicReachesADeviceWithoutAClock)
{
    for (unsigned uRate : {44100u, 176400u})
    {
        SCOPED_TRACE(uRate);
        clAlsaPrivate alsa({"dac"});
        clXmlElement settings("coreaudio");
        auto pOut = Output(settings, "dac", 2);
        pOut->SetSampleRate(uRate);
        // A queue full of silence, not a whole number of periods long: what
        // a start plays first on a device with a clock.
        pOut->SetBufferTime(0.05);
        pOut->Start();
        const unsigned long ulPeriod = PeriodFrames(uRate);
        std::vector<int> vMusic(2 * 3 * ulPeriod, 0);
        const auto vSine = Sine(2, 4410);
        vMusic.insert(vMusic.end(), vSine.begin(), vSine.end());
        vMusic.insert(vMusic.end(), 2 * 2 * ulPeriod, 0);
        vMusic.insert(vMusic.end(), vSine.begin(), vSine.end());
        const unsigned long ulFrames = vMusic.size() / 2;
        for (unsigned long f = 0; f < ulFrames; f += 441)
        {
            ASSERT_TRUE(pOut->PushPCM(vMusic.data() + 2 * f, std::min(441ul, ulFrames - f)));
            std::this_thread::sleep_for(5ms);
        }
        // The engine's silence after the end carries the last period out.
        pOut->SetPadding(true);
        const std::vector<int> vSilence(2 * 441, 0);
        for (int i = 0; i < 10; i++)
            ASSERT_TRUE(pOut->PushPCM(vSilence.data(), 441));
        pOut->Stop();
        Bytes vWant;
        for (int w : vMusic)
            AppendSample(vWant, w, SND_PCM_FORMAT_S32_LE);
        const Bytes vGot = alsa.Recorded("dac");
        ASSERT_GE(vGot.size(), vWant.size());
        EXPECT_LT(vGot.size(), vWant.size() + 8 * ulPeriod) << "no more than completes the last period";
        EXPECT_TRUE(std::equal(vWant.begin(), vWant.end(), vGot.begin()));
        EXPECT_TRUE(std::all_of(vGot.begin() + static_cast<long>(vWant.size()), vGot.end(),
            [](unsigned char c) { return c == 0; }));
    }
    // DSD as DoP words, which the device takes natively.
    clAlsaPrivate alsa({"dac"});
    vlt_test::NarrowAlsaDevices({SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_DSD_U32_BE}, 2);
    clXmlElement settings("coreaudio");
    settings.SetAttribute("pack_sdm", "1");
    auto pOut = Output(settings, "dac", 2);
    ASSERT_TRUE(pOut->SetSDM(true));
    pOut->SetSampleRate(2822400);
    pOut->SetBufferTime(0.05);
    // Frames of 4 DSD bytes a channel.
    const unsigned long ulMusic = 4410;
    Bytes vDSD(2 * 4 * ulMusic);
    for (unsigned long i = 0; i < vDSD.size(); i++)
        vDSD[i] = static_cast<unsigned char>(i * 5 + 1);
    pOut->Start();
    for (unsigned long i = 0; i < 4 * ulMusic; i += 256)
    {
        ASSERT_TRUE(pOut->PushSDM(vDSD.data() + 2 * i, std::min(256ul, 4 * ulMusic - i)));
        std::this_thread::sleep_for(5ms);
    }
    pOut->SetPadding(true);
    const Bytes vSilence(2 * 1024, clMiniEngine::SDM_SILENCE);
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(pOut->PushSDM(vSilence.data(), 1024));
    pOut->Stop();
    const Bytes vRec = alsa.Recorded("dac");
    const unsigned long ulFrames = vRec.size() / 8;
    ASSERT_GE(ulFrames, ulMusic);
    EXPECT_LT(ulFrames, ulMusic + PeriodFrames(176400));
    for (unsigned long f = 0; f < ulFrames; f++)
        for (unsigned long b = 0; b < 8; b++)
            ASSERT_EQ(vRec[8 * f + b], f < ulMusic ? vDSD[8 * f + 2 * (b % 4) + b / 4] : clMiniEngine::SDM_SILENCE)
                << "frame " << f;
}

// A PCM of the person's own configuration is taken by its name although no
// card and no sound server is there, and the simulation that stood in gives
// way to ALSA's default once it opens (a sound server started after the
// player), which is then told.
TEST_F(CoreAlsa, WhatALSAOpensIsFoundWhateverElseIsThere)
{
    vlt_test::clTempDir dir;
    const std::string strConfig = dir.File("asound.conf");
    const std::string strNoDevice = "pcm.!default { type hw card 0 }\n";
    const auto FilePcm = [&](const std::string &strName) {
        return "{ type file slave.pcm { type null } file \"" + dir.File(strName + ".raw") + "\" format raw }\n";
    };
    const auto Recorded = [&](const std::string &strName) {
        std::ifstream in(dir.File(strName + ".raw"), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const auto vWords = Sine(2, 4800);
    Bytes vWant;
    for (int w : vWords)
        AppendSample(vWant, w, SND_PCM_FORMAT_S32_LE);

    UseConfig(strConfig, strNoDevice + "pcm.fdac " + FilePcm("fdac"));
    snd_config_update_free_global();
    clSimAudio::Reset();
    {
        clXmlElement settings("coreaudio");
        settings.SetAttribute("dev_name", "fdac");
        settings.SetAttribute("buffer_time", std::to_string(kPeriodMs).c_str());
        clCoreMiniEngine out(&settings);
        out.Initialize("", 2, 0);
        EXPECT_EQ(out.uDeviceId, clAlsaAudio::DeviceId("fdac"));
        EXPECT_EQ(out.GetNotice(), "");
        PlayPCM(out, 48000, vWords);
        EXPECT_TRUE(Sounding(Recorded("fdac"), 8 * PeriodFrames(48000)) == vWant);
    }

    UseConfig(strConfig, strNoDevice);
    snd_config_update_free_global();
    clSimAudio::Reset();
    clXmlElement settings("coreaudio");
    settings.SetAttribute("buffer_time", std::to_string(kPeriodMs).c_str());
    clCoreMiniEngine out(&settings);
    out.Initialize("", 2, 0);
    EXPECT_EQ(out.uDeviceId, clSimAudio::DefaultDevice());
    // The sound server starts: ALSA's default opens from now on.
    UseConfig(strConfig, "pcm.!default " + FilePcm("default"));
    PlayPCM(out, 48000, vWords);
    EXPECT_EQ(out.GetNotice(), "Playing on Default (system sound)");
    EXPECT_EQ(out.uDeviceId, clAlsaAudio::DeviceId("default"));
    EXPECT_TRUE(Sounding(Recorded("default"), 8 * PeriodFrames(48000)) == vWant);
    // Told once.
    PlayPCM(out, 48000, vWords);
    EXPECT_EQ(out.GetNotice(), "");
    BackToTheSimulation();
}
