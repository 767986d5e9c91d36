#include "dsp/noise/Dither.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "base/Exception.h"
#include "dsp/noise/DitherKernels.h"
#include "dsp/noise/Dither.tier.h"  // generated: the tier tables

namespace {

constexpr tDSPTierTables<stDitherTable> apDitherTables = VLT_TIER_TABLES_Dither(dsp_dither);

// Butterworth high-pass at 16 kHz for 44.1 kHz, unity gain at Nyquist: b0..b6
// then a0..a6, for y = sum b x - sum_{k>=1} a y.
constexpr double kShapedNoiseIIR[14] = {0.0016681683413070879, -0.010009010047842527, 0.025022525119606318,
    -0.03336336682614176, 0.025022525119606318, -0.010009010047842527, 0.0016681683413070879, 1.0,
    2.6863369274708733, 3.502210408461253, 2.6178638043550397, 1.1676663366598323, 0.2900643727181562,
    0.031151133266637432};

constexpr double kIntGains[9] = {1.0, 1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0, 1.0 / 5040.0,
    1.0 / 40320.0, 1.0 / 362880.0};

// Draws of two values come in chunks: the generator's sequence is the same as
// drawing pair by pair. A chunk of 4096 draws lets the generator run its
// lanes.
constexpr long kPairChunk = 2048;

bool dither_has_noise(int iType) { return iType >= 1 && iType <= 8; }

}  // namespace

clDither::clDither()
    : lOutputBits(0), iDitherType(DITHER_NONE), lMaxValue(0), dScale(0.0), dFeedback(0.0), dpNoise(nullptr),
      dErrors{}, dStates{}, dIntGains{}, pDSP(dspop_new()), pNoiseFilter(dspop_new()), eTier(dsp_active_tier())
{
}

clDither::~clDither() = default;

void clDither::SetTier(eDSPTier eNewTier)
{
    if (!dsp_tier_executable(eNewTier))
        throw std::runtime_error(std::string("clDither::SetTier(): tier not executable: ") + dsp_tier_name(eNewTier));
    eTier = eNewTier;
}

void clDither::Initialize(Type_e eType, long lBits, unsigned uSeed)
{
    // Shifts and the 32-bit destinations serve 2..32 bits only; a wider or
    // narrower word would shift by a negative count or wrap at full scale.
    if (lBits < 2 || lBits > 32)
        throw clXDither("clDither::Initialize(): unsupported word length " + std::to_string(lBits));
    const long lMax = (1L << (lBits - 1)) - 1;
    double dNewScale;
    switch (static_cast<int>(eType))
    {
        case DITHER_NS1:
        case DITHER_NS4:
        case DITHER_NS9:
        case DITHER_NS5:
            dNewScale = static_cast<double>(lMax - 2);
            break;
        case DITHER_RPDF:
        case DITHER_TPDF:
        case DITHER_SHAPED:
        case DITHER_GAUSS1:
            dNewScale = static_cast<double>(lMax - 1);
            break;
        default:
            dNewScale = static_cast<double>(1L << (lBits - 1));
            break;
    }
    // The headroom of the dither and shaping types eats a 2-bit word whole
    // (a scale of 0, or -1 that would invert the signal).
    if (dNewScale <= 0.0)
        throw clXDither("clDither::Initialize(): word length " + std::to_string(lBits) + " too short for " +
                        TypeName(eType));
    lOutputBits = lBits;
    iDitherType = eType;
    dScale = dNewScale;
    if (!dither_has_noise(static_cast<int>(eType)))
        lMaxValue = lMax;
    if (eType == DITHER_NS9)
    {
        for (int k = 0; k < 9; k++)
            dIntGains[k] = kIntGains[k];
    }
    else if (eType == DITHER_SHAPED)
    {
        pNoiseFilter->IIRInitialize(kShapedNoiseIIR, 6);
    }
    if (uSeed != 0)
        Random.Seed(uSeed);
    dFeedback = 0.0;
    for (int k = 0; k < 10; k++)
        dErrors[k] = dStates[k] = 0.0;
}

