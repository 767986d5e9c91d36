// Window generators of clDSPOp: cosine-sum, Kaiser, Tukey, Dolph-Chebyshev and
// Gaussian windows. The Kaiser and Dolph-Chebyshev windows are computed in a
// wider type than they store (double for float windows, 80-bit extended for
// double windows) and run their element loops on an OpenMP team, since the
// polyphase prototypes ask for tens of thousands of points at track start.
#include "dsp/core/DSPOp.h"
#include "dsp/core/Simd.h"
#include "dsp/window/WindowsDesignKernels.h"
#include "dsp/window/WindowsDesign.tier.h"  // generated: the tier tables

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

constexpr tDSPTierTables<stWindowTable> apWindowTables = VLT_TIER_TABLES_WindowsDesign(dsp_window);

// Below this many points a parallel team costs more than it saves.
constexpr long kParallelMin = 4096;

// ---------------------------------------------------------------- cosine sums

template <typename T>
void CosineSum(T *pDst, long lCount, const T *pCoeffs, long lCoeffs, T tPi)
{
    if (lCount < 1)
        return;
    const T tN = static_cast<T>(lCount);
    for (long i = 0; i < lCount; i++)
    {
        const T tP = (static_cast<T>(i) * T(2)) * tPi;
        T tSum = 0;
        for (long k = 0; k < lCoeffs; k++)
        {
            // (-1)^k is exact either way; the parity test avoids a pow call.
            const T tSign = (k & 1) ? T(-1) : T(1);
            const T tAngle = (static_cast<T>(k) * tP) / tN;
            tSum += (tSign * std::cos(tAngle)) * pCoeffs[k];
        }
        pDst[i] = tSum;
    }
}

template <typename T>
void RaisedCosine(T *pDst, long lCount, T tA0, T tA1, T tPi)
{
    if (lCount < 1)
        return;
    const T tStep = T(2) * tPi;
    const T tN = static_cast<T>(lCount);
    for (long i = 0; i < lCount; i++)
        pDst[i] = tA0 - tA1 * std::cos((static_cast<T>(i) * tStep) / tN);
}

// ---------------------------------------------------------------- Kaiser

// I0(2h) by its power series: the sum over k = 0 … 64 of (h^k / k!)^2, always
// all 65 terms. Each term comes from the previous one (times h^2 / k^2), which
// is the same series as forming every power and factorial afresh, without 130
// calls of pow per element.
template <typename TW>
inline TW BesselI0Half(TW tHalf)
{
    const TW tQ = tHalf * tHalf;
    TW tTerm = 1;
    TW tSum = 1;
    for (int k = 1; k <= 64; k++)
    {
        tTerm *= tQ / static_cast<TW>(k * k);
        tSum += tTerm;
    }
    return tSum;
}

// Periodic Kaiser window: u = |1 - 2i/N|, value I0(beta sqrt(1 - u^2)) / I0(beta).
template <typename T, typename TW>
void Kaiser(T *pDst, long lCount, TW tBeta)
{
    if (lCount < 1)
        return;
    const TW tHalfBeta = tBeta / TW(2);
    // The centre sample of an even window runs the very same computation as
    // the denominator, so it comes out exactly 1.
    const TW tDen = BesselI0Half<TW>(tHalfBeta);
    const TW tN = static_cast<TW>(lCount);
#pragma omp parallel for schedule(dynamic, 1024) if (lCount >= kParallelMin)
    for (long i = 0; i < lCount; i++)
    {
        const TW tU = std::fabs(TW(1) - (TW(2) * static_cast<TW>(i)) / tN);
        const TW tY = tHalfBeta * std::sqrt(TW(1) - tU * tU);
        pDst[i] = static_cast<T>(BesselI0Half<TW>(tY) / tDen);
    }
}

// Kaiser window given by alpha (beta = pi alpha), centre N/2 as a real number.
template <typename T, typename TW>
void KaiserBessel(T *pDst, long lCount, TW tAlpha, TW tPi)
{
    if (lCount < 1)
        return;
    const TW tBeta = tAlpha * tPi;
    const TW tHalfBeta = tBeta / TW(2);
    const TW tCentre = static_cast<TW>(lCount) * TW(0.5);
    const TW tDen = BesselI0Half<TW>(tHalfBeta);
#pragma omp parallel for schedule(dynamic, 1024) if (lCount >= kParallelMin)
    for (long i = 0; i < lCount; i++)
    {
        const TW tT = (static_cast<TW>(i) - tCentre) / tCentre;
        const TW tZ = tBeta * std::sqrt(TW(1) - tT * tT);
        pDst[i] = static_cast<T>(BesselI0Half<TW>(tZ / TW(2)) / tDen);
    }
}

