/*
 * Runs the polyphase resampler's dot products on a GPU stream while the host decides which window
 * and phase row each output uses. Initialize or an assignment puts the coefficient table and a
 * zeroed history on the device; one of them must succeed before samples can be processed. Each
 * processing call ends up in Run, which sizes the work blocks, lists one item per output, queues
 * the copies and the kernel, and waits for the results. The device history and the host's phase
 * accumulator carry the stream from one call to the next, so both must advance together.
 */
#include "dsp/gpu/PolyphaseCuda.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/rate/PolyphaseDesign.h"

clPolyphaseCuda::clPolyphaseCuda()
    : Device(gpu_device_layer()), sizeTable(0), sizeHistory(0), sizeInput(0), sizeOutput(0), sizeItems(0),
      pDevInput(nullptr), pDevOutput(nullptr), pDevHistory(nullptr), pDevItems(nullptr), Stream(nullptr)
{
}

clPolyphaseCuda::~clPolyphaseCuda() { Uninitialize(); }

void clPolyphaseCuda::Check(int iCode, const char *cpWhere, const char *cpCall)
{
    gpu_check(Device, iCode, cpWhere, cpCall);
}

void clPolyphaseCuda::Uninitialize() noexcept
{
    gpu_release(Device, Stream, {}, pDevItems, pDevOutput, pDevInput, pDevHistory, dpTable);
    sizeItems = sizeOutput = sizeInput = sizeHistory = sizeTable = 0;
    // Without the row addresses, Run refuses to work. The phase lengths and factors keep their old
    // values, so they don't show whether a table is loaded.
    dppPhases.reset();
}

void clPolyphaseCuda::CreateStream(const char *cpWhere)
{
    const int iResult = Device.StreamCreate(Stream);
    // Cleared before Check reports the error, so that a later Uninitialize doesn't see a handle
    // that was never made.
    if (iResult != 0)
        Stream = nullptr;
    Check(iResult, cpWhere, "cudaStreamCreate()");
}

// The order matters: Rearrange uploads on the stream and sets lPhaseLength, which IntInit needs to
// size the history, and the Reset inside IntInit reads the factors and bDecimation.
void clPolyphaseCuda::Initialize(const clPolyphaseDesign &Design)
{
    Uninitialize();
    // The table goes to the selected device: current before anything is
    // allocated.
    cuda_use_selected_device("clPolyphaseCuda::Initialize()");
    CreateStream("clPolyphaseCuda::Initialize()");
    auto &Src = const_cast<clPolyphaseDesign &>(Design);
    long lUp = 1, lDown = 1;
    Src.GetFactors(&lUp, &lDown);
    lUpFactor = lUp;
    lDownFactor = lDown;
    bDecimation = Src.IsDecimation();
    Rearrange(Design);
    IntInit();
}

// The array lives on the host but holds device addresses, so the host may do arithmetic on them
// but not read through them. With padded rows of 8 values, phase 2 starts at dpTable + 16.
void clPolyphaseCuda::MakePhases()
{
    const long lRow = PaddedRow(lPhaseLength);
    dppPhases.reset(new double *[static_cast<size_t>(lPhaseCount)]);
    for (long p = 0; p < lPhaseCount; p++)
        dppPhases[p] = dpTable + p * lRow;
}

