// Rate change of one channel by 2 or 3 with a fixed biquad cascade (see
// IIRTables.h) as the anti-alias or anti-image filter. The sections are
// recursive: steep, but not linear in phase.
//
// A stage works in the precision named by the type of the reserved pointer of
// its Initialize and is then fed only that type.
#pragma once

#include <memory>

#include "base/Alloc.h"
#include "dsp/core/DSPOp.h"
#include "dsp/filter/ReBuffer.h"
#include "dsp/rate/IIRCascade.h"

class clIIRMultiRate : protected clIIRCascade
{
public:
    clIIRMultiRate();
    ~clIIRMultiRate() override;

    // Loads the table of the ratio and band. False for a ratio other than 2
    // or 3 (a cascade loaded before stays loaded; the ratio keeps the new
    // value).
    bool Initialize(long lRatio, const double *pdReserved, bool bHighBand);
    bool Initialize(long lRatio, const float *pfReserved, bool bHighBand);
    virtual void Uninitialize();
    void Reset() override;

    long GetRatio() const { return lRatio; }
    using clIIRCascade::GetSections;
    using clIIRCascade::IsInitialized;

protected:
    long lRatio;
};

class clIIRDecimator : public clIIRMultiRate
{
public:
    clIIRDecimator();
    ~clIIRDecimator() override;

    // Whole groups of ratio inputs are filtered as they come; the rest of a
    // group waits for the next Put.
    void Put(const float *pfSrc, long lCount);
    void Put(const double *pdSrc, long lCount);
    // False, with nothing taken, while fewer than lCount × ratio inputs have
    // come.
    bool Get(float *pfDst, long lCount);
    bool Get(double *pdDst, long lCount);
    // Output samples a Get could take now.
    long Available() const { return OutBuf.GetCount(); }
    void Reset() override;
    void Uninitialize() override;

protected:
    template <typename T>
    void PutT(const T *pSrc, long lCount);
    template <typename T>
    bool GetT(T *pDst, long lCount);
    // lGroups groups of inputs through the cascade, their outputs made in
    // the output buffer.
    template <typename T>
    void FilterGroups(const T *pSrc, long lGroups);

    clDSPAlloc WorkBuf;
    std::unique_ptr<clDSPOp> pDSP;
    // The inputs of a group not yet whole, and the outputs not yet taken.
    clReBuffer InBuf;
    clReBuffer OutBuf;
};

class clIIRInterpolator : public clIIRMultiRate
{
public:
    clIIRInterpolator();
    ~clIIRInterpolator() override;

    // Makes lCount × ratio output samples available at once.
    void Put(const float *pfSrc, long lCount);
    void Put(const double *pdSrc, long lCount);
    bool Get(float *pfDst, long lCount);
    bool Get(double *pdDst, long lCount);
    long Available() const { return OutBuf.GetCount(); }
    // The lCount × ratio outputs of lCount inputs straight to pDst, past the
    // output buffer: for a caller that hands them on at once (a chain's
    // inner stage) and never mixes this with Put and Get.
    void Filter(float *pfDst, const float *pfSrc, long lCount);
    void Filter(double *pdDst, const double *pdSrc, long lCount);
    void Reset() override;
    void Uninitialize() override;

protected:
    template <typename T>
    void PutT(const T *pSrc, long lCount);
    template <typename T>
    void FilterT(T *pDst, const T *pSrc, long lCount);

    clDSPAlloc WorkBuf;
    std::unique_ptr<clDSPOp> pDSP;
    clReBuffer OutBuf;
};
