// dsp/noise: dither and noise shaping (clDither) and the fast generator
// (clFastPRNG). May use dsp/core/ only.
//
// Word-length reduction of one channel: floating-point samples (full scale
// +-1.0) to signed integers of the output word length, with dither noise or
// error-feedback noise shaping. One object per channel; noise generator and
// shaping state run on from block to block, so the output does not depend on
// how the stream is cut into blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Alloc.h"
#include "dsp/core/CpuTier.h"
#include "dsp/core/DSPOp.h"
#include "dsp/noise/FastPRNG.h"

struct stDitherLoop;

class clDither
{
public:
    enum Type_e : int32_t
    {
        DITHER_NONE = 0,     // rounding with saturation
        DITHER_NS1 = 1,      // first-order error feedback
        DITHER_NS4 = 2,      // fourth-order error feedback
        DITHER_NS9 = 3,      // loop of nine integrators
        DITHER_RPDF = 4,     // rectangular dither
        DITHER_TPDF = 5,     // triangular dither
        DITHER_SHAPED = 6,   // triangular dither, high-pass filtered
        DITHER_NS5 = 7,      // loop of five integrators
        DITHER_GAUSS1 = 8    // Gaussian dither, sigma 1/3, truncated at 1
    };

    clDither();
    virtual ~clDither();
    clDither(const clDither &) = delete;
    clDither &operator=(const clDither &) = delete;

    // Word lengths outside 2..32 throw clXDither. A seed of 0 leaves the
    // generator where it is. Any type outside 1..8 rounds without noise.
    void Initialize(Type_e eType, long lBits, unsigned uSeed);
    // n noise values of the current type, in output steps.
    void GenNoise(double *pdDest, long lCount);

    // Plain rounding saturates to the word's range, -2^(bits-1) ..
    // 2^(bits-1) - 1, so -1.0 gives the lowest word and +1.0 the highest; the
    // types with noise to +-(2^(bits-1) - 1). A NaN sample gives 0 and leaves
    // the shaping state finite. The 16-bit forms refuse more than 16
    // bits. MSB forms shift the value to the top of the destination word;
    // the packed form writes the three upper bytes of the MSB 32-bit word.
    virtual void Process(int16_t *piDest, const float *pfSrc, long lCount);
    virtual void Process(int16_t *piDest, const double *pdSrc, long lCount);
    virtual void ProcessMSB(int16_t *piDest, const float *pfSrc, long lCount);
    virtual void ProcessMSB(int16_t *piDest, const double *pdSrc, long lCount);
    virtual void Process(int32_t *piDest, const float *pfSrc, long lCount);
    virtual void Process(int32_t *piDest, const double *pdSrc, long lCount);
    virtual void ProcessMSB(int32_t *piDest, const float *pfSrc, long lCount);
    virtual void ProcessMSB(int32_t *piDest, const double *pdSrc, long lCount);
    virtual void Process(unsigned char *pucDest, const float *pfSrc, long lCount);
    virtual void Process(unsigned char *pucDest, const double *pdSrc, long lCount);

    long GetBits() const { return lOutputBits; }
    Type_e GetType() const { return iDitherType; }
    double GetScale() const { return dScale; }
    // The UI name ("TPDF") and the log name ("triangular probability density
    // function") of a type; values outside 0..8 read as type 0.
    static const char *TypeName(Type_e eType);
    static const char *TypeLogName(Type_e eType);

    // Runs the quantiser copies of a named tier (tests and benchmarks).
    // Throws std::runtime_error when this processor cannot run it.
    void SetTier(eDSPTier eNewTier);
    eDSPTier GetTier() const { return eTier; }

protected:
    template <typename TDest, typename TSrc>
    void Block(int iDestForm, TDest *pDest, const TSrc *pSrc, long lCount, const char *cpMethod);
    // Types 4 and 5: noise made from the generator's words in the quantiser.
    template <typename TDest, typename TSrc>
    void BlockFromRaw(int iDestForm, TDest *pDest, const TSrc *pSrc, long lCount);
    // The quantiser's view of this object's state.
    stDitherLoop MakeLoop();

    long lOutputBits;
    Type_e iDitherType;
    long lMaxValue;
    double dScale;
    double dFeedback;
    double *dpNoise;
    double dErrors[10];
    double dStates[10];
    double dIntGains[9];
    clDSPAlloc NoiseBuf;
    clFastPRNG Random;
    std::unique_ptr<clDSPOp> pDSP;
    std::unique_ptr<clDSPOp> pNoiseFilter;
    eDSPTier eTier;
};
