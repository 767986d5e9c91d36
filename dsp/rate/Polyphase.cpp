// The polyphase engine: table layout and sharing, the interpolation and
// decimation schedules, and the dispatch of the filtering loop.
#include "dsp/rate/Polyphase.h"

#include <cstring>
#include <string>
#include <stdexcept>

#include "dsp/core/DSPOp.h"
#include "dsp/rate/PolyphaseDesign.h"
#include "dsp/rate/PolyphaseKernels.h"
#include "dsp/rate/Polyphase.tier.h"  // generated: the tier tables

namespace
{

constexpr tDSPTierTables<stPolyphaseTable> apPolyphaseTables = VLT_TIER_TABLES_Polyphase(dsp_polyphase);

constexpr long kShifts = stPolyphaseLayout::kShifts;


template <typename T>
long Bytes(long lCount)
{
    return lCount * static_cast<long>(sizeof(T));
}

}  // namespace

clPolyphase::clPolyphase() : clPolyphase(dsp_active_tier()) {}

clPolyphase::clPolyphase(eDSPTier eTier)
    : bDecimation(false), lTableLength(0), lPhaseLength(0), lPhaseCount(0), lUpFactor(1), lDownFactor(1),
      lPhaseAcc(0), dpHistory(nullptr), dpTable(nullptr), pTableBlock(nullptr),
      pDSP(eTier == dsp_active_tier() ? dspop_new() : dspop_new_tier(eTier)), dpShifted(nullptr), lShifts(0),
      lShiftStride(0)
{
}

clPolyphase::~clPolyphase() { ReleaseTable(); }

eDSPTier clPolyphase::GetTier() const { return pDSP->GetTier(); }

void clPolyphase::ReleaseTable() noexcept
{
    // The holder that takes the count to 0 frees the block.
    clWeakAlignedAlloc::DropRef(pTableBlock);
    pTableBlock = nullptr;
    dpTable = nullptr;
    dpShifted = nullptr;
}

void clPolyphase::Initialize(const clPolyphaseDesign &Design)
{
    // The design's accessors are not const (they are virtual slots shared
    // with the variants); reading them changes nothing.
    auto &Src = const_cast<clPolyphaseDesign &>(Design);
    long lUp = 1;
    long lDown = 1;
    Src.GetFactors(&lUp, &lDown);
    const bool bDecimate = Src.IsDecimation();
    Rearrange(Design);
    lUpFactor = lUp;
    lDownFactor = lDown;
    bDecimation = bDecimate;
    IntInit();
}

void clPolyphase::Rearrange(const clPolyphaseDesign &Design)
{
    auto &Src = const_cast<clPolyphaseDesign &>(Design);
    const long lLength = Src.GetLength();
    const long lK = Src.GetPhaseLength();
    const long lP = Src.GetPhaseCount();
    if (lK <= 0 || lP <= 0 || lLength < lK * lP || Src.GetCoeffs() == nullptr)
        throw std::range_error("clPolyphase::Rearrange(): design not initialized");
    const long lS = PaddedRow(lK);
    // Shifted copies: as many as the window lags of a few consecutive outputs
    // need (their windows lie floor(n M / L) + 1 samples apart at most), up
    // to 7 zeros in front and room for the last step of any tier behind.
    long lUp = 1;
    long lDown = 1;
    Src.GetFactors(&lUp, &lDown);
    const long lLag = lUp > 0 ? (stPolyphaseLayout::kMaxLagRows - 1) * lDown / lUp + 1 : kShifts;
    const long lCopies = lLag + 1 < kShifts ? lLag + 1 : kShifts;
    const long lSV = PaddedRow(lK + 2 * kShifts);

    // Everything is built aside first: a failed allocation leaves the object
    // with its old table.
    clDSPAlloc Proto;
    auto *dpProto = static_cast<double *>(Proto.SetSize(Bytes<double>(lLength), 64UL));
    pDSP->Copy(dpProto, Src.GetCoeffs(), lLength);
    auto pBlock = std::make_unique<clWeakAlignedAlloc>();
    auto *dpNewTable =
        static_cast<double *>(pBlock->SetSize(Bytes<double>(lP * lS + lP * lCopies * lSV), 64UL));
    pBlock->Zero();
    double *dpNewShifted = dpNewTable + lP * lS;
    std::unique_ptr<double *[]> dppRows(new double *[lP]);
    const stPolyphaseTable &Kernels = dsp_kernels(apPolyphaseTables, GetTier());
    for (long p = 0; p < lP; p++)
    {
        dppRows[p] = dpNewTable + p * lS;
        Kernels.GatherReversed(dppRows[p], dpProto, p, lP, lK);
        for (long d = 0; d < lCopies; d++)
            pDSP->Copy(dpNewShifted + (p * lCopies + d) * lSV + d, dppRows[p], lK);
    }

    ReleaseTable();
    pTableBlock = pBlock.release();
    dpTable = dpNewTable;
    dpShifted = dpNewShifted;
    lShifts = lCopies;
    lShiftStride = lSV;
    dppPhases = std::move(dppRows);
    lPhaseLength = lK;
    lPhaseCount = lP;
    lTableLength = lP * lS;
}

