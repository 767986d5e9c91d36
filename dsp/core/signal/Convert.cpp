// Sample-format conversion of clDSPOp: integer PCM, packed 24-bit and N-bit
// words to and from floating point. The forms into floating point dispatch to
// their instruction-set copies; the forms into integers round each element
// through the virtual Round() (so an override applies) and saturate.
#include <climits>
#include <stdexcept>
#include <string>

#include "dsp/core/signal/ConvertKernels.h"
#include "dsp/core/DSPOp.h"
#include "dsp/core/signal/Convert.tier.h"  // generated: the tier tables

namespace
{

constexpr tDSPTierTables<stConvertTable> apConvertTables = VLT_TIER_TABLES_Convert(dsp_convert);

// Full scale of a 24-bit sample.
constexpr long kFull24 = 8388607;

// The bit width comes from file headers, so it is checked before any data is
// touched. Widths the power helper refuses keep its message; 33 … 65 would
// need shifts by a negative amount, and 1 bit has no positive full scale to
// divide by or scale with.
long BitsFullScale(int iBits, const char *szMethod)
{
    const long lFull = clDSPOp::TwosPower(static_cast<unsigned>(iBits) - 1u);
    if (iBits < 2 || iBits > 32)
        throw std::range_error(std::string("clDSPOp::") + szMethod + "(): iBits out of range");
    return lFull;
}

void CheckPackedBits(int iBits)
{
    if (iBits < 1 || iBits > 32)
        throw std::range_error("clDSPOp::ConvertPacked24(): iBits out of range");
}

// Rounds x · tScale through the object and limits the code to [lMin, lMax]:
// an input beyond full scale gives the end code of its sign instead of the
// wrapped low bits of the rounded value. NaN counts as silence.
template <typename T, class FnRound>
inline long SaturatedCode(T x, T tScale, T tOffset, long lMin, long lMax, FnRound &&fnRound)
{
    if (x != x)
        x = T(0);
    const T y = (x + tOffset) * tScale;
    // Decided in floating point first: beyond the 64-bit range the rounding
    // would give the smallest integer whatever the sign.
    if (y > static_cast<T>(lMax))
        return lMax;
    if (y < static_cast<T>(lMin))
        return lMin;
    // The end codes may have rounded outwards in T (2^31 − 1 becomes 2^31 in
    // single precision), so the rounded value is limited once more.
    const long v = fnRound(y);
    return v > lMax ? lMax : (v < lMin ? lMin : v);
}

// The bits of a code moved up by iShift (0 … 31), without signed overflow.
inline int ShiftUp(long lCode, int iShift)
{
    return static_cast<int>(static_cast<uint32_t>(lCode) << iShift);
}

inline int ArithmeticDown(int iWord, int iShift)
{
    return iWord >> iShift;
}

template <typename T>
T FullScaleReciprocal(long lFull)
{
    return T(1) / static_cast<T>(lFull);
}

}  // namespace

// ---- integers into floating point ----

void clDSPOp::Convert(float *pfDest, const unsigned char *pucSrc, long lCount)
{
    dsp_kernels(apConvertTables, eTier).U8F(pfDest, pucSrc, lCount);
}

void clDSPOp::Convert(float *pfDest, const short *psSrc, long lCount, bool b12Bit)
{
    dsp_kernels(apConvertTables, eTier).I16F(pfDest, psSrc, lCount, b12Bit ? 1.0f / 4096.0f : 1.0f / 32767.0f);
}

void clDSPOp::Convert(float *pfDest, const int *piSrc, long lCount, bool b24In32)
{
    if (b24In32)
        dsp_kernels(apConvertTables, eTier).I32F(pfDest, piSrc, lCount, 8, FullScaleReciprocal<float>(kFull24));
    else
        dsp_kernels(apConvertTables, eTier).I32F(pfDest, piSrc, lCount, 0, 1.0f / 2147483647.0f);
}

void clDSPOp::Convert(float *pfDest, const double *pdSrc, long lCount)
{
    dsp_kernels(apConvertTables, eTier).D2F(pfDest, pdSrc, lCount);
}

