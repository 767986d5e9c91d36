// One channel of 1-bit DSD to double-precision PCM: expansion of the bits to
// ±1 (or ±2), an integration (lowpass) filter at the 1-bit rate or after the
// decimation, and a decimation by 16 in one of seven ways; or the filter alone
// at the 1-bit rate (the engine's DSD road). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "dsp/core/DSPOp.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/rate/PolyphaseDesign.h"
#include "dsp/rate/FFTMultiRate.h"
#include "dsp/sdm/CombFilter.h"
#include "formats/dsd/DSDBits.h"

class clDSD
{
public:
    enum Conversion_e : int
    {
        CONV_TRADITIONAL = 0,
        CONV_SINGLE_STEEP = 1,
        CONV_SINGLE_SHORT = 2,
        CONV_POLY_LIN = 3,
        CONV_POLY_MP = 4,
        CONV_POLY_SHORT_LIN = 5,
        CONV_POLY_SHORT_MP = 6,
        CONV_NONE = 7
    };
    enum Filter_e : int
    {
        FILT_STANDARD = 0,
        FILT_LOW = 1,
        FILT_SLOW_LIN = 2,
        FILT_SLOW_MP = 3,
        FILT_FAST_LIN = 4,
        FILT_FAST_MP = 5,
        FILT_FIR511 = 6,
        FILT_SAC = 7,
        FILT_WEC = 8,
        FILT_CIC = 9,
        FILT_NONE = 10
    };

    // The IIR tables (b0..bN, then g, a1..aN), for a 2,822,400 Hz stream.
    static const double adStandard[12];
    static const double adLow[12];
    static const double adSac[10];

    clDSD();
    clDSD(const clDSD &) = delete;
    clDSD &operator=(const clDSD &) = delete;
    virtual ~clDSD();

    virtual void Initialize(Conversion_e eConv, Filter_e eFilt, bool b6dB, bool bDecimate);
    virtual void Uninitialize();
    // Every filter and decimator history back to silence.
    virtual void Reset();

    // sizeSrc bytes of byte-interleaved DSD of `channels` channels into
    // 8 x sizeSrc sample-interleaved values; returns 8 x sizeSrc.
    size_t Convert(double *pdDst, size_t sizeDst, const unsigned char *pucSrc, size_t sizeSrc,
                   size_t channels);
    // lCount values at the 1-bit rate in place; returns the values now at the
    // start of pdData.
    long Process(double *pdData, long lCount);
    // sizeSrc bytes of one channel, expanded, processed and copied to pdDst.
    long Process(double *pdDst, size_t sizeDst, const unsigned char *pucSrc, size_t sizeSrc);
    // Fades a block at stream position pos of total samples by the ramp table.
    void ProcessRamp(double *pdData, size_t count, size_t pos, size_t total);
    // A raised-cosine fade of sizeLength samples for ProcessRamp (0: none).
    void SetRamp(size_t sizeLength);

    Conversion_e GetConversion() const { return eConversion; }
    Filter_e GetFilter() const { return eFilter; }

private:
    // Which road a stream takes: from its first block on, the bit road while
    // every block is whole bytes of ±level; the value road (one double a bit)
    // from the first block that is not, to the next Reset.
    enum class eRoad
    {
        Open,
        Bits,
        Values
    };
    std::vector<long double> PrefilterResponse() const;
    void BuildBitRoad();
    long ProcessBits(double *pdData, long lCount);
    void LeaveBitRoad();
    long ProcessChain(double *pdData, long lCount);
    long ProcessValues(double *pdData, long lCount);
    long DecimateFFT(double *pdData, long lCount);
    long Decimate16(double *pdData, long lCount);
    void Integrate(double *pdData, long lCount);
    void ResetPrefilter();
    void AfterFilter(double *pdData, long lCount);
    void MovingAverage(double *pdData, long lCount);
    double Level(bool bOne) const { return bOne ? (b6dB ? 2.0 : 1.0) : (b6dB ? -2.0 : -1.0); }

    bool bDecimate;
    bool b6dB;
    int64_t iAverageLength;
    uint64_t sizeRamp;
    Conversion_e eConversion;
    Filter_e eFilter;
    double dAverageScale;
    int64_t iAveragePos;
    std::vector<double> vRamp;
    std::vector<double> vPolyWork;
    std::vector<double> vAverage;
    std::unique_ptr<clDSPOp> pDSP;
    std::unique_ptr<clDSPOp> apFIRStage[4];
    std::unique_ptr<clDSPOp> pIIR;
    std::unique_ptr<clDSPOp> pFIR;
    std::unique_ptr<clFFTDecimator> pFFTDecimator;
    std::unique_ptr<clPolyphase> pPolyphase;
    clPolyphaseDesign PolyDesign;
    std::unique_ptr<clCombFilter<double>> pComb;
    std::vector<double> vByteWork;
    std::unique_ptr<clDSDBitPath> pBits;
    eRoad eStreamRoad = eRoad::Open;
    // The block convolution's input and taken output on the bit road.
    int64_t iBlockIn = 0;
    int64_t iBlockTaken = 0;
};
