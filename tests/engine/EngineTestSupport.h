// Fixtures of the engine tests: a synthetic source of known tracks, an output
// that keeps what it is given, an engine that accepts both, and a log read
// back line by line.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/LogFile.h"
#include "base/XmlElement.h"
#include "dsp/filter/Filter.h"
#include "dsp/rate/Polyphase.h"
#include "engine/DesignAhead.h"
#include "engine/QPlayerEngine.h"
#include "formats/dsd/DSD.h"
#include "outputs/MiniEngine.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "transports/AudioTransport.h"

namespace vlt_test
{

// Tracks of a sine (16-bit or 32-bit integers) of known frequency and
// amplitude; sample k of track t is exact from (t, k), so any read can be
// checked.
class clToneTransport : public clAudioTransport
{
public:
    clToneTransport(unsigned uRateP, unsigned uChannelsP, unsigned uBitsP, unsigned uTracksP, uint64_t uFramesP,
        double dAmplitudeP = 0.5, double dFrequencyP = 1000.0)
        : uRate(uRateP), uChans(uChannelsP), uBits(uBitsP), dAmplitude(dAmplitudeP), dFrequency(dFrequencyP)
    {
        for (unsigned t = 0; t < uTracksP; t++)
        {
            _track_info Info;
            Info.uSampleRate = uRateP;
            Info.uChannels = uChannelsP;
            Info.uBits = uBitsP;
            Info.uBlockSize = 588;
            Info.uLength = uFramesP;
            Info.uTrackNumber = t + 1;
            _track_info::SetTag(Info.Artist, "Artist");
            _track_info::SetTag(Info.Album, "Album");
            _track_info::SetTag(Info.Title, ("Title " + std::to_string(t + 1)).c_str());
            Tracks.emplace_back(clString(("track" + std::to_string(t + 1)).c_str()), Info);
        }
    }

    bool Open(const char *) override
    {
        uTrack = 0;
        uPosition = 0;
        return !Tracks.empty();
    }
    void Close() override {}
    size_t GetBlockSize() override { return 588u * uChans * GetSampleSize(); }
    unsigned GetSampleSize() override { return uBits <= 16 ? 2 : 4; }
    unsigned GetSampleBits() override { return uBits; }
    unsigned GetSampleRate() override { return uRate; }
    unsigned GetChannels() override { return uChans; }
    unsigned GetLastTrack() override { return static_cast<unsigned>(Tracks.size()); }
    bool SetTrack(unsigned uiTrack) override
    {
        if (uiTrack < 1 || uiTrack > Tracks.size())
            return false;
        uTrack = uiTrack - 1;
        uPosition = 0;
        return true;
    }
    void SeekTo(int iSeconds) override
    {
        uPosition = std::min<uint64_t>(static_cast<uint64_t>(iSeconds) * uRate, Tracks[uTrack].Info.uLength);
    }
    size_t Read(void *pBuffer, size_t uBlocks) override
    {
        reads++;
        const uint64_t uLength = Tracks[uTrack].Info.uLength;
        const uint64_t uFrames = std::min<uint64_t>(uBlocks * 588u, uLength - uPosition);
        for (uint64_t f = 0; f < uFrames; f++)
            for (unsigned c = 0; c < uChans; c++)
            {
                const double d = Sample(uTrack + 1, uPosition + f);
                const size_t sizeIdx = f * uChans + c;
                if (GetSampleSize() == 2)
                    static_cast<int16_t *>(pBuffer)[sizeIdx] = static_cast<int16_t>(lrint(d * 32768.0));
                else
                    static_cast<int32_t *>(pBuffer)[sizeIdx] =
                        static_cast<int32_t>(lrint(d * ldexp(1.0, static_cast<int>(uBits) - 1)));
            }
        uPosition += uFrames;
        return static_cast<size_t>(uFrames * uChans);
    }

