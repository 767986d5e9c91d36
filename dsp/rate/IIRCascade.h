// A chain of second-order (biquad) sections, y[n] = b0 x[n] + b1 x[n-1] +
// b2 x[n-2] + a1 y[n-1] + a2 y[n-2] each (the feedback terms added), run over
// a block as a wavefront: in step t section k works on sample t - k, taking
// the sample section k - 1 finished in step t - 1. The sections of one step do
// not wait for each other, so their recursions overlap in the processor; every
// section still computes, in the same order of operations, what it would
// computing alone over the whole block, and the wavefront drains at the end of
// every block (no delay, no state but the sections').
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
        std::vector<T> Carry;   // the sample handed to each section
    };

    template <typename T>
    void InitializeT(const T *pCoeffs, long lCount);
    template <typename T>
    void ProcessT(T *pDst, const T *pSrc, long lCount);
    template <typename T>
    stSections<T> &SectionsOf();

    bool bInitialized;
    bool bDouble;
    long lSections;
    stSections<double> SectionsD;
    stSections<float> SectionsF;
};
