// The processing the configuration adds to the chain: convolution with one
// impulse response per channel, speaker level and distance corrections, the
// channel matrix, and the downmix used when no matrix is configured.
#include "engine/VorlentaEngine.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "base/LogFile.h"
#include "dsp/core/DSPOp.h"
#include "dsp/filter/Filter.h"
#include "dsp/rate/Factories.h"
#include "dsp/rate/Polyphase.h"
#include "formats/riff/WaveChunk.h"
#include "formats/riff/WaveIO.h"
#include "transports/FailureWords.h"
#include "transports/StreamReader.h"

namespace
{
// Turns the configuration into per-channel state for the audio chain. InitProcessing runs
// InitConvolution, then InitMatrix, and turns an exception from either into a notice. Both load
// their impulse files through LoadImpulse, which resamples a response to uBaseRate, builds its
// filter and records the delay and ring-out it adds. apConvolution owns the filters while the
// modulators hold plain pointers to them, so a modulator has to let go before its filter is
// replaced. InitSpeakers works separately, from the output's sample rate, and FoldDownGains
// computes from two channel counts alone, with GetChannelRouting describing its result.
constexpr unsigned long ALIGN = 64;
// Downmix gain of centre and surrounds: -3 dB.
constexpr double FOLD_SIDE = 0.70710678118654752;

// Children of an element of one name, in the order they were added.
template <class F>
void ForEachChild(clXmlElement *pElement, const char *cpName, F &&fn)
{
    // A name with no children gives an empty range, so fn is simply not called and callers need no
    // check of their own.
    auto Range = pElement->mapElements.equal_range(clString(cpName));
    for (auto it = Range.first; it != Range.second; ++it)
        fn(it->second);
}

// A loudspeaker by the name the speaker set-up gives it; those beyond its
// eight by their channel, counted from 1.
clString SpeakerName(unsigned uChannel)
{
    static const char *const apNames[] = {"Left",      "Right",      "Center",    "LFE",
                                          "Left back", "Right back", "Left side", "Right side"};
    // Index 7 gives "Right side"; index 8 is past the table and gives "channel 9".
    if (uChannel < sizeof(apNames) / sizeof(apNames[0]))
        return apNames[uChannel];
    return clString("channel ") + clString(static_cast<unsigned long>(uChannel + 1));
}

// A missing attribute counts as off, the same as "0", so a section must say explicitly that it is
// enabled.
bool ReadEnabled(clXmlElement *pElement)
{
    clString *pValue = nullptr;
    return pElement->GetAttribute(&pValue, "enabled") && pValue->ToInt() != 0;
}

// A mono impulse file, open; closed with the object.
struct stImpulseFile
{
    clWaveIO Wave;
    explicit stImpulseFile(const clString &strPath)
    {
        // Both a file that cannot be opened and one with more than one channel end in an exception
        // here, so a constructed object can be read without further checks on its format.
        Wave.Open(clStreamReader::Create(strPath.c_str()));
        if (Wave.GetFormatChunk()->GetChannels() > 1)
            throw std::runtime_error("an impulse response file holds one channel, this one has " +
                                     std::to_string(Wave.GetFormatChunk()->GetChannels()));
    }
    ~stImpulseFile()
    {
        // An exception leaving a destructor ends the program when another one is already unwinding
        // the stack, and this object is often destroyed that way, so a failing close is swallowed.
        try
        {
            Wave.Close();
        }
        catch (...)
        {
        }
    }
    // The first sizeCount samples as float, followed by zeros up to
    // sizeLength samples when that is more.
    float *Read(clDSPAlloc &Buffer, size_t sizeCount, size_t sizeLength = 0)
    {
        // At least one sample, so that an empty response still gets a real buffer. With sizeCount
        // 1000 and sizeLength 5000 the buffer holds 5000 samples.
        const size_t sizeBuffer = std::max<size_t>(std::max(sizeCount, sizeLength), 1);
        Buffer.SetSize(static_cast<long>(sizeBuffer * sizeof(float)), ALIGN);
        // Has to come before the read: the samples past sizeCount are not written again, and this
        // is what makes them silence.
        Buffer.Zero();
        float *fpData = static_cast<float *>(Buffer.GetData());
        if (sizeCount > 0 && Wave.Read(fpData, sizeCount) != sizeCount)
            throw std::runtime_error("the impulse response file ends before its stated length");
        return fpData;
    }
};
}   // namespace

// The order matters: InitMatrix looks at bConvolution to decide whether the channel filters are
// already taken, so convolution has to be settled first. The two fail separately; a broken
// convolution section still lets the matrix be set up.
void clVorlentaEngine::InitProcessing()
{
    // What cannot be set up is left out, never the music; the person is
    // told, as the sound is not what was configured.
    try
    {
        InitConvolution();
        // An empty text wipes the failure of an earlier run, so GetConvolutionFailure reports only
        // the latest attempt.
        SetConvolutionFailure(clString());
    }
    catch (const std::exception &x)
    {
        // Never half-loaded filters: all go.
        ClearConvolution();
        NoticeCB(SetConvolutionFailure(x.what()));
    }
    try
    {
        InitMatrix();
    }
    catch (const std::exception &x)
    {
        // Flags set by the convolution section stay when it is on. With convolution off, the flags
        // can only come from the matrix's own impulse files, and those are cleared. bMatrix needs
        // no reset here, as InitMatrix sets it only as its last step.
        for (bool &bLoaded : abChannelConvolution)
            bLoaded = bConvolution && bLoaded;
        NoticeCB(clString("Matrix processing disabled: ") + PersonDetail(x.what()).c_str());
    }
}

