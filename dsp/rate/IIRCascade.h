// A chain of second-order (biquad) sections, each its own clDSPOp with its
// own state, run one after another over a whole block.
#pragma once

#include <memory>
#include <vector>

#include "dsp/core/DSPOp.h"

class clIIRCascade
{
public:
    clIIRCascade();
    virtual ~clIIRCascade();
    clIIRCascade(const clIIRCascade &) = delete;
    clIIRCascade &operator=(const clIIRCascade &) = delete;

    // lCount sections of five values each (b0, b1, b2, a1, a2, the feedback
    // terms added); the old sections are dropped, the new ones start from
    // silence. A count of 0 is a valid, transparent cascade.
    void Initialize(const float *pfCoeffs, long lCount);
    void Initialize(const double *pdCoeffs, long lCount);
    // Throws std::runtime_error "clIIRCascade::Process(): !bInitialized"
    // before Initialize.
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
    void InitializeT(const T *pCoeffs, long lCount);
    template <typename T>
    void ProcessT(T *pDst, const T *pSrc, long lCount);

    bool bInitialized;
    long lSections;
    std::vector<std::unique_ptr<clDSPOp>> Sections;
};