void clDSPOp::Convert(double *pdDest, const unsigned char *pucSrc, long lCount)
{
    dsp_kernels(apConvertTables, eTier).U8D(pdDest, pucSrc, lCount);
}

void clDSPOp::Convert(double *pdDest, const short *psSrc, long lCount, bool b12Bit)
{
    dsp_kernels(apConvertTables, eTier).I16D(pdDest, psSrc, lCount, b12Bit ? 1.0 / 4096.0 : 1.0 / 32767.0);
}

void clDSPOp::Convert(double *pdDest, const int *piSrc, long lCount, bool b24In32)
{
    if (b24In32)
        dsp_kernels(apConvertTables, eTier).I32D(pdDest, piSrc, lCount, 8, FullScaleReciprocal<double>(kFull24));
    else
        dsp_kernels(apConvertTables, eTier).I32D(pdDest, piSrc, lCount, 0, 1.0 / 2147483647.0);
}

void clDSPOp::Convert(double *pdDest, const float *pfSrc, long lCount)
{
    dsp_kernels(apConvertTables, eTier).F2D(pdDest, pfSrc, lCount);
}

// ---- floating point into integers ----

namespace
{

template <typename T, class FnRound>
void RealToU8(unsigned char *pucDest, const T *pSrc, long lCount, FnRound &&fnRound)
{
    for (long i = 0; i < lCount; i++)
        pucDest[i] = static_cast<unsigned char>(SaturatedCode<T>(pSrc[i], T(127.5), T(1), 0, 255, fnRound));
}

template <typename T, class FnRound>
void RealToI16(short *psDest, const T *pSrc, long lCount, bool b12Bit, FnRound &&fnRound)
{
    const T tScale = b12Bit ? T(4096) : T(32767);
    const long lMin = b12Bit ? -4096 : -32768;
    const long lMax = b12Bit ? 4096 : 32767;
    for (long i = 0; i < lCount; i++)
        psDest[i] = static_cast<short>(SaturatedCode<T>(pSrc[i], tScale, T(0), lMin, lMax, fnRound));
}

// iBits-bit codes (1 … 32) scaled by tScale, moved up by 32 − iBits when
// bLeft, so the sample fills the upper bits of the word.
template <typename T, class FnRound>
void RealToBits(int *piDest, const T *pSrc, long lCount, T tScale, int iBits, bool bLeft, FnRound &&fnRound)
{
    const long lMax = (1L << (iBits - 1)) - 1;
    const long lMin = -(1L << (iBits - 1));
    const int iShift = bLeft ? 32 - iBits : 0;
    for (long i = 0; i < lCount; i++)
        piDest[i] = ShiftUp(SaturatedCode<T>(pSrc[i], tScale, T(0), lMin, lMax, fnRound), iShift);
}

template <typename T, class FnRound>
void RealToPacked24(unsigned char *pucDest, const T *pSrc, long lCount, FnRound &&fnRound)
{
    const dsp_pack24_t pfnPack = dsp_pack24.load(std::memory_order_relaxed);
    for (long i = 0; i < lCount; i++)
    {
        const int32_t iWord =
            ShiftUp(SaturatedCode<T>(pSrc[i], static_cast<T>(kFull24), T(0), -kFull24 - 1, kFull24, fnRound), 8);
        pfnPack(pucDest + 3 * i, &iWord);
    }
}

}  // namespace

#define DSP_ROUND_THROUGH_OBJECT [this](auto x) { return Round(x); }

void clDSPOp::Convert(unsigned char *pucDest, const float *pfSrc, long lCount)
{
    RealToU8(pucDest, pfSrc, lCount, DSP_ROUND_THROUGH_OBJECT);
}

void clDSPOp::Convert(unsigned char *pucDest, const double *pdSrc, long lCount)
{
    RealToU8(pucDest, pdSrc, lCount, DSP_ROUND_THROUGH_OBJECT);
}

void clDSPOp::Convert(short *psDest, const float *pfSrc, long lCount, bool b12Bit)
{
    RealToI16(psDest, pfSrc, lCount, b12Bit, DSP_ROUND_THROUGH_OBJECT);
}

