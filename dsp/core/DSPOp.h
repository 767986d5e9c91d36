// dsp/core: the vector-operation object (clDSPOp, dspop_new, dsp_init), the
// instruction-set tiers and their dispatch (CpuTier.h, TierDispatch.h, Simd.h)
// and the vector families: arith/ (element-wise arithmetic), signal/
// (conversion, convolution, extremes, statistics, generators). ops/ holds the
// fragments of the class body, also those of the families defined in fft/,
// window/, filter/ and rate/. May use base/ only; nothing here includes
// another folder of dsp/.
//
// libFernel's vector-operation object, its factory and the library start-up.
//
// clDSPOp is one class, but its operation families are declared in fragments
// under dsp/core/ops/ (one per family, included inside the class body below)
// and defined in their own source files, so each family can be read and
// changed on its own. A family's instruction-set copies come from its tier
// source (Name.tier.cpp, compiled once per tier the build lists) and are
// reached through the constant tables of dsp/core/TierDispatch.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/Alloc.h"
#include "base/Mutex.h"
#include "dsp/core/CpuTier.h"
#include "dsp/core/DSPTypes.h"
#include "dsp/core/ItemBuffer.h"

class clDSPOp
{
public:
    // Only dspop_new passes the magic; any other value throws.
    explicit clDSPOp(int iMagic);
    virtual ~clDSPOp();
    clDSPOp(const clDSPOp &) = delete;
    clDSPOp &operator=(const clDSPOp &) = delete;

    static constexpr int kMagic = static_cast<int>(0xDEADBEEF);

    // Nearest integer, ties away from zero; NaN and out-of-range values give
    // the smallest 64-bit integer. (clDSPOp_SSE rounds in the thread's mode.)
    virtual long Round(float fValue);
    virtual long Round(double dValue);

    // The instruction-set tier this object's dispatched operations run.
    eDSPTier GetTier() const { return eTier; }

    // ---- operation families (one fragment each) ----
    // Vector core
#include "dsp/core/ops/Fill.h"
#include "dsp/core/ops/AbsClip.h"
#include "dsp/core/ops/ScalarHelpers.h"
#include "dsp/core/ops/DesignKernels.h"
#include "dsp/core/ops/AddSub.h"
#include "dsp/core/ops/Mul.h"
#include "dsp/core/ops/MulAdd.h"
    // Vector core, second half
#include "dsp/core/ops/ConjPair.h"
#include "dsp/core/ops/Division.h"
#include "dsp/core/ops/Integrate.h"
#include "dsp/core/ops/Convolution.h"
#include "dsp/core/ops/Extremes.h"
#include "dsp/core/ops/NegateNormalize.h"
#include "dsp/core/ops/ScaleStats.h"
    // Conversion, analysis, generators and channel operations; windows I
#include "dsp/core/ops/Convert.h"
#include "dsp/core/ops/Multirate.h"
#include "dsp/core/ops/Channels.h"
#include "dsp/core/ops/Oscillator.h"
#include "dsp/core/ops/Statistics.h"
#include "dsp/core/ops/Polar.h"
#include "dsp/core/ops/ImpulsePhase.h"
#include "dsp/core/ops/WindowsCosine.h"
    // Windows II, filter design and filtering, transforms
#include "dsp/core/ops/WindowsDesign.h"
#include "dsp/core/ops/FIR.h"
#include "dsp/core/ops/IIR.h"
#include "dsp/core/ops/Transform.h"
#include "dsp/core/ops/DFT.h"

public:
    // (Fragments may change access; the data below is protected.)

protected:
    friend std::unique_ptr<clDSPOp> dspop_new_tier(eDSPTier eTier);