void clPolyphaseCuda::Rearrange(const clPolyphaseDesign &Design)
{
    auto &Src = const_cast<clPolyphaseDesign &>(Design);
    const long lK = Src.GetPhaseLength();
    const long lP = Src.GetPhaseCount();
    const double *pdCoeffs = Src.GetCoeffs();
    // The highest index read below is (P - 1) + (K - 1) * P = K * P - 1, hence the demand for at
    // least K * P coefficients.
    if (lK <= 0 || lP <= 0 || Src.GetLength() < lK * lP || pdCoeffs == nullptr)
        throw std::range_error("clPolyphaseCuda::Rearrange(): design not initialized");
    const long lRow = PaddedRow(lK);
    // Row p: coefficients p, p + P, p + 2P, … reversed, as the processor
    // class lays them out.
    std::vector<double> vTable(static_cast<size_t>(lP * lRow), 0.0);
    // With P = 2 and K = 3, row 0 becomes c4, c2, c0 and row 1 becomes c5, c3, c1. Windows lie
    // oldest sample first, so the reversal pairs the newest sample with the phase's first
    // coefficient. Padding after the K values stays 0.
    for (long p = 0; p < lP; p++)
        for (long j = 0; j < lK; j++)
            vTable[static_cast<size_t>(p * lRow + (lK - 1 - j))] = pdCoeffs[p + j * lP];
    lPhaseLength = lK;
    lPhaseCount = lP;
    lTableLength = lP * lRow;
    const long lBytes = lTableLength * static_cast<long>(sizeof(double));
    void *pTable = nullptr;
    if (Device.Malloc(&pTable, static_cast<size_t>(lBytes)) != 0)
        throw std::runtime_error("clPolyphaseCuda::Rearrange(): cudaMalloc()");
    dpTable = static_cast<double *>(pTable);
    sizeTable = lBytes;
    Check(Device.MemcpyAsync(dpTable, vTable.data(), static_cast<size_t>(lBytes), clGpuDevice::COPY_TO_DEVICE,
              Stream),
        "clPolyphaseCuda::Rearrange()", "cudaMemcpyAsync()");
    // vTable is a local that the asynchronous copy may still be reading, so the copy has to finish
    // before this method returns.
    Check(Device.StreamSynchronize(Stream), "clPolyphaseCuda::Rearrange()", "cudaStreamSynchronize()");
    MakePhases();
}

void clPolyphaseCuda::IntInit()
{
    cuda_use_selected_device("clPolyphaseCuda::IntInit()");
    if (pDevHistory == nullptr)
    {
        // Sized for doubles, so the same block also holds K float samples.
        sizeHistory = lPhaseLength * static_cast<long>(sizeof(double));
        if (Device.Malloc(&pDevHistory, static_cast<size_t>(sizeHistory > 0 ? sizeHistory : 1)) != 0)
        {
            pDevHistory = nullptr;
            sizeHistory = 0;
            throw std::runtime_error("clPolyphaseCuda::IntInit(): cudaMalloc()");
        }
    }
    Reset();
}

void clPolyphaseCuda::Reset()
{
    if (pDevHistory != nullptr)
    {
        Check(Device.MemsetAsync(pDevHistory, 0, static_cast<size_t>(sizeHistory), Stream),
            "clPolyphaseCuda::Reset()", "cudaMemsetAsync()");
        Check(Device.StreamSynchronize(Stream), "clPolyphaseCuda::Reset()", "cudaStreamSynchronize()");
    }
    // The start value depends on the direction, so bDecimation and both factors must be set before
    // a reset.
    lPhaseAcc = bDecimation ? lDownFactor : lUpFactor;
}

