/*
 * Upsamples one channel by drawing a short curve through the last four inputs and reading it at
 * evenly spaced positions. SetRatio turns the ratio into an exact fraction P/Q, and the sample
 * loop steps an integer numerator by Q per output and takes P off per input, so no position error
 * builds up. Process checks the destination first, then either evaluates the chosen curve for
 * every output or, for cosine and Hermite with a small fraction, reads precomputed weights.
 * History and phase live in the object for each precision and carry over from one block to the
 * next.
 */
#include "dsp/rate/Interpolator.h"

#include <cmath>
#include <cstdint>

#include "base/Exception.h"

namespace
{

// Outputs that n inputs yield from phase numerator v: the pre-output phases
// v, v + Q, v + 2Q ... below n·P, that is ceil((n·P - v) / Q).
int64_t CountOutputs(int64_t lInputs, int64_t v, int64_t P, int64_t Q)
{
    if (lInputs <= 0)
        return 0;
    // The product can exceed 64 bits, as P alone may have 53. With P/Q = 3/2, v = 0 and three
    // inputs the span is 9 and the count (9 + 1) / 2 = 5, which is 4.5 rounded up.
    const __int128 lSpan = static_cast<__int128>(lInputs) * P - v;
    const __int128 lCount = (lSpan + Q - 1) / Q;
    // A count held at the limit still fails the caller's length check instead of wrapping to a
    // small number.
    return lCount > INT64_MAX ? INT64_MAX : static_cast<int64_t>(lCount);
}

}  // namespace

// Maps the generic sample loop onto the float members. History, Phase and PhaseValue give access
// to the object's own storage, so what the loop writes there is the stream's state for the next
// call.
template <>
struct clInterpolator::stStream<float>
{
    static float *History(clInterpolator &I) { return I.fHistory; }
    static int64_t &Phase(clInterpolator &I) { return I.lPhaseF; }
    static float &PhaseValue(clInterpolator &I) { return I.fPhase; }
    static float Needed(const clInterpolator &I, long lCount)
    {
        // The product is rounded to float and can land on either side of the true value, so
        // ProcessT checks the exact count as well.
        return std::ceil(static_cast<float>(lCount) * I.fRatio);
    }
    static float Curve(const clInterpolator &I, float fMu) { return (I.*(I.pfnCurveF))(fMu); }
    static const std::vector<float> &Weights(const clInterpolator &I) { return I.vWeightsF; }
    static float Tension(const clInterpolator &I) { return I.fTension; }
    static float Bias(const clInterpolator &I) { return I.fBias; }
};

template <>
struct clInterpolator::stStream<double>
{
    static double *History(clInterpolator &I) { return I.dHistory; }
    static int64_t &Phase(clInterpolator &I) { return I.lPhaseD; }
    static double &PhaseValue(clInterpolator &I) { return I.dPhase; }
    static double Needed(const clInterpolator &I, long lCount)
    {
        return std::ceil(static_cast<double>(lCount) * I.dRatio);
    }
    static double Curve(const clInterpolator &I, double dMu) { return (I.*(I.pfnCurveD))(dMu); }
    static const std::vector<double> &Weights(const clInterpolator &I) { return I.vWeightsD; }
    static double Tension(const clInterpolator &I) { return I.dTension; }
    static double Bias(const clInterpolator &I) { return I.dBias; }
};

clInterpolator::clInterpolator() : clInterpolator(INTERP_LINEAR, 1.0) {}

// The initializers must leave the phases at zero before the body runs, because SetRatio reads them
// to carry the position over. Weight keys of 0, 0 and -1 match no real ratio or curve, so the
// first lookup builds the table.
clInterpolator::clInterpolator(Type_e eType, double dRatio_)
    : iType(INTERP_LINEAR), fTension(0), dTension(0), fBias(0), dBias(0), fRatio(1), dRatio(1), fStep(1),
      dStep(1), fPhase(0), dPhase(0), fHistory{}, dHistory{}, pfnCurveF(nullptr), pfnCurveD(nullptr),
      lRatioP(1), lRatioQ(1), lPhaseF(0), lPhaseD(0), lWeightsP(0), lWeightsQ(0), iWeightsType(-1)
{
    SetType(eType);
    SetTensionBias(0.0, 0.0);
    SetRatio(dRatio_);
    Reset();
}