    // Re-blocking copy
    long lReBufferSrcPos;
    long lReBufferDstPos;
    // Window generators and oscillator
    float fPi;
    double dPi;
    long double ldPi;
    float fOscPhase;
    double dOscPhase;
    // FIR filter
    long lFIRTaps;
    long lFIRDecimPhase;
    clDSPAlloc FIRCoeffs;
    clDSPAlloc FIRCoeffsReversed;
    clItemBuffer<float> FIRHistoryF;
    clItemBuffer<double> FIRHistoryD;
    // IIR filter
    long lIIROrder;
    float fBiquad[5];
    float *pfIIRInput;
    float *pfIIROutput;
    float *pfIIRFeedback;
    float *pfIIRFeedForward;
    double dBiquad[5];
    double *pdIIRInput;
    double *pdIIROutput;
    double *pdIIRFeedback;
    double *pdIIRFeedForward;
    clDSPAlloc IIRFeedback;
    clDSPAlloc IIRFeedForward;
    clDSPAlloc IIRInput;
    clDSPAlloc IIROutput;
    // Transform set-up
    bool bTransform;
    bool bTransformReal;
    long lTransformSize;
    float fTransformScale;
    double dTransformScale;
    long *plTransformIndexF;
    long *plTransformIndexD;
    float *pfTransformTwiddle;
    double *pdTransformTwiddle;
    clDSPAlloc TransformIndexF;
    clDSPAlloc TransformIndexD;
    clDSPAlloc TransformTwiddleF;
    clDSPAlloc TransformTwiddleD;
    clDSPAlloc TransformWork;
#include "dsp/core/ops/TransformState.h"

    // Tier of the dispatched operations: the process's tier, or a named one
    // for tests and benchmarks (dspop_new_tier). Read-only after creation.
    eDSPTier eTier;
};

// The one class that is instantiated. It rounds in the thread's rounding mode
// and clips with the processor's minimum and maximum.
class clDSPOp_SSE : public clDSPOp
{
public:
    explicit clDSPOp_SSE(int iMagic) : clDSPOp(iMagic) {}
    ~clDSPOp_SSE() override;

    long Round(float fValue) override;
    long Round(double dValue) override;
#include "dsp/core/ops/AbsClip_SSE.h"
#include "dsp/core/ops/Extremes_SSE.h"
};

// Creates an object, starting the library first when needed. Throws
// std::runtime_error "dspop_new(): dsp_init()" when the start-up fails.
std::unique_ptr<clDSPOp> dspop_new();

// An object whose dispatched operations run the copies of the named tier, for
// tests and benchmarks. Throws std::runtime_error when this processor cannot
// execute that tier.
std::unique_ptr<clDSPOp> dspop_new_tier(eDSPTier eTier);

// One-time library start-up: chooses the 24-bit routines and sets flush-to-
// zero and denormals-are-zero on the first calling thread. 0, or -1 when the
// library mutex failed.
int dsp_init();

// Whether dsp_init has succeeded in this process.
bool dsp_initialized();

// The library mutex (also taken by the GPU device selection).
extern clMutex dsp_mutex;

// Packed 24-bit sample routines chosen by dsp_init for the processor's byte
// order: the sample sits in the upper 24 bits of the 32-bit word. Null until
// dsp_init. Callable like functions: dsp_pack24(pDest, &iWord).
typedef void (*dsp_pack24_t)(unsigned char *pDest, const int32_t *pSrc);
typedef void (*dsp_unpack24_t)(int32_t *pDest, const unsigned char *pSrc);
extern std::atomic<dsp_pack24_t> dsp_pack24;
extern std::atomic<dsp_unpack24_t> dsp_unpack24;

// The little-endian pair (what dsp_init selects on x86).
void dsp_pack24_le(unsigned char *pDest, const int32_t *pSrc);
void dsp_unpack24_le(int32_t *pDest, const unsigned char *pSrc);
void dsp_pack24_be(unsigned char *pDest, const int32_t *pSrc);
void dsp_unpack24_be(int32_t *pDest, const unsigned char *pSrc);

// Comparators for qsort: 0 equal, -1 less, 1 otherwise (NaN included).
int dsp_compare_float(const void *pA, const void *pB);
int dsp_compare_double(const void *pA, const void *pB);
int dsp_compare_long(const void *pA, const void *pB);
