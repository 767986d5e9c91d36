// The polyphase engine: table layout and sharing, the interpolation and
// decimation schedules, and the dispatch of the filtering loop.
#include "dsp/rate/Polyphase.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <stdexcept>
#include <vector>

#include "dsp/core/DSPOp.h"
#include "dsp/filter/BranchConvolution.h"
#include "dsp/rate/PolyphaseDesign.h"
#include "dsp/rate/PolyphaseKernels.h"
#include "dsp/rate/Polyphase.tier.h"  // generated: the tier tables

namespace
{

constexpr tDSPTierTables<stPolyphaseTable> apPolyphaseTables = VLT_TIER_TABLES_Polyphase(dsp_polyphase);

constexpr long kShifts = stPolyphaseLayout::kShifts;
constexpr long kLanes = stPolyphaseLayout::kBlockLanes;
// Samples of margin before and after the work vector: the tail of the last
// windows' steps, and the lag of a block's first lane, whose output may lie
// outside the call, behind a lane inside it.
constexpr long kMargin = stPolyphaseLayout::kMaxSpan > 2 * kShifts ? stPolyphaseLayout::kMaxSpan : 2 * kShifts;
// The longest frame of the frame form: its input is the latency it adds.
constexpr long kMaxFastSize = 4096;
// The frame form is taken when its modelled cost per output is below this
// share of the direct sum's (K taps): near parity the model's error decides,
// and the direct sum adds no latency.
constexpr double kFastShare = 0.85;

long Gcd(long a, long b)
{
    while (b != 0)
    {
        const long t = a % b;
        a = b;
        b = t;
    }
    return a;
}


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
      lShiftStride(0), dpBlocks(nullptr), lBlockLen(0), lSuper(0), lSuperAdvance(0), lOutPos(0)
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
    dpBlocks = nullptr;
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
    long lSuperNew = 0;
    long lBlockLenNew = 0;
    const bool bBlocks = lP == lUp && PlanBlocks(lUp, lDown, lK, &lSuperNew, &lBlockLenNew);
    const long lBlocks = bBlocks ? (lSuperNew + kLanes - 1) / kLanes : 0;
    const long lCopies = bBlocks ? 0 : (lLag + 1 < kShifts ? lLag + 1 : kShifts);
    const long lSV = PaddedRow(lK + 2 * kShifts);

    // Everything is built aside first: a failed allocation leaves the object
    // with its old table.
    clDSPAlloc Proto;
    auto *dpProto = static_cast<double *>(Proto.SetSize(Bytes<double>(lLength), 64UL));
    pDSP->Copy(dpProto, Src.GetCoeffs(), lLength);
    auto pBlock = std::make_unique<clWeakAlignedAlloc>();
    auto *dpNewTable =
        static_cast<double *>(pBlock->SetSize(Bytes<double>(lP * lS + lP * lCopies * lSV + lBlocks * kLanes * lBlockLenNew), 64UL));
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
    double *dpNewBlocks = bBlocks ? dpNewShifted + lP * lCopies * lSV : nullptr;
    if (bBlocks)
        FillBlocks(dpNewBlocks, dppRows.get(), lUp, lDown, lK, lSuperNew, lBlockLenNew);

    ReleaseTable();
    pTableBlock = pBlock.release();
    dpTable = dpNewTable;
    dpShifted = dpNewShifted;
    lShifts = lCopies;
    lShiftStride = lSV;
    dpBlocks = dpNewBlocks;
    lBlockLen = lBlockLenNew;
    lSuper = lSuperNew;
    lSuperAdvance = bBlocks ? lSuperNew / lUp * lDown : 0;
    dppPhases = std::move(dppRows);
    lPhaseLength = lK;
    lPhaseCount = lP;
    lTableLength = lP * lS;
    PlanFast(Src);
}

void clPolyphase::SetFastConvolution(bool bAllow, long lSize)
{
    bFastAllowed = bAllow;
    lFastForced = lSize;
}

