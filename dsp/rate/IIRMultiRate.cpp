/*
 * Changes the rate of one channel by a whole ratio, with the inherited biquad cascade as the
 * filter. Initialize loads a fixed coefficient table and must succeed before the first samples are
 * put, in the same sample type. The decimator filters whole groups of ratio inputs, keeps one
 * output per group and holds back an unfinished group; the interpolator turns every input into
 * ratio outputs. Both have the cascade write into space reserved in the output buffer and then
 * commit it, and Get draws from there.
 */
#include "dsp/rate/IIRMultiRate.h"

#include "dsp/rate/IIRTables.h"
#include "dsp/rate/StageBuffers.h"

namespace
{

template <typename T>
bool LoadTable(clIIRCascade &Cascade, long lRatio, bool bHighBand)
{
    // T picks the float or the double table, and Initialize then sets the cascade to that same
    // precision.
    const stIIRTable<T> Table = iir_rate_table<T>(lRatio, bHighBand);
    if (!Table.pCoeffs)
        return false;
    Cascade.Initialize(Table.pCoeffs, Table.lSections);
    return true;
}

}  // namespace

clIIRMultiRate::clIIRMultiRate() : lRatio(1) {}

clIIRMultiRate::~clIIRMultiRate() { clIIRCascade::Uninitialize(); }

// The pointer is never read: its type alone selects this overload, and so double filtering.
bool clIIRMultiRate::Initialize(long lRatio_, const double *, bool bHighBand)
{
    lRatio = lRatio_;
    return LoadTable<double>(*this, lRatio_, bHighBand);
}

bool clIIRMultiRate::Initialize(long lRatio_, const float *, bool bHighBand)
{
    lRatio = lRatio_;
    return LoadTable<float>(*this, lRatio_, bHighBand);
}

void clIIRMultiRate::Uninitialize() { clIIRCascade::Uninitialize(); }

void clIIRMultiRate::Reset() { clIIRCascade::Reset(); }

// ---- decimator ----

clIIRDecimator::clIIRDecimator() : pDSP(dspop_new()) {}

clIIRDecimator::~clIIRDecimator() { WorkBuf.Free(); }

template <typename T>
void clIIRDecimator::FilterGroups(const T *pSrc, long lGroups)
{
    if (lGroups <= 0)
        return;
    // The source must start on a group boundary, since the cascade keeps the first output of each
    // group: two groups at ratio 3 are six inputs, of which y[0] and y[3] are kept.
    const long lHigh = rate_stage::ScaledCount(lGroups, lRatio, "clIIRDecimator::Get(): lCount out of range");
    // Every input sample runs through the recursion, kept or not.
    Process(OutBuf.Reserve<T>(lGroups), pSrc, lHigh, 1, lRatio, T(1));
    OutBuf.Commit(lGroups);
}

template <typename T>
void clIIRDecimator::PutT(const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    // After a refused set-up without a ratio no group is ever whole: the
    // inputs wait and nothing comes out.
    if (lRatio < 1)
    {
        InBuf.Put(pSrc, lCount);
        return;
    }
    // The usual rhythm (whole groups, nothing waiting) filters straight from
    // the source; a group begun before is finished from the waiting inputs.
    if (InBuf.GetCount() == 0)
    {
        // At ratio 3, eight inputs make two groups, filtered in place from the source, and the
        // last two samples wait in InBuf.
        const long lGroups = lCount / lRatio;
        FilterGroups(pSrc, lGroups);
        InBuf.Put(pSrc + lGroups * lRatio, lCount - lGroups * lRatio);
        return;
    }
    InBuf.Put(pSrc, lCount);
    // Continuing at ratio 3 with two samples waiting, five more make seven: six are filtered as
    // two groups and one stays.
    const long lGroups = InBuf.GetCount() / lRatio;
    if (lGroups == 0)
        return;
    T *pWork = rate_stage::SizeWork<T>(WorkBuf, lGroups * lRatio);
    InBuf.Get(pWork, lGroups * lRatio);
    FilterGroups(pWork, lGroups);
}

template <typename T>
bool clIIRDecimator::GetT(T *pDst, long lCount)
{
    return OutBuf.Get(pDst, lCount);
}

void clIIRDecimator::Put(const float *pfSrc, long lCount) { PutT(pfSrc, lCount); }
void clIIRDecimator::Put(const double *pdSrc, long lCount) { PutT(pdSrc, lCount); }
bool clIIRDecimator::Get(float *pfDst, long lCount) { return GetT(pfDst, lCount); }
bool clIIRDecimator::Get(double *pdDst, long lCount) { return GetT(pdDst, lCount); }

void clIIRDecimator::Reset()
{
    clIIRCascade::Reset();
    // The unfinished group has to go together with the filter state, or old samples would open the
    // first group of the next stream.
    InBuf.Reset();
    OutBuf.Reset();
}

void clIIRDecimator::Uninitialize()
{
    WorkBuf.Free();
    // The qualified name matters: an unqualified call would be this same override again.
    clIIRMultiRate::Uninitialize();
}

// ---- interpolator ----

clIIRInterpolator::clIIRInterpolator() : pDSP(dspop_new()) {}

clIIRInterpolator::~clIIRInterpolator() { WorkBuf.Free(); }

template <typename T>
void clIIRInterpolator::FilterT(T *pDst, const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    // A constant 1 at ratio 2 is stuffed to 1, 0, 1, 0 with a mean of one half; the gain of 2
    // passed below restores the level.
    const long lHigh = rate_stage::ScaledCount(lCount, lRatio, "clIIRInterpolator::Put(): lCount out of range");
    // Zero stuffing spread each sample's energy over ratio samples.
    Process(pDst, pSrc, lHigh, lRatio, 1, static_cast<T>(lRatio));
}

template <typename T>
void clIIRInterpolator::PutT(const T *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    // The output count is needed here already, to reserve the space that FilterT fills.
    const long lHigh = rate_stage::ScaledCount(lCount, lRatio, "clIIRInterpolator::Put(): lCount out of range");
    // The outputs are made in the buffer itself.
    FilterT(OutBuf.Reserve<T>(lHigh), pSrc, lCount);
    OutBuf.Commit(lHigh);
}

void clIIRInterpolator::Put(const float *pfSrc, long lCount) { PutT(pfSrc, lCount); }
void clIIRInterpolator::Put(const double *pdSrc, long lCount) { PutT(pdSrc, lCount); }
void clIIRInterpolator::Filter(float *pfDst, const float *pfSrc, long lCount) { FilterT(pfDst, pfSrc, lCount); }
void clIIRInterpolator::Filter(double *pdDst, const double *pdSrc, long lCount) { FilterT(pdDst, pdSrc, lCount); }
bool clIIRInterpolator::Get(float *pfDst, long lCount) { return OutBuf.Get(pfDst, lCount); }
bool clIIRInterpolator::Get(double *pdDst, long lCount) { return OutBuf.Get(pdDst, lCount); }

void clIIRInterpolator::Reset()
{
    clIIRCascade::Reset();
    OutBuf.Reset();
}

void clIIRInterpolator::Uninitialize()
{
    WorkBuf.Free();
    clIIRMultiRate::Uninitialize();
}
