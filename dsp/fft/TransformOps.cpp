// FFT and DCT operations of clDSPOp over the split-radix package: the set-up
// owns the tables and the work area, the transforms only read the tables and
// convert between the package's packed layout and the object's spectra.
#include <cmath>
#include <stdexcept>
#include <string>

#include "dsp/core/DSPOp.h"
#include "dsp/fft/Transform.h"

namespace
{

// Entries the package's index table needs for a transform of n reals: its
// bit-reversal part grows with about sqrt(n / 4); 2 + 2^ceil(e/2) covers it.

template <typename T>
T *SizeBlock(clDSPAlloc &Block, long lElements)
{
    // The returned pointer aims into Block, which keeps ownership; it goes stale as soon as that
    // block is freed or resized.
    return static_cast<T *>(Block.SetSize(lElements * static_cast<long>(sizeof(T)), 64UL));
}

// The package's packed real spectrum (A[0] DC, A[1] Nyquist, then pairs) to
// N/2 + 1 bins with zero imaginary parts at DC and Nyquist.
template <typename T, typename C>
void Unpack(C *spDest, const T *pPacked, long lSize)
{
    // For N = 8 the packed value 0 goes to bin 0, value 1 to bin 4, and values 2 to 7 fill bins 1
    // to 3 as pairs, so spDest needs room for 5 bins, one complex value more than the packed data
    // occupies.
    const long lHalf = lSize / 2;
    spDest[0].R = pPacked[0];
    // spDest must not share memory with pPacked: this zero would land on pPacked[1], the Nyquist
    // value, which is read only after the loop.
    spDest[0].I = 0;
    for (long k = 1; k < lHalf; k++)
    {
        spDest[k].R = pPacked[2 * k];
        spDest[k].I = pPacked[2 * k + 1];
    }
    spDest[lHalf].R = pPacked[1];
    spDest[lHalf].I = 0;
}

// The reverse; the imaginary parts of DC and Nyquist are not used.
template <typename T, typename C>
void Pack(T *pPacked, const C *spSrc, long lSize)
{
    // Each pair keeps its offset, and the only spectrum value overwritten early is the ignored
    // imaginary part of DC, so packing a spectrum onto its own memory gives the right result. The
    // bin at N/2 must exist in the source.
    const long lHalf = lSize / 2;
    pPacked[0] = spSrc[0].R;
    pPacked[1] = spSrc[lHalf].R;
    for (long k = 1; k < lHalf; k++)
    {
        pPacked[2 * k] = spSrc[k].R;
        pPacked[2 * k + 1] = spSrc[k].I;
    }
}

// pDest may equal pSrc, as each element is read before it is written; FFTForward scales its input
// in place this way.
template <typename T>
void ScaleInto(T *pDest, const T *pSrc, long lCount, T tScale)
{
    for (long i = 0; i < lCount; i++)
        pDest[i] = pSrc[i] * tScale;
}

}  // namespace

// Guards the transforms: the set-up must be complete and of the requested kind, because FFT and
// DCT set-ups share the same table members but size them differently. Throws std::range_error
// naming the operation and the kind it needed.
void clDSPOp::CheckTransform(eTransformSetup eNeeded, const char *pszOperation) const
{
    if (bTransform && eTransformKind == eNeeded)
        return;
    // Indexed by the enum's numeric value, so the order of these strings must follow
    // eTransformSetup; a new kind needs its entry here too.
    static const char *const apszKinds[] = {"transform", "real FFT", "complex FFT", "DCT"};
    throw std::range_error(std::string("clDSPOp::") + pszOperation + "(): no " +
        apszKinds[static_cast<int>(eNeeded)] + " set up");
}

// Sizes the package cannot transform are refused before anything changes.
void clDSPOp::SetTransformSize(long lSize, const char *pszOperation)
{
    // Only validates; the size is stored by the initialisers once they have succeeded.
    // std::range_error derives from std::runtime_error, so a handler for the latter catches both
    // of the throws here.
    if (lSize > (1L << 62))
        throw std::range_error("clDSPOp::TwosExp(): overflow");
    if (lSize < 0)
        throw std::runtime_error("clAlignedAlloc::SetSize(): lAllocSize < 0");
    clTransformS::CheckTransformSize(lSize, (std::string("clDSPOp::") + pszOperation).c_str(), "lSize");
}

