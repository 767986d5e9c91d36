// Polynomial upsampler of one channel by a ratio R >= 1 (output rate over
// input rate, not necessarily whole): every output is a short curve through
// the last four input samples, evaluated at its fractional position. No filter
// table, no look-ahead; the output trails the newest input by one to two
// input samples.
//
// The position of every output is exact: R is held as the fraction P/Q that
// the double value is, and the phase as an integer numerator, so input k of a
// stream yields exactly ceil(k·R) - ceil((k-1)·R) outputs and N inputs yield
// ceil(N·R), whatever the block split. The float and double streams keep
// separate history and phase, so one object can carry one of each.
#pragma once

#include <cstdint>
#include <vector>

class clInterpolator
{
public:
    enum Type_e : int
    {
        INTERP_LINEAR = 0,   // straight line between y1 and y2
        INTERP_COSINE = 1,   // half-cosine between y1 and y2
        INTERP_CUBIC = 2,    // four-point cubic
        INTERP_HERMITE = 3,  // four-point Hermite with tension and bias
        INTERP_BSPLINE = 4   // three-point quadratic B-spline (smoothing)
    };

    clInterpolator();
    clInterpolator(Type_e eType, double dRatio);
    virtual ~clInterpolator();

    // Type, tension and bias 0, ratio; the streams start from silence.
    virtual void Initialize(Type_e eType, double dRatio);
    // Throws clXInterpolator "clInterpolator::SetType(): unknown type" for
    // a type outside 0-4 (the curves stay as they were).
    virtual void SetType(Type_e eType);
    // Throws clXInterpolator "clInterpolator::SetRatio(): incorrect ratio"
    // for a ratio below 1, not a number, or too large to count outputs for.
    // The streams are left as they are.
    virtual void SetRatio(double dRatio);
    virtual void SetTensionBias(double dTension, double dBias);
    // Consumes all srcLen inputs and returns the outputs written at the start
    // of dst. Throws clXInterpolator "clInterpolator::Process(): destination
    // too short", before anything changes, when dstLen is below
    // ceil(srcLen × R) or below what this call will write.
    virtual long Process(float *dst, long dstLen, const float *src, long srcLen);
    virtual long Process(double *dst, long dstLen, const double *src, long srcLen);
    // Both streams back to four zero samples and phase 0.
    virtual void Reset();
    // Type, ratio, tension and bias of another object; fresh streams.
    virtual clInterpolator &Initialize(const clInterpolator &Other);

    Type_e GetType() const { return static_cast<Type_e>(iType); }
    double GetRatio() const { return dRatio; }
    double GetPhase() const { return dPhase; }
    float GetPhaseFloat() const { return fPhase; }
    // Outputs the next srcLen inputs of the double stream will yield.
    long OutputCount(long lInputs) const;

protected:
    template <typename T>
    struct stStream;

    template <typename T>
    long ProcessT(T *dst, long dstLen, const T *src, long srcLen);
    void MakeWeights();
    template <typename T>
    long ProcessWeightsT(T *dst, long dstLen, const T *src, long srcLen);
    // Ratios up to this many phase numerators look the curve weights up.
    static constexpr int64_t kWeightsTable = 1 << 16;
    static constexpr float kPiF = 3.1415927f;
    static constexpr double kPiD = 3.141592653589793;

    float CurveLinear(float fMu) const;
    double CurveLinear(double dMu) const;
    float CurveCosine(float fMu) const;
    double CurveCosine(double dMu) const;
    float CurveCubic(float fMu) const;
    double CurveCubic(double dMu) const;
    float CurveHermite(float fMu) const;
    double CurveHermite(double dMu) const;
    float CurveBSpline(float fMu) const;
    double CurveBSpline(double dMu) const;

    int32_t iType;
    float fTension;
    double dTension;
    float fBias;
    double dBias;
    float fRatio;
    double dRatio;
    float fStep;
    double dStep;
    float fPhase;
    double dPhase;
    float fHistory[4];
    double dHistory[4];
    float (clInterpolator::*pfnCurveF)(float) const;
    double (clInterpolator::*pfnCurveD)(double) const;
    // R = P/Q exactly; the phase of each stream is its numerator v / P,
    // 0 <= v < Q between inputs.
    int64_t lRatioP;
    int64_t lRatioQ;
    int64_t lPhaseF;
    int64_t lPhaseD;
    // The weights of the cosine curve (of y2) or the Hermite curve (a0 .. a3)
    // for every phase numerator v < P + Q of the ratio lWeightsP / lWeightsQ
    // and curve iWeightsType: an integer ratio meets the same few phases over
    // and over. kWeights values a phase.
    static constexpr long kWeights = 4;
    int64_t lWeightsP;
    int64_t lWeightsQ;
    int32_t iWeightsType;
    std::vector<float> vWeightsF;
    std::vector<double> vWeightsD;
};