// An empty strChain clears the stored text. The text is built before the lock is taken, so the
// mutex is held just for the assignment, and the same text is returned for the caller to show.
clString clVorlentaEngine::SetConvolutionFailure(const clString &strChain)
{
    // One text for the notice and for the refusal to switch convolution on.
    const clString strText =
        strChain.IsEmpty() ? clString()
                           : clString("Convolution disabled: the impulse responses could not be loaded: ") +
                                 PersonDetail(strChain.c_str()).c_str();
    clSafeMutex guard(mutexFailure);
    guard.Wait();
    strConvolutionFailure = strText;
    return strText;
}

clString clVorlentaEngine::GetConvolutionFailure()
{
    clSafeMutex guard(mutexFailure);
    guard.Wait();
    // A new string is made from the characters while the lock is held, so the caller's text does
    // not change when another thread stores a new failure.
    return clString(strConvolutionFailure.c_str());
}

// Brings every channel back to having no filter, delay or tail. Used both at the start of a set-up
// and after a failed one, so it must work on a half-filled state. The setting bConvolutionActive
// is not touched.
void clVorlentaEngine::ClearConvolution()
{
    bConvolution = false;
    bExpandHF = false;
    for (int c = 0; c < CHANNELS_MAX; c++)
    {
        // The modulators hold the filters too; they let go first.
        aModulator[c].SetConvolutionFilter(nullptr);
        apConvolution[c].reset();
        abChannelConvolution[c] = false;
        alConvolutionDelay[c] = alConvolutionTail[c] = 0;
    }
    // LoadImpulse only ever raises this value, to the largest need of the channels loaded, so it
    // has to start again from zero or an old long response would keep counting.
    lConvolutionFlush.store(0);
    // Only the bit of value 2 belongs to convolution filters; the other bits of iOffload are kept.
    iOffload &= ~2;
}

// Starts from a cleared state and sets bConvolution only after each configured channel has loaded.
// A missing or disabled section is no error: it returns with convolution off and nothing to tell.
void clVorlentaEngine::InitConvolution()
{
    Guarded("InitConvolution", [&] {
        ClearConvolution();
        clXmlElement *pConv = nullptr;
        if (!pConfig || !pConfig->GetElement(&pConv, "convolution") || !ReadEnabled(pConv))
            return;
        clString *pValue = nullptr;
        if (pConv->GetAttribute(&pValue, "expand_hf"))
            bExpandHF = pValue->ToInt() != 0;
        if (pConv->GetAttribute(&pValue, "engine"))
        {
            // 0 selects overlap-save and any other number overlap-add. The choice must be made
            // before the loop below, because LoadImpulse hands it to each filter it builds.
            const bool bSave = pValue->ToInt() == 0;
            iConvolutionMethod = bSave ? clFilter::CONVOLUTION_OVERLAP_SAVE : clFilter::CONVOLUTION_OVERLAP_ADD;
            Log(clLogFile::LOG_INFO,
                bSave ? "Convolution engine: overlap-save" : "Convolution engine: overlap-add");
        }
        if (pConv->GetAttribute(&pValue, "gain_comp"))
        {
            const double dGain = pValue->ToDouble();
            Log(clLogFile::LOG_INFO, clString("Convolution gain compensation: ") + NumberG(dGain));
            // From decibels to an amplitude factor: -6 dB gives 10^(-0.3), about 0.501, and 0 dB
            // gives 1.
            dConvolutionGain = pow(10.0, dGain / 20.0);
        }
        // The paths are gathered first, as the common length must be known before any filter is
        // built. If a channel is listed twice, the later entry replaces the earlier one; channels
        // outside the array are ignored.
        clString astrPath[CHANNELS_MAX];
        ForEachChild(pConv, "impulse", [&](clXmlElement *pImpulse) {
            const unsigned long ulChannel = static_cast<uint32_t>(pImpulse->GetAttribute("channel").ToUInt());
            // The path as the file system has it, not its written form.
            const clString strWav = clXmlElement::PlainValue(pImpulse->GetAttribute("wav"));
            if (ulChannel < CHANNELS_MAX)
                astrPath[ulChannel] = strWav;
        });
        // All responses are brought to the length of the longest one, not counting silence at its
        // end. If one ends at index 999 and another at 4999, both are loaded with 5000 samples. A
        // file that cannot be measured counts as 0 here; LoadImpulse opens it again and reports
        // the failure with its path.
        size_t sizeLongest = 0;
        for (const clString &strPath : astrPath)
            if (!strPath.IsEmpty())
                sizeLongest = std::max(sizeLongest, GetImpulseLength(strPath));
        Log(clLogFile::LOG_INFO, clString("Longest IR: ") + clString(static_cast<unsigned long>(sizeLongest)));
        long lFailures = 0, lOffloaded = 0;
        for (unsigned k = 0; k < CHANNELS_MAX; k++)
        {
            abChannelConvolution[k] = false;
            // A channel without a file is logged but is not a failure: it just keeps no filter,
            // and the other channels go on.
            if (astrPath[k].IsEmpty())
            {
                Log(clLogFile::LOG_FAILURE, clString("No impulse response for channel ") + clString(k));
                continue;
            }
            const bool bOk = LoadImpulse(k, astrPath[k], sizeLongest);
            abChannelConvolution[k] = bOk;
            if (!bOk)
                lFailures++;
            // Asked of the filter itself after loading, since only the finished filter knows
            // whether its work is offloaded.
            if (apConvolution[k] && apConvolution[k]->IsOffload())
                lOffloaded++;
        }
        // Thrown after the loop, so the log covers each channel tried. InitProcessing answers it
        // by clearing the filters that did load.
        if (lFailures > 0)
            throw std::runtime_error("failed to load impulse response(s)");
        if (lOffloaded > 0)
            iOffload |= 2;
        bConvolution = true;
        Log(clLogFile::LOG_INFO, "Convolution engine ready and enabled");
    });
}

