#include "dsp/rate/IIRCascade.h"

#include <stdexcept>

clIIRCascade::clIIRCascade() : bInitialized(false), lSections(0) {}

clIIRCascade::~clIIRCascade()
{
    if (bInitialized)
        Uninitialize();
}

template <typename T>
void clIIRCascade::InitializeT(const T *pCoeffs, long lCount)
{
    if (bInitialized)
        Uninitialize();
    if (lCount < 0)
        throw std::range_error("clIIRCascade::Initialize(): lCount < 0");
    lSections = lCount;
    Sections.reserve(lCount);
    for (long s = 0; s < lCount; s++)
    {
        Sections.push_back(dspop_new());
        Sections.back()->IIRInitializeBiquad(pCoeffs + 5 * s);
    }
    bInitialized = true;
}

void clIIRCascade::Initialize(const float *pfCoeffs, long lCount) { InitializeT(pfCoeffs, lCount); }
void clIIRCascade::Initialize(const double *pdCoeffs, long lCount) { InitializeT(pdCoeffs, lCount); }

template <typename T>
void clIIRCascade::ProcessT(T *pDst, const T *pSrc, long lCount)
{
    if (!bInitialized)
        throw std::runtime_error("clIIRCascade::Process(): !bInitialized");
    if (pDst != pSrc && Sections.empty())
        throw std::runtime_error("clIIRCascade::Process(): no sections");
    for (size_t s = 0; s < Sections.size(); s++)
    {
        if (s == 0 && pDst != pSrc)
            Sections[s]->IIRFilterBiquad(pDst, pSrc, lCount);
        else
            Sections[s]->IIRFilterBiquad(pDst, lCount);
    }
}

void clIIRCascade::Process(float *pfData, long lCount) { ProcessT(pfData, pfData, lCount); }
void clIIRCascade::Process(double *pdData, long lCount) { ProcessT(pdData, pdData, lCount); }
void clIIRCascade::Process(float *pfDst, const float *pfSrc, long lCount) { ProcessT(pfDst, pfSrc, lCount); }
void clIIRCascade::Process(double *pdDst, const double *pdSrc, long lCount) { ProcessT(pdDst, pdSrc, lCount); }

void clIIRCascade::Reset()
{
    for (auto &pSection : Sections)
        pSection->IIRReset();
}

void clIIRCascade::Uninitialize()
{
    Sections.clear();
    lSections = 0;
    bInitialized = false;
}