clInterpolator::~clInterpolator() = default;

void clInterpolator::Initialize(Type_e eType, double dRatio_)
{
    SetType(eType);
    SetTensionBias(0.0, 0.0);
    SetRatio(dRatio_);
    // Reset comes last and discards the phase that SetRatio has just converted.
    Reset();
}

clInterpolator &clInterpolator::Initialize(const clInterpolator &Other)
{
    Initialize(static_cast<Type_e>(Other.iType), Other.dRatio);
    // Has to follow Initialize, which sets tension and bias to zero.
    SetTensionBias(Other.dTension, Other.dBias);
    return *this;
}

void clInterpolator::SetType(Type_e eType)
{
    iType = eType;
    switch (static_cast<unsigned>(eType))
    {
    case INTERP_LINEAR:
        // The type of the member pointer selects the float or the double overload of the same
        // name.
        pfnCurveF = &clInterpolator::CurveLinear;
        pfnCurveD = &clInterpolator::CurveLinear;
        break;
    case INTERP_COSINE:
        pfnCurveF = &clInterpolator::CurveCosine;
        pfnCurveD = &clInterpolator::CurveCosine;
        break;
    case INTERP_CUBIC:
        pfnCurveF = &clInterpolator::CurveCubic;
        pfnCurveD = &clInterpolator::CurveCubic;
        break;
    case INTERP_HERMITE:
        pfnCurveF = &clInterpolator::CurveHermite;
        pfnCurveD = &clInterpolator::CurveHermite;
        break;
    case INTERP_BSPLINE:
        pfnCurveF = &clInterpolator::CurveBSpline;
        pfnCurveD = &clInterpolator::CurveBSpline;
        break;
    default:
        throw clXInterpolator("clInterpolator::SetType(): unknown type");
    }
}

void clInterpolator::SetRatio(double dRatio_)
{
    // NaN fails the comparison too. Above 2^40 outputs per input nobody
    // upsamples, and the counts would leave 64 bits.
    if (!(dRatio_ >= 1.0) || dRatio_ > 1099511627776.0)
        throw clXInterpolator("clInterpolator::SetRatio(): incorrect ratio");
    // The double is M · 2^e exactly, M an integer below 2^53: P/Q in lowest
    // terms with Q a power of two (Q = 1 for whole ratios).
    int iExp = 0;
    // The mantissa lies in [0.5, 1), so scaling by 2^53 gives a whole number without loss. For 1.5
    // it is 0.75 with exponent 1, that is 3 · 2^51 with exponent -52.
    const double dMant = std::frexp(dRatio_, &iExp);
    int64_t lMant = static_cast<int64_t>(std::ldexp(dMant, 53));
    iExp -= 53;
    // Strips factors of two shared by both sides: 1.5 ends as 3 with exponent -1, so P = 3 and Q =
    // 2. A whole ratio such as 4 stops at exponent 0 with P = 4 and Q = 1.
    while ((lMant & 1) == 0 && iExp < 0)
    {
        lMant >>= 1;
        iExp++;
    }
    if (iExp >= 0)
    {
        lRatioP = lMant << iExp;
        lRatioQ = 1;
    }
    else
    {
        lRatioP = lMant;
        // A ratio of at least 1 keeps the exponent at -52 or above, so the shift fits in 64 bits.
        lRatioQ = int64_t(1) << -iExp;
    }
    dRatio = dRatio_;
    dStep = 1.0 / dRatio_;
    fRatio = static_cast<float>(dRatio);
    fStep = static_cast<float>(dStep);
    // A phase numerator of the old fraction means nothing in the new one:
    // keep the phase value, re-expressed.
    lPhaseD = static_cast<int64_t>(static_cast<long double>(dPhase) * lRatioP);
    lPhaseF = static_cast<int64_t>(static_cast<long double>(fPhase) * lRatioP);
    // Restores v < Q, which the output count relies on. A phase of 1/3 left by ratio 1.5 becomes
    // numerator 1 at ratio 4, where Q is 1, and is pulled back to 0.
    if (lPhaseD >= lRatioQ)
        lPhaseD = lRatioQ - 1;
    if (lPhaseF >= lRatioQ)
        lPhaseF = lRatioQ - 1;
}