void clDither::GenNoise(double *pdDest, long lCount)
{
    const int iType = static_cast<int>(iDitherType);
    if (!dither_has_noise(iType))
        throw clXDither("clDither::GenNoise(): BUG!");
    if (lCount <= 0)
        return;
    double adPair[2 * kPairChunk];
    switch (iType)
    {
        case DITHER_RPDF:
            Random.FillSigned(pdDest, lCount);
            return;
        case DITHER_GAUSS1:
            // Polar method, first variate only, sigma 1/3, truncated at 1.
            for (long i = 0; i < lCount; i++)
            {
                for (;;)
                {
                    Random.FillSigned(adPair, 2);
                    const double u = adPair[0], v = adPair[1];
                    const double s = u * u + v * v;
                    if (s >= 1.0 || s == 0.0)
                        continue;
                    const double g = u * (1.0 / 3.0) * std::sqrt(-2.0 * std::log(s) / s);
                    if (std::fabs(g) > 1.0)
                        continue;
                    pdDest[i] = g;
                    break;
                }
            }
            return;
        default:
            break;
    }
    // Triangular: the mean of two uniform values, on [-0.5, 0.5) for type 1
    // and [-1, 1) otherwise.
    for (long lDone = 0; lDone < lCount; lDone += kPairChunk)
    {
        const long lPairs = std::min(kPairChunk, lCount - lDone);
        if (iType == DITHER_NS1)
            Random.FillCentered(adPair, 2 * lPairs);
        else
            Random.FillSigned(adPair, 2 * lPairs);
        dsp_kernels(apDitherTables, eTier).Triangular(pdDest + lDone, adPair, lPairs);
    }
    if (iType == DITHER_SHAPED)
        pNoiseFilter->IIRFilter(pdDest, lCount);
}

template <typename TDest, typename TSrc>
void clDither::Block(int iDestForm, TDest *pDest, const TSrc *pSrc, long lCount, const char *cpMethod)
{
    if ((iDestForm == DITHER_D16 || iDestForm == DITHER_D16MSB) && lOutputBits > 16)
        throw clXDither(std::string("clDither::") + cpMethod + "(): 16-bit destination for " +
                        std::to_string(lOutputBits) + "-bit output");
    const int iType = static_cast<int>(iDitherType);
    // The plain dither types take the generator's words as the quantiser
    // goes, a chunk at a time: the noise is the fill's value for value, and
    // never passes through memory as doubles.
    if ((iType == DITHER_RPDF || iType == DITHER_TPDF) && lOutputBits != 0 && lCount > 0 &&
        Random.GetTier() == eTier)
    {
        BlockFromRaw(iDestForm, pDest, pSrc, lCount);
        return;
    }
    if (dither_has_noise(iType))
    {
        // Throws before anything is written for a negative count. The buffer
        // only grows: callers that alternate block sizes do not allocate
        // (and fault in) a fresh one each call.
        if (lCount < 0)
            NoiseBuf.SetSize(lCount * static_cast<long>(sizeof(double)), 64UL);
        if (NoiseBuf.GetSize() < lCount * static_cast<long>(sizeof(double)))
            NoiseBuf.SetSize(lCount * static_cast<long>(sizeof(double)), 64UL);
        dpNoise = static_cast<double *>(NoiseBuf.GetData());
        GenNoise(dpNoise, lCount);
    }
    else
    {
        dpNoise = nullptr;
    }
    if (lCount <= 0)
        return;
    if (lOutputBits == 0)
    {
        // Never initialised: silence.
        if (iDestForm == DITHER_D24P)
            std::fill_n(reinterpret_cast<unsigned char *>(pDest), 3 * lCount, static_cast<unsigned char>(0));
        else
            std::fill_n(pDest, lCount, static_cast<TDest>(0));
        return;
    }
    stDitherLoop Loop = MakeLoop();
    Loop.iType = dither_has_noise(iType) ? iType : 0;
    Loop.pdNoise = dpNoise;
    const stDitherTable &Table = dsp_kernels(apDitherTables, eTier);
    if constexpr (std::is_same_v<TSrc, float>)
        Table.aFloat[iDestForm](Loop, pDest, pSrc, lCount);
    else
        Table.aDouble[iDestForm](Loop, pDest, pSrc, lCount);
}

