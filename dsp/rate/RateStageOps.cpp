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

void BlockFIR(float *pDst, const float *pSrc, long lCount, const float *pCoef, long lTaps, bool bAdd)
{
    Kernels().BlockFIRF(pDst, pSrc, lCount, pCoef, lTaps, bAdd);
}

void BlockFIR(double *pDst, const double *pSrc, long lCount, const double *pCoef, long lTaps, bool bAdd)
{
    Kernels().BlockFIRD(pDst, pSrc, lCount, pCoef, lTaps, bAdd);
}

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

void Cascade(float *pDst, const float *pSrc, long lFirst, long lLast, long lSections, const float *pCoeffs,
    float *pState, float *pCarry)
{
    Kernels().CascadeF(pDst, pSrc, lFirst, lLast, lSections, pCoeffs, pState, pCarry);
}

void Cascade(double *pDst, const double *pSrc, long lFirst, long lLast, long lSections, const double *pCoeffs,
    double *pState, double *pCarry)
{
    Kernels().CascadeD(pDst, pSrc, lFirst, lLast, lSections, pCoeffs, pState, pCarry);
}

}  // namespace rate_stage