    // The value of frame k of track t (1-based), before quantisation.
    double Sample(unsigned uiTrack, uint64_t k) const
    {
        return dAmplitude * sin(2.0 * M_PI * dFrequency * static_cast<double>(k) / uRate + uiTrack);
    }
    uint64_t Position() const { return uPosition; }
    std::atomic<long> reads{0};

private:
    unsigned uRate;
    unsigned uChans;
    unsigned uBits;
    double dAmplitude;
    double dFrequency;
};

// An output of a fixed rate list that keeps every pushed word. Pushes can be
// paced (microseconds per frame) so that a test can act while a track plays.
class clCaptureOutput : public clMiniEngine
{
public:
    clCaptureOutput()
    {
        RateList = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
        uDevBits = 24;
    }
    bool PushPCM(const int *piSamples, unsigned long ulFrames) override
    {
        // As the local output does for a device that went away.
        if (bDisconnected.load())
            throw clXMiniEngine("clCoreMiniEngine::PushPCM(): Test DAC was disconnected");
        pushes++;
        {
            std::lock_guard<std::mutex> lock(mtxCapture);
            Captured.insert(Captured.end(), piSamples, piSamples + ulFrames * uChannels);
        }
        if (dPaceUs > 0.0)
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(dPaceUs * ulFrames)));
        return bAccept.load();
    }
    void Start() override
    {
        starts++;
        // The device is back: a start opens it anew.
        if (bBackOnStart.load())
            bDisconnected.store(false);
        if (!strStartFailure.IsEmpty())
            throw clXMiniEngine(strStartFailure.c_str());
        if (bRefuseWhenStopped)
            bAccept.store(true);
        clMiniEngine::Start();
    }
    ~clCaptureOutput() override
    {
        if (pbDestroyed)
            *pbDestroyed = true;
    }
    // As a device does while a stop takes the writer out: the write fails.
    void SetPushRefused(bool bRefused) override
    {
        if (bRefused && bRefuseWhenStopped)
            bAccept.store(false);
        clMiniEngine::SetPushRefused(bRefused);
    }
    void Stop() override
    {
        stops++;
        // As a device does: a write after the stop fails.
        if (bRefuseWhenStopped)
            bAccept.store(false);
        clMiniEngine::Stop();
        if (bThrowOnStop)
            throw clXMiniEngine("clCaptureOutput::Stop(): device gone");
    }
    std::vector<int> Take()
    {
        std::lock_guard<std::mutex> lock(mtxCapture);
        return Captured;
    }
    size_t CapturedWords()
    {
        std::lock_guard<std::mutex> lock(mtxCapture);
        return Captured.size();
    }

    std::atomic<long> pushes{0}, starts{0}, stops{0};
    std::atomic<bool> bAccept{true};
    std::atomic<bool> bThrowOnStop{false};
    std::atomic<bool> bRefuseWhenStopped{false};
    bool *pbDestroyed = nullptr;
    std::atomic<double> dPaceUs{0.0};
    std::atomic<bool> bDisconnected{false};
    std::atomic<bool> bBackOnStart{false};
    // Set before a play.
    clString strNotice;
    clString GetNotice() override { return strNotice; }
    // As a device that does not open: every start fails in these words.
    clString strStartFailure;
    clString GetLoss() override { return bDisconnected.load() ? clString("Test DAC was disconnected") : clString(); }

private:
    std::mutex mtxCapture;
    std::vector<int> Captured;
};

// The engine with a test source and a capturing output in place of the ones
// its configuration would choose; counts its stop requests.
class clTestEngine : public QPlayerEngine
{
public:
    explicit clTestEngine(clXmlElement *pConfigP) : QPlayerEngine(pConfigP) {}
    ~clTestEngine() override { ShutDown(); }

    // Reads the source as the playback thread does, under the transport's
    // lock (the thread may be reading it).
    template <class Fn>
    auto WithTransport(Fn &&fn)
    {
        clSafeMutex guard(mutexTransport);
        guard.Wait();
        return fn();
    }