void clDSPOp::Convert(short *psDest, const double *pdSrc, long lCount, bool b12Bit)
{
    RealToI16(psDest, pdSrc, lCount, b12Bit, DSP_ROUND_THROUGH_OBJECT);
}

void clDSPOp::Convert(int *piDest, const float *pfSrc, long lCount, bool b24In32)
{
    if (b24In32)
        RealToBits(piDest, pfSrc, lCount, static_cast<float>(kFull24), 24, true, DSP_ROUND_THROUGH_OBJECT);
    else
        RealToBits(piDest, pfSrc, lCount, 2147483647.0f, 32, false, DSP_ROUND_THROUGH_OBJECT);
}

void clDSPOp::Convert(int *piDest, const double *pdSrc, long lCount, bool b24In32)
{
    if (b24In32)
        RealToBits(piDest, pdSrc, lCount, static_cast<double>(kFull24), 24, true, DSP_ROUND_THROUGH_OBJECT);
    else
        RealToBits(piDest, pdSrc, lCount, 2147483647.0, 32, false, DSP_ROUND_THROUGH_OBJECT);
}

// ---- packed 24-bit and floating point ----

namespace
{

template <typename T>
void Packed24ToReal(T *pDest, const unsigned char *pucSrc, long lCount, const stConvertTable &Kernels)
{
    if (lCount <= 0)
        return;
    const T r = FullScaleReciprocal<T>(kFull24);
    const dsp_unpack24_t pfnUnpack = dsp_unpack24.load(std::memory_order_relaxed);
    // The little-endian layout has a vector path giving the same values.
    if (pfnUnpack == &dsp_unpack24_le)
    {
        if constexpr (sizeof(T) == sizeof(float))
            Kernels.P24LEF(pDest, pucSrc, lCount, r);
        else
            Kernels.P24LED(pDest, pucSrc, lCount, r);
        return;
    }
    for (long i = 0; i < lCount; i++)
    {
        int32_t iWord;
        pfnUnpack(&iWord, pucSrc + 3 * i);
        pDest[i] = static_cast<T>(ArithmeticDown(iWord, 8)) * r;
    }
}

}  // namespace

void clDSPOp::ConvertPacked24(float *pfDest, const unsigned char *pucSrc, long lCount)
{
    Packed24ToReal(pfDest, pucSrc, lCount, dsp_kernels(apConvertTables, eTier));
}

void clDSPOp::ConvertPacked24(double *pdDest, const unsigned char *pucSrc, long lCount)
{
    Packed24ToReal(pdDest, pucSrc, lCount, dsp_kernels(apConvertTables, eTier));
}

void clDSPOp::ConvertPacked24(unsigned char *pucDest, const float *pfSrc, long lCount)
{
    RealToPacked24(pucDest, pfSrc, lCount, DSP_ROUND_THROUGH_OBJECT);
}

void clDSPOp::ConvertPacked24(unsigned char *pucDest, const double *pdSrc, long lCount)
{
    RealToPacked24(pucDest, pdSrc, lCount, DSP_ROUND_THROUGH_OBJECT);
}

// ---- same type ----

void clDSPOp::Convert(float *pfDest, const float *pfSrc, long lCount) { Copy(pfDest, pfSrc, lCount); }

void clDSPOp::Convert(double *pdDest, const double *pdSrc, long lCount) { Copy(pdDest, pdSrc, lCount); }

// ---- N-bit words ----

void clDSPOp::ConvertBits(float *pfDest, const int *piSrc, long lCount, int iBits)
{
    const long lFull = BitsFullScale(iBits, "ConvertBits");
    dsp_kernels(apConvertTables, eTier).I32F(pfDest, piSrc, lCount, 0, FullScaleReciprocal<float>(lFull));
}

void clDSPOp::ConvertBits(double *pdDest, const int *piSrc, long lCount, int iBits)
{
    const long lFull = BitsFullScale(iBits, "ConvertBits");
    dsp_kernels(apConvertTables, eTier).I32D(pdDest, piSrc, lCount, 0, FullScaleReciprocal<double>(lFull));
}

