/*
 * Changes the sample rate of one channel by running a filter as polyphase branches, one per phase
 * of the ratio. A design fills pFIR, then CoefficientsChanged hands its taps to the derived stage,
 * which lays them out as a branch table and, for doubles, may set up pFast to run the same
 * branches as transform frames. The decimator queues raw input in Put and filters in Get; the
 * interpolator filters in Put and queues finished output for Get. Nothing can be put or filtered
 * until a design or InitializeFrames has set bReady.
 */
#include "dsp/rate/FIRMultiRate.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/rate/RateStageOps.h"
#include "dsp/rate/StageBuffers.h"

namespace
{

using rate_stage::BlockFIR;
using rate_stage::BranchFIR;

// The longest transform frame a stage takes: beyond it only the latency grows.
constexpr long kMaxFrameSize = 4096;

// A direct decimator's output sums every branch, an interpolator's one.
double DirectCost(long K, long lRatio, bool bGather)
{
    // Multiplications per output sample: 255 taps at ratio 2 make branches of K = 128, so an
    // interpolator pays 128 and a decimator 256.
    return static_cast<double>(K) * (bGather ? static_cast<double>(lRatio) : 1.0);
}

// The frame size that runs branches of K taps for less than dAgainst an
// output, or 0 where none does.
long BranchFrameSize(long K, long lRatio, bool bGather, double dAgainst)
{
    const long lSize = clBranchConvolution::BestSize(K, lRatio, bGather, kMaxFrameSize);
    if (lSize <= K || clBranchConvolution::CostPerOutput(K, lRatio, lSize, bGather) >= dAgainst)
        return 0;
    return lSize;
}

// Polyphase branches of lTaps coefficients h for ratio L, oldest input first:
// branch p, slot i holds h[p + (K-1-i)·L] (0 past the end), K = ⌈lTaps / L⌉.
// Branch p of an interpolator makes output phase p from the input history;
// branch p of a decimator takes the inputs L·m − p of output m.
template <typename T>
long MakeBranches(clDSPAlloc &Block, const T *pCoeffs, long lTaps, long L)
{
    const long K = (lTaps + L - 1) / L;
    T *pBranch = rate_stage::SizeWork<T>(Block, K * L);
    for (long p = 0; p < L; p++)
        for (long i = 0; i < K; i++)
        {
            // The zero padding can only fall in slot 0, the oldest. With 255 taps at ratio 2, K is
            // 128 and branch 1, slot 0 asks for h[1 + 127·2] = h[255], one past the end, so it
            // becomes 0.
            const long j = p + (K - 1 - i) * L;
            pBranch[p * K + i] = (j < lTaps) ? pCoeffs[j] : T(0);
        }
    return K;
}

// 0.95351 / ratio, the lower-band cutoff for the ratios the stage serves.
struct stFIRRow
{
    long lRatio;
    long lTaps;
    long lHighTaps;
    double dCutoff;
};

// Each length is a multiple of its ratio less one, so a default design pads a single slot of the
// branch table. The lower-band lengths all give 128 taps a branch.
constexpr stFIRRow kFIRRows[] = {
    {2, 255, 255, 0.476755},
    {3, 383, 191, 0.31783666666666666},
    {4, 511, 127, 0.2383775},
    {8, 1023, 63, 0.11918875},
};

const stFIRRow *FindRow(long lRatio)
{
    for (const stFIRRow &Row : kFIRRows)
        if (Row.lRatio == lRatio)
            return &Row;
    return nullptr;
}

// Hands the filter's coefficients, in the precision it was made in, to a
// stage's branch set-up.
template <typename tfnBranches>
void WithCoefficients(clDSPOp &FIR, bool bDouble, tfnBranches fnBranches)
{
    // Coeffs lives only for this call, so fnBranches has to copy what it needs. bDouble must match
    // the precision of the last design, because the block is untyped and the cast alone decides
    // how it is read.
    clDSPAlloc Coeffs;
    const long lTaps = FIR.FIRGetCoeffs(Coeffs);
    if (bDouble)
        fnBranches(static_cast<const double *>(Coeffs.GetData()), lTaps);
    else
        fnBranches(static_cast<const float *>(Coeffs.GetData()), lTaps);
}

}  // namespace

// ---- common ----

clFIRMultiRate::clFIRMultiRate() : lRatio(1), pFIR(dspop_new()), bReady(false) {}

clFIRMultiRate::~clFIRMultiRate() { pFIR->FIRUninitialize(); }

