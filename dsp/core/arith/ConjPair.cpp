// Products with the complex conjugate and paired products of clDSPOp.
#include "dsp/core/arith/ConjPairKernels.h"
#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/ConjPair.tier.h"  // generated: the tier tables

namespace
{

// Serves the conjugate products and the in-place pairs; the copying MulPair forms bypass it.
constexpr tDSPTierTables<stConjPairTable> apConjPairTables = VLT_TIER_TABLES_ConjPair(dsp_conjpair);

// Element by element in ascending order: dst1[i] is written before m[i] is
// read again for dst2[i], so shared storage behaves like one pass.
template <typename T>
void MulPairCopy(T *pDest1, T *pDest2, const T *pSrc1, const T *pSrc2, const T *pMul, long lCount)
{
    for (long i = 0; i < lCount; ++i)
    {
        // If pDest1 is also pMul, the next line uses the new value: with m = 2 and sources 3 and
        // 5, the results are 6 and 30, not 6 and 10.
        pDest1[i] = pSrc1[i] * pMul[i];
        pDest2[i] = pSrc2[i] * pMul[i];
    }
}

}  // namespace

// Multiplies the destination by the conjugate of the source, so spDest must already hold the left
// operand.
void clDSPOp::MulConj(stSCplx *spDest, const stSCplx *spSrc, long lCount)
{
    dsp_kernels(apConjPairTables, eTier).MulConjSC(spDest, spSrc, lCount);
}
void clDSPOp::MulConj(stDCplx *spDest, const stDCplx *spSrc, long lCount)
{
    dsp_kernels(apConjPairTables, eTier).MulConjDC(spDest, spSrc, lCount);
}
// The second source is the conjugated one: (1, 2) with (3, 4) gives 1*3 + 2*4 = 11 and 2*3 - 1*4 =
// 2.
void clDSPOp::MulConj(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount)
{
    dsp_kernels(apConjPairTables, eTier).MulConj3SC(spDest, spSrc1, spSrc2, lCount);
}
void clDSPOp::MulConj(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount)
{
    dsp_kernels(apConjPairTables, eTier).MulConj3DC(spDest, spSrc1, spSrc2, lCount);
}

// Scales both vectors in place by the same multipliers. If any two of the three ranges share
// memory, the kernel drops to an element loop.
void clDSPOp::MulPair(float *pfVect1, float *pfVect2, const float *pfMul, long lCount)
{
    dsp_kernels(apConjPairTables, eTier).MulPairF(pfVect1, pfVect2, pfMul, lCount);
}
void clDSPOp::MulPair(double *pdVect1, double *pdVect2, const double *pdMul, long lCount)
{
    dsp_kernels(apConjPairTables, eTier).MulPairD(pdVect1, pdVect2, pdMul, lCount);
}
void clDSPOp::MulPair(float *pfDest1, float *pfDest2, const float *pfSrc1, const float *pfSrc2,
    const float *pfMul, long lCount)
{
    MulPairCopy(pfDest1, pfDest2, pfSrc1, pfSrc2, pfMul, lCount);
}
void clDSPOp::MulPair(double *pdDest1, double *pdDest2, const double *pdSrc1, const double *pdSrc2,
    const double *pdMul, long lCount)
{
    MulPairCopy(pdDest1, pdDest2, pdSrc1, pdSrc2, pdMul, lCount);
}