// ---------------------------------------------------------------- Tukey

template <typename T>
void Tukey(T *pDst, long lCount, T tRatio, T tPi)
{
    if (lCount < 1)
        return;
    // Ratios outside [0, 1] are clamped into it (NaN counts as 0), so the taper
    // lengths always stay inside the window.
    if (!(tRatio > T(0)))
        tRatio = T(0);
    else if (tRatio > T(1))
        tRatio = T(1);
    const T tN = static_cast<T>(lCount);
    const T tHalf = T(0.5) * tRatio;
    long lTaper = static_cast<long>(tN * tHalf);
    lTaper = std::clamp(lTaper, 0L, lCount / 2);
    const T tK = (T(2) * tPi) / tRatio;
    long i = 0;
    for (; i < lTaper; i++)
        pDst[i] = (std::cos((static_cast<T>(i) / tN - tHalf) * tK) + T(1)) * T(0.5);
    for (; i < lCount - lTaper; i++)
        pDst[i] = T(1);
    for (; i < lCount; i++)
        pDst[i] = (std::cos(((static_cast<T>(i + 1) / tN - T(1)) + tHalf) * tK) + T(1)) * T(0.5);
}

// ---------------------------------------------------------------- Dolph-Chebyshev

// Chebyshev polynomial of degree N - 1 at x = x0 cos(v), given through
// d = x - 1 formed without cancellation: near the main lobe x lies within
// 1e-7 of 1 for long windows, where x - 1 computed directly would lose most of
// its digits and acosh(x) with them.
template <typename TW>
inline TW ChebyshevAt(TW tDelta, TW tDegree)
{
    if (tDelta >= TW(0) || std::isnan(tDelta))
        return std::cosh(tDegree * std::log1p(tDelta + std::sqrt(tDelta * (TW(2) + tDelta))));
    // |x| <= 1 (x >= 0 here): acos(1 + d) = 2 asin(sqrt(-d / 2)).
    const TW tHalfAngle = std::asin(std::sqrt(std::min(TW(1), -tDelta / TW(2))));
    return std::cos(tDegree * TW(2) * tHalfAngle);
}

// cos(pi j / N) for 0 <= j <= 2N, through the sine or cosine of the nearest
// quarter turn, so that small values keep their relative accuracy.
template <typename TW>
inline TW CosPiFraction(long j, long lCount, TW tPi)
{
    if (j > lCount)
        j = 2 * lCount - j;   // cos is even about pi
    const TW tN = static_cast<TW>(lCount);
    if (4 * j <= lCount)
        return std::cos(tPi * static_cast<TW>(j) / tN);
    if (4 * j >= 3 * lCount)
        return -std::cos(tPi * static_cast<TW>(lCount - j) / tN);
    return -std::sin(tPi * static_cast<TW>(2 * j - lCount) / (TW(2) * tN));
}

// Window samples handled together by the vectorised Clenshaw sums.
constexpr int kLanes = kChebyshevLanes;