double clFIRMultiRate::Cutoff(long lRatio)
{
    const stFIRRow *pRow = FindRow(lRatio);
    return pRow ? pRow->dCutoff : 0.0;
}

long clFIRMultiRate::DefaultTaps(long lRatio, bool bHighBand)
{
    const stFIRRow *pRow = FindRow(lRatio);
    if (!pRow)
        return 0;
    return bHighBand ? pRow->lHighTaps : pRow->lTaps;
}

// T sets the precision of the whole stage: it picks the design overload of pFIR and, through
// CoefficientsChanged, the type of the branch table. An unsupported ratio returns false with
// bReady cleared, though lRatio has already taken the new value.
template <typename T>
bool clFIRMultiRate::Design(long lRatio_, bool bHighBand, long lTaps, bool bMinimumPhase, T PhaseMix)
{
    lRatio = lRatio_;
    const stFIRRow *pRow = FindRow(lRatio_);
    if (!pRow)
    {
        bReady = false;
        return false;
    }
    const long lLength = (lTaps != 0) ? lTaps : (bHighBand ? pRow->lHighTaps : pRow->lTaps);
    const T Cutoff = static_cast<T>(pRow->dCutoff);
    bReady = false;
    if (bMinimumPhase)
        pFIR->FIRDesignMinimumPhase(lLength, Cutoff, false, PhaseMix);
    else
        pFIR->FIRDesign(lLength, Cutoff, false);
    if (bHighBand)
    {
        // z -> -z: every odd tap negated mirrors the response about half the
        // Nyquist frequency, and a minimum-phase prototype stays minimum phase.
        clDSPAlloc Coeffs;
        const long lCount = pFIR->FIRGetCoeffs(Coeffs);
        T *pCoeffs = static_cast<T *>(Coeffs.GetData());
        for (long k = 1; k < lCount; k += 2)
            pCoeffs[k] = -pCoeffs[k];
        // The mirrored taps must go back into pFIR, since the branch set-up reads them from there
        // again through FIRGetCoeffs.
        pFIR->FIRInitialize(pCoeffs, lCount);
    }
    bReady = true;
    CoefficientsChanged(std::is_same_v<T, double>);
    return true;
}

bool clFIRMultiRate::Initialize(long lRatio_, const double *, bool bHighBand, long lTaps)
{
    return Design<double>(lRatio_, bHighBand, lTaps, false, 0.0);
}

bool clFIRMultiRate::Initialize(long lRatio_, const float *, bool bHighBand, long lTaps)
{
    return Design<float>(lRatio_, bHighBand, lTaps, false, 0.0f);
}

bool clFIRMultiRate::InitializeMinimumPhase(long lRatio_, const double *, bool bHighBand, long lTaps,
    double dPhaseMix)
{
    return Design<double>(lRatio_, bHighBand, lTaps, true, dPhaseMix);
}

bool clFIRMultiRate::InitializeMinimumPhase(long lRatio_, const float *, bool bHighBand, long lTaps,
    float fPhaseMix)
{
    return Design<float>(lRatio_, bHighBand, lTaps, true, fPhaseMix);
}

void clFIRMultiRate::Reset()
{
    pFIR->FIRReset();
    if (pFast)
        pFast->StartStream();
}

// With a frame of 512 at ratio 2, a decimator reports 1024 input samples and an interpolator 512.
long clFIRMultiRate::GetFrameDelay() const
{
    if (!pFast)
        return 0;
    // A gather's frame counts outputs, each lRatio inputs.
    return pFast->GetFrame() * (bFastGather ? lRatio : 1);
}

// lTaps is the length of one branch here, not of the filter. The old frames go first, so a
// redesign with fast convolution switched off falls back to the direct sums; changing the switch
// has no effect until such a redesign.
void clFIRMultiRate::PlanFast(const double *pdBranches, long lTaps, bool bGather, double dGain)
{
    pFast.reset();
    if (!bFastAllowed)
        return;
    // Near parity the direct sums stay: they add no latency.
    constexpr double kShare = 0.85;
    // A forced size skips both the cost test and the kMaxFrameSize limit but still has to exceed
    // the branch length. Otherwise, for 128-tap branches at ratio 2, frames must cost less than
    // 0.85 · 256 = 217.6 per output in a decimator and 108.8 in an interpolator.
    const long lSize = lFastForced > 0
                           ? (lFastForced > lTaps ? lFastForced : 0)
                           : BranchFrameSize(lTaps, lRatio, bGather, kShare * DirectCost(lTaps, lRatio, bGather));
    if (lSize == 0)
        return;
    StartFrames(pdBranches, lRatio, lTaps, lSize, bGather, dGain);
}