void clPolyphase::IntInit()
{
    dpHistory = static_cast<double *>(HistoryBuf.SetSize(Bytes<double>(lPhaseLength), 64UL));
    HistoryBuf.Zero();
    lPhaseAcc = bDecimation ? lDownFactor : lUpFactor;
}

void clPolyphase::Reset() { IntInit(); }

clPolyphase &clPolyphase::operator=(const clPolyphase &Src)
{
    // Sharing with oneself must not drop the only reference first.
    if (&Src == this)
    {
        IntInit();
        return *this;
    }
    std::unique_ptr<double *[]> dppRows;
    if (Src.lPhaseCount > 0 && Src.dppPhases)
    {
        dppRows.reset(new double *[Src.lPhaseCount]);
        std::memcpy(dppRows.get(), Src.dppPhases.get(), sizeof(double *) * static_cast<size_t>(Src.lPhaseCount));
    }
    bDecimation = Src.bDecimation;
    lTableLength = Src.lTableLength;
    lPhaseLength = Src.lPhaseLength;
    lPhaseCount = Src.lPhaseCount;
    lUpFactor = Src.lUpFactor;
    lDownFactor = Src.lDownFactor;
    ReleaseTable();
    if (Src.pTableBlock != nullptr)
    {
        pTableBlock = Src.pTableBlock;
        pTableBlock->AddRef();
        dpTable = static_cast<double *>(pTableBlock->GetData());
        dpShifted = Src.dpShifted;
        lShifts = Src.lShifts;
        lShiftStride = Src.lShiftStride;
    }
    dppPhases = std::move(dppRows);
    IntInit();
    return *this;
}

long clPolyphase::GetDelay() { return lPhaseLength; }
bool clPolyphase::IsOffload() { return false; }

long clPolyphase::Process(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen)
{
    return bDecimation ? Decimate(pfDst, lDstLen, pfSrc, lSrcLen) : Interpolate(pfDst, lDstLen, pfSrc, lSrcLen);
}

long clPolyphase::Process(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen)
{
    return bDecimation ? Decimate(pdDst, lDstLen, pdSrc, lSrcLen) : Interpolate(pdDst, lDstLen, pdSrc, lSrcLen);
}

long clPolyphase::Interpolate(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen)
{
    return Run(pfDst, lDstLen, pfSrc, lSrcLen, false);
}

long clPolyphase::Interpolate(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen)
{
    return Run(pdDst, lDstLen, pdSrc, lSrcLen, false);
}

long clPolyphase::Decimate(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen)
{
    return Run(pfDst, lDstLen, pfSrc, lSrcLen, true);
}

long clPolyphase::Decimate(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen)
{
    return Run(pdDst, lDstLen, pdSrc, lSrcLen, true);
}

template <typename T>
double *clPolyphase::LoadWork(const T *pSrc, long lSrcLen, long lDstLen)
{
    // Zeros behind the work vector cover the whole last step of the last
    // windows.
    const long lLength = lPhaseLength + lSrcLen;
    auto *dpWork = static_cast<double *>(WorkBuf.SetSize(Bytes<double>(lLength + 2 * kShifts), 64UL));
    ItemBuf.SetSize(Bytes<_item>(lDstLen > 0 ? lDstLen : 0), 64UL);
    pDSP->Copy(dpWork, dpHistory, lPhaseLength);
    pDSP->Convert(dpWork + lPhaseLength, pSrc, lSrcLen);
    pDSP->Zero(dpWork + lLength, 2 * kShifts);
    return dpWork;
}

