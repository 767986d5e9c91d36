#include "dsp/rate/ClosedInterpolator.h"

#include <bit>
#include <climits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/core/DSPTypes.h"

namespace
{

constexpr unsigned long kAlign = 64;

template <typename T>
using tCplx = std::conditional_t<std::is_same_v<T, float>, stSCplx, stDCplx>;

bool IsPowerOfTwo(long lValue) { return lValue >= 1 && std::has_single_bit(static_cast<unsigned long>(lValue)); }

void SizeBlock(clDSPAlloc &Block, long lBytes) { Block.SetSize(lBytes, kAlign); }

}  // namespace

clClosedInterpolator::clClosedInterpolator()
    : bNormal(0), lBlockSize(0), lOverlap(0), lSpecSize(0), lOutSize(0), iOutShift(0), pDSP(dspop_new()),
      pFFTIn(dspop_new()), pFFTOut(dspop_new()), bInitialized(false), eStreamType(eStream::None),
      bStreamStarted(false)
{
}

clClosedInterpolator::~clClosedInterpolator() = default;

bool clClosedInterpolator::IsValidFactor(long lFactor) { return IsPowerOfTwo(lFactor); }

bool clClosedInterpolator::IsOffload() { return false; }

void clClosedInterpolator::Initialize(long lFactor, long lBlockSize_, bool bNormal_)
{
    if (lFactor < 1)
        throw std::range_error("clClosedInterpolator::Initialize(): lFactor <= 0");
    // Both lengths are transform sizes; anything else would fail half-way
    // through the set-up, so it is refused before anything changes.
    if (!IsPowerOfTwo(lFactor))
        throw std::range_error("clClosedInterpolator::Initialize(): lFactor not a power of two");
    // B/4 is the smallest step of a block; below 4 it would be 0.
    if (lBlockSize_ < 4 || !IsPowerOfTwo(lBlockSize_))
        throw std::range_error("clClosedInterpolator::Initialize(): lBlockSize not a power of two >= 4");
    // The spectrum takes about F*B*8 bytes in double precision.
    if (lFactor > (LONG_MAX / 32) / lBlockSize_)
        throw std::range_error("clClosedInterpolator::Initialize(): lFactor * lBlockSize too large");
    if (!pDSP || !pFFTIn || !pFFTOut)
        throw std::runtime_error("clClosedInterpolator::Initialize(): internal state error");

    // Cleared first: should a set-up below throw, Process refuses to run on
    // buffers that do not match the sizes.
    bInitialized = false;
    bNormal = bNormal_ ? 1 : 0;
    lBlockSize = lBlockSize_;
    lOutSize = lFactor * lBlockSize_;
    if (bNormal)
    {
        lOverlap = (lBlockSize_ / 4) * 3;
        iOutShift = 2;
    }
    else
    {
        lOverlap = lBlockSize_ / 2;
        iOutShift = 1;
    }
    lSpecSize = lOutSize / 2 + 1;

    const long lDouble = static_cast<long>(sizeof(double));
    SizeBlock(WorkBuf, lOutSize * lDouble);
    SizeBlock(CarryBuf, lOverlap * lDouble);
    SizeBlock(SpecBuf, lSpecSize * static_cast<long>(sizeof(stDCplx)));
    SizeBlock(AverageBuf, (lOutSize >> iOutShift) * lDouble);
    SizeBlock(FloatWindowBuf, lBlockSize_ * static_cast<long>(sizeof(float)));
    SizeBlock(WindowBuf, lBlockSize_ * lDouble);

    WorkBuf.Zero();
    SpecBuf.Zero();
    CarryBuf.Zero();
    AverageBuf.Zero();

    pFFTIn->FFTInitialize(lBlockSize_, true);
    pFFTOut->FFTInitialize(lOutSize, true);

    // Tapers over the first and last quarter, flat over the middle half that
    // reaches the output.
    pDSP->WinTukey(static_cast<float *>(FloatWindowBuf.GetData()), lBlockSize_, 0.5f);
    pDSP->WinTukey(static_cast<double *>(WindowBuf.GetData()), lBlockSize_, 0.5);

    // Buffered samples stay; without any the stream may change precision.
    if (InBuf.GetCount() == 0 && OutBuf.GetCount() == 0)
        bStreamStarted = false;
    bInitialized = true;
}