stDitherLoop clDither::MakeLoop()
{
    stDitherLoop Loop{};
    Loop.lBits = lOutputBits;
    Loop.lLimit = (1L << (lOutputBits - 1)) - 1;
    // Plain rounding keeps the word's whole range, so that a source's most
    // negative sample comes out as it went in; the noise types stay
    // symmetric.
    Loop.lFloor = dither_has_noise(static_cast<int>(iDitherType)) ? -Loop.lLimit : -Loop.lLimit - 1;
    Loop.dScale = dScale;
    Loop.pdFeedback = &dFeedback;
    Loop.pdErrors = dErrors;
    Loop.pdStates = dStates;
    Loop.pdIntGains = dIntGains;
    Loop.pPack24 = dsp_pack24.load(std::memory_order_acquire);
    return Loop;
}

template <typename TDest, typename TSrc>
void clDither::BlockFromRaw(int iDestForm, TDest *pDest, const TSrc *pSrc, long lCount)
{
    if (lCount <= 0)
        return;
    dpNoise = nullptr;
    const long lWords = iDitherType == DITHER_TPDF ? 2 : 1;
    alignas(64) uint32_t auRaw[2 * kPairChunk];
    stDitherLoop Loop = MakeLoop();
    Loop.iType = iDitherType;
    Loop.puRaw = auRaw;
    const stDitherTable &Table = dsp_kernels(apDitherTables, eTier);
    // The packed form writes three bytes a sample.
    const long lStep = iDestForm == DITHER_D24P ? 3 : 1;
    for (long lDone = 0; lDone < lCount; lDone += kPairChunk)
    {
        const long n = std::min(kPairChunk, lCount - lDone);
        Random.FillInt(auRaw, lWords * n);
        TDest *pOut = pDest + lStep * lDone;
        if constexpr (std::is_same_v<TSrc, float>)
            Table.aFloat[iDestForm](Loop, pOut, pSrc + lDone, n);
        else
            Table.aDouble[iDestForm](Loop, pOut, pSrc + lDone, n);
    }
}

void clDither::Process(int16_t *piDest, const float *pfSrc, long lCount)
{
    Block(DITHER_D16, piDest, pfSrc, lCount, "Process");
}
void clDither::Process(int16_t *piDest, const double *pdSrc, long lCount)
{
    Block(DITHER_D16, piDest, pdSrc, lCount, "Process");
}
void clDither::ProcessMSB(int16_t *piDest, const float *pfSrc, long lCount)
{
    Block(DITHER_D16MSB, piDest, pfSrc, lCount, "ProcessMSB");
}
void clDither::ProcessMSB(int16_t *piDest, const double *pdSrc, long lCount)
{
    Block(DITHER_D16MSB, piDest, pdSrc, lCount, "ProcessMSB");
}
void clDither::Process(int32_t *piDest, const float *pfSrc, long lCount)
{
    Block(DITHER_D32, piDest, pfSrc, lCount, "Process");
}
void clDither::Process(int32_t *piDest, const double *pdSrc, long lCount)
{
    Block(DITHER_D32, piDest, pdSrc, lCount, "Process");
}
void clDither::ProcessMSB(int32_t *piDest, const float *pfSrc, long lCount)
{
    Block(DITHER_D32MSB, piDest, pfSrc, lCount, "ProcessMSB");
}
void clDither::ProcessMSB(int32_t *piDest, const double *pdSrc, long lCount)
{
    Block(DITHER_D32MSB, piDest, pdSrc, lCount, "ProcessMSB");
}
void clDither::Process(unsigned char *pucDest, const float *pfSrc, long lCount)
{
    Block(DITHER_D24P, pucDest, pfSrc, lCount, "Process");
}
void clDither::Process(unsigned char *pucDest, const double *pdSrc, long lCount)
{
    Block(DITHER_D24P, pucDest, pdSrc, lCount, "Process");
}

const char *clDither::TypeName(Type_e eType)
{
    static const char *const apszNames[9] = {"none", "NS1", "NS4", "NS9", "RPDF", "TPDF", "shaped", "NS5", "Gauss1"};
    const int i = static_cast<int>(eType);
    return apszNames[(i >= 0 && i <= 8) ? i : 0];
}

const char *clDither::TypeLogName(Type_e eType)
{
    static const char *const apszNames[9] = {"none", "1st order noise shaping", "4th order noise shaping",
        "9th order noise shaping", "rectangular probability density function",
        "triangular probability density function", "frequency shaped dither", "5th order noise shaping",
        "gaussian probability density function"};
    const int i = static_cast<int>(eType);
    return apszNames[(i >= 0 && i <= 8) ? i : 0];
}
