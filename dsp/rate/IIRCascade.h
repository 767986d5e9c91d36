// A chain of second-order (biquad) sections, y[n] = b0 x[n] + b1 x[n-1] +
// b2 x[n-2] + a1 y[n-1] + a2 y[n-2] each (the feedback terms added), run over
// a block as a wavefront: section k works two samples behind section k - 1,
// so the sections' recursions overlap in the processor. Every section still
// computes, in the same order of operations, what it would computing alone
// over the whole block, and the wavefront drains at the end of every block
// (no delay, no state but the sections').
#pragma once

#include <vector>

class clIIRCascade
{
public:
    clIIRCascade();
    virtual ~clIIRCascade();
    clIIRCascade(const clIIRCascade &) = delete;
    clIIRCascade &operator=(const clIIRCascade &) = delete;

    // lCount sections of five values each (b0, b1, b2, a1, a2); the old
    // sections are dropped, the new ones start from silence. A count of 0 is a
    // valid, transparent cascade. The precision of the coefficients is the
    // precision the cascade then filters in.
    void Initialize(const float *pfCoeffs, long lCount);
    void Initialize(const double *pdCoeffs, long lCount);
    // Throws std::runtime_error "clIIRCascade::Process(): !bInitialized"
    // before Initialize, and for samples of the other precision.
    void Process(float *pfData, long lCount);
    void Process(double *pdData, long lCount);
    // Source to destination; needs at least one section.
    void Process(float *pfDst, const float *pfSrc, long lCount);
    void Process(double *pdDst, const double *pdSrc, long lCount);
    // The rate stages' form: the block u of lCount samples, u[s] = src[s / up]
    // where up divides s and 0 elsewhere, through the sections; dst[m] =
    // gain · y[m · down]. One pass, the same bits as stuffing, filtering in
    // place, keeping and scaling one after another.
    void Process(float *pfDst, const float *pfSrc, long lCount, long lUp, long lDown, float fGain);
    void Process(double *pdDst, const double *pdSrc, long lCount, long lUp, long lDown, double dGain);
    // Every section back to silence; the coefficients stay.
    virtual void Reset();
    void Uninitialize();

    bool IsInitialized() const { return bInitialized; }
    long GetSections() const { return lSections; }

protected:
    template <typename T>
    struct stSections
    {
        std::vector<T> Coeffs;  // b0, b1, b2, a1, a2 a section
        std::vector<T> State;   // x[n-1], x[n-2], y[n-1], y[n-2] a section
        std::vector<T> Work;    // a block, for cascades longer than the vectors hold
    };

    template <typename T>
    void InitializeT(const T *pCoeffs, long lCount);
    template <typename T>
    void ProcessT(T *pDst, const T *pSrc, long lCount, long lUp, long lDown, T Gain);
    template <typename T>
    stSections<T> &SectionsOf();

    bool bInitialized;
    bool bDouble;
    long lSections;
    stSections<double> SectionsD;
    stSections<float> SectionsF;
};
