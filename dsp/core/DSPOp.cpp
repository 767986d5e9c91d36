// The vector-operation object: construction, destruction, rounding, the
// factory, the library start-up and its process-wide state.
#include "dsp/core/DSPOp.h"

#include <xmmintrin.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

clMutex dsp_mutex;

std::atomic<dsp_pack24_t> dsp_pack24{nullptr};
std::atomic<dsp_unpack24_t> dsp_unpack24{nullptr};

namespace
{
// Read without the mutex by dspop_new, written under it by dsp_init.
std::atomic<bool> g_bInitialized{false};
}  // namespace

void dsp_pack24_le(unsigned char *pDest, const int32_t *pSrc)
{
    auto uWord = static_cast<uint32_t>(*pSrc);
    pDest[0] = static_cast<unsigned char>(uWord >> 8);
    pDest[1] = static_cast<unsigned char>(uWord >> 16);
    pDest[2] = static_cast<unsigned char>(uWord >> 24);
}

void dsp_unpack24_le(int32_t *pDest, const unsigned char *pSrc)
{
    uint32_t uWord = (uint32_t(pSrc[0]) << 8) | (uint32_t(pSrc[1]) << 16) | (uint32_t(pSrc[2]) << 24);
    *pDest = static_cast<int32_t>(uWord);
}

// On a big-endian processor the packed bytes keep the memory order of the
// word's upper three bytes, most significant first.
void dsp_pack24_be(unsigned char *pDest, const int32_t *pSrc)
{
    auto uWord = static_cast<uint32_t>(*pSrc);
    pDest[0] = static_cast<unsigned char>(uWord >> 24);
    pDest[1] = static_cast<unsigned char>(uWord >> 16);
    pDest[2] = static_cast<unsigned char>(uWord >> 8);
}

void dsp_unpack24_be(int32_t *pDest, const unsigned char *pSrc)
{
    uint32_t uWord = (uint32_t(pSrc[0]) << 24) | (uint32_t(pSrc[1]) << 16) | (uint32_t(pSrc[2]) << 8);
    *pDest = static_cast<int32_t>(uWord);
}

int dsp_init()
{
    try
    {
        clSafeMutex SafeMutex(dsp_mutex);
        SafeMutex.Wait();

        const unsigned char acOrder[4] = {1, 2, 3, 4};
        uint32_t uOrder;
        std::memcpy(&uOrder, acOrder, sizeof(uOrder));
        if (uOrder == 0x04030201u)
        {
            dsp_pack24.store(dsp_pack24_le);
            dsp_unpack24.store(dsp_unpack24_le);
        }
        else
        {
            dsp_pack24.store(dsp_pack24_be);
            dsp_unpack24.store(dsp_unpack24_be);
        }

        if (g_bInitialized.load())
            return 0;

        dsp_feature_word();
        // Flush-to-zero, then denormals-are-zero; the rounding mode and the
        // exception masks stay as they are.
        _mm_setcsr(_mm_getcsr() | 0x8000u);
        _mm_setcsr(_mm_getcsr() | 0x0040u);

        g_bInitialized.store(true);
        return 0;
    }
    catch (...)
    {
        return -1;
    }
}

bool dsp_initialized() { return g_bInitialized.load(); }

std::unique_ptr<clDSPOp> dspop_new()
{
    if (!g_bInitialized.load() && dsp_init() != 0)
        throw std::runtime_error("dspop_new(): dsp_init()");
    return std::make_unique<clDSPOp_SSE>(clDSPOp::kMagic);
}

std::unique_ptr<clDSPOp> dspop_new_tier(eDSPTier eTier)
{
    if (!dsp_tier_executable(eTier))
        throw std::runtime_error(std::string("dspop_new_tier(): this processor cannot execute tier ") +
            dsp_tier_name(eTier));
    std::unique_ptr<clDSPOp> pOp = dspop_new();
    pOp->eTier = eTier;
    return pOp;
}

clDSPOp::clDSPOp(int iMagic)
    : lReBufferSrcPos(0),
      lReBufferDstPos(0),
      fPi(3.14159265358979323846f),
      dPi(3.14159265358979323846),
      ldPi(3.14159265358979323846264338327950288L),
      fOscPhase(0.0f),
      dOscPhase(0.0),
      lFIRTaps(0),
      lFIRDecimPhase(0),
      lIIROrder(0),
      fBiquad{},
      pfIIRInput(nullptr),
      pfIIROutput(nullptr),
      pfIIRFeedback(nullptr),
      pfIIRFeedForward(nullptr),
      dBiquad{},
      pdIIRInput(nullptr),
      pdIIROutput(nullptr),
      pdIIRFeedback(nullptr),
      pdIIRFeedForward(nullptr),
      bTransform(false),
      bTransformReal(false),
      lTransformSize(0),
      fTransformScale(0.0f),
      dTransformScale(0.0),
      plTransformIndexF(nullptr),
      plTransformIndexD(nullptr),
      pfTransformTwiddle(nullptr),
      pdTransformTwiddle(nullptr),
      eTier(dsp_active_tier())
{
    if (iMagic != kMagic)
        throw std::runtime_error("clDSPOp::clDSPOp() called with bad magic, always use dspop_new()");
}

clDSPOp::~clDSPOp()
{
    if (bTransform)
    {
        TransformIndexF.Free();
        TransformIndexD.Free();
        TransformTwiddleF.Free();
        TransformTwiddleD.Free();
        TransformWork.Free();
        plTransformIndexF = plTransformIndexD = nullptr;
        pfTransformTwiddle = nullptr;
        pdTransformTwiddle = nullptr;
        bTransform = false;
    }
}

namespace
{
// lround is undefined outside the range of long; those values and NaN give
// the smallest 64-bit integer, as the processor's conversion does.
template <typename T>
long RoundAway(T Value)
{
    if (!(Value >= T(-9223372036854775808.0) && Value < T(9223372036854775808.0)))
        return LONG_MIN;
    return std::lround(Value);
}
}  // namespace

long clDSPOp::Round(float fValue) { return RoundAway(fValue); }
long clDSPOp::Round(double dValue) { return RoundAway(dValue); }

clDSPOp_SSE::~clDSPOp_SSE() = default;

// The processor's conversion in the thread's rounding mode (the library never
// changes it: nearest, ties to even); NaN and overflow give the smallest
// 64-bit integer.
long clDSPOp_SSE::Round(float fValue) { return _mm_cvtss_si64(_mm_set_ss(fValue)); }
long clDSPOp_SSE::Round(double dValue) { return _mm_cvtsd_si64(_mm_set_sd(dValue)); }

int dsp_compare_float(const void *pA, const void *pB)
{
    float fA = *static_cast<const float *>(pA);
    float fB = *static_cast<const float *>(pB);
    if (fA == fB)
        return 0;
    return (fA < fB) ? -1 : 1;
}

int dsp_compare_double(const void *pA, const void *pB)
{
    double dA = *static_cast<const double *>(pA);
    double dB = *static_cast<const double *>(pB);
    if (dA == dB)
        return 0;
    return (dA < dB) ? -1 : 1;
}

int dsp_compare_long(const void *pA, const void *pB)
{
    long lA = *static_cast<const long *>(pA);
    long lB = *static_cast<const long *>(pB);
    if (lA == lB)
        return 0;
    return (lA < lB) ? -1 : 1;
}