    clCaptureOutput *UseCaptureOutput(unsigned uChannels = 2)
    {
        auto pOut = std::make_unique<clCaptureOutput>();
        clCaptureOutput *pRaw = pOut.get();
        AEngine = std::move(pOut);
        AEngine->Initialize(clString(), uChannels, 0);
        return pRaw;
    }
    void UseSource(clAudioTransport *pSource)
    {
        Transport = pSource;
        strURI = "test:";
        unsigned uRate = 0;
        OpenAndGetTransportRate(&uRate);
    }
    void StopReq() override
    {
        stopRequests++;
        QPlayerEngine::StopReq();
    }
    int Filter() const { return iFilter; }
    // The rate the chain was last built for; read on the playback thread.
    long ChainRate() const { return lRateOut; }
    // Outputs of one piece of the PCM channel chain (0: whole blocks).
    void SetChunkOutputs(long lOutputs) { lChunkOutputs = lOutputs; }
    // The prototype the poly-sinc filters (6 to 9) play through.
    std::vector<double> PolyPrototype()
    {
        return std::vector<double>(designPoly.GetCoeffs(), designPoly.GetCoeffs() + designPoly.GetLength());
    }
    // Whether the last poly-sinc design came from the disk cache.
    bool PolyLoaded() const { return designPoly.WasLoaded(); }
    // Designs made in the background, and how many of them Play took.
    long DesignsPrepared() const { return pDesignAhead->GetPrepared(); }
    long DesignsTaken() const { return pDesignAhead->GetTaken(); }
    bool PreparationIdle() const { return pDesignAhead->IsIdle(); }
    std::vector<unsigned> RandomPool() const { return vecRandom; }
    // What of each output mode's chain is alive for channel c.
    bool ModulatorAlive(int c) { return aModulator[c].IsInitialized() || aModulator[c].ThreadPoolSize() > 0; }
    bool ResamplerAlive(int c) const { return apPolyphase[c] != nullptr; }
    bool ConvolutionAlive(int c) const { return apConvolution[c] != nullptr; }
    _position_t Position()
    {
        _position_t pos;
        GetPosition(&pos);
        return pos;
    }
    // Waits up to dSeconds for the state; true when it came.
    bool WaitState(int iWanted, double dSeconds = 30.0);

    std::atomic<int> stopRequests{0};
};

// An engine configuration on the simulated device 5, "Test DAC", with the
// highest automatic PCM rate cpDefaultRate.
inline void ConfigureSimDevice(clXmlElement &Config, const char *cpDefaultRate)
{
    Config.SetAttribute("type", "coreaudio");
    clXmlElement *pCore = new clXmlElement("coreaudio");
    pCore->SetAttribute("device", "5");
    pCore->SetAttribute("dev_name", "Test DAC");
    Config.AddElement(pCore);
    clXmlElement *pDefaults = new clXmlElement("defaults");
    pDefaults->SetAttribute("samplerate", cpDefaultRate);
    Config.AddElement(pDefaults);
}

// Waits up to dSeconds for pred; true when it held.
inline bool WaitFor(const std::function<bool()> &pred, double dSeconds = 20.0)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline bool clTestEngine::WaitState(int iWanted, double dSeconds)
{
    return WaitFor([&] { return GetState() == iWanted; }, dSeconds);
}

// One channel of DSD bytes (most significant bit first) to PCM at a 16th of
// the rate, through the standard converter. Fed in pieces: the converter's
// work takes a double for every bit it is given, and a second of DSD256 in one
// call would spend most of the test clearing that memory.
inline std::vector<double> DecodeDSD(const std::vector<uint8_t> &vecBytes)
{
    clDSD Converter;
    Converter.Initialize(clDSD::CONV_TRADITIONAL, clDSD::FILT_STANDARD, false, true);
    const size_t sizePiece = 8192;
    std::vector<double> vecOut, vecPiece(sizePiece * 8 + 64);
    vecOut.reserve(vecBytes.size() / 2 + 64);
    for (size_t at = 0; at < vecBytes.size(); at += sizePiece)
    {
        const size_t size = std::min(sizePiece, vecBytes.size() - at);
        const long n = Converter.Process(vecPiece.data(), vecPiece.size(), vecBytes.data() + at, size);
        vecOut.insert(vecOut.end(), vecPiece.begin(), vecPiece.begin() + std::max(n, 0L));
    }
    return vecOut;
}

// Whether the log holds the line "<level> <text>", or one beginning so.
inline bool Has(const clLogCapture &Log, char cLevel, const std::string &strText)
{
    return Log.Contains(std::string(1, cLevel) + " " + strText);
}
inline bool HasPrefix(const clLogCapture &Log, char cLevel, const std::string &strText)
{
    const std::string strWant = std::string(1, cLevel) + " " + strText;
    for (const std::string &s : Log.Lines())
        if (s.rfind(strWant, 0) == 0)
            return true;
    return false;
}

}   // namespace vlt_test