// The length up to the last sample that is not zero, so a file padded with silence does not make
// every channel's filter longer. Errors are logged and give 0, which leaves the common length as
// it is.
size_t clVorlentaEngine::GetImpulseLength(const clString &strPath)
{
    try
    {
        stImpulseFile File(strPath);
        const uint64_t uCount = File.Wave.GetSampleCount();
        // Checked before reading, because the whole file is taken into memory as one buffer and
        // the count is cast to long afterwards.
        if (uCount > static_cast<uint64_t>(IMPULSE_MAX))
            throw std::runtime_error("impulse is too long: " + std::to_string(uCount) + " samples");
        clDSPAlloc Buffer;
        const float *fpData = File.Read(Buffer, static_cast<size_t>(uCount));
        const long lLast = pDSP->LastNonZero(fpData, static_cast<long>(uCount));
        // An index becomes a count: a last nonzero sample at 999 gives 1000. A response with
        // nothing after its first sample gives 0, and so has no say in the common length.
        return lLast >= 1 ? static_cast<size_t>(lLast + 1) : 0;
    }
    catch (const std::exception &x)
    {
        Log(clLogFile::LOG_FAILURE, clString("Retrieving impulse length failed: ") + x.what());
        return 0;
    }
}

// Reads one response, adapts its rate, builds the filter and stores it for the channel. Returns
// false when the filter does not accept the coefficients and throws when the file or the rates
// cannot be used, so callers must handle both. A sizeLength of 0 means the file's own length, as
// InitMatrix asks for; otherwise the response is cut or padded to sizeLength.
bool clVorlentaEngine::LoadImpulse(unsigned uChannel, const clString &strPath, size_t sizeLength)
{
    return Guarded("LoadImpulse", [&] {
        clDSPAlloc bufImpulse;
        long n;
        unsigned uRate;
        try
        {
            stImpulseFile File(strPath);
            uRate = File.Wave.GetFormatChunk()->GetSampleRate();
            const uint64_t uCount = File.Wave.GetSampleCount();
            const uint64_t uUsed = sizeLength != 0 ? sizeLength : uCount;
            if (uUsed > static_cast<uint64_t>(IMPULSE_MAX))
                throw std::runtime_error("impulse is too long: " + std::to_string(uUsed) + " samples");
            n = static_cast<long>(uUsed);
            // Responses measured one channel at a time differ in length: a
            // shorter one goes on in silence to the common length, which
            // leaves its filter what it was.
            const uint64_t uRead = std::min(uCount, uUsed);
            File.Read(bufImpulse, static_cast<size_t>(uRead), static_cast<size_t>(uUsed));
            if (uRead < uUsed)
                Log(clLogFile::LOG_INFO, clString("Impulse response for channel ") + clString(uChannel) + " of " +
                                             clString(static_cast<unsigned long>(uRead)) +
                                             " samples padded with silence to " +
                                             clString(static_cast<unsigned long>(uUsed)));
        }
        catch (const std::exception &x)
        {
            // Named: of several impulse files the person must learn which.
            throw std::runtime_error(std::string(strPath.c_str()) + ": " + PersonDetail(x.what()));
        }
        float *fpImpulse = static_cast<float *>(bufImpulse.GetData());
        // The sum of the coefficients is the filter's gain at 0 Hz: a sum of 0.5 is logged as
        // about -6.02 dB. It serves the log only; a sum of exactly zero gives minus infinity and
        // does no harm to the filter.
        float fSum = 0.0f;
        for (long i = 0; i < n; i++)
            fSum += fpImpulse[i];
        Log(clLogFile::LOG_INFO, clString("Impulse response read from file ") + strPath + " for channel " +
                                     clString(uChannel) + " = " + NumberG(20.0 * log10(fabs(fSum))) + " dB");

        // A response is a series of samples at its own rate; run at another rate it would shift
        // all its frequencies. With a base rate of 0 there is no target to convert to, and the
        // response stays at the file's rate.
        const unsigned uBase = uBaseRate.load();
        if (uBase != 0 && uBase != uRate)
        {
            const double dRatioIR = static_cast<double>(uBase) / static_cast<double>(uRate);
            if (!clPolyphaseDesign::CanConvert(uRate, uBase))
                throw std::runtime_error("unsupported rate combination");
            clPolyphaseHalfband Design;
            Design.Initialize(uRate, uBase, 7.0);
            std::unique_ptr<clPolyphase> pResampler = polyphase_new();
            pResampler->Initialize(Design);
            // The delay is counted in input samples. That many zeros are fed in after the response
            // to push its end out of the resampler; without them the last part of the response
            // would be lost.
            const long lDelay = pResampler->GetDelay();
            bufZeros.SetSize(static_cast<long>(std::max<long>(lDelay, 1) * sizeof(float)), ALIGN);
            bufZeros.Zero();
            // Room for the response and the flushing zeros at the new rate. From 44100 to 88200
            // with 1000 samples and a delay of 128 this is 2 * 1128 = 2256. The limit is tested as
            // a double, before the cast to long.
            const double dOut = ceil(dRatioIR * static_cast<double>(n + lDelay));
            if (dOut > static_cast<double>(IMPULSE_MAX))
                throw std::runtime_error("impulse is too long after resampling");
            const long lOutLen = static_cast<long>(dOut);
            clDSPAlloc bufOut;
            bufOut.SetSize(static_cast<long>(lOutLen * sizeof(float)), ALIGN);
            bufOut.Zero();
            float *fpOut = static_cast<float *>(bufOut.GetData());
            const long p1 = pResampler->Process(fpOut, lOutLen, fpImpulse, n);
            const long p2 = pResampler->Process(fpOut + p1, lOutLen - p1, static_cast<const float *>(bufZeros.GetData()),
                lDelay);
            // The true length is what the resampler delivered in the two calls, which may differ
            // from the room reserved; everything below must use this n.
            n = p1 + p2;
            // At twice the rate the same response has twice as many samples, so its sum, and with
            // it the filter's gain, would double. Scaling by 1/2 here keeps the level of the
            // original.
            pDSP->Mul(fpOut, n, static_cast<float>(1.0 / dRatioIR));
            // fpImpulse was taken before this resize and must not be used after it; the code below
            // asks the buffer for its data again.
            bufImpulse.SetSize(static_cast<long>(std::max<long>(n, 1) * sizeof(float)), ALIGN);
            bufImpulse.Zero();
            memcpy(bufImpulse.GetData(), fpOut, static_cast<size_t>(n) * sizeof(float));
            Log(clLogFile::LOG_INFO, clString("Impulse response resampled with ratio: ") + NumberG(dRatioIR));
            // Only a response raised in rate has an empty band above its old upper limit. ExpandHF
            // may lengthen the response, so its return value replaces n.
            if (dRatioIR > 1.0 && bExpandHF)
            {
                n = ExpandHF(bufImpulse, n, dRatioIR);
                Log(clLogFile::LOG_INFO, clString("HF expansion for channel ") + clString(uChannel));
            }
        }

        clDSPAlloc bufDouble;
        bufDouble.SetSize(static_cast<long>(std::max<long>(n, 1) * sizeof(double)), ALIGN);
        bufDouble.Zero();
        double *dpImpulse = static_cast<double *>(bufDouble.GetData());
        pDSP->Convert(dpImpulse, static_cast<const float *>(bufImpulse.GetData()), n);

        // The old filter goes before the new one is built. If building fails, the channel is left
        // with no filter rather than the previous one.
        aModulator[uChannel].SetConvolutionFilter(nullptr);
        apConvolution[uChannel].reset();
        std::unique_ptr<clFilter> pFilter = filter_new();
        if (!pFilter->InitializeImpulse(dpImpulse, n, static_cast<clFilter::Convolution_e>(iConvolutionMethod)))
            return false;
        const long lBlock = pFilter->GetInputBlockSize();
        // bufZeros is shared scratch space, already used for the resampler with floats; it is
        // resized and cleared again because the filter takes doubles.
        bufZeros.SetSize(static_cast<long>(std::max<long>(lBlock, 1) * sizeof(double)), ALIGN);
        bufZeros.Zero();
        // One block of silence is put in ahead of the music. It counts as delay, which is why
        // lBlock is part of lLatency below.
        pFilter->Put(static_cast<const double *>(bufZeros.GetData()), lBlock);
        // Overlap-save keeps the span from the middle of its history: M/2
        // more samples of delay than overlap-add.
        const bool bSave = pFilter->GetConvolution() == clFilter::CONVOLUTION_OVERLAP_SAVE;
        const long lLatency = lBlock + (bSave ? pFilter->GetOverlap() / 2 : 0);
        // What has to be fed through at the end: the latency plus the whole response. The channel
        // that needs most decides, hence the maximum.
        lConvolutionFlush.store(std::max(lConvolutionFlush.load(), lLatency + n));
        // The music comes out with the response's peak; what follows it
        // rings on.
        const long lPeak = pDSP->PeakIndex(dpImpulse, n);
        // With a latency of 4096, 1000 samples and the peak at index 100, the delay is 4196 and
        // the tail 900. Together they make 5096, the same latency plus length as used for the
        // flush.
        alConvolutionDelay[uChannel] = lLatency + lPeak;
        alConvolutionTail[uChannel] = n - lPeak;
        apConvolution[uChannel] = std::move(pFilter);
        // The modulator gets a plain pointer while apConvolution keeps ownership. If convolution
        // is not active the filter just waits there until Conv hands it over.
        if (bConvolutionActive || bMatrix)
            aModulator[uChannel].SetConvolutionFilter(apConvolution[uChannel].get());

        const double dPeak = GetImpulsePeakGain(dpImpulse, n);
        double dMin = 0.0, dMax = 0.0;
        pDSP->MinMax(&dMin, &dMax, dpImpulse, n);
        Log(clLogFile::LOG_INFO, clString("Convolution filter of length ") + clString(n) + " initialized for channel " +
                                     clString(static_cast<unsigned long>(uChannel)) + " = " + NumberG(dPeak) +
                                     " dB (" + NumberG(dMin) + " - " + NumberG(dMax) + ")");
        return true;
    });
}

