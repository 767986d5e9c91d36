// Impulse phase conversion of clDSPOp by the homomorphic method: log
// magnitude, real cepstrum folded to a causal one, the phase mixed with a
// linear one, back to a spectrum and an impulse, then cut at the first flat
// steps around its peak.
#include <cmath>
#include <stdexcept>

#include "dsp/core/DSPOp.h"

namespace
{

// Log magnitudes are floored here (-312 dB): a spectral null stays a null of
// the result instead of becoming an arbitrary gain.
constexpr double kMagnitudeFloor = 0x1p-52;
// Neighbours closer than this count as the flat part around the impulse.
constexpr double kFlatLimit = 0x1p-32;
constexpr double kHalfPi = 1.5707963267948966;

}  // namespace

// Keeps the object's transform set-up and puts it back. Restore() reports a
// failure to rebuild it; on an exception path the destructor tries once and,
// when that fails too, leaves no set-up rather than a half-made one.
class clDSPOp::clTransformKeeper
{
public:
    explicit clTransformKeeper(clDSPOp &Op)
        : rOp(Op), bWas(Op.bTransform), bWasReal(Op.bTransformReal), lWasSize(Op.lTransformSize),
          eWasKind(Op.eTransformKind)
    {
    }
    ~clTransformKeeper()
    {
        if (bRestored)
            return;
        try
        {
            Restore();
        }
        catch (...)
        {
            rOp.FFTUninitialize();
        }
    }
    clTransformKeeper(const clTransformKeeper &) = delete;
    clTransformKeeper &operator=(const clTransformKeeper &) = delete;

    void Restore()
    {
        bRestored = true;
        if (!bWas)
            rOp.FFTUninitialize();
        else if (eWasKind == eTransformSetup::DCT)
            rOp.DCTInitialize(lWasSize);
        else
            rOp.FFTInitialize(lWasSize, bWasReal);
    }

private:
    clDSPOp &rOp;
    bool bWas;
    bool bWasReal;
    long lWasSize;
    eTransformSetup eWasKind;
    bool bRestored = false;
};

namespace
{

template <typename T>
T *Block(clDSPAlloc &Alloc, long lCount)
{
    return static_cast<T *>(Alloc.SetSize(lCount * static_cast<long>(sizeof(T)), 64UL));
}

// d = 32 × the largest power of two not above 2n.
long ImpulseFFTSize(long lCount)
{
    // Beyond this the work blocks could not be addressed anyway.
    if (lCount > (1L << 40))
        throw std::range_error("clDSPOp::ImpulsePhase(): lCount too large");
    long lSize = 32;
    for (long m = 2 * lCount; m > 1; m /= 2)
        lSize *= 2;
    return lSize;
}

}  // namespace

void clDSPOp::ImpulsePhase(double *pdDest, const double *pdSrc, long lCount, double dPhase)
{
    if (lCount <= 0)
        return;
    const long lSize = ImpulseFFTSize(lCount);
    const long lHalf = lSize / 2;

    clTransformKeeper Keeper(*this);
    FFTInitialize(lSize, true);
    clDSPAlloc TimeBlock, CutBlock, SpectrumBlock;
    double *pdTime = Block<double>(TimeBlock, lSize);
    double *pdCut = Block<double>(CutBlock, lSize);
    stDCplx *spBins = Block<stDCplx>(SpectrumBlock, lHalf + 1);

    Zero(pdTime, lSize);
    Copy(pdTime, pdSrc, lCount);
    FFTForwardRaw(spBins, pdTime);
    for (long k = 0; k <= lHalf; k++)
    {
        const double dMagn = std::sqrt(spBins[k].R * spBins[k].R + spBins[k].I * spBins[k].I);
        spBins[k] = {std::log(dMagn > kMagnitudeFloor ? dMagn : kMagnitudeFloor), 0.0};
    }

    // Real cepstrum, folded onto its causal half.
    FFTInverseRaw(pdTime, spBins);
    Mul(pdTime, lSize, FFTGetScale());
    for (long i = 1; i < lHalf; i++)
    {
        pdTime[i] *= 2.0;
        pdTime[i + lHalf] = 0.0;
    }
    // Real part: log magnitude; imaginary part: minimum phase.
    FFTForwardRaw(spBins, pdTime);
    const double dLinear = kHalfPi * dPhase;
    const double dKeep = 1.0 - dPhase;
    for (long k = 0; k <= lHalf; k++)
    {
        // The linear term is a quarter-length circular shift at full mix.
        const double dAngle = dLinear * static_cast<double>(k) + spBins[k].I * dKeep;
        const double dGain = std::exp(spBins[k].R);
        spBins[k] = {dGain * std::cos(dAngle), dGain * std::sin(dAngle)};
    }
    FFTInverseRaw(pdTime, spBins);
    Mul(pdTime, lSize, FFTGetScale());
    Keeper.Restore();

    long lCentre = -1;
    double dPeak = 0.0;
    for (long i = 0; i < lSize; i++)
    {
        if (pdTime[i] > dPeak)
        {
            dPeak = pdTime[i];
            lCentre = i;
        }
    }
    if (lCentre < 0)
        throw std::runtime_error("clDSPOp::ImpulsePhase(): center not found");
    auto fnPrev = [lSize](long i) { return i == 0 ? lSize - 1 : i - 1; };
    auto fnNext = [lSize](long i) { return i == lSize - 1 ? 0 : i + 1; };

    long lBegin = fnPrev(lCentre);
    for (;;)
    {
        if (lBegin == lCentre)
            throw std::runtime_error("clDSPOp::ImpulsePhase(): begin not found");
        const long lBefore = fnPrev(lBegin);
        if (std::fabs(pdTime[lBegin] - pdTime[lBefore]) <= kFlatLimit)
            break;
        lBegin = lBefore;
    }
    long lEnd = fnNext(lCentre);
    for (;;)
    {
        if (lEnd == lCentre)
            throw std::runtime_error("clDSPOp::ImpulsePhase(): end not found");
        const long lAfter = fnNext(lEnd);
        if (std::fabs(pdTime[lEnd] - pdTime[lAfter]) <= kFlatLimit)
            break;
        lEnd = lAfter;
    }

    long lCut = 0;
    for (long i = lBegin;; i = fnNext(i))
    {
        pdCut[lCut++] = pdTime[i];
        if (i == lEnd || lCut == lSize)
            break;
    }
    Zero(pdDest, lCount);
    Copy(pdDest, pdCut, lCut < lCount ? lCut : lCount);
}

void clDSPOp::ImpulsePhase(float *pfDest, const float *pfSrc, long lCount, float fPhase)
{
    if (lCount <= 0)
        return;
    clDSPAlloc SrcBlock, DestBlock;
    double *pdSrc = Block<double>(SrcBlock, lCount);
    double *pdDest = Block<double>(DestBlock, lCount);
    Convert(pdSrc, pfSrc, lCount);
    ImpulsePhase(pdDest, pdSrc, lCount, static_cast<double>(fPhase));
    Convert(pfDest, pdDest, lCount);
}