clPolyphaseCuda &clPolyphaseCuda::operator=(const clPolyphase &Src)
{
    const auto *pSrc = dynamic_cast<const clPolyphaseCuda *>(&Src);
    // Assigning an object to itself must stop here: Uninitialize below would free the very table
    // that is to be copied. The visible effect is the same as for another source, a cleared
    // history.
    if (pSrc == this)
    {
        Reset();
        return *this;
    }
    Uninitialize();
    cuda_use_selected_device("clPolyphaseCuda::operator=()");
    CreateStream("clPolyphaseCuda::operator=()");
    // The old table is already released at this point, so a source of another class leaves this
    // object without one.
    if (pSrc == nullptr)
        throw std::runtime_error("clPolyphaseCuda::operator=(): source is not type clPolyphaseCuda");
    bDecimation = pSrc->bDecimation;
    lTableLength = pSrc->lTableLength;
    lPhaseLength = pSrc->lPhaseLength;
    lPhaseCount = pSrc->lPhaseCount;
    lUpFactor = pSrc->lUpFactor;
    lDownFactor = pSrc->lDownFactor;
    if (pSrc->dpTable != nullptr && pSrc->sizeTable > 0)
    {
        void *pTable = nullptr;
        if (Device.Malloc(&pTable, static_cast<size_t>(pSrc->sizeTable)) != 0)
            throw std::runtime_error("clPolyphaseCuda::operator=(): cudaMalloc()");
        dpTable = static_cast<double *>(pTable);
        sizeTable = pSrc->sizeTable;
        // The source's work on its own stream must be done before the copy.
        Check(Device.DeviceSynchronize(), "clPolyphaseCuda::operator=()", "cudaDeviceSynchronize()");
        Check(Device.MemcpyAsync(dpTable, pSrc->dpTable, static_cast<size_t>(sizeTable),
                  clGpuDevice::COPY_ON_DEVICE, Stream),
            "clPolyphaseCuda::operator=()", "cudaMemcpyAsync()");
        Check(Device.StreamSynchronize(Stream), "clPolyphaseCuda::operator=()", "cudaStreamSynchronize()");
        // Row addresses can't be taken from the source, as they point into its table; they are
        // worked out again from this object's copy.
        if (lPhaseCount > 0)
            MakePhases();
    }
    // Neither the source's history nor its phase is taken over: the copy starts as a new stream.
    IntInit();
    return *this;
}

bool clPolyphaseCuda::IsOffload() { return true; }

void clPolyphaseCuda::CheckBufSizes(long lDstLen, long lSrcLen, long lSampleBytes)
{
    // Queued work may still use the blocks that are about to be freed.
    Check(Device.StreamSynchronize(Stream), "clPolyphaseCuda::CheckBufSizes()", "cudaStreamSynchronize()");
    // The input block holds K history samples ahead of the new ones. For K = 32 and 1000 floats
    // that is 4 * 1032 = 4128 bytes. Output and items are sized by the destination's capacity, not
    // by the number of outputs due.
    const long lNeeds[3] = {lSampleBytes * (lSrcLen + lPhaseLength), lSampleBytes * lDstLen,
        static_cast<long>(sizeof(clGpuDevice::stItem)) * lDstLen};
    long *plSizes[3] = {&sizeInput, &sizeOutput, &sizeItems};
    void **ppBlocks[3] = {&pDevInput, &pDevOutput, &pDevItems};
    for (int i = 0; i < 3; i++)
    {
        // Only an exact match is reused, so a smaller need also reallocates; steady block lengths
        // avoid that.
        if (*plSizes[i] == lNeeds[i] && *ppBlocks[i] != nullptr)
            continue;
        // Pointer and size are cleared together before the new allocation, so after a failure the
        // next call sees an absent block and tries again.
        if (*ppBlocks[i] != nullptr)
            (void)Device.Free(*ppBlocks[i]);
        *ppBlocks[i] = nullptr;
        *plSizes[i] = 0;
        if (Device.Malloc(ppBlocks[i], static_cast<size_t>(lNeeds[i] > 0 ? lNeeds[i] : 1)) != 0)
        {
            *ppBlocks[i] = nullptr;
            throw std::runtime_error("clPolyphaseCuda::CheckBufSizes(): cudaMalloc");
        }
        *plSizes[i] = lNeeds[i];
    }
    Check(Device.DeviceSynchronize(), "clPolyphaseCuda::CheckBufSizes()", "cudaDeviceSynchronize()");
}

// This and the three methods below differ only in sample type and direction. The coefficients stay
// double for both types.
long clPolyphaseCuda::Interpolate(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen)
{
    return Run(pfDst, lDstLen, pfSrc, lSrcLen, false);
}

long clPolyphaseCuda::Interpolate(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen)
{
    return Run(pdDst, lDstLen, pdSrc, lSrcLen, false);
}

long clPolyphaseCuda::Decimate(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen)
{
    return Run(pfDst, lDstLen, pfSrc, lSrcLen, true);
}