// The loudest point of the frequency response in dB, taken as the largest magnitude among the bins
// of a zero-padded transform. LoadImpulse uses it for its log line only. An all-zero response
// gives minus infinity.
double clVorlentaEngine::GetImpulsePeakGain(const double *dpImpulse, long lLength)
{
    // The copy below relies on N being at least lLength; the samples after the response stay zero
    // from the call to Zero.
    const long N = clDSPOp::ToPowerOfTwo(std::max<long>(lLength, 2));
    clDSPAlloc bufX, bufBins;
    bufX.SetSize(static_cast<long>(N * sizeof(double)), ALIGN);
    bufX.Zero();
    memcpy(bufX.GetData(), dpImpulse, static_cast<size_t>(lLength) * sizeof(double));
    // A real signal of N samples has N / 2 + 1 distinct bins, 513 for N = 1024, and the loop below
    // therefore includes k = N / 2.
    bufBins.SetSize(static_cast<long>((N / 2 + 1) * sizeof(stDCplx)), ALIGN);
    std::unique_ptr<clDSPOp> pOp = dspop_new();
    pOp->FFTInitialize(N, true);
    const stDCplx *spBins = static_cast<const stDCplx *>(bufBins.GetData());
    pOp->FFTForwardRaw(static_cast<stDCplx *>(bufBins.GetData()), static_cast<const double *>(bufX.GetData()));
    double dMax = 0.0;
    for (long k = 0; k <= N / 2; k++)
        dMax = std::max(dMax, hypot(spBins[k].R, spBins[k].I));
    pOp->FFTUninitialize();
    return 20.0 * log10(dMax);
}