void clInterpolator::SetTensionBias(double dTension_, double dBias_)
{
    dTension = dTension_;
    dBias = dBias_;
    fTension = static_cast<float>(dTension_);
    fBias = static_cast<float>(dBias_);
}

void clInterpolator::Reset()
{
    // The phase values are cleared along with the numerators, since a later SetRatio rebuilds the
    // numerators from them.
    fPhase = 0;
    dPhase = 0;
    lPhaseF = 0;
    lPhaseD = 0;
    for (int i = 0; i < 4; i++)
    {
        fHistory[i] = 0;
        dHistory[i] = 0;
    }
}

long clInterpolator::OutputCount(long lInputs) const
{
    // Starts from the double stream's phase; a float stream at another phase can yield a different
    // count.
    return static_cast<long>(CountOutputs(lInputs, lPhaseD, lRatioP, lRatioQ));
}

template <typename T>
long clInterpolator::ProcessT(T *dst, long dstLen, const T *src, long srcLen)
{
    using S = stStream<T>;
    if (srcLen <= 0)
        return 0;
    int64_t &v = S::Phase(*this);
    const int64_t P = lRatioP, Q = lRatioQ;
    // Two limits apply. At ratio 1.5 with v = 1, one input yields a single output, yet the
    // rounded-up product asks for room for two. Both are tested before history or phase move, so a
    // refused call can be repeated with a larger destination.
    const T tNeeded = S::Needed(*this, srcLen);
    const int64_t lExact = CountOutputs(srcLen, v, P, Q);
    if (static_cast<T>(dstLen) < tNeeded || dstLen < lExact)
        throw clXInterpolator("clInterpolator::Process(): destination too short");

    T *y = S::History(*this);
    const double dInvP = 1.0 / static_cast<double>(P);
    long lOut = 0;
    // Between inputs 0 <= v < Q, so every numerator stays below P + Q.
    if ((iType == INTERP_COSINE || iType == INTERP_HERMITE) && P + Q <= kWeightsTable && v >= 0 && v < Q)
        return ProcessWeightsT(dst, dstLen, src, srcLen);
    for (long i = 0; i < srcLen; i++)
    {
        // The newest sample goes to y[3], while the interpolating curves run between y[1] and
        // y[2]; this is why the output lags the input.
        y[0] = y[1];
        y[1] = y[2];
        y[2] = y[3];
        y[3] = src[i];
        // Outputs of this input sit at (v + Q) / P, (v + 2Q) / P, ... in
        // (0, 1] past y1, until the numerator reaches P.
        do
        {
            if (lOut >= dstLen)
                throw clXInterpolator("clInterpolator::Process(): BUG: lResLen > lDestLen");
            // The step comes before the evaluation: at ratio 2 the numerators 1 and 2 over P = 2
            // give positions 0.5 and 1.
            v += Q;
            const T Mu = static_cast<T>(static_cast<double>(v) * dInvP);
            dst[lOut++] = S::Curve(*this, Mu);
        } while (v < P);
        // The remainder carries into the next input as an integer. At P/Q = 3/2 starting from 0,
        // successive inputs yield 2, 1, 2, 1 outputs.
        v -= P;
    }
    // This value serves the getters and SetRatio; the loop itself runs on the numerator alone.
    S::PhaseValue(*this) = static_cast<T>(static_cast<double>(v) * dInvP);
    return lOut;
}

long clInterpolator::Process(float *dst, long dstLen, const float *src, long srcLen)
{
    return ProcessT(dst, dstLen, src, srcLen);
}

long clInterpolator::Process(double *dst, long dstLen, const double *src, long srcLen)
{
    return ProcessT(dst, dstLen, src, srcLen);
}

// ---- curves ----