// Replaces whatever set-up exists, an FFT or a DCT one, and prepares both precisions at once, so
// the float and double transforms can be used after a single call.
void clDSPOp::FFTInitialize(long lSize, bool bReal)
{
    SetTransformSize(lSize, "FFTInitialize");
    // The size check comes first, so a refused size leaves the old set-up usable. Past this point
    // the old one is gone and bTransform stays false until the end; if an allocation throws,
    // CheckTransform rejects later transforms instead of letting them run on partial tables.
    if (bTransform)
        FFTUninitialize();
    eTransformKind = eTransformSetup::None;

    clDSPAlloc ScratchF;
    clDSPAlloc ScratchD;
    // Sized for the complex case, which transforms 2N reals; a real set-up uses only the first N.
    float *pfScratch = SizeBlock<float>(ScratchF, 2 * lSize);
    double *pdScratch = SizeBlock<double>(ScratchD, 2 * lSize);
    Zero(pfScratch, 2 * lSize);
    Zero(pdScratch, 2 * lSize);

    // The factor for the scaled forward transforms. With N = 8 a real set-up gets 2/8 = 0.25 and a
    // complex one 1/8 = 0.125. The factor 2 in the real case matches the real inverse, which
    // restores the signal from a forward spectrum scaled by 2/N.
    fTransformScale = (bReal ? 2.0f : 1.0f) / static_cast<float>(lSize);
    dTransformScale = (bReal ? 2.0 : 1.0) / static_cast<double>(lSize);

    // The kernels count reals: N for a real transform, 2N for N complex points.
    const long lKernelSize = bReal ? lSize : 2 * lSize;
    // The index table is sized by the count of reals, so 1024 complex points need the table for
    // 2048, while the twiddle tables below take N/2 entries in both modes.
    const long lIndex = clTransformS::IndexEntries(lKernelSize);
    plTransformIndexF = SizeBlock<long>(TransformIndexF, lIndex);
    plTransformIndexD = SizeBlock<long>(TransformIndexD, lIndex);
    pfTransformTwiddle = SizeBlock<float>(TransformTwiddleF, lSize / 2);
    pdTransformTwiddle = SizeBlock<double>(TransformTwiddleD, lSize / 2);
    // Zero in the first two entries tells the package that no tables have been built yet. The
    // kernel calls below then fill index and twiddle tables; stale values here could make them
    // skip that.
    plTransformIndexF[0] = plTransformIndexF[1] = 0;
    plTransformIndexD[0] = plTransformIndexD[1] = 0;

    // One throw-away transform per precision builds the tables, so that no
    // transform of this set-up builds or checks them on the audio path.
    const auto &KernF = clTransformS::Kernels<float>(eTier);
    // The same eTier picks the kernels here and in each later transform, so the tables are used by
    // the instruction-set copy that built them.
    const auto &KernD = clTransformS::Kernels<double>(eTier);
    if (bReal)
    {
        KernF.RealFFT(lSize, 1, pfScratch, plTransformIndexF, pfTransformTwiddle);
        KernD.RealFFT(lSize, 1, pdScratch, plTransformIndexD, pdTransformTwiddle);
    }
    else
    {
        KernF.ComplexFFT(2 * lSize, 1, pfScratch, plTransformIndexF, pfTransformTwiddle);
        KernD.ComplexFFT(2 * lSize, 1, pdScratch, plTransformIndexD, pdTransformTwiddle);
    }
    // Sized in bytes for the wider type: N doubles for real, 2N for complex, so N = 1024 gives
    // 8192 or 16384 bytes. Both precisions share this one area, so transforms that go through it
    // must not overlap in time on the same object.
    TransformWork.SetSize((bReal ? 8L : 16L) * lSize, 64UL);

    // Set last, once the tables and the work area exist, because these members are what
    // CheckTransform relies on.
    bTransform = true;
    bTransformReal = bReal;
    lTransformSize = lSize;
    eTransformKind = bReal ? eTransformSetup::Real : eTransformSetup::Complex;
}