void clPolyphase::KeepHistory(const double *dpProc) { pDSP->Copy(dpHistory, dpProc, lPhaseLength); }

// The schedule in closed form (ForEachOutput). The count is known before
// anything is written, so a destination that is too short changes nothing.
//
// With P = L the schedule repeats every P outputs, the windows M samples on,
// and the filtering loop reads only the first and the last P items: only
// those are written (the items take more memory traffic than the loop
// saves otherwise).
void clPolyphase::FillSchedule(double *dpWork, long lItems)
{
    const long lHead = IsPeriodic() && lItems > 2 * lPhaseCount ? lPhaseCount : lItems;
    FillItems(dpWork, 0, lHead);
    if (lHead < lItems)
        FillItems(dpWork, lItems - lPhaseCount, lItems);
}

void clPolyphase::FillItems(double *dpWork, long lFirst, long lEnd)
{
    auto *pItems = static_cast<_item *>(ItemBuf.GetData());
    double *const *const dppRows = dppPhases.get();
    ForEachOutput(lFirst, lEnd, [&](long i, long lSteps, long lRow) {
        pItems[i].dpWindow = dpWork + lSteps;
        pItems[i].dpCoeffs = dppRows[lRow];
    });
}

// Interpolation: one output per step, at most one input step before it.
// The schedule stops right after the output recorded when the input is used
// up (the first output with s_i = lSrcLen); the further outputs of that
// window position open the next call.
// Decimation: any number of input steps per output. The schedule ends when
// the input is used up: after an output that needed exactly the last sample,
// or between two outputs. Room is tested only for outputs that are due: a
// call whose input runs out between two outputs needs no slot for an output
// it does not write.
long clPolyphase::CountOutputs(long lDstLen, long lSrcLen, bool bDecimate, const char *pszWhere) const
{
    const long lNeed = lSrcLen * lUpFactor - lPhaseAcc;
    long lItems = lNeed > 0 ? (lNeed + lDownFactor - 1) / lDownFactor : 0;
    // Output lItems is the first to need all the input; decimation writes it
    // only when it needs no more.
    if (!bDecimate || (lPhaseAcc + lItems * lDownFactor) / lUpFactor == lSrcLen)
        lItems++;
    if (lItems > lDstLen)
        throw std::range_error(std::string(pszWhere) + (bDecimate ? "(): lDstIdx >= lDstLen" : "(): lDstCount >= lDstLen"));
    return lItems;
}

void clPolyphase::AdvancePhase(long lItems, long lSrcLen) { lPhaseAcc += lItems * lDownFactor - lSrcLen * lUpFactor; }

template <typename T>
long clPolyphase::Run(T *pDst, long lDstLen, const T *pSrc, long lSrcLen, bool bDecimate)
{
    const char *pszWhere = bDecimate ? "clPolyphase::Decimate" : "clPolyphase::Interpolate";
    if (lSrcLen < 0)
        throw std::range_error(std::string(pszWhere) + "(): lSrcLen < 0");
    if (lSrcLen == 0)
        return 0;
    if (!dppPhases || lPhaseCount <= 0)
        throw std::range_error(std::string(pszWhere) + "(): no coefficient table");
    double *dpWork = LoadWork(pSrc, lSrcLen, lDstLen);
    const long lItems = CountOutputs(lDstLen, lSrcLen, bDecimate, pszWhere);
    FillSchedule(dpWork, lItems);
    AdvancePhase(lItems, lSrcLen);
    // Every schedule consumes its whole input: the window of the next call
    // starts at the last K samples of this one.
    KeepHistory(dpWork + lSrcLen);
    const stPolyphaseTable &Kernels = dsp_kernels(apPolyphaseTables, GetTier());
    const auto *pItems = static_cast<const _item *>(ItemBuf.GetData());
    const bool bPeriodic = IsPeriodic();
    const stPolyphaseLayout Layout{dpTable, lTableLength / lPhaseCount, dpShifted, lShifts, lShiftStride,
        bPeriodic ? lPhaseCount : 0, bPeriodic ? lDownFactor : 0};
    if constexpr (sizeof(T) == sizeof(double))
        Kernels.FilterD(pDst, pItems, lItems, lPhaseLength, Layout);
    else
        Kernels.FilterF(pDst, pItems, lItems, lPhaseLength, Layout);
    return lItems;
}