void clFIRMultiRate::StartFrames(const double *pdBranches, long lRatio_, long K, long lSize, bool bGather,
    double dGain)
{
    // The frames take each branch newest tap first.
    std::vector<double> vFilters(static_cast<size_t>(lRatio_ * K));
    // Table slot i holds h[p + (K-1-i)·L], so reading each branch backwards puts h[p + i·L] in
    // slot i.
    for (long p = 0; p < lRatio_; p++)
        for (long i = 0; i < K; i++)
            vFilters[static_cast<size_t>(p * K + i)] = pdBranches[p * K + K - 1 - i];
    auto pNew = std::make_unique<clBranchConvolution>();
    pNew->Initialize(vFilters.data(), lRatio_, K, lSize, dGain);
    pNew->StartStream();
    pFast = std::move(pNew);
    bFastGather = bGather;
}

// Takes the length of the whole filter and rounds it up to a branch length. Neither the switch nor
// the forced size of SetFastConvolution is looked at here.
long clFIRMultiRate::FrameSize(long lTaps, long lRatio_, double dAgainst) const
{
    if (lRatio_ < 1 || lTaps < 1)
        return 0;
    return BranchFrameSize((lTaps + lRatio_ - 1) / lRatio_, lRatio_, Gathers(), dAgainst);
}

// Bypasses the ratio table and pFIR: the taps go from a temporary branch table straight into
// frames, so ratios other than 2, 3, 4 and 8 can be taken too. The size is settled before any
// member changes, which is what lets a refusal leave the stage as it was.
bool clFIRMultiRate::InitializeFrames(const double *pdTaps, long lTaps, long lRatio_, double dGain, double dAgainst)
{
    const bool bGather = Gathers();
    const long lSize = FrameSize(lTaps, lRatio_, dAgainst);
    if (lSize == 0)
        return false;
    const long K = (lTaps + lRatio_ - 1) / lRatio_;
    clDSPAlloc Branches;
    MakeBranches(Branches, pdTaps, lTaps, lRatio_);
    StartFrames(static_cast<const double *>(Branches.GetData()), lRatio_, K, lSize, bGather, dGain);
    lRatio = lRatio_;
    bReady = true;
    FramesReady();
    return true;
}

double clFIRMultiRate::CostPerOutput() const
{
    // Frames are asked for their own branch length because InitializeFrames leaves the taps in
    // pFIR alone.
    if (pFast)
        return clBranchConvolution::CostPerOutput(pFast->GetTaps(), lRatio, pFast->GetSize(), bFastGather);
    clDSPAlloc Coeffs;
    const long lTaps = pFIR->FIRGetCoeffs(Coeffs);
    return DirectCost((lTaps + lRatio - 1) / lRatio, lRatio, Gathers());
}

void clFIRMultiRate::CheckReady(const char *cpWhere) const
{
    if (!bReady)
        throw std::runtime_error(std::string(cpWhere) + "(): not initialized");
}

// ---- decimator ----

clFIRDecimator::clFIRDecimator() : pDSP(dspop_new()), lBranchTaps(0), bDoubleBranches(true) {}

clFIRDecimator::~clFIRDecimator() { WorkBuf.Free(); }

void clFIRDecimator::Put(const float *pfSrc, long lCount)
{
    CheckReady("clFIRDecimator::Put");
    InBuf.Put(pfSrc, lCount);
}

void clFIRDecimator::Put(const double *pdSrc, long lCount)
{
    CheckReady("clFIRDecimator::Put");
    InBuf.Put(pdSrc, lCount);
}