// Also serves as the teardown for a DCT set-up, as both kinds live in the same members. The raw
// pointers are cleared because they aimed into the freed blocks. The size and scale members keep
// their old values, but CheckTransform stops the transforms from using them.
void clDSPOp::FFTUninitialize()
{
    TransformIndexF.Free();
    TransformIndexD.Free();
    TransformTwiddleF.Free();
    TransformTwiddleD.Free();
    TransformWork.Free();
    plTransformIndexF = plTransformIndexD = nullptr;
    pfTransformTwiddle = nullptr;
    pdTransformTwiddle = nullptr;
    bTransform = false;
    eTransformKind = eTransformSetup::None;
}

// Returns the factor of the latest set-up without checking that it is still active.
double clDSPOp::FFTGetScale() { return dTransformScale; }

// ---- real forward ----

void clDSPOp::FFTForward(stSCplx *spDest, float *pfSrc)
{
    CheckTransform(eTransformSetup::Real, "FFTForward");
    // Scales and transforms in the caller's buffer, so the contents of pfSrc are lost. Eight
    // samples of 1 become 0.25 each, and their sum puts 2 in the DC bin.
    ScaleInto(pfSrc, pfSrc, lTransformSize, fTransformScale);
    clTransformS::Kernels<float>(eTier).RealFFT(lTransformSize, 1, pfSrc, plTransformIndexF, pfTransformTwiddle);
    Unpack(spDest, pfSrc, lTransformSize);
}

void clDSPOp::FFTForward(stDCplx *spDest, double *pdSrc)
{
    CheckTransform(eTransformSetup::Real, "FFTForward");
    // As in the float version, pdSrc doubles as the work buffer and is overwritten.
    ScaleInto(pdSrc, pdSrc, lTransformSize, dTransformScale);
    clTransformS::Kernels<double>(eTier).RealFFT(lTransformSize, 1, pdSrc, plTransformIndexD, pdTransformTwiddle);
    Unpack(spDest, pdSrc, lTransformSize);
}

void clDSPOp::FFTForwardCopy(stSCplx *spDest, const float *pfSrc)
{
    CheckTransform(eTransformSetup::Real, "FFTForwardCopy");
    auto *pfWork = static_cast<float *>(TransformWork.GetData());
    // Scaling straight into the work area leaves the source untouched and saves a separate copy
    // pass.
    ScaleInto(pfWork, pfSrc, lTransformSize, fTransformScale);
    clTransformS::Kernels<float>(eTier).RealFFT(lTransformSize, 1, pfWork, plTransformIndexF, pfTransformTwiddle);
    Unpack(spDest, pfWork, lTransformSize);
}

void clDSPOp::FFTForwardCopy(stDCplx *spDest, const double *pdSrc)
{
    CheckTransform(eTransformSetup::Real, "FFTForwardCopy");
    auto *pdWork = static_cast<double *>(TransformWork.GetData());
    ScaleInto(pdWork, pdSrc, lTransformSize, dTransformScale);
    clTransformS::Kernels<double>(eTier).RealFFT(lTransformSize, 1, pdWork, plTransformIndexD, pdTransformTwiddle);
    Unpack(spDest, pdWork, lTransformSize);
}

void clDSPOp::FFTForwardRaw(stSCplx *spDest, const float *pfSrc)
{
    CheckTransform(eTransformSetup::Real, "FFTForwardRaw");
    auto *pfWork = static_cast<float *>(TransformWork.GetData());
    // No scaling here: eight samples of 1 give 8 in the DC bin, against 2 from FFTForwardCopy.
    Copy(pfWork, pfSrc, lTransformSize);
    clTransformS::Kernels<float>(eTier).RealFFT(lTransformSize, 1, pfWork, plTransformIndexF, pfTransformTwiddle);
    Unpack(spDest, pfWork, lTransformSize);
}

void clDSPOp::FFTForwardRaw(stDCplx *spDest, const double *pdSrc)
{
    CheckTransform(eTransformSetup::Real, "FFTForwardRaw");
    auto *pdWork = static_cast<double *>(TransformWork.GetData());
    Copy(pdWork, pdSrc, lTransformSize);
    clTransformS::Kernels<double>(eTier).RealFFT(lTransformSize, 1, pdWork, plTransformIndexD, pdTransformTwiddle);
    Unpack(spDest, pdWork, lTransformSize);
}

