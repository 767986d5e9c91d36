// Division and reciprocal of clDSPOp.
#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/DivisionKernels.h"
#include "dsp/core/arith/Division.tier.h"  // generated: the tier tables

namespace
{
// Forwards each division or reciprocal call to the kernel that eTier selects from this table; the
// arithmetic itself is in the kernels. A count of zero or less leaves the vectors untouched. Float
// real forms may multiply by a refined reciprocal estimate, so the last bits of a result can
// depend on tier, alignment and position.
constexpr tDSPTierTables<stDivisionTable> apDivisionTables = VLT_TIER_TABLES_Division(dsp_division);
}  // namespace

void clDSPOp::Div(float *pfVect, long lCount, float fDiv)
{
    dsp_kernels(apDivisionTables, eTier).DivKF(pfVect, lCount, fDiv);
}
void clDSPOp::Div(double *pdVect, long lCount, double dDiv)
{
    dsp_kernels(apDivisionTables, eTier).DivKD(pdVect, lCount, dDiv);
}
// Multiplies by the conjugate of sDiv and divides by its squared magnitude: (1 + 2i) / (3 + 4i)
// becomes (11 + 2i) / 25 = 0.44 + 0.08i.
void clDSPOp::Div(stSCplx *spVect, long lCount, stSCplx sDiv)
{
    dsp_kernels(apDivisionTables, eTier).DivKSC(spVect, lCount, sDiv);
}
void clDSPOp::Div(stDCplx *spVect, long lCount, stDCplx sDiv)
{
    dsp_kernels(apDivisionTables, eTier).DivKDC(spVect, lCount, sDiv);
}
// The destination is also the dividend: pfDest[i] becomes pfDest[i] / pfSrc[i].
void clDSPOp::Div(float *pfDest, const float *pfSrc, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).DivVF(pfDest, pfSrc, lCount);
}
void clDSPOp::Div(double *pdDest, const double *pdSrc, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).DivVD(pdDest, pdSrc, lCount);
}
void clDSPOp::Div(stSCplx *spDest, const stSCplx *spSrc, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).DivVSC(spDest, spSrc, lCount);
}
void clDSPOp::Div(stDCplx *spDest, const stDCplx *spSrc, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).DivVDC(spDest, spSrc, lCount);
}
void clDSPOp::Div(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).Div3F(pfDest, pfSrc1, pfSrc2, lCount);
}
void clDSPOp::Div(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).Div3D(pdDest, pdSrc1, pdSrc2, lCount);
}
// Divides exactly even in float, unlike the two-operand form, and requires that spDest overlaps
// neither source.
void clDSPOp::Div(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).Div3SC(spDest, spSrc1, spSrc2, lCount);
}
void clDSPOp::Div(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).Div3DC(spDest, spSrc1, spSrc2, lCount);
}
void clDSPOp::Reciprocal(float *pfVect, long lCount) { dsp_kernels(apDivisionTables, eTier).RecipF(pfVect, lCount); }
void clDSPOp::Reciprocal(double *pdVect, long lCount) { dsp_kernels(apDivisionTables, eTier).RecipD(pdVect, lCount); }
// Up to six elements, or vectors that share memory, are divided exactly here; the in-place form
// does not take that path, so the two can differ in the last bits.
void clDSPOp::Reciprocal(float *pfDest, const float *pfSrc, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).Recip2F(pfDest, pfSrc, lCount);
}
void clDSPOp::Reciprocal(double *pdDest, const double *pdSrc, long lCount)
{
    dsp_kernels(apDivisionTables, eTier).Recip2D(pdDest, pdSrc, lCount);
}
