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
    // (dst, src, count, up, down, gain, sections, coefficients b0 b1 b2 a1
    // a2 per section, state x[n−1] x[n−2] y[n−1] y[n−2] per section): the
    // block u of count samples, u[s] = src[s / up] where up divides s and 0
    // elsewhere, through the sections; dst[m] = gain · y[m · down] for
    // m · down < count. In place (dst = src) when up and down are 1. At most
    // eight vectors of sections.
    void (*CascadeF)(float *, const float *, long, long, long, float, long, const float *, float *);
    void (*CascadeD)(double *, const double *, long, long, long, double, long, const double *, double *);
    // Most sections the two take.
    long lCascadeSectionsF;
    long lCascadeSectionsD;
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
// A block through a biquad cascade (see stRateStageTable::CascadeD): the
// input zero-stuffed by lUp, every lDown-th output kept and scaled by the
// gain. At most CascadeMaxSections() sections.
void Cascade(float *pDst, const float *pSrc, long lCount, long lUp, long lDown, float fGain, long lSections,
    const float *pCoeffs, float *pState);
void Cascade(double *pDst, const double *pSrc, long lCount, long lUp, long lDown, double dGain, long lSections,
    const double *pCoeffs, double *pState);
// Most sections the dispatched tier's wavefront takes (eight vectors).
long CascadeMaxSections(bool bDouble);

}  // namespace rate_stage
