// Overlap-save branch convolution: spectra, frames, and the cost model that
// chooses between it and the direct sum.
#include "dsp/filter/BranchConvolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "dsp/fft/Transform.h"
#include "dsp/filter/BranchConvolution.tier.h"  // generated: the tier tables
#include "dsp/filter/BranchConvolutionKernels.h"

namespace
{

constexpr tDSPTierTables<stBranchConvolutionTable> apBranchTables =
    VLT_TIER_TABLES_BranchConvolution(dsp_branch_convolution);

}  // namespace

// The branch spectra, scaled by 2/N so that the inverse transform needs no
// scaling, one packed spectrum of N reals per branch.
struct clBranchConvolution::stSpectra
{
    clDSPAlloc Block;
    const double *pdBins = nullptr;
};

clBranchConvolution::clBranchConvolution(eDSPTier eTierP) : eTier(eTierP)
{
    if (!dsp_tier_executable(eTier))
        throw std::runtime_error("clBranchConvolution::clBranchConvolution(): tier not executable on this processor");
}

clBranchConvolution::~clBranchConvolution() = default;

void clBranchConvolution::PrepareWork()
{
    const long lIndexBytes = clTransformS::IndexEntries(lSize) * static_cast<long>(sizeof(long));
    plIndex = static_cast<long *>(IndexBuf.SetSize(lIndexBytes, 64UL));
    pdTwiddle = static_cast<double *>(TwiddleBuf.SetSize(lSize / 2 * static_cast<long>(sizeof(double)), 64UL));
    auto *pdWork = static_cast<double *>(WorkBuf.SetSize(2 * lSize * static_cast<long>(sizeof(double)), 64UL));
    WorkBuf.Zero();
    pdX = pdWork;
    pdY = pdWork + lSize;
    // One throw-away transform builds the tables: no frame builds them on the
    // audio path, and objects never share them.
    plIndex[0] = plIndex[1] = 0;
    Forward(pdY);
}

void clBranchConvolution::Forward(double *pdData)
{
    clTransformS::Kernels<double>(eTier).RealFFT(lSize, 1, pdData, plIndex, pdTwiddle);
}

void clBranchConvolution::Inverse(double *pdData)
{
    clTransformS::Kernels<double>(eTier).RealFFT(lSize, -1, pdData, plIndex, pdTwiddle);
}

void clBranchConvolution::Initialize(const double *pdFilters, long lBranchesP, long lTapsP, long lSizeP, double dGain)
{
    if (lBranchesP <= 0 || lTapsP <= 0 || !clTransformS::IsTransformSize(lSizeP) || lSizeP <= lTapsP)
        throw std::range_error("clBranchConvolution::Initialize(): sizes do not fit");
    auto pNew = std::make_shared<stSpectra>();
    auto *pdBins = static_cast<double *>(
        pNew->Block.SetSize(lBranchesP * lSizeP * static_cast<long>(sizeof(double)), 64UL));
    pNew->Block.Zero();
    pNew->pdBins = pdBins;
    lSize = lSizeP;
    lTaps = lTapsP;
    lBranches = lBranchesP;
    PrepareWork();
    const double dScale = 2.0 / static_cast<double>(lSize) * dGain;
    for (long p = 0; p < lBranches; p++)
    {
        double *pdSpec = pdBins + p * lSize;
        for (long i = 0; i < lTaps; i++)
            pdSpec[i] = pdFilters[p * lTaps + i] * dScale;
        Forward(pdSpec);
    }
    pSpectra = std::move(pNew);
}

std::unique_ptr<clBranchConvolution> clBranchConvolution::Share() const
{
    auto pCopy = std::make_unique<clBranchConvolution>(eTier);
    pCopy->lSize = lSize;
    pCopy->lTaps = lTaps;
    pCopy->lBranches = lBranches;
    pCopy->pSpectra = pSpectra;
    if (lSize > 0)
        pCopy->PrepareWork();
    return pCopy;
}

// Overlap-save: of the circular convolution of the N line samples with a
// K-tap filter, the last B = N - K + 1 values are the linear convolution's.
void clBranchConvolution::Spread(double *pdRows, const double *pdLine)
{
    std::memcpy(pdX, pdLine, static_cast<size_t>(lSize) * sizeof(double));
    SpreadX(pdRows);
}

void clBranchConvolution::SpreadX(double *pdRows)
{
    const stBranchConvolutionTable &Kern = dsp_kernels(apBranchTables, eTier);
    Forward(pdX);
    for (long p = 0; p < lBranches; p++)
    {
        double *pdRow = pdRows + p * GetRowStride();
        Kern.MulPacked(pdRow, pdX, pSpectra->pdBins + p * lSize, lSize);
        Inverse(pdRow);
    }
}

void clBranchConvolution::Interleave(double *pdDst, const double *pdRows, long lFirst, long lCount) const
{
    dsp_kernels(apBranchTables, eTier)
        .InterleaveD(pdDst, pdRows + (lTaps - 1), GetRowStride(), lBranches, lFirst, lCount);
}