void clClosedInterpolator::Reset()
{
    InBuf.Reset();
    OutBuf.Reset();
    SpecBuf.Zero();
    CarryBuf.Zero();
    AverageBuf.Zero();
    bStreamStarted = false;
}

void clClosedInterpolator::Prime()
{
    // With the step s and the input I fed since, F·s·floor((s + I) / s) >
    // F·I outputs have been made: every request of F·I so far is covered.
    const long lStep = lBlockSize - lOverlap;
    if (lStep <= 0)
        throw std::runtime_error("clClosedInterpolator::Prime(): not initialized");
    const std::vector<double> vecSilence(static_cast<size_t>(lStep), 0.0);
    double dUnused = 0.0;
    Process(&dUnused, 0, vecSilence.data(), lStep);
}

bool clClosedInterpolator::Process(float *dst, long dstLen, const float *src, long srcLen)
{
    return ProcessT(dst, dstLen, src, srcLen);
}

bool clClosedInterpolator::Process(double *dst, long dstLen, const double *src, long srcLen)
{
    return ProcessT(dst, dstLen, src, srcLen);
}

template <typename T>
void clClosedInterpolator::CheckStream(const char *cpMethod)
{
    const eStream eWanted = std::is_same_v<T, float> ? eStream::Float : eStream::Double;
    if (eStreamType != eWanted)
    {
        // The carried samples and both FIFOs would be read as the other type.
        if (bStreamStarted)
            throw std::runtime_error(std::string("clClosedInterpolator::") + cpMethod +
                "(): float and double samples mixed in one stream");
        // A FIFO counts its ring in elements of the type it was fed: it is
        // sized afresh for the new one.
        InBuf.Release();
        OutBuf.Release();
        eStreamType = eWanted;
    }
    bStreamStarted = true;
}

template <typename T>
bool clClosedInterpolator::ProcessT(T *dst, long dstLen, const T *src, long srcLen)
{
    if (!bInitialized)
        throw std::runtime_error("clClosedInterpolator::Process(): not initialized");
    CheckStream<T>("Process");

    InBuf.Put(src, srcLen);
    T *pNew = static_cast<T *>(WorkBuf.GetData()) + lOverlap;
    while (InBuf.Get(pNew, lBlockSize - lOverlap))
        ProcessBlock<T>();
    return OutBuf.Get(dst, dstLen);
}

template <typename T>
void clClosedInterpolator::ProcessBlock()
{
    T *pWork = static_cast<T *>(WorkBuf.GetData());
    T *pCarry = static_cast<T *>(CarryBuf.GetData());
    auto *pSpec = static_cast<tCplx<T> *>(SpecBuf.GetData());
    const T *pWindow =
        static_cast<const T *>(std::is_same_v<T, float> ? FloatWindowBuf.GetData() : WindowBuf.GetData());
    const long B = lBlockSize;
    const long m = lOverlap;

    // The block is the previous block's last m samples and the new ones.
    pDSP->Copy(pWork, pCarry, m);
    pDSP->Copy(pCarry, pWork + (B - m), m);
    pDSP->Mul(pWork, pWindow, B);

    // Bins 0 to B/2, scaled by 2/B; the unscaled inverse of the padded
    // spectrum then has unit gain at F times the rate.
    pFFTIn->FFTForwardCopy(pSpec, pWork);
    if (lOutSize > B)
    {
        // The inverse of the short transform counts its Nyquist bin once and
        // the others twice (as a bin and its mirror); in the long transform
        // that bin is an ordinary one, so it is halved to keep its weight.
        // Unhalved, the interpolant would miss the block's own samples by
        // half that bin, about 1e-3 on full-band noise.
        pSpec[B / 2].R *= T(0.5);
        pSpec[B / 2].I *= T(0.5);
    }
    pFFTOut->FFTInverse(pWork, pSpec);

    if (bNormal)
    {
        // Each output quarter is the mean of this block's second quarter and
        // the previous block's third one, which cover the same input stretch.
        const long h = lOutSize / 4;
        T *pAverage = static_cast<T *>(AverageBuf.GetData());
        pDSP->AddMul(pAverage, pWork + h, h, T(0.5));
        OutBuf.Put(pAverage, h);
        pDSP->Copy(pAverage, pWork + lOutSize / 2, h);
    }
    else
        OutBuf.Put(pWork + lOutSize / 4, lOutSize / 2);
}