// w[i] = (1 + 2 r sum_{k=1}^{N/2} T(x0 cos(pi k / N)) cos(k theta_i)) / N with
// theta_i = pi m / N, m = |2i - N + 1|; the caller scales the peak to 1.
//
// Each Chebyshev term T_k is computed once. Only the few terms of the main
// lobe (x > 1, where T_k reaches 1/r) are large; they are summed in the wide
// type with exact angles (k m taken modulo 2N). Every other term has |T_k| <= 1,
// so r T_k <= r, and their sum is formed per sample by Clenshaw's recurrence
// in double, in Reinsch's form about theta = 0 (or, with alternating signs,
// about theta = pi), whose rounding grows only linearly with the number of
// terms: well below the last bit of the result, at O(1) cost per term instead
// of a cosine. The window is symmetric (theta_{N-1-i} = theta_i), so only
// the first half is computed.
template <typename T, typename TW>
void DolphChebyshevRaw(T *pDst, long lCount, TW tRatio, TW tPi, const stWindowTable &Kernels)
{
    if (lCount < 1)
        return;
    const long lHalf = lCount / 2;
    const TW tN = static_cast<TW>(lCount);
    const TW tDegree = static_cast<TW>(lCount - 1);
    const T tScale = T(1) / static_cast<T>(lCount);
    if (lHalf == 0)
    {
        pDst[0] = static_cast<T>(TW(1) * static_cast<TW>(tScale));
        return;
    }
    // Outside (0, 1] the inverse hyperbolic cosine of 1/r has no value: the
    // window is not a number, as the formula gives, without the long way there.
    if (!(tRatio > TW(0) && tRatio <= TW(1)))
    {
        for (long i = 0; i < lCount; i++)
            pDst[i] = std::numeric_limits<T>::quiet_NaN();
        return;
    }

    clDSPAlloc TermBlock, SmallBlock, AltBlock;
    TW *pTerm = static_cast<TW *>(TermBlock.SetSize(static_cast<long>((lHalf + 1) * sizeof(TW)), 64UL));
    double *pdSmall = static_cast<double *>(SmallBlock.SetSize(static_cast<long>((lHalf + 1) * sizeof(double)), 64UL));
    double *pdAlt = static_cast<double *>(AltBlock.SetSize(static_cast<long>((lHalf + 1) * sizeof(double)), 64UL));

    const TW tA = std::acosh(TW(1) / tRatio) / tDegree;
    const TW tSh = std::sinh(tA / TW(2));
    const TW tX0 = std::cosh(tA);
    const TW tX0m1 = TW(2) * tSh * tSh;
    long lBig = 0;   // terms 1 … lBig lie on the main lobe (x > 1)
    for (long k = 1; k <= lHalf; k++)
    {
        // x0 cos v - 1 = (x0 - 1) + x0 (cos v - 1), cos v - 1 = -2 sin^2(v/2).
        const TW tS = std::sin(tPi * static_cast<TW>(k) / (TW(2) * tN));
        const TW tDelta = tX0m1 - tX0 * TW(2) * tS * tS;
        pTerm[k] = ChebyshevAt<TW>(tDelta, tDegree);
        if (!(tDelta <= TW(0)))
            lBig = k;
    }
    const TW tTwoR = TW(2) * tRatio;
    const long lFirstSmall = lBig + 1;
    for (long k = lFirstSmall; k <= lHalf; k++)
    {
        pdSmall[k] = static_cast<double>(tTwoR * pTerm[k]);
        pdAlt[k] = (k & 1) ? -pdSmall[k] : pdSmall[k];
    }

    const long lTwoN = 2 * lCount;
    const long lLast = (lCount - 1) / 2;   // last index of the first half
    const long lBlocks = lLast / kLanes + 1;
#pragma omp parallel for schedule(dynamic, 16) if (lCount >= 8192)
    for (long lBlock = 0; lBlock < lBlocks; lBlock++)
    {
        const long lStart = lBlock * kLanes;
        long alM[kLanes];
        for (int l = 0; l < kLanes; l++)
            alM[l] = lCount - 1 - 2 * std::min(lStart + l, lLast);   // repeat the last sample as padding

        // Small terms: for theta <= pi/2 sum a_k cos(k theta) about 0; beyond
        // it sum (-1)^k a_k cos(k phi), phi = pi - theta, about 0 again. The
        // two kinds go through the lanes separately.
        double adSmall[kLanes] = {};
        if (lFirstSmall <= lHalf)
        {
            for (int iPass = 0; iPass < 2; iPass++)
            {
                const bool bMirror = iPass == 1;
                const double *pdCoeffs = bMirror ? pdAlt : pdSmall;
                double adU[kLanes], adOut[4 * kLanes];
                bool bAny = false;
                long alAngle[kLanes];   // the angle in units of pi / N
                for (int l = 0; l < kLanes; l++)
                {
                    const bool bLaneMirror = 2 * alM[l] > lCount;
                    alAngle[l] = bLaneMirror ? lCount - alM[l] : alM[l];
                    bAny |= (bLaneMirror == bMirror);
                    const TW tHalfSin = std::sin(tPi * static_cast<TW>(alAngle[l]) / (TW(2) * tN));
                    adU[l] = static_cast<double>(TW(-4) * tHalfSin * tHalfSin);   // 2 cos - 2
                }
                if (!bAny)
                    continue;
                // The terms split in two halves, each closed with its own
                // first two terms.
                const long lSplit = lFirstSmall + (lHalf - lFirstSmall + 1) / 2;
                Kernels.ChebyshevClenshaw(pdCoeffs, lFirstSmall, lSplit, lHalf, adU, adOut);
                // sum over [L, H] = cos(L t) b_L - cos((L-1) t) b_{L+1}
                for (int l = 0; l < kLanes; l++)
                {
                    if ((2 * alM[l] > lCount) != bMirror)
                        continue;
                    auto Close = [&](long lLow, double dB, double dPrevB) {
                        const long lJ1 = (lLow * alAngle[l]) % lTwoN;
                        const long lJ0 = ((lLow - 1) * alAngle[l]) % lTwoN;
                        return static_cast<double>(CosPiFraction<TW>(lJ1, lCount, tPi)) * dB -
                            static_cast<double>(CosPiFraction<TW>(lJ0, lCount, tPi)) * dPrevB;
                    };
                    adSmall[l] = Close(lFirstSmall, adOut[2 * kLanes + l], adOut[3 * kLanes + l]);
                    if (lSplit <= lHalf)
                        adSmall[l] += Close(lSplit, adOut[l], adOut[kLanes + l]);
                }
            }
        }

        for (int l = 0; l < kLanes && lStart + l <= lLast; l++)
        {
            const long i = lStart + l;
            TW tSum = 0;
            long j = 0;
            for (long k = 1; k <= lBig; k++)
            {
                j += alM[l];
                if (j >= lTwoN)
                    j -= lTwoN;
                tSum += pTerm[k] * CosPiFraction<TW>(j, lCount, tPi);
            }
            const TW tRaw = (TW(1) + tTwoR * tSum) + static_cast<TW>(adSmall[l]);
            const T tValue = static_cast<T>(tRaw * static_cast<TW>(tScale));
            pDst[i] = tValue;
            pDst[lCount - 1 - i] = tValue;
        }
    }
}