void clBranchConvolution::Interleave(float *pfDst, const double *pdRows, long lFirst, long lCount) const
{
    dsp_kernels(apBranchTables, eTier)
        .InterleaveF(pfDst, pdRows + (lTaps - 1), GetRowStride(), lBranches, lFirst, lCount);
}

void clBranchConvolution::Gather(double *pdDst, const double *const *ppdLines)
{
    const stBranchConvolutionTable &Kern = dsp_kernels(apBranchTables, eTier);
    const long lFrame = GetFrame();
    for (long p = 0; p < lBranches; p++)
    {
        std::memcpy(pdX, ppdLines[p], static_cast<size_t>(lSize) * sizeof(double));
        Forward(pdX);
        if (p == 0)
            Kern.MulPacked(pdY, pdX, pSpectra->pdBins, lSize);
        else
            Kern.MulAddPacked(pdY, pdX, pSpectra->pdBins + p * lSize, lSize);
    }
    Inverse(pdY);
    for (long m = 0; m < lFrame; m++)
        pdDst[m] = pdY[lTaps - 1 + m];
}

void clBranchConvolution::StartStream(long lHold)
{
    lStreamHold = lHold;
    lStreamFill = 0;
    lStreamIn = 0;
    lStreamOut = 0;
    // A spread's slot holds P rows; a gather's, one row of B outputs (as
    // long as a row, so both shapes share the sizes). The lines: one for a
    // spread, P for a gather.
    lSlotSize = lBranches * GetRowStride();
    const long lLines = lBranches * lSize;
    auto *pdBlock = static_cast<double *>(
        StreamBuf.SetSize((lLines + 2 * lSlotSize) * static_cast<long>(sizeof(double)), 64UL));
    StreamBuf.Zero();
    pdLines = pdBlock;
    pdSlots = pdBlock + lLines;
    TailBuf.SetSize(std::max(lBranches, 1L) * static_cast<long>(sizeof(double)), 64UL);
    TailBuf.Zero();
}

long clBranchConvolution::StreamSpread(double *pdDst, const double *pdSrc, long lCount)
{
    return StreamSpreadT(pdDst, pdSrc, lCount);
}

long clBranchConvolution::StreamSpread(float *pfDst, const float *pfSrc, long lCount)
{
    return StreamSpreadT(pfDst, pfSrc, lCount);
}

template <typename T>
long clBranchConvolution::StreamSpreadT(T *pDst, const T *pSrc, long lCount)
{
    const long lFrame = GetFrame();
    const long lKeep = lSize - lFrame;
    const long lFrameOut = lFrame * lBranches;
    long lDone = 0;
    long lWritten = 0;
    while (lDone < lCount)
    {
        const long lTake = std::min(lFrame - lStreamFill, lCount - lDone);
        // A frame this call completes is put together where it is
        // transformed; the line keeps only what later frames need.
        const bool bCompletes = lStreamFill + lTake == lFrame;
        if (bCompletes)
        {
            std::memcpy(pdX, pdLines, static_cast<size_t>(lKeep + lStreamFill) * sizeof(double));
            std::copy(pSrc + lDone, pSrc + lDone + lTake, pdX + lKeep + lStreamFill);
            std::memcpy(pdLines, pdX + lFrame, static_cast<size_t>(lKeep) * sizeof(double));
        }
        else
            std::copy(pSrc + lDone, pSrc + lDone + lTake, pdLines + lKeep + lStreamFill);
        lStreamFill += lTake;
        lDone += lTake;
        lStreamIn += lTake;
        // What is due so far goes out first: the outputs of frame f - 2,
        // whose slot frame f takes, are all due before frame f is complete.
        long lDue = OutputsAfter(lStreamIn) - lStreamOut;
        while (lDue > 0)
        {
            // Stream position s lies in frame s / (B P) - 1.
            const long lFrameNo = lStreamOut / lFrameOut - 1;
            const long lPos = lStreamOut - (lFrameNo + 1) * lFrameOut;
            const long lPiece = std::min(lDue, lFrameOut - lPos);
            Interleave(pDst + lWritten, Slot(lFrameNo), lPos, lPiece);
            lStreamOut += lPiece;
            lWritten += lPiece;
            lDue -= lPiece;
        }
        if (bCompletes)
        {
            SpreadX(Slot(lStreamIn / lFrame - 1));
            lStreamFill = 0;
        }
    }
    return lWritten;
}

