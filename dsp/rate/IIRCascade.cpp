#include "dsp/rate/IIRCascade.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "dsp/rate/RateStageOps.h"

namespace
{

// Sections the vector wavefront takes in every tier (eight vectors of two).
constexpr long kVectorSections = 16;

// One step of section k on its input x; the order of the sums is that of a
// lone biquad: b0 x, b1 x[n-1], b2 x[n-2], then the feedback terms.
template <typename T>
inline T Step(const T *c, T *s, T x)
{
    const T y = ((((c[0] * x + c[1] * s[0]) + c[2] * s[1]) + c[3] * s[2]) + c[4] * s[3]);
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
}

// Steps t of the wavefront for sections kFirst .. kLast (descending, so a
// section reads its carry before the one before it overwrites it).
template <typename T>
inline void Wave(T *pDst, const T *pSrc, long t, long kFirst, long kLast, long lLastSection, const T *pCoeffs,
    T *pState, T *pCarry)
{
    for (long k = kLast; k >= kFirst; k--)
    {
        const T x = (k == 0) ? pSrc[t] : pCarry[k];
        const T y = Step(pCoeffs + 5 * k, pState + 4 * k, x);
        if (k == lLastSection)
            pDst[t - k] = y;
        else
            pCarry[k + 1] = y;
    }
}

}  // namespace

clIIRCascade::clIIRCascade() : bInitialized(false), bDouble(true), lSections(0) {}

clIIRCascade::~clIIRCascade() = default;

template <typename T>
clIIRCascade::stSections<T> &clIIRCascade::SectionsOf()
{
    if constexpr (std::is_same_v<T, double>)
        return SectionsD;
    else
        return SectionsF;
}

template <typename T>
void clIIRCascade::InitializeT(const T *pCoeffs, long lCount)
{
    if (bInitialized)
        Uninitialize();
    if (lCount < 0)
        throw std::range_error("clIIRCascade::Initialize(): lCount < 0");
    stSections<T> &S = SectionsOf<T>();
    S.Coeffs.assign(pCoeffs, pCoeffs + 5 * lCount);
    S.State.assign(static_cast<size_t>(4 * lCount), T(0));
    S.Carry.assign(static_cast<size_t>(lCount), T(0));
    lSections = lCount;
    bDouble = std::is_same_v<T, double>;
    bInitialized = true;
}

void clIIRCascade::Initialize(const float *pfCoeffs, long lCount) { InitializeT(pfCoeffs, lCount); }
void clIIRCascade::Initialize(const double *pdCoeffs, long lCount) { InitializeT(pdCoeffs, lCount); }

template <typename T>
void clIIRCascade::ProcessT(T *pDst, const T *pSrc, long lCount)
{
    if (!bInitialized)
        throw std::runtime_error("clIIRCascade::Process(): !bInitialized");
    if (bDouble != std::is_same_v<T, double>)
        throw std::runtime_error("clIIRCascade::Process(): sample type differs from the initialization");
    if (pDst != pSrc && lSections == 0)
        throw std::runtime_error("clIIRCascade::Process(): no sections");
    if (lCount <= 0 || lSections == 0)
        return;
    stSections<T> &S = SectionsOf<T>();
    const T *pCoeffs = S.Coeffs.data();
    T *pState = S.State.data();
    T *pCarry = S.Carry.data();
    const long K = lSections, L = K - 1;
    // Step t runs the sections k with 0 <= t - k < lCount. In place is safe:
    // sample t is read in step t, and the last section writes sample t - L.
    if (K > kVectorSections || lCount <= L)
    {
        for (long t = 0; t < lCount + L; t++)
            Wave(pDst, pSrc, t, std::max(0L, t - lCount + 1), std::min(t, L), L, pCoeffs, pState, pCarry);
        return;
    }
    // The ramps, where only some sections have a sample, one by one; the
    // steps where every section is busy in vector form.
    for (long t = 0; t < L; t++)
        Wave(pDst, pSrc, t, 0, t, L, pCoeffs, pState, pCarry);
    pCarry[0] = pSrc[L];
    rate_stage::Cascade(pDst, pSrc, L, lCount, K, pCoeffs, pState, pCarry);
    for (long t = lCount; t < lCount + L; t++)
        Wave(pDst, pSrc, t, t - lCount + 1, L, L, pCoeffs, pState, pCarry);
}

void clIIRCascade::Process(float *pfData, long lCount) { ProcessT(pfData, pfData, lCount); }
void clIIRCascade::Process(double *pdData, long lCount) { ProcessT(pdData, pdData, lCount); }
void clIIRCascade::Process(float *pfDst, const float *pfSrc, long lCount) { ProcessT(pfDst, pfSrc, lCount); }
void clIIRCascade::Process(double *pdDst, const double *pdSrc, long lCount) { ProcessT(pdDst, pdSrc, lCount); }

void clIIRCascade::Reset()
{
    std::fill(SectionsD.State.begin(), SectionsD.State.end(), 0.0);
    std::fill(SectionsF.State.begin(), SectionsF.State.end(), 0.0f);
}

void clIIRCascade::Uninitialize()
{
    SectionsD = stSections<double>();
    SectionsF = stSections<float>();
    lSections = 0;
    bInitialized = false;
}
