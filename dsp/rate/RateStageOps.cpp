/*
 * Forwards each float or double call to the kernel table of the active CPU tier, arguments
 * unchanged, so the kernels' limits bind the caller; KernelsOf gives the table of a chosen tier.
 */
#include "dsp/rate/RateStageOps.h"

#include "dsp/core/CpuTier.h"
#include "dsp/rate/RateStage.tier.h"  // generated: the tier tables
#include "dsp/rate/RateStageKernels.h"

namespace
{

constexpr tDSPTierTables<stRateStageTable> apRateStageTables = VLT_TIER_TABLES_RateStage(dsp_rate_stage);

const stRateStageTable &Kernels() { return dsp_kernels(apRateStageTables, dsp_active_tier()); }

}  // namespace

namespace rate_stage
{

const stRateStageTable &KernelsOf(eDSPTier eTier) { return dsp_kernels(apRateStageTables, eTier); }

// Output j weighs pSrc[j + i] by pCoef[i], so pSrc must hold lCount + lTaps − 1 samples.
void BlockFIR(float *pDst, const float *pSrc, long lCount, const float *pCoef, long lTaps, bool bAdd)
{
    Kernels().BlockFIRF(pDst, pSrc, lCount, pCoef, lTaps, bAdd);
}

void BlockFIR(double *pDst, const double *pSrc, long lCount, const double *pCoef, long lTaps, bool bAdd)
{
    Kernels().BlockFIRD(pDst, pSrc, lCount, pCoef, lTaps, bAdd);
}

// L must be 1, 2, 3, 4 or 8; otherwise pDst stays unwritten.
void BranchFIR(float *pDst, const float *pLine, long lCount, const float *pBranches, long L, long lTaps,
    float fGain)
{
    Kernels().BranchFIRF(pDst, pLine, lCount, pBranches, L, lTaps, fGain);
}

void BranchFIR(double *pDst, const double *pLine, long lCount, const double *pBranches, long L, long lTaps,
    double dGain)
{
    Kernels().BranchFIRD(pDst, pLine, lCount, pBranches, L, lTaps, dGain);
}

// lCount counts zero-stuffed samples: 8 with lUp 2 and lDown 3 reads 4 inputs and writes 3
// outputs.
void Cascade(float *pDst, const float *pSrc, long lCount, long lUp, long lDown, float fGain, long lSections,
    const float *pCoeffs, float *pState)
{
    Kernels().CascadeF(pDst, pSrc, lCount, lUp, lDown, fGain, lSections, pCoeffs, pState);
}

void Cascade(double *pDst, const double *pSrc, long lCount, long lUp, long lDown, double dGain, long lSections,
    const double *pCoeffs, double *pState)
{
    Kernels().CascadeD(pDst, pSrc, lCount, lUp, lDown, dGain, lSections, pCoeffs, pState);
}

// Above this count Cascade returns with pDst and pState untouched. The limit is eight vectors, so
// it varies with tier and element type.
long CascadeMaxSections(bool bDouble)
{
    return bDouble ? Kernels().lCascadeSectionsD : Kernels().lCascadeSectionsF;
}

}  // namespace rate_stage