template <typename T>
bool clFIRDecimator::GetT(T *pDst, long lCount)
{
    CheckReady("clFIRDecimator::Get");
    const long lHigh = rate_stage::ScaledCount(lCount, lRatio, "clFIRDecimator::Get(): lCount out of range");
    if (bDoubleBranches != std::is_same_v<T, double>)
        throw std::runtime_error("clFIRDecimator::Get(): sample type differs from the initialization");
    if (InBuf.GetCount() < lHigh)
        return false;
    if constexpr (std::is_same_v<T, double>)
        if (pFast)
        {
            T *pIn = rate_stage::SizeWork<T>(WorkBuf, lHigh);
            if (!InBuf.Get(pIn, lHigh))
                return false;
            pFast->StreamGather(pDst, pIn, lCount);
            return true;
        }
    const long L = lRatio, K = lBranchTaps, lLine = K - 1 + lCount;
    // One line per branch: its last K - 1 inputs, then the block's.
    T *pLines = rate_stage::SizeWork<T>(Lines, rate_stage::ScaledCount(lLine, L, "clFIRDecimator::Get(): lCount out of range"));
    // The block behind the last L - 1 inputs of the one before.
    T *pWork = rate_stage::SizeWork<T>(WorkBuf, lHigh + L - 1) + (L - 1);
    T *pTails = static_cast<T *>(Tails.GetData());
    std::memcpy(pWork - (L - 1), pTails + L * (K - 1), static_cast<size_t>(L - 1) * sizeof(T));
    if (!InBuf.Get(pWork, lHigh))
        return false;
    const T *pBranch = static_cast<const T *>(BranchCoeffs.GetData());
    // At ratio 2, output 0 takes pWork[0] in branch 0 and pWork[-1] in branch 1; output 1 takes
    // pWork[2] and pWork[1]. The block's last input, pWork[3] for two outputs, is not used yet and
    // waits in Tails for the next call.
    for (long p = 0; p < L; p++)
    {
        T *pLine = pLines + p * lLine;
        std::memcpy(pLine, pTails + p * (K - 1), static_cast<size_t>(K - 1) * sizeof(T));
        for (long m = 0; m < lCount; m++)
            pLine[K - 1 + m] = pWork[L * m - p];
        BlockFIR(pDst, pLine, lCount, pBranch + p * K, K, p > 0);
        // The line holds K - 1 + lCount samples, so its last K - 1 begin at lCount. This holds for
        // blocks shorter than the history too, because the older inputs are still in the line.
        std::memcpy(pTails + p * (K - 1), pLine + lCount, static_cast<size_t>(K - 1) * sizeof(T));
    }
    std::memcpy(pTails + L * (K - 1), pWork + lHigh - (L - 1), static_cast<size_t>(L - 1) * sizeof(T));
    return true;
}

template <typename T>
void clFIRDecimator::Branches(const T *pCoeffs, long lTaps)
{
    lBranchTaps = MakeBranches(BranchCoeffs, pCoeffs, lTaps, lRatio);
    const long lTails = lRatio * (lBranchTaps - 1) + lRatio - 1;
    rate_stage::SizeWork<T>(Tails, lTails);
    Tails.Zero();
    bDoubleBranches = std::is_same_v<T, double>;
    // Needed for float, which does not get to PlanFast: frames left from an earlier double design
    // would otherwise make GetFrameDelay and CostPerOutput answer for them.
    pFast.reset();
    if constexpr (std::is_same_v<T, double>)
        PlanFast(static_cast<const double *>(BranchCoeffs.GetData()), lBranchTaps, true, 1.0);
}

// Frames work in double, so a stage last designed in float has to change over or GetT would reject
// its caller. Queued samples belong to the former filter and are dropped.
void clFIRDecimator::FramesReady()
{
    bDoubleBranches = true;
    InBuf.Reset();
}

void clFIRDecimator::CoefficientsChanged(bool bDouble)
{
    WithCoefficients(*pFIR, bDouble, [this](const auto *pCoeffs, long lTaps) { Branches(pCoeffs, lTaps); });
}

bool clFIRDecimator::Get(float *pfDst, long lCount) { return GetT(pfDst, lCount); }
bool clFIRDecimator::Get(double *pdDst, long lCount) { return GetT(pdDst, lCount); }

void clFIRDecimator::Reset()
{
    clFIRMultiRate::Reset();
    // A stage set up by InitializeFrames alone has no branch table, so lBranchTaps is 0 and there
    // are no tails to clear.
    if (lBranchTaps > 0)
        Tails.Zero();
    InBuf.Reset();
}

void clFIRDecimator::Uninitialize()
{
    WorkBuf.Free();
    pFIR->FIRUninitialize();
    BranchCoeffs.Free();
    Tails.Free();
    Lines.Free();
    lBranchTaps = 0;
    pFast.reset();
    bReady = false;
}

// ---- interpolator ----

clFIRInterpolator::clFIRInterpolator()
    : pDSP(dspop_new()), lBranchTaps(0), bDoubleBranches(true)
{
}

clFIRInterpolator::~clFIRInterpolator() { WorkBuf.Free(); }

