// Multiply-add, multiply-accumulate and dot products of clDSPOp.
#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/MulAddKernels.h"
#include "dsp/core/arith/MulAdd.tier.h"  // generated: the tier tables

namespace
{
// Routes the multiply-add, accumulate, dot-product and add-then-multiply methods of clDSPOp to the
// kernel table for this object's eTier. Each method passes its arguments on in the order it
// received them and returns the kernel's result, if there is one. Count checks, overlap handling
// and rounding behaviour all belong to the kernels.
constexpr tDSPTierTables<stMulAddTable> apMulAddTables = VLT_TIER_TABLES_MulAdd(dsp_muladd);
}

#define VLT_K() dsp_kernels(apMulAddTables, eTier)

void clDSPOp::MulAdd(float *pfVect, long lCount, float fMul, float fAdd)
{
    VLT_K().MulAddKF(pfVect, lCount, fMul, fAdd);
}
void clDSPOp::MulAdd(double *pdVect, long lCount, double dMul, double dAdd)
{
    VLT_K().MulAddKD(pdVect, lCount, dMul, dAdd);
}
void clDSPOp::MulAdd(float *pfDest, const float *pfSrc, long lCount, float fMul, float fAdd)
{
    VLT_K().MulAddSrcF(pfDest, pfSrc, lCount, fMul, fAdd);
}
void clDSPOp::MulAdd(double *pdDest, const double *pdSrc, long lCount, double dMul, double dAdd)
{
    VLT_K().MulAddSrcD(pdDest, pdSrc, lCount, dMul, dAdd);
}
// Computes pfSrc[i] * fMul + pfDest[i], so pfDest must hold valid values before the call.
void clDSPOp::MulAcc(float *pfDest, const float *pfSrc, long lCount, float fMul)
{
    VLT_K().MulAccF(pfDest, pfSrc, lCount, fMul);
}
void clDSPOp::MulAcc(double *pdDest, const double *pdSrc, long lCount, double dMul)
{
    VLT_K().MulAccD(pdDest, pdSrc, lCount, dMul);
}
void clDSPOp::MulAcc(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount)
{
    VLT_K().MulAccSC(spDest, spSrc1, spSrc2, lCount);
}
void clDSPOp::MulAcc(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount)
{
    VLT_K().MulAccDC(spDest, spSrc1, spSrc2, lCount);
}
// A count of 0 or less gives 0. The number of partial sums depends on the tier, so the last bits
// of the result may differ between tiers.
float clDSPOp::DotProduct(const float *pfSrc1, const float *pfSrc2, long lCount)
{
    return VLT_K().DotF(pfSrc1, pfSrc2, lCount);
}
double clDSPOp::DotProduct(const double *pdSrc1, const double *pdSrc2, long lCount)
{
    return VLT_K().DotD(pdSrc1, pdSrc2, lCount);
}
// Pairs pfSrc1[i] with pfSrc2[lCount - 1 - i]: {1, 2, 3} and {4, 5, 6} give 1*6 + 2*5 + 3*4 = 28.
float clDSPOp::DotProductReversed(const float *pfSrc1, const float *pfSrc2, long lCount)
{
    return VLT_K().DotRevF(pfSrc1, pfSrc2, lCount);
}
double clDSPOp::DotProductReversed(const double *pdSrc1, const double *pdSrc2, long lCount)
{
    return VLT_K().DotRevD(pdSrc1, pdSrc2, lCount);
}
// Adds before it multiplies, and takes its constants in that order, the reverse of MulAdd. For x =
// 2, an addend of 3 and a factor of 4 give (2 + 3) * 4 = 20 here, but 2 * 4 + 3 = 11 in MulAdd.
void clDSPOp::AddMul(float *pfVect, long lCount, float fAdd, float fMul)
{
    VLT_K().AddMulKF(pfVect, lCount, fAdd, fMul);
}
void clDSPOp::AddMul(double *pdVect, long lCount, double dAdd, double dMul)
{
    VLT_K().AddMulKD(pdVect, lCount, dAdd, dMul);
}
void clDSPOp::AddMul(float *pfDest, const float *pfSrc, long lCount, float fAdd, float fMul)
{
    VLT_K().AddMulSrcF(pfDest, pfSrc, lCount, fAdd, fMul);
}
void clDSPOp::AddMul(double *pdDest, const double *pdSrc, long lCount, double dAdd, double dMul)
{
    VLT_K().AddMulSrcD(pdDest, pdSrc, lCount, dAdd, dMul);
}
// Here the addend is the destination itself: pfDest[i] becomes (pfDest[i] + pfSrc[i]) * fMul.
void clDSPOp::AddMul(float *pfDest, const float *pfSrc, long lCount, float fMul)
{
    VLT_K().AddMulVF(pfDest, pfSrc, lCount, fMul);
}
void clDSPOp::AddMul(double *pdDest, const double *pdSrc, long lCount, double dMul)
{
    VLT_K().AddMulVD(pdDest, pdSrc, lCount, dMul);
}
