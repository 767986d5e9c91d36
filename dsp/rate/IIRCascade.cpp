/*
 * Runs a cascade of second-order recursive sections over a block, optionally stuffing zeros before
 * it and keeping every lDown-th sample after it. Initialize chooses float or double and keeps
 * coefficients and state for that type only; the Process overloads all meet in ProcessT, which
 * hands short cascades to the vector kernel and runs longer ones itself. Both paths work on the
 * same per-section state, which carries a stream from one block to the next until Reset clears it.
 */
#include "dsp/rate/IIRCascade.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "dsp/rate/RateStageOps.h"

namespace
{

// One sample through section k alone; the order of the sums is that of the
// wavefront's lanes: b0 x, b1 x[n-1], b2 x[n-2], then the feedback terms.
template <typename T>
inline T Step(const T *c, T *s, T x)
{
    // s holds x[n-1], x[n-2], y[n-1], y[n-2]. The feedback terms are added, so c[3] and c[4] carry
    // their sign already: c = {1, 0, 0, 0.5, 0} answers 1, 0, 0 with 1, 0.5, 0.25.
    const T y = ((((c[0] * x + c[1] * s[0]) + c[2] * s[1]) + c[3] * s[2]) + c[4] * s[3]);
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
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
    // The old set-up is already gone at this point, so a negative count leaves the cascade
    // uninitialised.
    if (lCount < 0)
        throw std::range_error("clIIRCascade::Initialize(): lCount < 0");
    stSections<T> &S = SectionsOf<T>();
    S.Coeffs.assign(pCoeffs, pCoeffs + 5 * lCount);
    S.State.assign(static_cast<size_t>(4 * lCount), T(0));
    lSections = lCount;
    bDouble = std::is_same_v<T, double>;
    bInitialized = true;
}

void clIIRCascade::Initialize(const float *pfCoeffs, long lCount) { InitializeT(pfCoeffs, lCount); }
void clIIRCascade::Initialize(const double *pdCoeffs, long lCount) { InitializeT(pdCoeffs, lCount); }

// lCount counts samples at the high rate, between stuffing and decimation: lCount 8 with lUp 2
// reads 4 inputs, and with lDown 4 writes 2 outputs.
template <typename T>
void clIIRCascade::ProcessT(T *pDst, const T *pSrc, long lCount, long lUp, long lDown, T Gain)
{
    if (!bInitialized)
        throw std::runtime_error("clIIRCascade::Process(): !bInitialized");
    if (bDouble != std::is_same_v<T, double>)
        throw std::runtime_error("clIIRCascade::Process(): sample type differs from the initialization");
    // An empty cascade is accepted only in place, where the data simply stays as it is and Gain is
    // not applied.
    if (pDst != pSrc && lSections == 0)
        throw std::runtime_error("clIIRCascade::Process(): no sections");
    if (lCount <= 0 || lSections == 0)
        return;
    stSections<T> &S = SectionsOf<T>();
    const T *pCoeffs = S.Coeffs.data();
    T *pState = S.State.data();
    const long K = lSections;
    if (K <= rate_stage::CascadeMaxSections(std::is_same_v<T, double>))
    {
        rate_stage::Cascade(pDst, pSrc, lCount, lUp, lDown, Gain, K, pCoeffs, pState);
        return;
    }
    // Longer cascades than the vectors hold: section after section, in a
    // block kept from call to call (the playback thread allocates nothing).
    std::vector<T> &vWork = S.Work;
    vWork.assign(static_cast<size_t>(lCount), T(0));
    for (long s = 0; s < lCount; s += lUp)
        vWork[static_cast<size_t>(s)] = pSrc[s / lUp];
    for (long k = 0; k < K; k++)
        for (T &x : vWork)
            x = Step(pCoeffs + 5 * k, pState + 4 * k, x);
    // The phase starts at 0 in each call, as it does for the stuffing, so lCount has to be a
    // multiple of lUp and lDown for blocks to join evenly.
    for (long s = 0; s < lCount; s += lDown)
        pDst[s / lDown] = vWork[static_cast<size_t>(s)] * Gain;
}

void clIIRCascade::Process(float *pfData, long lCount) { ProcessT(pfData, pfData, lCount, 1, 1, 1.0f); }
void clIIRCascade::Process(double *pdData, long lCount) { ProcessT(pdData, pdData, lCount, 1, 1, 1.0); }
void clIIRCascade::Process(float *pfDst, const float *pfSrc, long lCount)
{
    ProcessT(pfDst, pfSrc, lCount, 1, 1, 1.0f);
}
void clIIRCascade::Process(double *pdDst, const double *pdSrc, long lCount)
{
    ProcessT(pdDst, pdSrc, lCount, 1, 1, 1.0);
}
void clIIRCascade::Process(float *pfDst, const float *pfSrc, long lCount, long lUp, long lDown, float fGain)
{
    ProcessT(pfDst, pfSrc, lCount, lUp, lDown, fGain);
}
void clIIRCascade::Process(double *pdDst, const double *pdSrc, long lCount, long lUp, long lDown, double dGain)
{
    ProcessT(pdDst, pdSrc, lCount, lUp, lDown, dGain);
}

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
