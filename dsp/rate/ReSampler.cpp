#include "dsp/rate/ReSampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "base/Mutex.h"
#include "dsp/rate/RateStageOps.h"
#include "dsp/rate/StageBuffers.h"

namespace
{

// The process's one table, built by the first Initialize and only read after.
clMutex gSincTableMutex;
clDSPAlloc gSincTable;
clDSPAlloc gSincRows;
clDSPAlloc gSincRowSums;
bool gSincTableBuilt = false;

constexpr long kCentre = clReSampler::kTableSize / 2;
constexpr long kHalfTaps = (clReSampler::kKernelTaps - 1) / 2;
constexpr long kRowTaps = clReSampler::kRowTaps;
// Bases 0 .. 1000 are read, each with the point before it and two after.
constexpr long kRows = clReSampler::kPointsPerSample + 4;
constexpr int kKernelRows = 4;

// Row r holds table points r - 1 + 1000·j (0 outside the table), so the
// rows of a base o are r = o ... o + 3.
void BuildRows(const double *pdTable)
{
    auto *pdRows = static_cast<double *>(gSincRows.SetSize(kRows * kRowTaps * long(sizeof(double)), 64UL));
    auto *pdSums = static_cast<double *>(gSincRowSums.SetSize(kRows * long(sizeof(double)), 64UL));
    for (long r = 0; r < kRows; r++)
    {
        double dSum = 0.0;
        for (long j = 0; j < kRowTaps; j++)
        {
            const long n = r - 1 + clReSampler::kPointsPerSample * j;
            const bool bInside = j < clReSampler::kKernelTaps && n >= 0 && n < clReSampler::kTableSize;
            const double d = bInside ? pdTable[n] : 0.0;
            pdRows[r * kRowTaps + j] = d;
            dSum += d;
        }
        pdSums[r] = dSum;
    }
}

// At phase P coefficient j lies a fraction t past table point o + 1000·j.
// It is read with the four-point Lagrange cubic over the points o - 1 to
// o + 2, that is rows o to o + 3 with the weights put in pdWeight; the base o
// is returned. A straight line between two points errs by up to
// h''·0.001²/8, some 4e-7 of the kernel, and the error repeats with the
// outputs' phase pattern: products about 133 dB below the signal, above what
// the window rejects. The cubic's error, below 0.024·h''''·0.001⁴, lies under
// 240 dB. At t = 0 the weights are exactly 0, 1, 0, 0: the table's points.
long KernelRows(double P, double *pdWeight)
{
    const double c = static_cast<double>(kCentre) - 1000.0 * P;
    const double t = c - std::floor(c);
    pdWeight[0] = -t * (t - 1.0) * (t - 2.0) / 6.0;
    pdWeight[1] = (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0;
    pdWeight[2] = -(t + 1.0) * t * (t - 2.0) / 2.0;
    pdWeight[3] = (t + 1.0) * t * (t - 1.0) / 6.0;
    return static_cast<long>(c) - kHalfTaps * clReSampler::kPointsPerSample;
}

// The kernel at phase P, coefficient j for the input j - 63 - P samples from
// the centre, into pdKernel; returns its sum.
double BlendKernel(const double *pdRows, const double *pdSums, double P, double *pdKernel)
{
    double adWeight[kKernelRows];
    const long o = KernelRows(P, adWeight);
    const double *pRow = pdRows + o * kRowTaps;
    for (long j = 0; j < clReSampler::kKernelTaps; j++)
    {
        double d = 0.0;
        for (int r = 0; r < kKernelRows; r++)
            d += adWeight[r] * pRow[r * kRowTaps + j];
        pdKernel[j] = d;
    }
    double dSum = 0.0;
    for (int r = 0; r < kKernelRows; r++)
        dSum += adWeight[r] * pdSums[o + r];
    return dSum;
}

}  // namespace

clReSampler::clReSampler()
    : lTableSize(kTableSize), lKernelTaps(kKernelTaps), lPreload(1), dRatio(1.0), dStep(1.0), dPhase(0.0),
      pTable(nullptr), pRows(nullptr), pRowSums(nullptr), pWindow(nullptr), pCoeffs(nullptr), pDSP(dspop_new()), bInitialized(false),
      lPhases(0), lFactor(0), lAntiAliasTaps(0)
{
}

clReSampler::~clReSampler()
{
    CoeffBlock.Free();
    WindowBlock.Free();
}

void clReSampler::MakeWindow(double *dst, long n) { pDSP->WinKaiser(dst, n, kWindowBeta); }

const double *clReSampler::GetTable()
{
    clSafeMutex Guard(gSincTableMutex);
    Guard.Wait();
    return gSincTableBuilt ? static_cast<const double *>(gSincTable.GetData()) : nullptr;
}

void clReSampler::ShareTable()
{
    clSafeMutex Guard(gSincTableMutex);
    Guard.Wait();
    if (!gSincTableBuilt)
    {
        auto *pdTable = static_cast<double *>(gSincTable.SetSize(kTableSize * long(sizeof(double)), 64UL));
        for (long n = 0; n < kTableSize; n++)
            pdTable[n] = (n == kCentre) ? 1.0 : clDSPOp::Sinc(static_cast<double>(n - kCentre) * 0.001);
        pWindow = static_cast<double *>(WindowBlock.SetSize(kTableSize * long(sizeof(double)), 64UL));
        MakeWindow(pWindow, kTableSize);
        pDSP->Mul(pdTable, pWindow, kTableSize);
        WindowBlock.Free();
        pWindow = nullptr;
        BuildRows(pdTable);
        gSincTableBuilt = true;
    }
    pTable = static_cast<const double *>(gSincTable.GetData());
    pRows = static_cast<const double *>(gSincRows.GetData());
    pRowSums = static_cast<const double *>(gSincRowSums.GetData());
}

void clReSampler::Initialize(double dRatio_)
{
    bInitialized = false;
    if (!(dRatio_ > 0.0) || !std::isfinite(dRatio_))
        throw std::range_error("clReSampler::Initialize(): ratio <= 0");
    dRatio = dRatio_;
    dStep = 1.0 / dRatio_;
    dPhase = 0.0;
    lTableSize = kTableSize;
    lKernelTaps = kKernelTaps;
    ShareTable();
    pCoeffs = static_cast<double *>(CoeffBlock.SetSize(kKernelTaps * long(sizeof(double)), 64UL));
    lPhases = 0;
    lFactor = 0;
    lAntiAliasTaps = 0;
    if (dRatio_ < 1.0)
    {
        pDSP->FIRDesign(static_cast<long>(191.0 / dRatio_ + 0.5), 0.95351 * dRatio_, false);
        clDSPAlloc Coeffs;
        const long lTaps = pDSP->FIRGetCoeffs(Coeffs);
        const double *pdH = static_cast<const double *>(Coeffs.GetData());
        double *pdRev = rate_stage::SizeWork<double>(AntiAliasCoeffs, lTaps);
        for (long i = 0; i < lTaps; i++)
            pdRev[i] = pdH[lTaps - 1 - i];
        lAntiAliasTaps = lTaps;
        rate_stage::SizeWork<double>(AntiAliasLine, lTaps - 1);
        AntiAliasLine.Zero();
        lFactor = 0;
        for (long D = 2; D <= 64; D++)
            if (dStep == static_cast<double>(D))
                lFactor = D;
        if (lFactor > 0)
            MakePhaseKernels();
    }
    else
    {
        pDSP->FIRUninitialize();
        for (long M = 1; M <= 64; M *= 2)
            if (dRatio_ == static_cast<double>(M) && dStep * static_cast<double>(M) == 1.0)
                lPhases = M;
        if (lPhases > 0)
            MakePhaseKernels();
    }
    History.SetCount(kKernelTaps);
    lPreload = 1;
    bInitialized = true;
}

long clReSampler::GetDelay() { return (dRatio >= 1.0) ? 63 : 158; }

void clReSampler::Reset()
{
    History.Clear();
    dPhase = 0.0;
    lPreload = 1;
    pDSP->FIRReset();
    if (lAntiAliasTaps > 1)
        std::fill_n(static_cast<double *>(AntiAliasLine.GetData()), lAntiAliasTaps - 1, 0.0);
}

void clReSampler::MakePhaseKernels()
{
    const long lKernels = lPhases > 0 ? lPhases : 1;
    // A whole downsampling factor: room for the phase-0 kernel in branches.
    const long lBranchTaps = lFactor > 0 ? (kKernelTaps + lFactor - 1) / lFactor : 0;
    double *pdKernels = rate_stage::SizeWork<double>(PhaseKernels, std::max(lKernels * kKernelTaps,
        kKernelTaps + lFactor * lBranchTaps));
    for (long q = 0; q < lKernels; q++)
    {
        // OutputSample's kernel and sum at the phase q / R.
        double *pdKernel = pdKernels + q * kKernelTaps;
        const double dSum = BlendKernel(pRows, pRowSums, static_cast<double>(q) * dStep, pdKernel);
        for (long j = 0; j < kKernelTaps; j++)
            pdKernel[j] /= dSum;
    }
    // Branch p, slot t: tap p + D·t of the phase-0 kernel (0 past its end).
    double *pdBranches = pdKernels + kKernelTaps;
    for (long p = 0; p < lFactor; p++)
        for (long t = 0; t < lBranchTaps; t++)
        {
            const long j = p + lFactor * t;
            pdBranches[p * lBranchTaps + t] = j < kKernelTaps ? pdKernels[j] : 0.0;
        }
}

template <typename T>
long clReSampler::DecimateBlockT(T *dst, long dstLen, const double *pdFiltered, long srcLen)
{
    const long D = lFactor, K = (kKernelTaps + D - 1) / D;
    // The next output comes after s more inputs, then one every D.
    const long s = static_cast<long>(dPhase);
    if (static_cast<double>(s) != dPhase || s < 0 || s > D)
        return -1;
    const long lOut = (s > srcLen) ? 0 : (srcLen - s) / D + 1;
    if (lOut > dstLen)
        return -1;
    if (lOut > 0)
    {
        // Output m sees the kKernelTaps inputs up to s + D·m of the line,
        // which starts with the whole stored history.
        const long lLine = K + lOut - 1;
        double *pdLines = rate_stage::SizeWork<double>(FactorLines, D * lLine);
        const double *pdHistory = History.History();
        // The stored history, then the block, then zeros for the padding taps.
        auto At = [&](long k) {
            if (k < kKernelTaps)
                return pdHistory[k];
            return k - kKernelTaps < srcLen ? pdFiltered[k - kKernelTaps] : 0.0;
        };
        for (long p = 0; p < D; p++)
            for (long q = 0; q < lLine; q++)
                pdLines[p * lLine + q] = At(s + p + D * q);
        // Outputs holds the filtered block; the line is free again.
        double *pdOut = rate_stage::SizeWork<double>(Line, lOut);
        const double *pdBranches = static_cast<const double *>(PhaseKernels.GetData()) + kKernelTaps;
        for (long p = 0; p < D; p++)
            rate_stage::BlockFIR(pdOut, pdLines + p * lLine, lOut, pdBranches + p * K, K, p > 0);
        for (long m = 0; m < lOut; m++)
            dst[m] = static_cast<T>(pdOut[m]);
    }
    for (long i = 0; i < srcLen; i++)
        History.Put(pdFiltered[i]);
    // After the last output the phase is D, less every input stored since.
    dPhase = (lOut > 0) ? static_cast<double>(D - (srcLen - (s + (lOut - 1) * D))) : static_cast<double>(s - srcLen);
    return lOut;
}

template <typename T>
long clReSampler::InterpolateBlockT(T *dst, long dstLen, const T *src, long srcLen)
{
    // No input, no output: the owed outputs wait for the next input as they
    // do in the per-output path.
    if (srcLen <= 0)
        return 0;
    const long M = lPhases;
    const double dGrid = dPhase * static_cast<double>(M);
    const long g = static_cast<long>(dGrid);
    if (dGrid != static_cast<double>(g) || g < 0 || g > M)
        return -1;
    // Outputs still owed to the last stored input, then R for each new one
    // but the last, which has its first only (the rest follow next call).
    const long lPending = M - g;
    if (srcLen > (LONG_MAX - lPending) / M || lPending + (srcLen - 1) * M + 1 > dstLen)
        return -1;
    const long lOut = lPending + (srcLen - 1) * M + 1;
    const double *pdKernels = static_cast<const double *>(PhaseKernels.GetData());
    double *pdOut = rate_stage::SizeWork<double>(Outputs, lPending + srcLen * M);
    for (long q = g; q < M; q++)
        rate_stage::BranchFIR(pdOut + (q - g), History.History(), 1, pdKernels + q * kKernelTaps, 1, kKernelTaps,
            1.0);
    double *pdLine = rate_stage::SizeWork<double>(Line, kKernelTaps - 1 + srcLen);
    std::copy(History.History() + 1, History.History() + kKernelTaps, pdLine);
    for (long i = 0; i < srcLen; i++)
    {
        pdLine[kKernelTaps - 1 + i] = static_cast<double>(src[i]);
        History.Put(static_cast<double>(src[i]));
    }
    rate_stage::BranchFIR(pdOut + lPending, pdLine, srcLen, pdKernels, M, kKernelTaps, 1.0);
    dPhase = dStep;
    for (long k = 0; k < lOut; k++)
        dst[k] = static_cast<T>(pdOut[k]);
    return lOut;
}

template <typename T>
const double *clReSampler::AntiAliasT(const T *src, long srcLen)
{
    const long K = lAntiAliasTaps;
    double *pdHistory = static_cast<double *>(AntiAliasLine.GetData());
    double *pdLine = rate_stage::SizeWork<double>(Line, K - 1 + srcLen);
    std::copy(pdHistory, pdHistory + K - 1, pdLine);
    for (long i = 0; i < srcLen; i++)
        pdLine[K - 1 + i] = static_cast<double>(src[i]);
    double *pdOut = rate_stage::SizeWork<double>(Outputs, srcLen);
    rate_stage::BlockFIR(pdOut, pdLine, srcLen, static_cast<const double *>(AntiAliasCoeffs.GetData()), K, false);
    std::copy(pdLine + srcLen, pdLine + srcLen + K - 1, pdHistory);
    return pdOut;
}

void clReSampler::GetFilt(double *pdCoeffs)
{
    const double P = dPhase;
    if (P > 1.0)
        throw std::range_error("clReSampler::GetFiltLP(): P > 1");
    if (P < 0.0)
        throw std::range_error("clReSampler::GetFilt(): (ni1 + 1) >= L");
    BlendKernel(pRows, pRowSums, P, pdCoeffs);
    dPhase = P + dStep;
}

double clReSampler::OutputSample()
{
    const double P = dPhase;
    if (P > 1.0 || P < 0.0)
        throw std::range_error("clReSampler::GetFiltLP(): P > 1");
    // GetFilt's kernel applied to the history without making it: the rows'
    // dot products are blended instead, the sums from the rows' own.
    double adWeight[kKernelRows];
    const long o = KernelRows(P, adWeight);
    const double *pRow = pRows + o * kRowTaps;
    const double *pWin = History.History();
    double dOut = 0.0, dSum = 0.0;
    for (int r = 0; r < kKernelRows; r++)
    {
        dOut += adWeight[r] * pDSP->DotProduct(pRow + r * kRowTaps, pWin, kKernelTaps);
        dSum += adWeight[r] * pRowSums[o + r];
    }
    dPhase = P + dStep;
    return dOut / dSum;
}

template <typename T>
long clReSampler::InterpolateT(T *dst, long dstLen, const T *src, long srcLen)
{
    if (lPhases > 0)
    {
        const long lBlock = InterpolateBlockT(dst, dstLen, src, srcLen);
        if (lBlock >= 0)
            return lBlock;
    }
    long i = 0, lOut = 0;
    while (i < srcLen)
    {
        // The step is at most 1, so one store per output keeps 0 <= P < 1.
        if (dPhase >= 1.0)
        {
            History.Put(static_cast<double>(src[i++]));
            dPhase -= 1.0;
        }
        if (lOut >= dstLen)
            throw std::range_error("clReSampler::Interpolate(): lDstIdx > lDestLen");
        dst[lOut++] = static_cast<T>(OutputSample());
    }
    return lOut;
}

template <typename T>
long clReSampler::DecimateT(T *dst, long dstLen, const T *src, long srcLen)
{
    long i = 0, lOut = 0;
    if (i >= srcLen)
        return 0;
    // Every input of the call runs through the filter (the loop below takes
    // them all), so the whole block is filtered at once.
    const double *pdFiltered = AntiAliasT(src, srcLen);
    if (lFactor > 0)
    {
        const long lBlock = DecimateBlockT(dst, dstLen, pdFiltered, srcLen);
        if (lBlock >= 0)
            return lBlock;
    }
    for (;;)
    {
        while (dPhase >= 1.0)
        {
            if (i >= srcLen)
                return lOut;
            History.Put(pdFiltered[i++]);
            dPhase -= 1.0;
        }
        if (lOut >= dstLen)
            throw std::range_error("clReSampler::Decimate(): lDstIdx > lDestLen");
        dst[lOut++] = static_cast<T>(OutputSample());
        if (i >= srcLen)
            return lOut;
    }
}

template <typename T>
long clReSampler::ProcessT(T *dst, long dstLen, const T *src, long srcLen)
{
    if (!bInitialized)
        throw std::runtime_error("clReSampler::Process(): not initialized");
    long i = 0;
    // The first input of a stream is stored before the first output. When
    // decimating it goes through the anti-aliasing filter as every later one
    // does: stored bare, it came out unfiltered and ahead of the filter's
    // delay, a stray sample of its own, and the filter never saw it.
    while (lPreload > 0)
    {
        if (i >= srcLen)
            return 0;
        History.Put(dRatio >= 1.0 ? static_cast<double>(src[i]) : *AntiAliasT(src + i, 1));
        i++;
        lPreload--;
    }
    if (dRatio >= 1.0)
        return InterpolateT(dst, dstLen, src + i, srcLen - i);
    return DecimateT(dst, dstLen, src + i, srcLen - i);
}

long clReSampler::Process(float *dst, long dstLen, const float *src, long srcLen)
{
    return ProcessT(dst, dstLen, src, srcLen);
}

long clReSampler::Process(double *dst, long dstLen, const double *src, long srcLen)
{
    return ProcessT(dst, dstLen, src, srcLen);
}
