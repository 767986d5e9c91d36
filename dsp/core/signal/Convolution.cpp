// Convolution and correlation of clDSPOp.
#include "dsp/core/signal/ConvolutionKernels.h"
#include "dsp/core/DSPOp.h"
#include "dsp/core/signal/Convolution.tier.h"  // generated: the tier tables

namespace
{
// Forwards the convolution, correlation and inner product calls of clDSPOp to the kernel table
// that dsp_kernels picks for eTier. Arguments pass through unchecked, so the kernels decide what
// an empty count does. Overloads with a destination run the circular kernels and write lCount
// lags; the others return one value.
constexpr tDSPTierTables<stConvolutionTable> apConvolutionTables = VLT_TIER_TABLES_Convolution(dsp_convolution);
}  // namespace

// The second source is read backwards: three elements give x0*h2 + x1*h1 + x2*h0. The sum is not
// divided by the count.
float clDSPOp::Convolve(const float *pfSrc1, const float *pfSrc2, long lCount)
{
    return dsp_kernels(apConvolutionTables, eTier).ConvolveF(pfSrc1, pfSrc2, lCount);
}
double clDSPOp::Convolve(const double *pdSrc1, const double *pdSrc2, long lCount)
{
    return dsp_kernels(apConvolutionTables, eTier).ConvolveD(pdSrc1, pdSrc2, lCount);
}
// Each lag rereads both sources after earlier lags are stored, so pfDest must not overlap either
// one.
void clDSPOp::Convolve(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount)
{
    dsp_kernels(apConvolutionTables, eTier).ConvolveCircF(pfDest, pfSrc1, pfSrc2, lCount);
}
void clDSPOp::Convolve(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount)
{
    dsp_kernels(apConvolutionTables, eTier).ConvolveCircD(pdDest, pdSrc1, pdSrc2, lCount);
}
// Divides by lCount, so a count of 0 returns NaN: {1,2} with {3,4} gives 11/2 = 5.5.
float clDSPOp::Correlate(const float *pfSrc1, const float *pfSrc2, long lCount)
{
    return dsp_kernels(apConvolutionTables, eTier).CorrelateF(pfSrc1, pfSrc2, lCount);
}
double clDSPOp::Correlate(const double *pdSrc1, const double *pdSrc2, long lCount)
{
    return dsp_kernels(apConvolutionTables, eTier).CorrelateD(pdSrc1, pdSrc2, lCount);
}
// Lag 1 of three elements is (x0*y1 + x1*y2 + x2*y0) / 3. A count of 0 writes nothing.
void clDSPOp::Correlate(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount)
{
    dsp_kernels(apConvolutionTables, eTier).CorrelateCircF(pfDest, pfSrc1, pfSrc2, lCount);
}
void clDSPOp::Correlate(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount)
{
    dsp_kernels(apConvolutionTables, eTier).CorrelateCircD(pdDest, pdSrc1, pdSrc2, lCount);
}
// Float fuses multiply and add only in AVX-512, double also in AVX2, so rounding can vary by tier.
float clDSPOp::AutoCorrelate(const float *pfSrc, long lCount)
{
    return dsp_kernels(apConvolutionTables, eTier).AutoCorrelateF(pfSrc, lCount);
}
double clDSPOp::AutoCorrelate(const double *pdSrc, long lCount)
{
    return dsp_kernels(apConvolutionTables, eTier).AutoCorrelateD(pdSrc, lCount);
}
void clDSPOp::AutoCorrelate(float *pfDest, const float *pfSrc, long lCount)
{
    dsp_kernels(apConvolutionTables, eTier).AutoCorrelateCircF(pfDest, pfSrc, lCount);
}
void clDSPOp::AutoCorrelate(double *pdDest, const double *pdSrc, long lCount)
{
    dsp_kernels(apConvolutionTables, eTier).AutoCorrelateCircD(pdDest, pdSrc, lCount);
}
// Unlike Correlate, the sum is not divided, so a count of 0 returns 0.
float clDSPOp::InnerProduct(const float *pfSrc1, const float *pfSrc2, long lCount)
{
    return dsp_kernels(apConvolutionTables, eTier).InnerProductF(pfSrc1, pfSrc2, lCount);
}
double clDSPOp::InnerProduct(const double *pdSrc1, const double *pdSrc2, long lCount)
{
    return dsp_kernels(apConvolutionTables, eTier).InnerProductD(pdSrc1, pdSrc2, lCount);
}
