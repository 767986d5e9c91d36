// Sinc resampler of one channel by any ratio R (output rate over input rate,
// up or down, whole or not). Every output is the dot product of the last 127
// inputs with a 127-tap windowed-sinc kernel placed at the output's fractional
// position; the kernel is read, with cubic interpolation, from one table of
// 128000 points (1000 a sample, Kaiser window beta 14.96454265, about 144 dB)
// that the whole process shares. The first Initialize in the process builds it
// under a mutex; it lives until exit. Downsampling (R < 1) first passes each
// input, the first one too, through an anti-aliasing FIR lowpass at 95.351 %
// of the output's Nyquist frequency, 191 / R taps long.
//
// Coefficient j of an output is read around table point base + 1000·j (the
// point before it and the two after), the same base for every j. So the table
// is also kept as rows, each holding points p, p + 1000, p + 2000 ...: an
// output is then four contiguous dot products with the rows of the points
// base - 1 to base + 2, blended by the cubic's weights, and the unit-sum
// scaling comes from the rows' precomputed sums.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Alloc.h"
#include "dsp/core/DSPOp.h"
#include "dsp/core/ItemBuffer.h"

class clReSampler
{
public:
    static constexpr long kTableSize = 128000;
    static constexpr long kKernelTaps = 127;
    static constexpr long kPointsPerSample = 1000;
    static constexpr double kWindowBeta = 14.96454265;

    clReSampler();
    virtual ~clReSampler();
    clReSampler(const clReSampler &) = delete;
    clReSampler &operator=(const clReSampler &) = delete;

    // Fills dst with the n-point Kaiser window of the shared table.
    virtual void MakeWindow(double *dst, long n);
    // Prepares ratio R (shares the table, designs the anti-aliasing filter
    // for R < 1) and starts a fresh stream. Throws std::range_error for a
    // ratio that is not a positive finite number; the object then needs a
    // successful Initialize before Process.
    virtual void Initialize(double dRatio);
    // Consume all srcLen inputs and return the outputs written at the start
    // of dst. The first call after Initialize or Reset stores one input before
    // its first output. Throws std::range_error rather than write past dstLen,
    // and std::runtime_error before Initialize. A float and a double call
    // continue one stream (the float form works in double inside).
    virtual long Process(float *dst, long dstLen, const float *src, long srcLen);
    virtual long Process(double *dst, long dstLen, const double *src, long srcLen);
    // 63 for R >= 1 (the kernel's centre tap), 158 for R < 1.
    virtual long GetDelay();
    // History cleared, phase 0, one input to preload; the anti-aliasing
    // filter's history is cleared too, so nothing of the old stream leaks
    // into the new one.
    virtual void Reset();

    // The 127 coefficients for the current phase, then the phase advances.
    void GetFilt(double *pdCoeffs);
    double GetRatio() const { return dRatio; }
    double GetPhase() const { return dPhase; }
    // The shared table (null before the first Initialize in the process).
    static const double *GetTable();
    // Row width of the row form of the table (the kernel padded with a 0).
    static constexpr long kRowTaps = 128;

protected:
    template <typename T>
    long ProcessT(T *dst, long dstLen, const T *src, long srcLen);
    template <typename T>
    long InterpolateT(T *dst, long dstLen, const T *src, long srcLen);
    template <typename T>
    long DecimateT(T *dst, long dstLen, const T *src, long srcLen);
    // One output at the current phase (unit-sum kernel), phase advanced.
    double OutputSample();
    void ShareTable();
    // Ratios 1, 2, 4 ... 64 meet the same phases k / R for every input: their
    // kernels, blended and scaled to unit sum, are made once, and a block of
    // inputs runs as R FIRs over it. -1 when the block cannot be taken so
    // (the destination is short: the per-output path then reports it).
    template <typename T>
    long InterpolateBlockT(T *dst, long dstLen, const T *src, long srcLen);
    void MakePhaseKernels();
    // Downsampling by a whole factor D meets phase 0 only: an output every D
    // filtered inputs is one FIR, split into D branches over the inputs of
    // each position in the group. -1 as above.
    template <typename T>
    long DecimateBlockT(T *dst, long dstLen, const double *pdFiltered, long srcLen);
    // The anti-aliasing filter over a whole block, its history kept here.
    template <typename T>
    const double *AntiAliasT(const T *src, long srcLen);

    long lTableSize;
    long lKernelTaps;
    long lPreload;
    double dRatio;
    double dStep;
    double dPhase;
    const double *pTable;
    const double *pRows;
    const double *pRowSums;
    double *pWindow;
    double *pCoeffs;
    clItemBuffer<double> History;
    clDSPAlloc WindowBlock;
    clDSPAlloc CoeffBlock;
    std::unique_ptr<clDSPOp> pDSP;
    bool bInitialized;
    long lPhases;               // R of a ratio the block form serves, else 0
    clDSPAlloc PhaseKernels;    // lPhases kernels of kKernelTaps, oldest input first, or the
                                // phase-0 kernel in lFactor branches
    clDSPAlloc Line;            // kKernelTaps - 1 stored inputs, then the block
    clDSPAlloc Outputs;         // a block's outputs before they take the caller's type
    long lFactor;               // D of a whole downsampling factor the block form serves, else 0
    clDSPAlloc FactorLines;     // the block's filtered inputs by position in the group
    long lAntiAliasTaps;        // length of the anti-aliasing filter (R < 1)
    clDSPAlloc AntiAliasCoeffs; // its taps, oldest input first
    clDSPAlloc AntiAliasLine;   // its last lAntiAliasTaps - 1 inputs, then the block
};