long clPolyphaseCuda::Decimate(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen)
{
    return Run(pdDst, lDstLen, pdSrc, lSrcLen, true);
}

template <typename T>
long clPolyphaseCuda::Run(T *pDst, long lDstLen, const T *pSrc, long lSrcLen, bool bDecimate)
{
    const char *pszWhere = bDecimate ? "clPolyphaseCuda::Decimate" : "clPolyphaseCuda::Interpolate";
    const std::string strWhere = std::string(pszWhere) + "()";
    if (lSrcLen < 0)
        throw std::range_error(strWhere + ": lSrcLen < 0");
    // An empty call returns before the table check, so it succeeds even on an object that was not
    // initialized.
    if (lSrcLen == 0)
        return 0;
    if (!dppPhases || lPhaseCount <= 0 || pDevHistory == nullptr)
        throw std::range_error(strWhere + ": no coefficient table");
    // Counted first: a destination that is too short changes nothing.
    const long lItems = CountOutputs(lDstLen, lSrcLen, bDecimate, pszWhere);
    CheckBufSizes(lDstLen, lSrcLen, static_cast<long>(sizeof(T)));
    auto *pItems = static_cast<clGpuDevice::stItem *>(ItemBuf.SetSize(sizeItems > 0 ? sizeItems : 1, 64UL));
    // Read after CheckBufSizes, which may have replaced the block. The items store absolute device
    // addresses, so the list is built anew in each call.
    T *pInput = static_cast<T *>(pDevInput);
    double *const *const dppRows = dppPhases.get();
    // lSteps counts the new samples a window has taken in. With K = 4 and lSteps = 1 the window
    // covers work samples 1 to 4, where 4 is the first new one.
    ForEachOutput(0, lItems, [&](long i, long lSteps, long lRow) {
        pItems[i].pWindow = pInput + lSteps;
        pItems[i].pdCoeffs = dppRows[lRow];
    });
    const size_t s = sizeof(T);
    const size_t sizeTaps = static_cast<size_t>(lPhaseLength) * s;
    auto copy = [&](void *pTo, const void *pFrom, size_t sizeBytes, clGpuDevice::eCopy eKind) {
        Check(Device.MemcpyAsync(pTo, pFrom, sizeBytes, eKind, Stream), strWhere.c_str(), "cudaMemcpyAsync()");
    };
    // The work vector: the last K samples of the stream, then this call's.
    copy(pInput + lPhaseLength, pSrc, static_cast<size_t>(lSrcLen) * s, clGpuDevice::COPY_TO_DEVICE);
    copy(pInput, pDevHistory, sizeTaps, clGpuDevice::COPY_ON_DEVICE);
    // Must follow the copy above, which still needs the old history; work on one stream runs in
    // the order it is queued. With K = 4 and 3 new samples the work vector has 7, and samples 3 to
    // 6 are kept, so a call shorter than K carries part of the old history on.
    copy(pDevHistory, pInput + lSrcLen, sizeTaps, clGpuDevice::COPY_ON_DEVICE);
    copy(pDevItems, pItems, static_cast<size_t>(lItems) * sizeof(clGpuDevice::stItem), clGpuDevice::COPY_TO_DEVICE);
    Check(Device.MulAcc(static_cast<T *>(pDevOutput), static_cast<const clGpuDevice::stItem *>(pDevItems),
              lPhaseLength, lItems, Stream),
        strWhere.c_str(), "MulAcc");
    copy(pDst, pDevOutput, static_cast<size_t>(lItems) * s, clGpuDevice::COPY_TO_HOST);
    // pDst is complete only after this wait, and until then the queued copies may still read pSrc
    // and the host's item list.
    Check(Device.StreamSynchronize(Stream), strWhere.c_str(), "cudaStreamSynchronize()");
    // Moves the schedule past the same lSrcLen samples that the history copy accounted for, so the
    // next call continues without a gap.
    AdvancePhase(lItems, lSrcLen);
    return lItems;
}
