// Multiplication of clDSPOp.
#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/MulKernels.h"
#include "dsp/core/arith/Mul.tier.h"  // generated: the tier tables

namespace
{
// Routes each Mul overload of clDSPOp to one kernel, chosen by element type and by the shape of
// the operands. An overload looks up the table for this object's eTier in apMulTables and calls a
// single function pointer from it. Nothing is checked or computed on the way: the kernels
// themselves return on a count of 0 or less and deal with overlapping vectors.
constexpr tDSPTierTables<stMulTable> apMulTables = VLT_TIER_TABLES_Mul(dsp_mul);
}

// Reads the member eTier, so it works only inside clDSPOp methods. MulAdd.cpp defines the same
// name over another table, so the two sources cannot share one translation unit as they stand.
#define VLT_K() dsp_kernels(apMulTables, eTier)

void clDSPOp::Mul(float *pfVect, long lCount, float fMul) { VLT_K().KF(pfVect, lCount, fMul); }
void clDSPOp::Mul(double *pdVect, long lCount, double dMul) { VLT_K().KD(pdVect, lCount, dMul); }
void clDSPOp::Mul(stSCplx *spVect, long lCount, float fMul) { VLT_K().KRealSC(spVect, lCount, fMul); }
void clDSPOp::Mul(stDCplx *spVect, long lCount, double dMul) { VLT_K().KRealDC(spVect, lCount, dMul); }
void clDSPOp::Mul(stSCplx *spVect, long lCount, stSCplx sMul) { VLT_K().KSC(spVect, lCount, sMul); }
void clDSPOp::Mul(stDCplx *spVect, long lCount, stDCplx sMul) { VLT_K().KDC(spVect, lCount, sMul); }
void clDSPOp::Mul(float *pfDest, const float *pfSrc, long lCount, float fMul)
{
    VLT_K().SrcKF(pfDest, pfSrc, lCount, fMul);
}
void clDSPOp::Mul(double *pdDest, const double *pdSrc, long lCount, double dMul)
{
    VLT_K().SrcKD(pdDest, pdSrc, lCount, dMul);
}
void clDSPOp::Mul(float *pfDest, const float *pfSrc, long lCount) { VLT_K().VF(pfDest, pfSrc, lCount); }
void clDSPOp::Mul(double *pdDest, const double *pdSrc, long lCount) { VLT_K().VD(pdDest, pdSrc, lCount); }
// spDest is both operand and result: pfSrc[i] scales both parts of spDest[i], so pfSrc holds
// lCount reals against 2 * lCount scalars in spDest.
void clDSPOp::Mul(stSCplx *spDest, const float *pfSrc, long lCount) { VLT_K().VRealSC(spDest, pfSrc, lCount); }
void clDSPOp::Mul(stDCplx *spDest, const double *pdSrc, long lCount) { VLT_K().VRealDC(spDest, pdSrc, lCount); }
void clDSPOp::Mul(stSCplx *spDest, const stSCplx *spSrc, long lCount) { VLT_K().VSC(spDest, spSrc, lCount); }
void clDSPOp::Mul(stDCplx *spDest, const stDCplx *spSrc, long lCount) { VLT_K().VDC(spDest, spSrc, lCount); }
void clDSPOp::Mul(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount)
{
    VLT_K().ThreeF(pfDest, pfSrc1, pfSrc2, lCount);
}
void clDSPOp::Mul(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount)
{
    VLT_K().ThreeD(pdDest, pdSrc1, pdSrc2, lCount);
}
// Runs the same CplxVec template as the two-operand complex form, but the table builds it from the
// shorter tier list kCplxThree.
void clDSPOp::Mul(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount)
{
    VLT_K().ThreeSC(spDest, spSrc1, spSrc2, lCount);
}
void clDSPOp::Mul(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount)
{
    VLT_K().ThreeDC(spDest, spSrc1, spSrc2, lCount);
}