// Output m of the gather takes u[m P - p] on line p: the group of inputs
// m P - P + 1 … m P, the first P - 1 of them from before the call.
void clBranchConvolution::StreamGather(double *pdDst, const double *pdSrc, long lCount)
{
    const stBranchConvolutionTable &Kern = dsp_kernels(apBranchTables, eTier);
    const long P = lBranches;
    const long lFrame = GetFrame();
    const long lKeep = lSize - lFrame;
    auto *pdTail = static_cast<double *>(TailBuf.GetData());
    std::vector<const double *> vLines(static_cast<size_t>(P));
    for (long p = 0; p < P; p++)
        vLines[static_cast<size_t>(p)] = pdLines + p * lSize;
    long lDone = 0;
    while (lDone < lCount)
    {
        const long lTake = std::min(lFrame - lStreamFill, lCount - lDone);
        const long lAt = lKeep + lStreamFill;
        const double *pdGroups = pdSrc + lDone * P;
        Kern.EveryNth(pdLines + lAt, pdGroups, P, lTake);
        // Line p (p >= 1) takes the input p places before each group's
        // first: for the first group, one from before the call.
        for (long p = 1; p < P; p++)
        {
            double *pdLine = pdLines + p * lSize + lAt;
            pdLine[0] = lDone > 0 ? pdGroups[-p] : pdTail[p - 1];
            Kern.EveryNth(pdLine + 1, pdGroups + P - p, P, lTake - 1);
        }
        // The last P - 1 inputs of the taken groups, newest first.
        const long lEnd = (lDone + lTake) * P;
        for (long p = 1; p < P; p++)
            pdTail[p - 1] = pdSrc[lEnd - p];
        lStreamFill += lTake;
        lStreamIn += lTake;
        // Outputs are one frame late: output s is frame s / B - 1's, and a
        // frame's outputs lie in a row of its slot.
        for (long lOut = 0; lOut < lTake;)
        {
            const long s = lStreamOut + lOut;
            const long lFrameNo = s / lFrame - 1;
            const long lPos = s - (lFrameNo + 1) * lFrame;
            const long lPiece = std::min(lTake - lOut, lFrame - lPos);
            std::memcpy(pdDst + lDone + lOut, Slot(lFrameNo) + lPos, static_cast<size_t>(lPiece) * sizeof(double));
            lOut += lPiece;
        }
        lStreamOut += lTake;
        lDone += lTake;
        if (lStreamFill == lFrame)
        {
            Gather(Slot(lStreamIn / lFrame - 1), vLines.data());
            for (long p = 0; p < P; p++)
                std::memmove(pdLines + p * lSize, pdLines + p * lSize + lFrame,
                    static_cast<size_t>(lKeep) * sizeof(double));
            lStreamFill = 0;
        }
    }
}

// Fitted to runs on the AVX2 tier (polyphase_bench --summary with frames of
// 256 … 4096 at ratios 2 … 16, and fft_bench), in units of one tap of the
// direct sum (about 0.044 ns there): a real transform of N costs kTransform
// N log2 N, a packed product kProduct per real, the rest of a frame (line
// copies, the call) kFrame per real of the line, and handing an output out
// kOutput.
namespace
{

constexpr double kTransform = 2.84;
constexpr double kProduct = 3.4;
constexpr double kFrame = 34.0;
constexpr double kOutput = 9.1;

}  // namespace

double clBranchConvolution::BlockCostPerOutput(long lSizeP, long lNew)
{
    if (lNew <= 0)
        return 1e300;
    const double dN = static_cast<double>(lSizeP);
    const double dBlock = 2.0 * kTransform * dN * static_cast<double>(clTransformS::Log2Ceil(lSizeP)) +
                          kProduct * dN + kFrame * dN;
    return dBlock / static_cast<double>(lNew) + kOutput;
}

double clBranchConvolution::CostPerOutput(long lTapsP, long lBranchesP, long lSizeP, bool bGather)
{
    const long lFrame = lSizeP - lTapsP + 1;
    if (lFrame <= 0)
        return 1e300;
    const double dN = static_cast<double>(lSizeP);
    const double dP = static_cast<double>(lBranchesP);
    const double dTransforms = (dP + 1.0) * kTransform * dN * static_cast<double>(clTransformS::Log2Ceil(lSizeP));
    const double dRest = dP * kProduct * dN + (bGather ? dP : 1.0) * kFrame * dN;
    const double dOutputs = static_cast<double>(lFrame) * (bGather ? 1.0 : dP);
    return (dTransforms + dRest) / dOutputs + kOutput;
}

// The cost per output flattens out above a few times the filter's length
// while the latency (a frame) keeps doubling: the smallest size within a few
// percent of the cheapest wins.
long clBranchConvolution::BestSize(long lTapsP, long lBranchesP, bool bGather, long lMaxSize)
{
    constexpr double kCloseEnough = 1.03;
    double dBest = 0.0;
    for (long n = 16; n <= lMaxSize; n *= 2)
        if (n > lTapsP)
        {
            const double dCost = CostPerOutput(lTapsP, lBranchesP, n, bGather);
            if (dBest == 0.0 || dCost < dBest)
                dBest = dCost;
        }
    for (long n = 16; n <= lMaxSize; n *= 2)
        if (n > lTapsP && CostPerOutput(lTapsP, lBranchesP, n, bGather) <= kCloseEnough * dBest)
            return n;
    return 0;
}