// ---- real inverse (unscaled) ----

void clDSPOp::FFTInverse(float *pfDest, const stSCplx *spSrc)
{
    CheckTransform(eTransformSetup::Real, "FFTInverse");
    // The destination is also the transform buffer, so it needs room for N values and the spectrum
    // is left unchanged unless the two overlap. After a scaled forward transform the result is the
    // original signal; after a raw one it is N/2 times that signal.
    Pack(pfDest, spSrc, lTransformSize);
    clTransformS::Kernels<float>(eTier).RealFFT(lTransformSize, -1, pfDest, plTransformIndexF, pfTransformTwiddle);
}

void clDSPOp::FFTInverse(double *pdDest, const stDCplx *spSrc)
{
    CheckTransform(eTransformSetup::Real, "FFTInverse");
    Pack(pdDest, spSrc, lTransformSize);
    clTransformS::Kernels<double>(eTier).RealFFT(lTransformSize, -1, pdDest, plTransformIndexD, pdTransformTwiddle);
}

// The real inverse applies no scale, so the raw variant can simply forward. An error raised
// through it therefore carries the name FFTInverse.
void clDSPOp::FFTInverseRaw(float *pfDest, const stSCplx *spSrc) { FFTInverse(pfDest, spSrc); }
void clDSPOp::FFTInverseRaw(double *pdDest, const stDCplx *spSrc) { FFTInverse(pdDest, spSrc); }

// ---- complex ----

namespace
{

// Copies the 2N values through the work area, scales on the way in (tIn) and
// out (tOut), and transforms in direction lDir. A scale of 1 is skipped.
template <typename T, typename C>
void ComplexThroughWork(C *spDest, const C *spSrc, long lSize, long lDir, T tIn, T tOut, T *pWork,
    const clTransformKernels<T> &Kern, long *plIndex, T *pTwiddle)
{
    // Relies on C being exactly two values of type T, R then I, with no padding.
    const T *pSrc = reinterpret_cast<const T *>(spSrc);
    T *pDest = reinterpret_cast<T *>(spDest);
    const long lValues = 2 * lSize;
    // An exact comparison is enough, as callers that want no scaling pass the literal 1.
    if (tIn == T(1))
    {
        for (long i = 0; i < lValues; i++)
            pWork[i] = pSrc[i];
    }
    else
        ScaleInto(pWork, pSrc, lValues, tIn);
    // The kernel gets 2N, the same count of reals the tables were built for. All input is in the
    // work area by now, so spDest may be the same array as spSrc.
    Kern.ComplexFFT(lValues, lDir, pWork, plIndex, pTwiddle);
    if (tOut == T(1))
    {
        for (long i = 0; i < lValues; i++)
            pDest[i] = pWork[i];
    }
    else
        ScaleInto(pDest, pWork, lValues, tOut);
}

}  // namespace

void clDSPOp::FFTForwardComplex(stSCplx *spDest, const stSCplx *spSrc)
{
    CheckTransform(eTransformSetup::Complex, "FFTForwardComplex");
    ComplexThroughWork(spDest, spSrc, lTransformSize, 1, fTransformScale, 1.0f,
        static_cast<float *>(TransformWork.GetData()), clTransformS::Kernels<float>(eTier), plTransformIndexF,
        pfTransformTwiddle);
}

void clDSPOp::FFTForwardComplex(stDCplx *spDest, const stDCplx *spSrc)
{
    CheckTransform(eTransformSetup::Complex, "FFTForwardComplex");
    ComplexThroughWork(spDest, spSrc, lTransformSize, 1, dTransformScale, 1.0,
        static_cast<double *>(TransformWork.GetData()), clTransformS::Kernels<double>(eTier), plTransformIndexD,
        pdTransformTwiddle);
}