void clDSPOp::ConvertBits(int *piDest, const float *pfSrc, long lCount, int iBits)
{
    const long lFull = BitsFullScale(iBits, "ConvertBits");
    RealToBits(piDest, pfSrc, lCount, static_cast<float>(lFull), iBits, false, DSP_ROUND_THROUGH_OBJECT);
}

void clDSPOp::ConvertBits(int *piDest, const double *pdSrc, long lCount, int iBits)
{
    const long lFull = BitsFullScale(iBits, "ConvertBits");
    RealToBits(piDest, pdSrc, lCount, static_cast<double>(lFull), iBits, false, DSP_ROUND_THROUGH_OBJECT);
}

void clDSPOp::ConvertPacked24(int *piDest, const unsigned char *pucSrc, long lCount, int iBits)
{
    CheckPackedBits(iBits);
    const dsp_unpack24_t pfnUnpack = dsp_unpack24.load(std::memory_order_relaxed);
    const int iShift = 32 - iBits;
    for (long i = 0; i < lCount; i++)
    {
        int32_t iWord;
        pfnUnpack(&iWord, pucSrc + 3 * i);
        piDest[i] = ArithmeticDown(iWord, iShift);
    }
}

void clDSPOp::ConvertPacked24(unsigned char *pucDest, const int *piSrc, long lCount, int iBits)
{
    CheckPackedBits(iBits);
    const dsp_pack24_t pfnPack = dsp_pack24.load(std::memory_order_relaxed);
    const int iShift = 32 - iBits;
    for (long i = 0; i < lCount; i++)
    {
        const int32_t iWord = ShiftUp(piSrc[i], iShift);
        pfnPack(pucDest + 3 * i, &iWord);
    }
}

void clDSPOp::ConvertBitsLeft(float *pfDest, const int *piSrc, long lCount, int iBits)
{
    const long lFull = BitsFullScale(iBits, "ConvertBitsLeft");
    dsp_kernels(apConvertTables, eTier).I32F(pfDest, piSrc, lCount, 32 - iBits, FullScaleReciprocal<float>(lFull));
}

void clDSPOp::ConvertBitsLeft(double *pdDest, const int *piSrc, long lCount, int iBits)
{
    const long lFull = BitsFullScale(iBits, "ConvertBitsLeft");
    dsp_kernels(apConvertTables, eTier).I32D(pdDest, piSrc, lCount, 32 - iBits, FullScaleReciprocal<double>(lFull));
}

void clDSPOp::ConvertBitsLeft(int *piDest, const float *pfSrc, long lCount, int iBits)
{
    const long lFull = BitsFullScale(iBits, "ConvertBitsLeft");
    RealToBits(piDest, pfSrc, lCount, static_cast<float>(lFull), iBits, true, DSP_ROUND_THROUGH_OBJECT);
}

void clDSPOp::ConvertBitsLeft(int *piDest, const double *pdSrc, long lCount, int iBits)
{
    const long lFull = BitsFullScale(iBits, "ConvertBitsLeft");
    RealToBits(piDest, pdSrc, lCount, static_cast<double>(lFull), iBits, true, DSP_ROUND_THROUGH_OBJECT);
}

// ---- packed 24-bit and 32-bit words ----

void clDSPOp::ConvertPacked24(int *piDest, const unsigned char *pucSrc, long lCount)
{
    const dsp_unpack24_t pfnUnpack = dsp_unpack24.load(std::memory_order_relaxed);
    for (long i = 0; i < lCount; i++)
    {
        int32_t iWord;
        pfnUnpack(&iWord, pucSrc + 3 * i);
        piDest[i] = iWord;
    }
}

void clDSPOp::ConvertPacked24(unsigned char *pucDest, const int *piSrc, long lCount)
{
    const dsp_pack24_t pfnPack = dsp_pack24.load(std::memory_order_relaxed);
    for (long i = 0; i < lCount; i++)
    {
        // The low byte is dropped, not rounded.
        const int32_t iWord = static_cast<int32_t>(static_cast<uint32_t>(piSrc[i]) & 0xffffff00u);
        pfnPack(pucDest + 3 * i, &iWord);
    }
}

#undef DSP_ROUND_THROUGH_OBJECT