// Moves the samples round in a circle: those pushed past the end come back at the start. It works
// from a copy, since writing in place would overwrite samples not yet moved.
void clVorlentaEngine::RotateImpulse(double *dpImpulse, long lLength, long lShift)
{
    if (lLength <= 0)
        return;
    std::vector<double> vecTemp(dpImpulse, dpImpulse + lLength);
    // The remainder of a negative number is negative in C++, so the length is added once more. A
    // shift of -1 with length 4 gives 3, which puts the first sample last. The check for an empty
    // length above also prevents a division by zero here.
    const long lMove = ((lShift % lLength) + lLength) % lLength;
    for (long i = 0; i < lLength; i++)
        dpImpulse[(i + lMove) % lLength] = vecTemp[static_cast<size_t>(i)];
}

// Fills the band above a resampled response's old upper limit by adding a highpass whose level
// matches the response just below that limit and whose peak falls on the response's peak. Returns
// the new length, which can exceed lLength. When the peaks cannot be lined up it returns lLength
// and leaves the buffer untouched.
long clVorlentaEngine::ExpandHF(clDSPAlloc &bufImpulse, long lLength, double dRatioP)
{
    const long N = clDSPOp::ToPowerOfTwo(std::max<long>(lLength, 2));
    const long B = N / 2 + 1;
    const double dInv = 1.0 / dRatioP;
    std::unique_ptr<clDSPOp> pOp = dspop_new();
    // The tap count grows with the ratio, as the band edge moves down by the same factor: a ratio
    // of 2 asks for 510 taps, a ratio of 4 for 1020.
    const long lTaps = static_cast<long>(255.0 * dRatioP + 0.5);
    // The spectral inverse of the unit-gain lowpass: unit gain above the
    // response's old band edge.
    pOp->FIRDesign(lTaps, -dInv, true);
    clDSPAlloc bufH;
    const long t = pOp->FIRGetCoeffs(bufH);
    pOp->FFTInitialize(N, true);
    // At least N, because the transform reads N samples from vecX, and at least both lengths
    // together, to leave the highpass room to move. For 3000 samples and 510 taps, N is 4096 and
    // decides.
    const long L = std::max(lLength + t, N);
    std::vector<double> vecX(static_cast<size_t>(L), 0.0), vecY(static_cast<size_t>(L), 0.0);
    const float *fpImpulse = static_cast<const float *>(bufImpulse.GetData());
    for (long i = 0; i < lLength; i++)
        vecX[static_cast<size_t>(i)] = fpImpulse[i];
    const long p = pOp->PeakIndex(vecX.data(), lLength);
    std::vector<stDCplx> vecS(static_cast<size_t>(B));
    pOp->FFTForwardRaw(vecS.data(), vecX.data());
    // The bin at about 93 % of the old band edge, below the resampler's roll-off region. With N =
    // 4096 and a ratio of 2 it is floor(2049 * 0.5 * 0.9333) = 956, where the edge itself lies
    // near 1024.
    const long k = static_cast<long>(floor(static_cast<double>(B) * dInv * 0.9333333333333333));
    const double g = hypot(vecS[static_cast<size_t>(k)].R, vecS[static_cast<size_t>(k)].I);
    pOp->FFTUninitialize();
    const double *dpH = static_cast<const double *>(bufH.GetData());
    // The highpass is scaled to the level measured at bin k and takes the sign of the response's
    // peak; with an inverted response it would otherwise work against the main peak.
    for (long i = 0; i < t; i++)
        vecY[static_cast<size_t>(i)] = dpH[i] * g * (vecX[static_cast<size_t>(p)] < 0.0 ? -1.0 : 1.0);
    const long q = pOp->PeakIndex(vecY.data(), t);
    // The distance that brings the highpass's peak onto the response's: with peaks at 300 and 255
    // it moves 45 samples later.
    const long lShift = p - q;
    // Both tests keep RotateImpulse from wrapping coefficients round to the other end, where they
    // would sound as an echo away from the peak. Nothing has been written to bufImpulse yet, so
    // the caller goes on with the response as it was.
    if (lShift < 0)
    {
        Log(clLogFile::LOG_WARNING, clString("warning: negative shift, would wrap - ") + clString(lShift));
        return lLength;
    }
    if (t + lShift > L)
    {
        Log(clLogFile::LOG_WARNING, clString("warning: too long shift, would wrap - ") + clString(lShift));
        return lLength;
    }
    RotateImpulse(vecY.data(), L, lShift);
    for (long i = 0; i < L; i++)
        vecX[static_cast<size_t>(i)] += vecY[static_cast<size_t>(i)];
    bufImpulse.SetSize(static_cast<long>(L * sizeof(float)), ALIGN);
    float *fpOut = static_cast<float *>(bufImpulse.GetData());
    for (long i = 0; i < L; i++)
        fpOut[i] = static_cast<float>(vecX[static_cast<size_t>(i)]);
    return L;
}

