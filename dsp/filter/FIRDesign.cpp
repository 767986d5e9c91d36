// FIR designs of clDSPOp: windowed sinc, minimum/mixed phase by the cepstral
// method, emphasis curves by frequency sampling, and the Lanczos kernel. All
// design in double precision; the float forms narrow the finished taps. Each
// ends by installing its taps with FIRInitialize of its element type.
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

#include "dsp/core/DSPOp.h"

namespace
{

constexpr double kPi = 3.141592653589793;

double *DoubleBlock(clDSPAlloc &Block, long lCount)
{
    return static_cast<double *>(Block.SetSize(lCount * static_cast<long>(sizeof(double)), 64UL));
}

float *FloatBlock(clDSPAlloc &Block, long lCount)
{
    return static_cast<float *>(Block.SetSize(lCount * static_cast<long>(sizeof(float)), 64UL));
}

void Narrow(float *pfDest, const double *pdSrc, long lCount)
{
    for (long i = 0; i < lCount; i++)
        pfDest[i] = static_cast<float>(pdSrc[i]);
}

// First and last index of a value whose magnitude exceeds the threshold;
// false when there is none.
template <typename T>
bool NonZeroBounds(const T *pData, long lCount, T tThreshold, long *plFirst, long *plLast)
{
    long lFirst = 0;
    while (lFirst < lCount && !(std::fabs(pData[lFirst]) > tThreshold))
        lFirst++;
    if (lFirst == lCount)
        return false;
    long lLast = lCount - 1;
    while (!(std::fabs(pData[lLast]) > tThreshold))
        lLast--;
    *plFirst = lFirst;
    *plLast = lLast;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- windowed sinc

namespace
{

// The windowed, unit-gain (or spectrally inverted) sinc of L = odd taps in h.
void DesignSinc(clDSPOp &Op, double *pdH, double *pdWin, long lLength, double dCutoff, bool bWindow)
{
    const long lCentre = (lLength - 1) / 2;
    const double dOmega = kPi * std::fabs(dCutoff);
    for (long i = 0; i < lLength; i++)
    {
        const long n = i - lCentre;
        if (n == 0)
            pdH[i] = 1.0;
        else
        {
            const double dX = static_cast<double>(n) * dOmega;
            pdH[i] = std::sin(dX) / dX;
        }
    }
    if (bWindow)
        Op.WinKaiserBessel(pdWin, lLength, 7.0);
    else if (lLength > 1024)
        Op.WinKaiserBessel(pdWin, lLength, 5.0);
    else
        Op.WinDolphChebyshev(pdWin, lLength, 1.0 / 16777216.0);   // 2^-24, -144.49 dB
    double dSum = 0.0;
    for (long i = 0; i < lLength; i++)
    {
        pdH[i] *= pdWin[i];
        dSum += pdH[i];
    }
    const double dGain = 1.0 / dSum;
    for (long i = 0; i < lLength; i++)
        pdH[i] *= dGain;
    if (dCutoff < 0.0)
    {
        // Unit impulse minus the lowpass: the highpass with the same edge.
        for (long i = 0; i < lLength; i++)
            pdH[i] = -pdH[i];
        pdH[lCentre] += 1.0;
    }
}

void CheckSincArguments(long lTaps, double dCutoff)
{
    if (lTaps <= 0)
        throw std::range_error("clDSPOp::FIRDesign(): lTaps <= 0");
    // A zero cutoff makes every tap but the centre 0/0.
    if (!(std::fabs(dCutoff) > 0.0) || !std::isfinite(dCutoff))
        throw std::range_error("clDSPOp::FIRDesign(): cutoff zero or not finite");
}

}  // namespace

void clDSPOp::FIRDesign(long lTaps, float fCutoff, bool bWindow)
{
    const double dCutoff = fCutoff;
    CheckSincArguments(lTaps, dCutoff);
    const long lLength = (lTaps & 1) ? lTaps : lTaps - 1;
    clDSPAlloc HBlock, WinBlock, OutBlock;
    double *pdH = DoubleBlock(HBlock, lLength);
    double *pdWin = DoubleBlock(WinBlock, lLength);
    DesignSinc(*this, pdH, pdWin, lLength, dCutoff, bWindow);
    float *pfOut = FloatBlock(OutBlock, lLength);
    Narrow(pfOut, pdH, lLength);
    long lFirst, lLast;
    if (NonZeroBounds(pfOut, lLength, FLT_EPSILON, &lFirst, &lLast))
        FIRInitialize(pfOut + lFirst, lLast - lFirst + 1);
    else
        FIRInitialize(pfOut, lLength);
}

void clDSPOp::FIRDesign(long lTaps, double dCutoff, bool bWindow)
{
    CheckSincArguments(lTaps, dCutoff);
    const long lLength = (lTaps & 1) ? lTaps : lTaps - 1;
    clDSPAlloc HBlock, WinBlock;
    double *pdH = DoubleBlock(HBlock, lLength);
    double *pdWin = DoubleBlock(WinBlock, lLength);
    DesignSinc(*this, pdH, pdWin, lLength, dCutoff, bWindow);
    long lFirst, lLast;
    if (NonZeroBounds(pdH, lLength, DBL_EPSILON, &lFirst, &lLast))
        FIRInitialize(pdH + lFirst, lLast - lFirst + 1);
    else
        FIRInitialize(pdH, lLength);
}

// ---------------------------------------------------------------- minimum phase

namespace
{

// Notes the object's transform set-up and puts it back when the design is done
// with the FFT: explicitly on success (where a failure may be reported) and
// from the destructor on every other way out.
class clTransformRestore
{
public:
    clTransformRestore(clDSPOp &Op, bool bActive, bool bDCT, long lSize, bool bReal)
        : Op(Op), bActive(bActive), bDCT(bDCT), lSize(lSize), bReal(bReal)
    {
    }
    ~clTransformRestore()
    {
        if (bPending)
        {
            try
            {
                Restore();
            }
            catch (...)
            {
                // Already leaving with the design's own error; the object is
                // left without a transform rather than with the design's.
                Op.FFTUninitialize();
            }
        }
    }
    void Borrowed() { bPending = true; }
    void Restore()
    {
        bPending = false;
        if (!bActive)
            Op.FFTUninitialize();
        else if (bDCT)
            Op.DCTInitialize(lSize);
        else
            Op.FFTInitialize(lSize, bReal);
    }

private:
    clDSPOp &Op;
    bool bActive;
    bool bDCT;
    long lSize;
    bool bReal;
    bool bPending = false;
};

}  // namespace

void clDSPOp::FIRDesignMinimumPhase(long lTaps, float fCutoff, bool bWindow, float fBlend)
{
    FIRDesignMinimumPhase(lTaps, static_cast<double>(fCutoff), bWindow, static_cast<double>(fBlend));
    const long lCount = lFIRTaps;
    clDSPAlloc OutBlock;
    float *pfOut = FloatBlock(OutBlock, lCount);
    Narrow(pfOut, static_cast<const double *>(FIRCoeffs.GetData()), lCount);
    FIRInitialize(pfOut, lCount);
}

void clDSPOp::FIRDesignMinimumPhase(long lTaps, double dCutoff, bool bWindow, double dBlend)
{
    clTransformRestore Saved(*this, bTransform, eTransformKind == eTransformSetup::DCT, lTransformSize,
        bTransformReal);
    FIRDesign(lTaps, dCutoff, bWindow);
    const long lProto = lFIRTaps;
    const double *pdProto = static_cast<const double *>(FIRCoeffs.GetData());

    // 16 T < d <= 32 T keeps the cepstrum's time aliasing negligible.
    long lSize = 32;
    for (long v = lProto; v > 1; v /= 2)
        lSize *= 2;
    const long lHalf = lSize / 2;

    Saved.Borrowed();
    FFTInitialize(lSize, true);
    clDSPAlloc ABlock, BBlock, SBlock;
    double *pdA = DoubleBlock(ABlock, lSize);
    double *pdB = DoubleBlock(BBlock, lSize + 1);
    auto *spS = static_cast<stDCplx *>(SBlock.SetSize((lHalf + 1) * static_cast<long>(sizeof(stDCplx)), 64UL));

    Zero(pdA, lSize);
    Copy(pdA, pdProto, lProto);
    FFTForwardRaw(spS, pdA);

    // Log magnitude. A spectral null is floored far below anything a design
    // resolves (2^-52 of the peak) rather than dropped to 0 dB, which would
    // turn a stopband zero into a unit-gain bin.
    double dPeak = 0.0;
    for (long k = 0; k <= lHalf; k++)
        dPeak = std::fmax(dPeak, std::hypot(spS[k].R, spS[k].I));
    const double dFloor = std::fmax(dPeak * DBL_EPSILON, DBL_MIN);
    for (long k = 0; k <= lHalf; k++)
    {
        const double dMag = std::sqrt(spS[k].R * spS[k].R + spS[k].I * spS[k].I);
        spS[k].R = std::log(std::fmax(dMag, dFloor));
        spS[k].I = 0.0;
    }

    // Real cepstrum, folded onto positive quefrencies: the minimum phase.
    const double dScale = FFTGetScale();
    FFTInverseRaw(pdA, spS);
    for (long i = 0; i < lSize; i++)
        pdA[i] *= dScale;
    for (long n = 1; n < lHalf; n++)
    {
        pdA[n] *= 2.0;
        pdA[lHalf + n] = 0.0;
    }
    FFTForwardRaw(spS, pdA);

    // Blend with a linear phase (a delay of x d/4 samples), then back to a
    // complex spectrum and to the circular impulse response.
    const double dLinear = 1.5707963267948966 * dBlend;
    const double dMinimum = 1.0 - dBlend;
    for (long k = 0; k <= lHalf; k++)
    {
        const double dPhase = dLinear * static_cast<double>(k) + dMinimum * spS[k].I;
        const double dMag = std::exp(spS[k].R);
        spS[k].R = dMag * std::cos(dPhase);
        spS[k].I = dMag * std::sin(dPhase);
    }
    FFTInverseRaw(pdA, spS);
    for (long i = 0; i < lSize; i++)
        pdA[i] *= dScale;
    Saved.Restore();

    // Cut the stretch around the peak, from where the response starts to move
    // to where it has settled again, walking with wrap-around.
    const double dThreshold = (lTaps <= 1024) ? 2.3283064365386963e-10 : DBL_EPSILON;
    long lCentre = -1;
    double dBest = 0.0;
    for (long i = 0; i < lSize; i++)
    {
        if (pdA[i] > dBest)
        {
            dBest = pdA[i];
            lCentre = i;
        }
    }
    if (lCentre < 0)
        throw std::runtime_error("clDSPOp::FIRDesignMinimumPhase(): center not found");
    auto Wrap = [lSize](long i) { return (i % lSize + lSize) % lSize; };
    long lBegin = Wrap(lCentre - 1);
    for (;;)
    {
        if (lBegin == lCentre)
            throw std::runtime_error("clDSPOp::FIRDesignMinimumPhase(): begin not found");
        const long lPrev = Wrap(lBegin - 1);
        if (!(std::fabs(pdA[lBegin] - pdA[lPrev]) > dThreshold))
            break;
        lBegin = lPrev;
    }
    long lEnd = Wrap(lCentre + 1);
    for (;;)
    {
        if (lEnd == lCentre)
            throw std::runtime_error("clDSPOp::FIRDesignMinimumPhase(): end not found");
        const long lNext = Wrap(lEnd + 1);
        if (!(std::fabs(pdA[lEnd] - pdA[lNext]) > dThreshold))
            break;
        lEnd = lNext;
    }
    const long lCount = Wrap(lEnd - lBegin) + 1;
    for (long j = 0; j < lCount; j++)
        pdB[j] = pdA[Wrap(lBegin + j)];
    FIRInitialize(pdB, lCount);
}

// ---------------------------------------------------------------- emphasis

namespace
{

// Amplitude of the 50/15 us emphasis curve at f > 0 Hz; pre-emphasis rises
// towards +10.4576 dB, de-emphasis is its reciprocal.
double EmphasisAmplitude(double dFreq, bool bPre)
{
    const double dA = dFreq * 9.42477796076938e-05;    // 2 pi 15 us f
    const double dB = dFreq * 0.0003141592653589793;   // 2 pi 50 us f
    const double dRatio = (1.0 + 1.0 / (dA * dA)) / (1.0 + 1.0 / (dB * dB));
    const double dGain = bPre ? 10.4576 - 10.0 * std::log10(dRatio) : 10.0 * std::log10(dRatio) - 10.4576;
    return std::pow(10.0, dGain / 20.0);
}

// Frequency sampling: the curve on the N-point DFT grid, bin k and its mirror
// N - k at the same frequency k fs / N (the middle bin of an odd N and the
// Nyquist bin of an even N included), DC at 1; the inverse DFT is real and
// even, and rotated by N/2 it is the linear-phase response centred at N/2.
void EmphasisResponse(clDSPOp &Op, double *pdDest, long lCount, double dSampleRate, bool bPre)
{
    clDSPAlloc GridBlock, RawBlock;
    double *pdGrid = DoubleBlock(GridBlock, lCount);   // real parts; the imaginary ones are 0
    double *pdRaw = DoubleBlock(RawBlock, lCount);
    if (lCount <= 0)
        return;
    const double dDelta = dSampleRate / static_cast<double>(lCount);
    const long lMid = lCount / 2;
    pdGrid[0] = 1.0;
    for (long k = 1; k <= lMid; k++)
    {
        const double dAmp = EmphasisAmplitude(static_cast<double>(k) * dDelta, bPre);
        pdGrid[k] = dAmp;
        pdGrid[lCount - k] = dAmp;
    }
    const double dN = static_cast<double>(lCount);
    for (long n = 0; n < lCount; n++)
    {
        double dSum = 0.0;
        const double dStep = 2.0 * kPi * static_cast<double>(n);
        for (long k = 0; k < lCount; k++)
            dSum += pdGrid[k] * std::cos(static_cast<double>(k) * dStep / dN);
        pdRaw[n] = dSum / dN;
    }
    Op.Copy(pdDest + lMid, pdRaw, lCount - lMid);
    Op.Copy(pdDest, pdRaw + (lCount - lMid), lMid);
}

void CheckEmphasisTaps(long lTaps, const char *pszOperation)
{
    if (lTaps == 0)
        throw std::range_error(std::string("clDSPOp::") + pszOperation + "(): lTaps == 0");
}

}  // namespace

void clDSPOp::PreEmphasisResponse(double *pdDest, long lCount, double dSampleRate)
{
    EmphasisResponse(*this, pdDest, lCount, dSampleRate, true);
}

void clDSPOp::DeEmphasisResponse(double *pdDest, long lCount, double dSampleRate)
{
    EmphasisResponse(*this, pdDest, lCount, dSampleRate, false);
}

namespace
{

// Response times a Kaiser window (beta 14.96454265), unnormalised. The blocks
// come first so that a negative count fails before anything changes.
void DesignEmphasis(clDSPOp &Op, clDSPAlloc &HBlock, long lTaps, double dSampleRate, bool bPre,
    const char *pszOperation)
{
    clDSPAlloc WinBlock;
    double *pdH = DoubleBlock(HBlock, lTaps);
    double *pdWin = DoubleBlock(WinBlock, lTaps);
    CheckEmphasisTaps(lTaps, pszOperation);
    if (bPre)
        Op.PreEmphasisResponse(pdH, lTaps, dSampleRate);
    else
        Op.DeEmphasisResponse(pdH, lTaps, dSampleRate);
    Op.WinKaiser(pdWin, lTaps, 14.96454265);
    for (long i = 0; i < lTaps; i++)
        pdH[i] *= pdWin[i];
}

}  // namespace

void clDSPOp::FIRDesignPreEmphasis(long lTaps, float fSampleRate)
{
    clDSPAlloc HBlock, OutBlock;
    DesignEmphasis(*this, HBlock, lTaps, fSampleRate, true, "FIRDesignPreEmphasis");
    float *pfOut = FloatBlock(OutBlock, lTaps);
    Narrow(pfOut, static_cast<const double *>(HBlock.GetData()), lTaps);
    FIRInitialize(pfOut, lTaps);
}

void clDSPOp::FIRDesignPreEmphasis(long lTaps, double dSampleRate)
{
    clDSPAlloc HBlock;
    DesignEmphasis(*this, HBlock, lTaps, dSampleRate, true, "FIRDesignPreEmphasis");
    FIRInitialize(static_cast<const double *>(HBlock.GetData()), lTaps);
}

void clDSPOp::FIRDesignDeEmphasis(long lTaps, float fSampleRate)
{
    clDSPAlloc HBlock, OutBlock;
    DesignEmphasis(*this, HBlock, lTaps, fSampleRate, false, "FIRDesignDeEmphasis");
    float *pfOut = FloatBlock(OutBlock, lTaps);
    Narrow(pfOut, static_cast<const double *>(HBlock.GetData()), lTaps);
    FIRInitialize(pfOut, lTaps);
}

void clDSPOp::FIRDesignDeEmphasis(long lTaps, double dSampleRate)
{
    clDSPAlloc HBlock;
    DesignEmphasis(*this, HBlock, lTaps, dSampleRate, false, "FIRDesignDeEmphasis");
    FIRInitialize(static_cast<const double *>(HBlock.GetData()), lTaps);
}

// ---------------------------------------------------------------- Lanczos

namespace
{

// n = 2 a c + 1 taps of sinc(x) sinc(x / a), x = (j - M) a / M, M = a c.
long DesignLanczos(clDSPAlloc &HBlock, long lLobes, long lFactor)
{
    const long lCount = 2 * lLobes * lFactor + 1;
    double *pdH = DoubleBlock(HBlock, lCount);   // a negative count fails here
    if (lLobes < 1 || lFactor < 1)
        throw std::range_error("clDSPOp::FIRDesignLanczos(): lLobes < 1 or lFactor < 1");
    const long lCentre = lCount / 2;
    const double dLobes = static_cast<double>(lLobes);
    const double dStep = dLobes / static_cast<double>(lCentre);
    for (long j = 0; j < lCount; j++)
    {
        const double dX = static_cast<double>(j - lCentre) * dStep;
        if (dX == 0.0)
            pdH[j] = 1.0;
        else if (std::fabs(dX) >= dLobes)
            pdH[j] = 0.0;
        else
        {
            const double dP = dX * kPi;
            pdH[j] = (std::sin(dP) * dLobes * std::sin(dP / dLobes)) / (dP * dP);
        }
    }
    return lCount;
}

}  // namespace

void clDSPOp::FIRDesignLanczosFloat(long lLobes, long lFactor)
{
    clDSPAlloc HBlock, OutBlock;
    const long lCount = DesignLanczos(HBlock, lLobes, lFactor);
    float *pfOut = FloatBlock(OutBlock, lCount);
    Narrow(pfOut, static_cast<const double *>(HBlock.GetData()), lCount);
    FIRInitialize(pfOut, lCount);
}

void clDSPOp::FIRDesignLanczosDouble(long lLobes, long lFactor)
{
    clDSPAlloc HBlock;
    const long lCount = DesignLanczos(HBlock, lLobes, lFactor);
    FIRInitialize(static_cast<const double *>(HBlock.GetData()), lCount);
}