namespace
{

template <typename T>
T Linear(const T *y, T Mu)
{
    return y[1] + Mu * (y[2] - y[1]);
}

template <typename T>
T CosineWeight(T Mu, T Pi)
{
    // Rises from 0 at Mu = 0 through one half at 0.5 to 1 at Mu = 1, with zero slope at both ends.
    return (T(1) - std::cos(Pi * Mu)) / T(2);
}

template <typename T>
T Cosine(const T *y, T Mu, T Pi)
{
    const T w = CosineWeight(Mu, Pi);
    return y[1] * (T(1) - w) + y[2] * w;
}

template <typename T>
T Cubic(const T *y, T Mu)
{
    // Evaluated in nested form. The coefficients sum to y[2] - y[1], so the curve meets y[1] at Mu
    // = 0 and y[2] at Mu = 1. For samples 0, 0, 1, 0 they are -1, 1 and 1, and Mu = 0.5 gives
    // 0.625.
    const T a0 = y[3] - y[2] - y[0] + y[1];
    const T a1 = y[0] - y[1] - a0;
    const T a2 = y[2] - y[0];
    return ((a0 * Mu + a1) * Mu + a2) * Mu + y[1];
}

// a0 .. a3 of the Hermite curve at Mu.
template <typename T>
void HermiteWeights(T Mu, T *a)
{
    // a[0] and a[3] weigh the two samples and add up to 1; a[1] and a[2] weigh the slopes and
    // vanish at both ends. At Mu = 0.5 the four are 0.5, 0.125, -0.125 and 0.5.
    const T Mu2 = Mu * Mu, Mu3 = Mu2 * Mu;
    a[0] = T(2) * Mu3 - T(3) * Mu2 + T(1);
    a[1] = Mu3 - T(2) * Mu2 + Mu;
    a[2] = Mu3 - Mu2;
    a[3] = T(3) * Mu2 - T(2) * Mu3;
}

template <typename T>
T Hermite(const T *y, T Mu, T Tension, T Bias)
{
    T a[4];
    HermiteWeights(Mu, a);
    // Slopes at y[1] and y[2], each mixed from the differences on either side. Positive bias
    // favours the earlier difference; with zero bias and tension the slope at y[1] is (y[2] -
    // y[0]) / 2. A tension of 1 removes both slopes.
    const T m0 = (y[1] - y[0]) * (T(1) + Bias) + (y[2] - y[1]) * (T(1) - Bias);
    const T m1 = (y[2] - y[1]) * (T(1) + Bias) + (y[3] - y[2]) * (T(1) - Bias);
    return a[0] * y[1] + a[3] * y[2] + ((T(1) - Tension) / T(2)) * (a[1] * m0 + a[2] * m1);
}

// Uniform quadratic B-spline over y1, y2, y3, oldest first: its segment runs
// from the midpoint of y1 and y2 (mu = 0) to that of y2 and y3 (mu = 1), so
// the evaluation point moves forward in time at the input's pace and meets the
// next input's segment without a jump.
template <typename T>
T BSpline(const T *y, T Mu)
{
    // The three weights add up to 1, so a constant input passes unchanged; at Mu = 0.5 they are
    // 0.125, 0.75 and 0.125. The curve smooths and generally does not pass through the samples.
    const T Rest = T(1) - Mu;
    return T(0.5) * Rest * Rest * y[1] + (Mu + T(0.5) - Mu * Mu) * y[2] + T(0.5) * Mu * Mu * y[3];
}

}  // namespace

