// The rate-stage kernels (RateStageKernels.h) of the dispatched tier, for the
// FIR and IIR stages and the sinc resampler.
#pragma once

namespace rate_stage
{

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