// Turns distances into delays in samples of the output's current rate, so the result holds only
// for that rate and for the mode given by bSDM. The nearer a loudspeaker is, the longer it waits
// for the farthest.
void clVorlentaEngine::InitSpeakers(bool bSDM)
{
    Guarded("InitSpeakers", [&] {
        bSpeakersConfigured = false;
        const unsigned uRate = AEngine->GetSampleRate();
        const float fInv = 1.0f / static_cast<float>(uRate);
        // Gain 1 and no delay, so channels the configuration does not mention pass unchanged and
        // nothing of an earlier set-up remains.
        for (_speaker_t &Speaker : aSpeaker)
            Speaker = {1.0, 0};
        clXmlElement *pSpeakers = nullptr;
        if (!pConfig || !pConfig->GetElement(&pSpeakers, "speakers"))
            return;
        std::multimap<long, unsigned> mapDelays;
        // The channels given a level or distance other than 0 dB and 0 cm
        // (the set-up stores all it shows, set or not).
        std::set<unsigned> setChosen;
        ForEachChild(pSpeakers, "speaker", [&](clXmlElement *pSpeaker) {
            const unsigned long ulChannel = static_cast<uint32_t>(pSpeaker->GetAttribute("channel").ToUInt());
            if (ulChannel >= CHANNELS_MAX)
                return;
            const float fLevel = pSpeaker->GetAttribute("level").ToFloat();
            const float fDistance = pSpeaker->GetAttribute("distance").ToFloat();
            // The travel time of sound over one metre (343.956 m/s), all in
            // single precision.
            const float fSamples = (fDistance / 100.0f) * 0.0029073486f / fInv + 0.5f;
            // Adding 0.5 above and cutting off here rounds to the nearest sample. At 48000 Hz, 300
            // cm gives 419 samples and 200 cm gives 279.
            mapDelays.emplace(static_cast<long>(fSamples), static_cast<unsigned>(ulChannel));
            aSpeaker[ulChannel].dLevel = static_cast<double>(powf(10.0f, fLevel / 20.0f));
            if (fLevel != 0.0f || fDistance != 0.0f)
                setChosen.insert(static_cast<unsigned>(ulChannel));
        });
        if (mapDelays.empty())
            return;
        // The map is sorted by travel time, so its last key is the farthest loudspeaker. That one
        // gets delay 0 and the others the difference: 419 - 279 = 140 samples for the nearer one
        // in the example above.
        const long lFarthest = mapDelays.rbegin()->first;
        for (auto it = mapDelays.rbegin(); it != mapDelays.rend(); ++it)
            aSpeaker[it->second].lDelay = lFarthest - it->first;
        const unsigned uChannels = OutputChannels();
        for (unsigned i = 0; i < uChannels; i++)
        {
            // A line of N slots delays by N - 1: one more slot than the delay.
            const long lDelay = aSpeaker[i].lDelay;
            if (bSDM)
            {
                // In SDM a sample is one bit and the line moves whole bytes, so the delay is
                // divided by eight and rounded. 8206 bits are 1025.75 bytes, rounded to 1026, and
                // need 1027 slots.
                const long lBytes = pDSP->Round(static_cast<double>(lDelay) * 0.125);
                aDelaySDM[i].SetSize(lBytes > 0 ? lBytes + 1 : 0, 0xAA);
            }
            else
                aDelayPCM[i].SetSize(lDelay > 0 ? lDelay + 1 : 0, 0.0);
            Log(clLogFile::LOG_INFO, clString("Channel ") + clString(static_cast<unsigned long>(i)) + " delay " +
                                         clString(lDelay) + " samples, gain " + NumberG(aSpeaker[i].dLevel));
        }
        clString *pValue = nullptr;
        // Without the attribute bSpeakers keeps its value and bSpeakersConfigured stays false. The
        // gains and delay lines are prepared above whatever this switch says.
        if (pSpeakers->GetAttribute(&pValue, "enabled"))
            bSpeakersConfigured = bSpeakers = pValue->ToInt() != 0;
        if (bSpeakers)
        {
            // Loudspeakers set up that the output does not have: their trims
            // go nowhere. Those the listener left alone are no fault.
            clString strMissing;
            // The set is ordered, so the notice names the loudspeakers by rising channel number,
            // each once.
            for (unsigned c : setChosen)
                if (c >= uChannels)
                    strMissing += clString(strMissing.IsEmpty() ? "" : ", ") + SpeakerName(c);
            if (!strMissing.IsEmpty())
                NoticeCB(clString("Speaker set-up: the output has no ") + strMissing + " (it has " +
                         clString(static_cast<unsigned long>(uChannels)) +
                         (uChannels == 1 ? " channel)" : " channels)"));
        }
        Log(clLogFile::LOG_INFO, bSpeakers ? "Multichannel speaker processing enabled"
                                           : "Multichannel speaker processing disabled");
    });
}