void clDSPOp::FFTInverseComplex(stSCplx *spDest, const stSCplx *spSrc)
{
    CheckTransform(eTransformSetup::Complex, "FFTInverseComplex");
    // The inverse puts its 1/N on the output and derives it from the size, rather than taking the
    // stored forward factor.
    ComplexThroughWork(spDest, spSrc, lTransformSize, -1, 1.0f, 1.0f / static_cast<float>(lTransformSize),
        static_cast<float *>(TransformWork.GetData()), clTransformS::Kernels<float>(eTier), plTransformIndexF,
        pfTransformTwiddle);
}

void clDSPOp::FFTInverseComplex(stDCplx *spDest, const stDCplx *spSrc)
{
    CheckTransform(eTransformSetup::Complex, "FFTInverseComplex");
    ComplexThroughWork(spDest, spSrc, lTransformSize, -1, 1.0, 1.0 / static_cast<double>(lTransformSize),
        static_cast<double *>(TransformWork.GetData()), clTransformS::Kernels<double>(eTier), plTransformIndexD,
        pdTransformTwiddle);
}

void clDSPOp::FFTForwardComplexRaw(stSCplx *spDest, const stSCplx *spSrc)
{
    CheckTransform(eTransformSetup::Complex, "FFTForwardComplexRaw");
    ComplexThroughWork(spDest, spSrc, lTransformSize, 1, 1.0f, 1.0f, static_cast<float *>(TransformWork.GetData()),
        clTransformS::Kernels<float>(eTier), plTransformIndexF, pfTransformTwiddle);
}

void clDSPOp::FFTForwardComplexRaw(stDCplx *spDest, const stDCplx *spSrc)
{
    CheckTransform(eTransformSetup::Complex, "FFTForwardComplexRaw");
    ComplexThroughWork(spDest, spSrc, lTransformSize, 1, 1.0, 1.0, static_cast<double *>(TransformWork.GetData()),
        clTransformS::Kernels<double>(eTier), plTransformIndexD, pdTransformTwiddle);
}

void clDSPOp::FFTInverseComplexRaw(stSCplx *spDest, const stSCplx *spSrc)
{
    CheckTransform(eTransformSetup::Complex, "FFTInverseComplexRaw");
    // Neither raw direction scales, so a raw forward followed by this returns the input multiplied
    // by N.
    ComplexThroughWork(spDest, spSrc, lTransformSize, -1, 1.0f, 1.0f, static_cast<float *>(TransformWork.GetData()),
        clTransformS::Kernels<float>(eTier), plTransformIndexF, pfTransformTwiddle);
}

void clDSPOp::FFTInverseComplexRaw(stDCplx *spDest, const stDCplx *spSrc)
{
    CheckTransform(eTransformSetup::Complex, "FFTInverseComplexRaw");
    ComplexThroughWork(spDest, spSrc, lTransformSize, -1, 1.0, 1.0, static_cast<double *>(TransformWork.GetData()),
        clTransformS::Kernels<double>(eTier), plTransformIndexD, pdTransformTwiddle);
}

// ---- DCT ----

void clDSPOp::DCTInitialize(long lSize)
{
    // Follows the same order as FFTInitialize: validate, drop the old set-up, build the tables
    // with a discarded transform, then mark the set-up as ready.
    SetTransformSize(lSize, "DCTInitialize");
    if (bTransform)
        FFTUninitialize();
    eTransformKind = eTransformSetup::None;

    clDSPAlloc ScratchF;
    clDSPAlloc ScratchD;
    float *pfScratch = SizeBlock<float>(ScratchF, lSize);
    double *pdScratch = SizeBlock<double>(ScratchD, lSize);
    Zero(pfScratch, lSize);
    Zero(pdScratch, lSize);

    // Used by IDCT only; the forward DCT is left unscaled.
    fTransformScale = 2.0f / static_cast<float>(lSize);
    dTransformScale = 2.0 / static_cast<double>(lSize);
    const long lIndex = clTransformS::IndexEntries(lSize);
    plTransformIndexF = SizeBlock<long>(TransformIndexF, lIndex);
    plTransformIndexD = SizeBlock<long>(TransformIndexD, lIndex);
    // A DCT needs a longer table than an FFT of the same size: 1280 entries for N = 1024 instead
    // of 512. Multiplying before dividing matters for small sizes: N = 2 gives 10 / 4 = 2, where
    // dividing first would give 0.
    pfTransformTwiddle = SizeBlock<float>(TransformTwiddleF, 5 * lSize / 4);
    pdTransformTwiddle = SizeBlock<double>(TransformTwiddleD, 5 * lSize / 4);
    plTransformIndexF[0] = plTransformIndexF[1] = 0;
    plTransformIndexD[0] = plTransformIndexD[1] = 0;
    // Running one direction is enough, as IDCT reads the same index and twiddle tables.
    clTransformS::Kernels<float>(eTier).DCT(lSize, 1, pfScratch, plTransformIndexF, pfTransformTwiddle);
    clTransformS::Kernels<double>(eTier).DCT(lSize, 1, pdScratch, plTransformIndexD, pdTransformTwiddle);
    TransformWork.SetSize(8L * lSize, 64UL);

    bTransform = true;
    lTransformSize = lSize;
    eTransformKind = eTransformSetup::DCT;
}

