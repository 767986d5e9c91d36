// The rate-stage kernels (RateStageKernels.h) of the dispatched tier, for the
// FIR and IIR stages and the sinc resampler.
#pragma once

#include "dsp/core/CpuTier.h"

// One tier's copies of the kernels.
struct stRateStageTable
{
    // dst[j] = (bAdd ? dst[j] : 0) + Σ coef[i] · src[j + i], i < taps, j < count.
    void (*BlockFIRF)(float *, const float *, long, const float *, long, bool);
    void (*BlockFIRD)(double *, const double *, long, const double *, long, bool);
    // The branches of an interpolator (ratio 1, 2, 3, 4 or 8) over one line:
    // dst[j·ratio + p] = gain · Σ branch_p[i] · line[j + i], i < taps.
    void (*BranchFIRF)(float *, const float *, long, const float *, long, long, float);
    void (*BranchFIRD)(double *, const double *, long, const double *, long, long, double);
    // (dst, src, lFirst, lLast, sections, coefficients b0 b1 b2 a1 a2 per
    // section, state x[n−1] x[n−2] y[n−1] y[n−2] per section, carries): steps
    // lFirst .. lLast − 1 of the wavefront, every section busy (sections − 1
    // <= lFirst, lLast <= the block's count); pCarry[k] holds section k's
    // input of step lFirst on entry (pCarry[0] = src[lFirst]) and of step
    // lLast on return (k >= 1). At most 16 sections.
    void (*CascadeF)(float *, const float *, long, long, long, const float *, float *, float *);
    void (*CascadeD)(double *, const double *, long, long, long, const double *, double *, double *);
};

namespace rate_stage
{

// The kernels of a named tier (for tests and benchmarks); the functions below
// use the dispatched one.
const stRateStageTable &KernelsOf(eDSPTier eTier);

// dst[j] (+)= Σ coef[i] · src[j + i], i < taps, j < count.
void BlockFIR(float *pDst, const float *pSrc, long lCount, const float *pCoef, long lTaps, bool bAdd);
void BlockFIR(double *pDst, const double *pSrc, long lCount, const double *pCoef, long lTaps, bool bAdd);
// dst[j·L + p] = gain · Σ branch_p[i] · line[j + i]: L branches (1, 2, 3, 4
// or 8) of lTaps each, one after another, over one line.
void BranchFIR(float *pDst, const float *pLine, long lCount, const float *pBranches, long L, long lTaps,
    float fGain);
void BranchFIR(double *pDst, const double *pLine, long lCount, const double *pBranches, long L, long lTaps,
    double dGain);
// Steps lFirst .. lLast − 1 of a biquad wavefront in which every section is
// busy (see RateStageKernels.h); at most 16 sections.
void Cascade(float *pDst, const float *pSrc, long lFirst, long lLast, long lSections, const float *pCoeffs,
    float *pState, float *pCarry);
void Cascade(double *pDst, const double *pSrc, long lFirst, long lLast, long lSections, const double *pCoeffs,
    double *pState, double *pCarry);

}  // namespace rate_stage