// Reads the pipelines and, when the convolution section has not loaded any, their impulse files.
// An exception on the way leaves bMatrix false, so a partly read matrix is not switched on;
// InitProcessing tells the user.
void clVorlentaEngine::InitMatrix()
{
    Guarded("InitMatrix", [&] {
        bMatrix = false;
        clXmlElement *pMatrix = nullptr;
        if (!pConfig || !pConfig->GetElement(&pMatrix, "matrix") || !ReadEnabled(pMatrix))
            return;
        clString astrPath[CHANNELS_MAX];
        ForEachChild(pMatrix, "pipeline", [&](clXmlElement *pPipe) {
            clString *pValue = nullptr;
            // Entries without a channel, or with one beyond the array, are skipped without an
            // error.
            if (!pPipe->GetAttribute(&pValue, "channel"))
                return;
            const unsigned long p = static_cast<uint32_t>(pValue->ToUInt());
            if (p >= CHANNELS_MAX)
                return;
            _pipeline_t &Pipe = aPipeline[p];
            if (pPipe->GetAttribute(&pValue, "source"))
            {
                const unsigned long s = static_cast<uint32_t>(pValue->ToUInt());
                // A source outside the array falls back to the pipeline's own channel, and the
                // mixdown target below does the same, so both can be used as array indexes.
                Pipe.iSource = static_cast<int32_t>(s < CHANNELS_MAX ? s : p);
            }
            if (pPipe->GetAttribute(&pValue, "mixdown"))
            {
                const unsigned long m = static_cast<uint32_t>(pValue->ToUInt());
                Pipe.uMixdown = static_cast<uint32_t>(m < CHANNELS_MAX ? m : p);
            }
            if (pPipe->GetAttribute(&pValue, "gain"))
            {
                const double dGainDB = pValue->ToDouble();
                // Written as a negated range so that a value which is not a number is refused too:
                // every comparison with NaN is false. The message counts channels from 1.
                if (!(dGainDB >= MATRIX_GAIN_MIN && dGainDB <= MATRIX_GAIN_MAX))
                    throw std::runtime_error(std::string("the gain of channel ") + std::to_string(p + 1) +
                                             " is out of range (" + NumberG(MATRIX_GAIN_MIN).c_str() + " to " +
                                             NumberG(MATRIX_GAIN_MAX).c_str() + " dB): " + pValue->c_str() + " dB");
                Pipe.dGain = pow(10.0, dGainDB / 20.0);
            }
            if (pPipe->GetAttribute(&pValue, "process"))
                astrPath[p] = *pValue;
            Log(clLogFile::LOG_INFO, clString("Matrix pipeline ") + clString(static_cast<long>(p)) + ": " +
                                         clString(static_cast<long>(Pipe.iSource)) + " -> " +
                                         clString(static_cast<long>(Pipe.uMixdown)) + "/" +
                                         NumberG(20.0 * log10(Pipe.dGain)));
        });
        // Convolution and matrix share one filter per channel. If the convolution section has
        // loaded its set, that set stays and the "process" files of the pipelines are not read.
        if (!bConvolution)
        {
            long lFailures = 0, lOffloaded = 0;
            for (unsigned k = 0; k < CHANNELS_MAX; k++)
            {
                abChannelConvolution[k] = false;
                if (astrPath[k].IsEmpty())
                    continue;
                // Length 0: each file keeps its own length here, as the pipelines are not brought
                // to a common one.
                const bool bOk = LoadImpulse(k, astrPath[k], 0);
                abChannelConvolution[k] = bOk;
                if (!bOk)
                    lFailures++;
                if (apConvolution[k] && apConvolution[k]->IsOffload())
                    lOffloaded++;
            }
            if (lFailures > 0)
                throw std::runtime_error("failed to load impulse response(s)");
            if (lOffloaded > 0)
                iOffload |= 2;
        }
        // Last on purpose: reached only when all gains were in range and all files loaded.
        bMatrix = true;
        Log(clLogFile::LOG_INFO, "Matrix processing enabled");
    });
}