// Shares the FFT teardown, so it releases an active FFT set-up just as well.
void clDSPOp::DCTUninitialize() { FFTUninitialize(); }

void clDSPOp::DCT(float *pfData)
{
    CheckTransform(eTransformSetup::DCT, "DCT");
    clTransformS::Kernels<float>(eTier).DCT(lTransformSize, 1, pfData, plTransformIndexF, pfTransformTwiddle);
}

void clDSPOp::DCT(double *pdData)
{
    CheckTransform(eTransformSetup::DCT, "DCT");
    clTransformS::Kernels<double>(eTier).DCT(lTransformSize, 1, pdData, plTransformIndexD, pdTransformTwiddle);
}

void clDSPOp::DCT(float *pfDest, const float *pfSrc)
{
    // Checked before the copy, so that a missing set-up leaves pfDest untouched and lTransformSize
    // is known to be valid. The in-place overload then checks again.
    CheckTransform(eTransformSetup::DCT, "DCT");
    Copy(pfDest, pfSrc, lTransformSize);
    DCT(pfDest);
}

void clDSPOp::DCT(double *pdDest, const double *pdSrc)
{
    CheckTransform(eTransformSetup::DCT, "DCT");
    Copy(pdDest, pdSrc, lTransformSize);
    DCT(pdDest);
}

namespace
{

// DCT applies the type-III sum; the type-II sum of its result gives N x[0] at
// index 0 and N/2 x[k] elsewhere, so the inverse scales the type-II output by
// 1/N at index 0 and 2/N elsewhere (scale = 2/N).
template <typename T>
void ScaleInverseDCT(T *pData, long lSize, T tScale)
{
    // With N = 8 the scale is 0.25, so index 0 is multiplied by 0.125 and the others by 0.25.
    pData[0] *= T(0.5) * tScale;
    for (long i = 1; i < lSize; i++)
        pData[i] *= tScale;
}

}  // namespace

void clDSPOp::IDCT(float *pfData)
{
    CheckTransform(eTransformSetup::DCT, "IDCT");
    // Direction -1 selects the type-II sum, which undoes DCT up to the factors applied next.
    clTransformS::Kernels<float>(eTier).DCT(lTransformSize, -1, pfData, plTransformIndexF, pfTransformTwiddle);
    ScaleInverseDCT(pfData, lTransformSize, fTransformScale);
}

void clDSPOp::IDCT(double *pdData)
{
    CheckTransform(eTransformSetup::DCT, "IDCT");
    clTransformS::Kernels<double>(eTier).DCT(lTransformSize, -1, pdData, plTransformIndexD, pdTransformTwiddle);
    // dTransformScale is the 2/N stored by DCTInitialize; the kind check above ensures it is not a
    // complex set-up's 1/N.
    ScaleInverseDCT(pdData, lTransformSize, dTransformScale);
}

void clDSPOp::IDCT(float *pfDest, const float *pfSrc)
{
    CheckTransform(eTransformSetup::DCT, "IDCT");
    Copy(pfDest, pfSrc, lTransformSize);
    IDCT(pfDest);
}

void clDSPOp::IDCT(double *pdDest, const double *pdSrc)
{
    CheckTransform(eTransformSetup::DCT, "IDCT");
    Copy(pdDest, pdSrc, lTransformSize);
    IDCT(pdDest);
}