float clInterpolator::CurveLinear(float fMu) const { return Linear(fHistory, fMu); }
double clInterpolator::CurveLinear(double dMu) const { return Linear(dHistory, dMu); }
// The curves' own arithmetic with the terms that depend on the phase alone
// looked up: the same values, bit for bit.
template <typename T>
long clInterpolator::ProcessWeightsT(T *dst, long dstLen, const T *src, long srcLen)
{
    using S = stStream<T>;
    // Tension and bias are not part of the key, because the table holds only phase terms; changing
    // them needs no rebuild.
    if (lWeightsP != lRatioP || lWeightsQ != lRatioQ || iWeightsType != iType)
        MakeWeights();
    int64_t &v = S::Phase(*this);
    const int64_t P = lRatioP, Q = lRatioQ;
    // Fetched after the possible rebuild, which may move the vector's storage.
    const T *pWeights = S::Weights(*this).data();
    const bool bCosine = iType == INTERP_COSINE;
    const T Bias = S::Bias(*this);
    const T Scale = (T(1) - S::Tension(*this)) / T(2);
    T *y = S::History(*this);
    long lOut = 0;
    for (long i = 0; i < srcLen; i++)
    {
        y[0] = y[1];
        y[1] = y[2];
        y[2] = y[3];
        y[3] = src[i];
        // The slopes depend on the samples alone, so one computation per input serves all its
        // outputs.
        const T m0 = (y[1] - y[0]) * (T(1) + Bias) + (y[2] - y[1]) * (T(1) - Bias);
        const T m1 = (y[2] - y[1]) * (T(1) + Bias) + (y[3] - y[2]) * (T(1) - Bias);
        do
        {
            if (lOut >= dstLen)
                throw clXInterpolator("clInterpolator::Process(): BUG: lResLen > lDestLen");
            v += Q;
            // Indexed by the numerator after the step, which stays below P + Q because it was
            // below P before Q was added.
            const T *a = pWeights + v * kWeights;
            if (bCosine)
                dst[lOut++] = y[1] * (T(1) - a[0]) + y[2] * a[0];
            else
                dst[lOut++] = a[0] * y[1] + a[3] * y[2] + Scale * (a[1] * m0 + a[2] * m1);
        } while (v < P);
        v -= P;
    }
    // The same product as in ProcessT, so the reported phase does not depend on which path ran.
    S::PhaseValue(*this) = static_cast<T>(static_cast<double>(v) * (1.0 / static_cast<double>(P)));
    return lOut;
}

float clInterpolator::CurveCosine(float fMu) const { return Cosine(fHistory, fMu, kPiF); }
double clInterpolator::CurveCosine(double dMu) const { return Cosine(dHistory, dMu, kPiD); }

void clInterpolator::MakeWeights()
{
    const int64_t P = lRatioP, Q = lRatioQ;
    const double dInvP = 1.0 / static_cast<double>(P);
    // The caller admits only P + Q up to kWeightsTable, which bounds each vector at 65536 · 4 =
    // 262144 values.
    vWeightsF.assign(static_cast<size_t>((P + Q) * kWeights), 0.0f);
    vWeightsD.assign(static_cast<size_t>((P + Q) * kWeights), 0.0);
    // Mu as the sample loop forms it from the numerator.
    for (int64_t v = 0; v < P + Q; v++)
    {
        const double dMu = static_cast<double>(v) * dInvP;
        float *pF = vWeightsF.data() + v * kWeights;
        double *pD = vWeightsD.data() + v * kWeights;
        if (iType == INTERP_COSINE)
        {
            // The cosine curve uses the first of the four slots; the others stay zero.
            pF[0] = CosineWeight(static_cast<float>(dMu), kPiF);
            pD[0] = CosineWeight(dMu, kPiD);
        }
        else
        {
            // Float weights are computed in float from the rounded position, not rounded from the
            // double weights, as CurveHermite does it; otherwise the last bits could differ.
            HermiteWeights(static_cast<float>(dMu), pF);
            HermiteWeights(dMu, pD);
        }
    }
    lWeightsP = P;
    lWeightsQ = Q;
    iWeightsType = iType;
}
float clInterpolator::CurveCubic(float fMu) const { return Cubic(fHistory, fMu); }
double clInterpolator::CurveCubic(double dMu) const { return Cubic(dHistory, dMu); }
// Tension and bias are read at each evaluation, so a change applies from the next Process call
// without touching the stream.
float clInterpolator::CurveHermite(float fMu) const { return Hermite(fHistory, fMu, fTension, fBias); }
double clInterpolator::CurveHermite(double dMu) const { return Hermite(dHistory, dMu, dTension, dBias); }
float clInterpolator::CurveBSpline(float fMu) const { return BSpline(fHistory, fMu); }
double clInterpolator::CurveBSpline(double dMu) const { return BSpline(dHistory, dMu); }