// Gains as a table with one row per output channel and one column per source channel. An empty
// result means no folding: equal counts, a count of 0, or fewer source than output channels. Mono
// is the exception and is spread over the outputs.
std::vector<double> clVorlentaEngine::FoldDownGains(unsigned uSource, unsigned uOutput)
{
    std::vector<double> vecGains;
    if (uSource == 0 || uOutput == 0 || uSource == uOutput || (uSource < uOutput && uSource != 1))
        return vecGains;
    vecGains.assign(static_cast<size_t>(uSource) * uOutput, 0.0);
    // The row is the output: with 6 source channels, the gain from source 2 into output 1 is
    // element 1 * 6 + 2 = 8.
    auto Gain = [&](unsigned o, unsigned s) -> double & { return vecGains[static_cast<size_t>(o) * uSource + s]; };
    if (uSource == 1)
    {
        // Each output gets the single channel at full level, so mono on a stereo output gives two
        // gains of 1.
        for (unsigned o = 0; o < uOutput; o++)
            Gain(o, 0) = 1.0;
        return vecGains;
    }
    if (uOutput >= 3)
    {
        // The output's channels one to one; each further source channel
        // into the front pair at -3 dB, even ones left, odd ones right.
        for (unsigned o = 0; o < uOutput; o++)
            Gain(o, o) = 1.0;
        // From 8 channels to 6, source 6 goes into output 0 and source 7 into output 1, both at
        // about 0.707.
        for (unsigned s = uOutput; s < uSource; s++)
            Gain(s % 2, s) = FOLD_SIDE;
        return vecGains;
    }
    // The front pair of any layout; the others by the file formats' channel
    // orders (L R C LFE BL BR SL SR; quadraphonic 4; L R C BL BR for 5; L R C
    // LFE BC SL SR for 7). The LFE is left out.
    std::vector<double> vecLeft(uSource, 0.0), vecRight(uSource, 0.0);
    // Index 1 exists here: equal counts and mono have already returned, so the source has more
    // channels than the output and at least two.
    vecLeft[0] = 1.0;
    vecRight[1] = 1.0;
    auto Centre = [&](unsigned s) { vecLeft[s] = vecRight[s] = FOLD_SIDE; };
    auto Sides = [&](unsigned sL, unsigned sR) {
        vecLeft[sL] = FOLD_SIDE;
        vecRight[sR] = FOLD_SIDE;
    };
    // Channels not named in a case keep gain 0, which is how index 3, the LFE, drops out for 6, 7
    // and 8 channels. The rows are not scaled to a sum of 1: for 6 channels the left one adds up
    // to 1 + 0.707 + 0.707 = 2.414. A stereo source for a mono output reaches the default, whose
    // loop then does nothing.
    switch (uSource)
    {
        case 3:
            Centre(2);
            break;
        case 4:
            Sides(2, 3);
            break;
        case 5:
            Centre(2);
            Sides(3, 4);
            break;
        case 6:
            Centre(2);
            Sides(4, 5);
            break;
        case 7:
            Centre(2);
            Centre(4);
            Sides(5, 6);
            break;
        case 8:
            Centre(2);
            Sides(4, 5);
            Sides(6, 7);
            break;
        default:
            // Beyond 7.1: the others alternately into the left and right.
            for (unsigned s = 2; s < uSource; s++)
                (s % 2 ? vecRight : vecLeft)[s] = FOLD_SIDE;
            break;
    }
    for (unsigned s = 0; s < uSource; s++)
    {
        // Mono is the mean of the left and right folds: a front channel gets 0.5, the centre 0.707
        // and a surround about 0.354.
        if (uOutput == 1)
            Gain(0, s) = 0.5 * (vecLeft[s] + vecRight[s]);
        else
        {
            Gain(0, s) = vecLeft[s];
            Gain(1, s) = vecRight[s];
        }
    }
    return vecGains;
}

// A short text for the folding in use. It asks FoldDownGains itself, so text and gains cannot
// disagree on whether folding happens. Empty when there is no output, when the channels pass one
// to one, or when a matrix is on and does the routing instead.
clString clVorlentaEngine::GetChannelRouting(unsigned uSourceChannels)
{
    if (!AEngine || bMatrix)
        return clString();
    const unsigned uOut = std::min<unsigned>(AEngine->GetChannels(), CHANNELS_MAX);
    if (FoldDownGains(uSourceChannels, uOut).empty())
        return clString();
    clString strText = clString(uSourceChannels) + " \xE2\x86\x92 " + clString(uOut);
    // Only a reduction is called a downmix; mono spread over two channels shows just the two
    // counts.
    if (uSourceChannels > uOut)
        strText += " downmix";
    return strText;
}