// ---------------------------------------------------------------- Gaussian

template <typename T>
void Gaussian(T *pDst, long lCount, T tSigma)
{
    if (lCount < 1)
        return;
    // The true centre (N - 1)/2, fractional for even N, so that the window is
    // symmetric for every length.
    const T tCentre = static_cast<T>(lCount - 1) / T(2);
    const T tScale = tCentre * tSigma;
    for (long i = 0; i < lCount; i++)
    {
        const T tOffset = static_cast<T>(i) - tCentre;
        if (tScale == T(0))
        {
            // A zero scale is the limit of an ever narrower bell: 1 at the
            // sample(s) nearest the centre, 0 elsewhere.
            pDst[i] = (std::fabs(tOffset) <= T(0.5)) ? T(1) : T(0);
            continue;
        }
        const T tX = tOffset / tScale;
        pDst[i] = std::exp(T(-0.5) * tX * tX);
    }
}

}  // namespace

// ---------------------------------------------------------------- operations

void clDSPOp::WinCosineSum(float *pfDest, long lCount, const float *pfCoeffs, long lCoeffs)
{
    CosineSum(pfDest, lCount, pfCoeffs, lCoeffs, fPi);
}

void clDSPOp::WinCosineSum(double *pdDest, long lCount, const double *pdCoeffs, long lCoeffs)
{
    CosineSum(pdDest, lCount, pdCoeffs, lCoeffs, dPi);
}

void clDSPOp::WinHamming(float *pfDest, long lCount) { RaisedCosine(pfDest, lCount, 0.54f, 0.46f, fPi); }
void clDSPOp::WinHamming(double *pdDest, long lCount) { RaisedCosine(pdDest, lCount, 0.54, 0.46, dPi); }
void clDSPOp::WinHann(float *pfDest, long lCount) { RaisedCosine(pfDest, lCount, 0.5f, 0.5f, fPi); }
void clDSPOp::WinHann(double *pdDest, long lCount) { RaisedCosine(pdDest, lCount, 0.5, 0.5, dPi); }

void clDSPOp::WinKaiser(float *pfDest, long lCount, float fBeta)
{
    Kaiser<float, double>(pfDest, lCount, fBeta);
}