// Only integer interpolation has the branch structure of the frames: every
// phase runs at the input rate, and the phases of one input step are the
// outputs of one step.
void clPolyphase::PlanFast(clPolyphaseDesign &Src)
{
    pFast.reset();
    long lUp = 1;
    long lDown = 1;
    Src.GetFactors(&lUp, &lDown);
    const long lK = lPhaseLength;
    if (!bFastAllowed || Src.IsDecimation() || lDown != 1 || lPhaseCount != lUp)
        return;
    const long lSize = lFastForced > 0 ? lFastForced : clBranchConvolution::BestSize(lK, lUp, false, kMaxFastSize);
    if (lSize <= lK)
        return;
    if (lFastForced <= 0 &&
        clBranchConvolution::CostPerOutput(lK, lUp, lSize, false) >= kFastShare * static_cast<double>(lK))
        return;
    // Branch p, tap i: h[p + i L] (tap 0 weighs the newest input).
    const double *dpProto = Src.GetCoeffs();
    std::vector<double> vFilters(static_cast<size_t>(lUp * lK));
    for (long p = 0; p < lUp; p++)
        for (long i = 0; i < lK; i++)
            vFilters[static_cast<size_t>(p * lK + i)] = dpProto[p + i * lUp];
    auto pNew = std::make_unique<clBranchConvolution>(GetTier());
    pNew->Initialize(vFilters.data(), lUp, lK, lSize);
    pFast = std::move(pNew);
}

// Blocks pay when the lanes they leave empty (a super-period that is not a
// whole number of blocks) and the lag zeros in front of and behind the rows
// cost little against the taps: then the outputs need no sums across lanes
// and a block's rows and windows are loaded once for all its lanes. The
// super-period is the period, or a few of them when it is shorter than a
// block; the lags of a block's lanes stay within the work vector's margin.
bool clPolyphase::PlanBlocks(long lUp, long lDown, long lK, long *plSuper, long *plBlockLen) const
{
    if (lUp <= 0 || lDown <= 0 || lK <= 0)
        return false;
    const long lRepeat = lUp >= 4 * kLanes ? 1 : kLanes / Gcd(lUp, kLanes);
    const long lSup = lRepeat * lUp;
    const long lBlocks = (lSup + kLanes - 1) / kLanes;
    long lSpan = 0;
    for (long e = 0; e < lBlocks; e++)
    {
        const long lFirst = e * kLanes;
        const long lLast = std::min(lFirst + kLanes, lSup) - 1;
        lSpan = std::max(lSpan, lLast * lDown / lUp - lFirst * lDown / lUp);
    }
    if (lSpan > stPolyphaseLayout::kMaxSpan)
        return false;
    const long lLen = lK + lSpan;
    // At most a quarter more multiply-adds than taps.
    if (4 * lBlocks * kLanes * lLen > 5 * lSup * lK)
        return false;
    *plSuper = lSup;
    *plBlockLen = lLen;
    return true;
}

// Block e holds the outputs at positions q = e kLanes + j of the super-period
// (phase q M mod L, window floor(q M / L) steps after position 0's), tap k of
// lane j at dpDst[(e lBlockLen + k) kLanes + j].
void clPolyphase::FillBlocks(double *dpDst, const double *const *dppRows, long lUp, long lDown, long lK,
    long lSup, long lLen) const
{
    const long lBlocks = (lSup + kLanes - 1) / kLanes;
    for (long e = 0; e < lBlocks; e++)
    {
        double *dpBlock = dpDst + e * lLen * kLanes;
        const long lFirstLag = e * kLanes * lDown / lUp;
        for (long j = 0; j < kLanes && e * kLanes + j < lSup; j++)
        {
            const long q = e * kLanes + j;
            const double *dpRow = dppRows[q * lDown % lUp];
            const long lLag = q * lDown / lUp - lFirstLag;
            for (long k = 0; k < lK; k++)
                dpBlock[(k + lLag) * kLanes + j] = dpRow[k];
        }
    }
}

void clPolyphase::IntInit()
{
    dpHistory = static_cast<double *>(HistoryBuf.SetSize(Bytes<double>(lPhaseLength), 64UL));
    HistoryBuf.Zero();
    lPhaseAcc = bDecimation ? lDownFactor : lUpFactor;
    // The first output has phase 0 when interpolating, M mod L (position 1)
    // when decimating.
    lOutPos = (bDecimation && lSuper > 1) ? 1 : 0;
    ResetFast();
}