template <typename T>
void clFIRInterpolator::Branches(const T *pCoeffs, long lTaps)
{
    const long K = MakeBranches(BranchCoeffs, pCoeffs, lTaps, lRatio);
    T *pHistory = rate_stage::SizeWork<T>(History, K);
    std::memset(pHistory, 0, K * sizeof(T));
    lBranchTaps = K;
    bDoubleBranches = std::is_same_v<T, double>;
    pFast.reset();
    // Zero stuffing spread each sample's energy over L samples.
    if constexpr (std::is_same_v<T, double>)
        PlanFast(static_cast<const double *>(BranchCoeffs.GetData()), K, false, static_cast<double>(lRatio));
}

void clFIRInterpolator::FramesReady()
{
    bDoubleBranches = true;
    OutBuf.Reset();
}

void clFIRInterpolator::CoefficientsChanged(bool bDouble)
{
    WithCoefficients(*pFIR, bDouble, [this](const auto *pCoeffs, long lTaps) { Branches(pCoeffs, lTaps); });
}

// pDst must have room for lCount · lRatio samples. The checks come before the empty-input return,
// so a call with nothing to filter still throws on a stage that is not ready or is of the other
// precision.
template <typename T>
void clFIRInterpolator::FilterT(T *pDst, const T *pSrc, long lCount)
{
    CheckReady("clFIRInterpolator::Put");
    if (bDoubleBranches != std::is_same_v<T, double>)
        throw std::runtime_error("clFIRInterpolator::Put(): sample type differs from the initialization");
    if (lCount <= 0)
        return;
    const long L = lRatio, K = lBranchTaps;
    if constexpr (std::is_same_v<T, double>)
        if (pFast)
        {
            pFast->StreamSpread(pDst, pSrc, lCount);
            return;
        }
    // The line: the last K - 1 inputs, then the block; each branch runs over
    // it as one FIR, and its outputs go to every L-th place.
    T *pLine = rate_stage::SizeWork<T>(Line, K - 1 + lCount);
    T *pHistory = static_cast<T *>(History.GetData());
    std::memcpy(pLine, pHistory, static_cast<size_t>(K - 1) * sizeof(T));
    std::memcpy(pLine + K - 1, pSrc, static_cast<size_t>(lCount) * sizeof(T));
    // Zero stuffing spread each sample's energy over L samples.
    BranchFIR(pDst, pLine, lCount, static_cast<const T *>(BranchCoeffs.GetData()), L, K, static_cast<T>(L));
    // Saved from the line rather than from pSrc, as a block shorter than K - 1 has to keep part of
    // the older history: with K = 128 and 10 new inputs, 117 old ones stay.
    std::memcpy(pHistory, pLine + lCount, static_cast<size_t>(K - 1) * sizeof(T));
}

template <typename T>
void clFIRInterpolator::PutT(const T *pSrc, long lCount)
{
    // Only the checks of FilterT run here; it returns before touching the null destination.
    if (lCount <= 0)
    {
        FilterT(static_cast<T *>(nullptr), pSrc, lCount);
        return;
    }
    const long lHigh = rate_stage::ScaledCount(lCount, lRatio, "clFIRInterpolator::Put(): lCount out of range");
    // The outputs are made in the buffer itself.
    FilterT(OutBuf.Reserve<T>(lHigh), pSrc, lCount);
    // Reached only after FilterT has returned, so a throw there adds nothing to the queue.
    OutBuf.Commit(lHigh);
}

void clFIRInterpolator::Put(const float *pfSrc, long lCount) { PutT(pfSrc, lCount); }
void clFIRInterpolator::Put(const double *pdSrc, long lCount) { PutT(pdSrc, lCount); }
void clFIRInterpolator::Filter(float *pfDst, const float *pfSrc, long lCount) { FilterT(pfDst, pfSrc, lCount); }
void clFIRInterpolator::Filter(double *pdDst, const double *pdSrc, long lCount) { FilterT(pdDst, pdSrc, lCount); }
bool clFIRInterpolator::Get(float *pfDst, long lCount) { return OutBuf.Get(pfDst, lCount); }
bool clFIRInterpolator::Get(double *pdDst, long lCount) { return OutBuf.Get(pdDst, lCount); }

void clFIRInterpolator::Reset()
{
    clFIRMultiRate::Reset();
    // History is sized only once Branches has run.
    if (lBranchTaps > 0)
        History.Zero();
    OutBuf.Reset();
}

void clFIRInterpolator::Uninitialize()
{
    WorkBuf.Free();
    pFIR->FIRUninitialize();
    BranchCoeffs.Free();
    History.Free();
    Line.Free();
    lBranchTaps = 0;
    pFast.reset();
    bReady = false;
}
