// Running integrator and alternating sum of clDSPOp.
#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/IntegrateKernels.h"
#include "dsp/core/arith/Integrate.tier.h"  // generated: the tier tables

namespace
{

constexpr tDSPTierTables<stIntegrateTable> apIntegrateTables = VLT_TIER_TABLES_Integrate(dsp_integrate);

// Strictly in order and in the element type: no partial sums, no widening.
template <typename T>
T AlternatingSumOf(const T *pSrc, long lCount)
{
    T Sum = T(0);
    for (long i = 0; i < lCount; ++i)
        Sum = (i & 1) ? Sum - pSrc[i] : Sum + pSrc[i];
    return Sum;
}

}  // namespace

void clDSPOp::Integrate(float *pfDest, const float *pfSrc, long lCount)
{
    dsp_kernels(apIntegrateTables, eTier).IntegrateF(pfDest, pfSrc, lCount);
}
void clDSPOp::Integrate(double *pdDest, const double *pdSrc, long lCount)
{
    dsp_kernels(apIntegrateTables, eTier).IntegrateD(pdDest, pdSrc, lCount);
}

float clDSPOp::AlternatingSum(const float *pfSrc, long lCount) { return AlternatingSumOf(pfSrc, lCount); }
double clDSPOp::AlternatingSum(const double *pdSrc, long lCount) { return AlternatingSumOf(pdSrc, lCount); }