void clDSPOp::WinKaiser(double *pdDest, long lCount, double dBeta)
{
    Kaiser<double, long double>(pdDest, lCount, dBeta);
}

namespace
{

// out[n] = sqrt((v[0] + ... + v[n]) / (v[0] + ... + v[M])) for n < M, mirrored
// into the upper half, where v is the Kaiser window of M + 1 points symmetric
// about M/2 (M = N/2). Symmetry of v and the full normaliser make the halves
// power-complementary, d[n]^2 + d[n + M]^2 = 1, which is what a
// Kaiser-Bessel-derived window is for (overlap-add reconstruction).
template <typename T>
void KaiserBesselDerived(clDSPOp &Op, T *pDest, long lCount, T tBeta)
{
    Op.Zero(pDest, lCount);
    const long lHalf = lCount / 2;
    clDSPAlloc Scratch;
    Scratch.SetSize((lHalf + 1) * static_cast<long>(sizeof(T)), 64UL);
    if (lHalf < 1)
        return;
    // WinKaiser is periodic (centred at count/2); its even points at count 2M
    // are exactly the symmetric M + 1 point window, v[M] = v[0].
    T *pWin = static_cast<T *>(Scratch.SetSize(2 * lHalf * static_cast<long>(sizeof(T)), 64UL));
    Op.WinKaiser(pWin, 2 * lHalf, tBeta);
    T tTotal = pWin[0];
    for (long j = 0; j < lHalf; j++)
        tTotal += pWin[2 * j];
    T tPrefix = 0;
    for (long n = 0; n < lHalf; n++)
    {
        tPrefix += pWin[2 * n];
        const T tValue = std::sqrt(tPrefix / tTotal);
        pDest[n] = tValue;
        pDest[2 * lHalf - 1 - n] = tValue;
    }
}

}  // namespace

void clDSPOp::WinKaiserBesselDerived(float *pfDest, long lCount, float fBeta)
{
    KaiserBesselDerived(*this, pfDest, lCount, fBeta);
}

void clDSPOp::WinKaiserBesselDerived(double *pdDest, long lCount, double dBeta)
{
    KaiserBesselDerived(*this, pdDest, lCount, dBeta);
}

void clDSPOp::WinKaiserBessel(float *pfDest, long lCount, float fAlpha)
{
    KaiserBessel<float, double>(pfDest, lCount, fAlpha, dPi);
}

void clDSPOp::WinKaiserBessel(double *pdDest, long lCount, double dAlpha)
{
    KaiserBessel<double, long double>(pdDest, lCount, dAlpha, ldPi);
}

void clDSPOp::WinTukey(float *pfDest, long lCount, float fRatio) { Tukey(pfDest, lCount, fRatio, fPi); }
void clDSPOp::WinTukey(double *pdDest, long lCount, double dRatio) { Tukey(pdDest, lCount, dRatio, dPi); }

namespace
{

// The raw window scaled so that its largest value becomes 1.
template <typename T, typename TW>
void DolphChebyshev(T *pDest, long lCount, TW tRatio, TW tPi, const stWindowTable &Kernels)
{
    if (lCount < 1)
        return;
    DolphChebyshevRaw<T, TW>(pDest, lCount, tRatio, tPi, Kernels);
    T tMax = pDest[0];
    for (long i = 1; i < lCount; i++)
        tMax = std::max(tMax, pDest[i]);
    const T tScale = T(1) / tMax;
    for (long i = 0; i < lCount; i++)
        pDest[i] *= tScale;
}

}  // namespace

void clDSPOp::WinDolphChebyshev(float *pfDest, long lCount, float fRatio)
{
    DolphChebyshev<float, double>(pfDest, lCount, fRatio, dPi, dsp_kernels(apWindowTables, eTier));
}

void clDSPOp::WinDolphChebyshev(double *pdDest, long lCount, double dRatio)
{
    DolphChebyshev<double, long double>(pdDest, lCount, dRatio, ldPi, dsp_kernels(apWindowTables, eTier));
}

void clDSPOp::WinGaussian(float *pfDest, long lCount, float fSigma) { Gaussian(pfDest, lCount, fSigma); }
void clDSPOp::WinGaussian(double *pdDest, long lCount, double dSigma) { Gaussian(pdDest, lCount, dSigma); }
