// Addition and subtraction of clDSPOp.
#include "dsp/core/arith/AddSubKernels.h"
#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/AddSub.tier.h"  // generated: the tier tables

namespace
{

// Has no slots for the three-operand complex forms; those go to ThreeCplx and ignore the tier.
constexpr tDSPTierTables<stAddSubTable> apAddSubTables = VLT_TIER_TABLES_AddSub(dsp_addsub);

// The three-operand complex forms: one plain element loop for every processor.
// Both sources are read before the element is written.
template <typename C, bool bSub>
void ThreeCplx(C *spDest, const C *spSrc1, const C *spSrc2, long lCount)
{
    // A count of zero or less leaves the destination untouched.
    for (long i = 0; i < lCount; ++i)
    {
        // The local copies keep both operands intact when spDest is also one of the sources. As a
        // subtraction, (1, 2) and (3, 5) give (-2, -3).
        C a = spSrc1[i], b = spSrc2[i];
        if constexpr (bSub)
            spDest[i] = C{a.R - b.R, a.I - b.I};
        else
            spDest[i] = C{a.R + b.R, a.I + b.I};
    }
}

}  // namespace

// Picks the table by the eTier visible in the calling member, so it is usable only inside such
// members.
#define VLT_K() dsp_kernels(apAddSubTables, eTier)

// The in-place scalar forms take the count before the operand, unlike the vector forms, where the
// count comes last.
void clDSPOp::Add(float *pfVect, long lCount, float fAdd) { VLT_K().AddKF(pfVect, lCount, fAdd); }
void clDSPOp::Add(double *pdVect, long lCount, double dAdd) { VLT_K().AddKD(pdVect, lCount, dAdd); }
// lCount counts complex elements. sAdd.R goes to each real part and sAdd.I to each imaginary part.
void clDSPOp::Add(stSCplx *spVect, long lCount, stSCplx sAdd) { VLT_K().AddKSC(spVect, lCount, sAdd); }
void clDSPOp::Add(stDCplx *spVect, long lCount, stDCplx sAdd) { VLT_K().AddKDC(spVect, lCount, sAdd); }
// Accumulates: the old contents of pfDest are the left operand, so the destination must hold valid
// data beforehand.
void clDSPOp::Add(float *pfDest, const float *pfSrc, long lCount) { VLT_K().AddVF(pfDest, pfSrc, lCount); }
void clDSPOp::Add(double *pdDest, const double *pdSrc, long lCount) { VLT_K().AddVD(pdDest, pdSrc, lCount); }
void clDSPOp::Add(stSCplx *spDest, const stSCplx *spSrc, long lCount) { VLT_K().AddVSC(spDest, spSrc, lCount); }
void clDSPOp::Add(stDCplx *spDest, const stDCplx *spSrc, long lCount) { VLT_K().AddVDC(spDest, spSrc, lCount); }
// Here the destination is only written, so it needs no initial contents unless it overlaps a
// source.
void clDSPOp::Add(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount)
{
    VLT_K().Add3F(pfDest, pfSrc1, pfSrc2, lCount);
}
void clDSPOp::Add(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount)
{
    VLT_K().Add3D(pdDest, pdSrc1, pdSrc2, lCount);
}
// Runs the plain element loop directly, the same code on every processor.
void clDSPOp::Add(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount)
{
    ThreeCplx<stSCplx, false>(spDest, spSrc1, spSrc2, lCount);
}
void clDSPOp::Add(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount)
{
    ThreeCplx<stDCplx, false>(spDest, spSrc1, spSrc2, lCount);
}

// Subtracts the scalar from each element, not the reverse: 5 with fSub 2 gives 3.
void clDSPOp::Sub(float *pfVect, long lCount, float fSub) { VLT_K().SubKF(pfVect, lCount, fSub); }
void clDSPOp::Sub(double *pdVect, long lCount, double dSub) { VLT_K().SubKD(pdVect, lCount, dSub); }
void clDSPOp::Sub(stSCplx *spVect, long lCount, stSCplx sSub) { VLT_K().SubKSC(spVect, lCount, sSub); }
void clDSPOp::Sub(stDCplx *spVect, long lCount, stDCplx sSub) { VLT_K().SubKDC(spVect, lCount, sSub); }
// The destination is the left operand: pfDest[i] becomes pfDest[i] - pfSrc[i].
void clDSPOp::Sub(float *pfDest, const float *pfSrc, long lCount) { VLT_K().SubVF(pfDest, pfSrc, lCount); }
void clDSPOp::Sub(double *pdDest, const double *pdSrc, long lCount) { VLT_K().SubVD(pdDest, pdSrc, lCount); }
void clDSPOp::Sub(stSCplx *spDest, const stSCplx *spSrc, long lCount) { VLT_K().SubVSC(spDest, spSrc, lCount); }
void clDSPOp::Sub(stDCplx *spDest, const stDCplx *spSrc, long lCount) { VLT_K().SubVDC(spDest, spSrc, lCount); }
// The order is pfSrc1 minus pfSrc2, so swapping the sources flips the sign of the results.
void clDSPOp::Sub(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount)
{
    VLT_K().Sub3F(pfDest, pfSrc1, pfSrc2, lCount);
}
void clDSPOp::Sub(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount)
{
    VLT_K().Sub3D(pdDest, pdSrc1, pdSrc2, lCount);
}
void clDSPOp::Sub(stSCplx *spDest, const stSCplx *spSrc1, const stSCplx *spSrc2, long lCount)
{
    ThreeCplx<stSCplx, true>(spDest, spSrc1, spSrc2, lCount);
}
void clDSPOp::Sub(stDCplx *spDest, const stDCplx *spSrc1, const stDCplx *spSrc2, long lCount)
{
    ThreeCplx<stDCplx, true>(spDest, spSrc1, spSrc2, lCount);
}
