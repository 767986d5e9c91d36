// Negation, reversal, normalisation and product of clDSPOp.
#include "dsp/core/DSPOp.h"
#include "dsp/core/arith/NegateNormalizeKernels.h"
#include "dsp/core/arith/NegateNormalize.tier.h"  // generated: the tier tables

namespace
{

// Negates, reverses, normalises and multiplies up vectors for clDSPOp. Negation, normalisation,
// products and the in-place reversal of real vectors go through the kernel table for eTier, while
// complex and copying reversals are plain loops here, the same for every tier. Reversing a complex
// vector also conjugates it. Normalisation takes two steps: this object's MeanStdDev measures the
// input, then a kernel applies the two values.
constexpr tDSPTierTables<stNegateNormalizeTable> apNegNormTables = VLT_TIER_TABLES_NegateNormalize(dsp_negnorm);

const stNegateNormalizeTable &Kernels(eDSPTier eTier) { return dsp_kernels(apNegNormTables, eTier); }

template <typename C>
inline C Conj(C z)
{
    return C{z.R, negnorm_kernels::FlipSign(z.I)};
}

// Pairs exchanged from both ends, both conjugated; an odd middle element is
// conjugated where it stands.
template <typename C>
void ReverseConjInPlace(C *spVect, long lCount)
{
    // Needed for more than speed: an odd negative count such as -1 would pass the test for a
    // middle element below and change spVect[0].
    if (lCount <= 0)
        return;
    // For 5 elements this exchanges 0 with 4 and 1 with 3, then stops at i = j = 2, which leaves
    // element 2 to the odd-count step.
    for (long i = 0, j = lCount - 1; i < j; ++i, --j)
    {
        // Saved because the next line overwrites the front element before the back one receives
        // it.
        const C Front = spVect[i];
        spVect[i] = Conj(spVect[j]);
        spVect[j] = Conj(Front);
    }
    if (lCount & 1)
        spVect[lCount / 2] = Conj(spVect[lCount / 2]);
}

// Not for use in place: with pDest equal to pSrc, {1, 2, 3} would become {3, 2, 3}, as the last
// step reads the element the first one replaced. Reverse has separate single-vector overloads for
// that. A count of 0 or less copies nothing.
template <typename T>
void ReverseCopy(T *pDest, const T *pSrc, long lCount)
{
    for (long i = 0; i < lCount; ++i)
        pDest[i] = pSrc[lCount - 1 - i];
}

// Needs separate vectors for the same reason as ReverseCopy.
template <typename C>
void ReverseConjCopy(C *spDest, const C *spSrc, long lCount)
{
    for (long i = 0; i < lCount; ++i)
        spDest[i] = Conj(spSrc[lCount - 1 - i]);
}

}  // namespace

void clDSPOp::Negate(float *pfVect, long lCount) { Kernels(eTier).NegateF(pfVect, lCount); }
void clDSPOp::Negate(double *pdVect, long lCount) { Kernels(eTier).NegateD(pdVect, lCount); }
void clDSPOp::Negate(float *pfDest, const float *pfSrc, long lCount) { Kernels(eTier).Negate2F(pfDest, pfSrc, lCount); }
void clDSPOp::Negate(double *pdDest, const double *pdSrc, long lCount)
{
    Kernels(eTier).Negate2D(pdDest, pdSrc, lCount);
}

// Mean and deviation come from this object's MeanStdDev, asked also for a
// count of 0 or less (overrides see every call).
void clDSPOp::Normalize(float *pfVect, long lCount)
{
    float fStdDev, fMean;
    // Must come before the kernel call, which overwrites the values being measured. The deviation
    // is the first output here, while the kernel takes the mean first.
    MeanStdDev(&fStdDev, &fMean, pfVect, lCount);
    Kernels(eTier).NormalizeF(pfVect, pfVect, lCount, fMean, fStdDev);
}
void clDSPOp::Normalize(double *pdVect, long lCount)
{
    double dStdDev, dMean;
    MeanStdDev(&dStdDev, &dMean, pdVect, lCount);
    Kernels(eTier).NormalizeD(pdVect, pdVect, lCount, dMean, dStdDev);
}
void clDSPOp::Normalize(float *pfDest, const float *pfSrc, long lCount)
{
    float fStdDev, fMean;
    // The statistics come from the source, so the old contents of pfDest play no part in them.
    MeanStdDev(&fStdDev, &fMean, pfSrc, lCount);
    Kernels(eTier).NormalizeF(pfDest, pfSrc, lCount, fMean, fStdDev);
}
void clDSPOp::Normalize(double *pdDest, const double *pdSrc, long lCount)
{
    double dStdDev, dMean;
    MeanStdDev(&dStdDev, &dMean, pdSrc, lCount);
    Kernels(eTier).NormalizeD(pdDest, pdSrc, lCount, dMean, dStdDev);
}

float clDSPOp::Product(const float *pfSrc, long lCount) { return Kernels(eTier).ProductF(pfSrc, lCount); }
double clDSPOp::Product(const double *pdSrc, long lCount) { return Kernels(eTier).ProductD(pdSrc, lCount); }

void clDSPOp::Reverse(float *pfVect, long lCount) { Kernels(eTier).ReverseF(pfVect, lCount); }
void clDSPOp::Reverse(double *pdVect, long lCount) { Kernels(eTier).ReverseD(pdVect, lCount); }
// Conjugates as well as reverses, unlike the real overloads: {1+2i, 3+4i} becomes {3-4i, 1-2i}. A
// second call restores the original vector.
void clDSPOp::Reverse(stSCplx *spVect, long lCount) { ReverseConjInPlace(spVect, lCount); }
void clDSPOp::Reverse(stDCplx *spVect, long lCount) { ReverseConjInPlace(spVect, lCount); }
void clDSPOp::Reverse(float *pfDest, const float *pfSrc, long lCount) { ReverseCopy(pfDest, pfSrc, lCount); }
void clDSPOp::Reverse(double *pdDest, const double *pdSrc, long lCount) { ReverseCopy(pdDest, pdSrc, lCount); }
void clDSPOp::Reverse(stSCplx *spDest, const stSCplx *spSrc, long lCount) { ReverseConjCopy(spDest, spSrc, lCount); }
void clDSPOp::Reverse(stDCplx *spDest, const stDCplx *spSrc, long lCount) { ReverseConjCopy(spDest, spSrc, lCount); }