// The stream of the frame form is the direct sum's behind one frame of
// silence. The direct sum hands out the outputs of a window position but the
// first only with the next input: L - 1 are held back.
void clPolyphase::ResetFast()
{
    if (pFast)
        pFast->StartStream(lUpFactor - 1);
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
        dpBlocks = Src.dpBlocks;
        lBlockLen = Src.lBlockLen;
        lSuper = Src.lSuper;
        lSuperAdvance = Src.lSuperAdvance;
    }
    dppPhases = std::move(dppRows);
    bFastAllowed = Src.bFastAllowed;
    lFastForced = Src.lFastForced;
    pFast = Src.pFast ? Src.pFast->Share() : nullptr;
    IntInit();
    return *this;
}

long clPolyphase::GetDelay() { return pFast ? lPhaseLength + pFast->GetFrame() : lPhaseLength; }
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
    auto *dpBuf = static_cast<double *>(WorkBuf.SetSize(Bytes<double>(kMargin + lLength + kMargin), 64UL));
    double *dpWork = dpBuf + kMargin;
    ItemBuf.SetSize(Bytes<_item>(lDstLen > 0 ? lDstLen : 0), 64UL);
    pDSP->Zero(dpBuf, kMargin);
    pDSP->Copy(dpWork, dpHistory, lPhaseLength);
    pDSP->Convert(dpWork + lPhaseLength, pSrc, lSrcLen);
    pDSP->Zero(dpWork + lLength, kMargin);
    return dpWork;
}

template double *clPolyphase::LoadWork(const double *, long, long);
template double *clPolyphase::LoadWork(const float *, long, long);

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

void clPolyphase::AdvancePhase(long lItems, long lSrcLen)
{
    lPhaseAcc += lItems * lDownFactor - lSrcLen * lUpFactor;
    if (lSuper > 0)
        lOutPos = (lOutPos + lItems) % lSuper;
}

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
    if (pFast)
        return RunFast(pDst, lDstLen, pSrc, lSrcLen, pszWhere);
    double *dpWork = LoadWork(pSrc, lSrcLen, lDstLen);
    const long lItems = CountOutputs(lDstLen, lSrcLen, bDecimate, pszWhere);
    FillSchedule(dpWork, lItems);
    const long lStartPos = lOutPos;
    AdvancePhase(lItems, lSrcLen);
    // Every schedule consumes its whole input: the window of the next call
    // starts at the last K samples of this one.
    KeepHistory(dpWork + lSrcLen);
    FilterItems(pDst, lItems, lStartPos);
    return lItems;
}

template <typename T>
void clPolyphase::FilterItems(T *pDst, long lItems, long lStartPos) const
{
    const stPolyphaseTable &Kernels = dsp_kernels(apPolyphaseTables, GetTier());
    const auto *pItems = static_cast<const _item *>(ItemBuf.GetData());
    const bool bPeriodic = IsPeriodic();
    const stPolyphaseLayout Layout{dpTable, lTableLength / lPhaseCount, dpShifted, lShifts, lShiftStride,
        bPeriodic ? lPhaseCount : 0, bPeriodic ? lDownFactor : 0, bPeriodic ? dpBlocks : nullptr, lBlockLen, lSuper,
        lSuperAdvance, lUpFactor, lDownFactor, lStartPos};
    if constexpr (sizeof(T) == sizeof(double))
        Kernels.FilterD(pDst, pItems, lItems, lPhaseLength, Layout);
    else
        Kernels.FilterF(pDst, pItems, lItems, lPhaseLength, Layout);
}

template void clPolyphase::FilterItems(double *, long, long) const;
template void clPolyphase::FilterItems(float *, long, long) const;

// Frames at fixed positions of the stream: frame f takes inputs f B … (f + 1) B
// - 1 and makes the outputs of their window positions, whatever calls brought
// them. A call hands out exactly what the direct sum would have (OutputsAfter),
// the stream one frame later; the room is checked before anything changes.
template <typename T>
long clPolyphase::RunFast(T *pDst, long lDstLen, const T *pSrc, long lSrcLen, const char *pszWhere)
{
    if (pFast->SpreadDue(lSrcLen) > lDstLen)
        throw std::range_error(std::string(pszWhere) + "(): lDstCount >= lDstLen");
    return pFast->StreamSpread(pDst, pSrc, lSrcLen);
}

template long clPolyphase::RunFast(double *, long, const double *, long, const char *);
template long clPolyphase::RunFast(float *, long, const float *, long, const char *);
