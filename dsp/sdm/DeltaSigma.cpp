// clDeltaSigma: set-up, oversampler, decoders, settling and priming.
#include "dsp/sdm/DeltaSigma.h"

#include <xmmintrin.h>

#include <cmath>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/rate/Factories.h"
#include "dsp/filter/Filter.h"
#include "dsp/rate/Polyphase.h"
#include "dsp/sdm/DecoderTables.h"

namespace
{

// Whole multiples of this rate scale the bit ring and its bounds in the rate form of Initialize.
constexpr long kDsdBaseRate = 2822400;
// Output rates above this take the second resonator sets.
constexpr long kHighRate = 10239999;
constexpr long kFirTapsRates = 169;
constexpr long kFirTapsRatio = 181;

bool IsClosedForm(int iOs) { return iOs == clDeltaSigma::OVERSAMPLER_CLOSED_FORM || iOs == clDeltaSigma::OVERSAMPLER_CLOSED_FORM_FAST; }
// A range test: it holds only while the two-stage enumerators stay contiguous, with no other kind
// placed between these two.
bool IsTwoStageKind(int iOs) { return iOs >= clDeltaSigma::OVERSAMPLER_POLY_SINC_2S && iOs <= clDeltaSigma::OVERSAMPLER_POLY_SINC_HB_2S; }

// Sets flush-to-zero and denormals-are-zero on the calling thread.
void SetDenormalsOff()
{
    // The bits are ORed in, so rounding mode and exception masks stay as they were. The register
    // belongs to the thread, which is why every pool worker has to make this call for itself.
    _mm_setcsr(_mm_getcsr() | 0x8000u | 0x40u);
}

} // namespace

// No kernel is chosen yet: iKernel stays -1 until Initialize picks a modulator. Loop keeps raw
// pointers to this object's own Limiter and BitBucket, so it is tied to this object's address.
clDeltaSigma::clDeltaSigma()
    : bSameRate(false), bTwoStage(false), bInitialized(false), iPipeHalf(0), uiSeed(0), iIntegrator(INTEGRATOR_IIR),
      eOversampler(OVERSAMPLER_POLY_SINC), lInRate(0), lOutRate(0), lMidRate(0), lStage2Factor(1), lClosedShift(0), lMidLen(0),
      lOutLen(0), dMidRatio(0.0), dOutRatio(0.0), iKernel(-1), eKernelTier(dsp_active_tier()),
      pfnKernel(nullptr), pfnSettle(nullptr), Blocks{}, pDSP(dspop_new()), pConvolution(nullptr)
{
    Limiter.SetSize(kLimiterLength);
    Loop.pLimiter = &Limiter;
    Loop.pBucket = &BitBucket;
}

clDeltaSigma::~clDeltaSigma()
{
    // The workers go before the members they work on.
    ThreadPoolDestroy();
}

void clDeltaSigma::ThreadPoolInitThread(long /*lWorker*/)
{
    SetDenormalsOff();
}

void clVorlentaDeltaSigma::ThreadPoolInitThread(long lWorker)
{
    clDeltaSigma::ThreadPoolInitThread(lWorker);
}

void clDeltaSigma::SetKernelTier(eDSPTier eTier)
{
    // The bound is tested first, so the processor query is not asked about a tier outside the
    // enumeration.
    if (eTier >= eDSPTier::Count || !dsp_tier_executable(eTier))
        throw std::runtime_error("clDeltaSigma::SetKernelTier(): tier not executable on this processor");
    eKernelTier = eTier;
    // Before the first Initialize only the tier is stored, and InitializeCommon looks the kernels
    // up from it. Afterwards both pointers change together, so running and settling use the same
    // tier.
    if (iKernel >= 0)
    {
        pfnKernel = sdm_kernels(eKernelTier).apRun[iKernel];
        pfnSettle = sdm_kernels(eKernelTier).apSettle[iKernel];
    }
}

void clDeltaSigma::SetSeed(uint32_t uNewSeed)
{
    uiSeed = uNewSeed;
    Random.Seed(uiSeed);
    // The loop draws from its own copy of the generator state, so seeding Random alone would not
    // reach it; the copy has to follow the seeding.
    Random.GetState(Loop.auRandom);
}

void clDeltaSigma::SetGain(double dNewGain)
{
    Loop.dGain = dNewGain;
}

void clDeltaSigma::SetConvolutionFilter(clFilter *pFilter)
{
    // Only the pointer is kept. The filter must stay alive as long as it is set here; null takes
    // it out of the held-sample count.
    pConvolution = pFilter;
}

bool clDeltaSigma::IsOffload()
{
    return (pStage1 && pStage1->IsOffload()) || (pClosed && pClosed->IsOffload());
}

void clDeltaSigma::Uninitialize()
{
    // Both forms of Initialize start here, so a set-up that throws leaves the object refused by
    // CheckReady. The stages must go as well: Oversample prefers pStage1 whenever it exists, and a
    // leftover one would hide a new closed form.
    bInitialized = false;
    pStage1.reset();
    pStage2.reset();
    pClosed.reset();
}

long clDeltaSigma::GetOutputSize(long lCount)
{
    CheckReady("GetOutputSize");
    return OutputSize(lCount);
}

long clDeltaSigma::GetHeldSamples()
{
    CheckReady("GetHeldSamples");
    // Everything is summed in output samples. The limiter and the bit ring already count at that
    // rate; the other delays are scaled up to it.
    double dHeld = static_cast<double>(Limiter.GetDelay() + BitBucket.lWindow);
    // The first stage's delay is in input samples, so it takes the whole ratio. For a two-stage
    // ratio of 128 that is a mid ratio of 8 times a factor of 16.
    if (pStage1)
        dHeld += static_cast<double>(pStage1->GetDelay()) * (bTwoStage ? dMidRatio * lStage2Factor : dOutRatio);
    // This delay counts samples at the intermediate rate, so only the second factor applies.
    if (pStage2)
        dHeld += static_cast<double>(pStage2->GetDelay() * lStage2Factor);
    // The closed form works on whole blocks of its input, and its output
    // lags by half a block more.
    if (pClosed)
        dHeld += static_cast<double>(2 * pClosed->GetBlockSize()) * dOutRatio;
    if (eOversampler == OVERSAMPLER_DSD_SOURCE)
    {
        // The decoders' responses die out within a few hundred samples; the
        // convolution holds its block and its kernel.
        constexpr long kDecoderSpan = 2048;
        dHeld += static_cast<double>(kDecoderSpan) * dOutRatio;
        if (pConvolution != nullptr)
            dHeld += static_cast<double>(pConvolution->GetInputBlockSize() + pConvolution->GetOverlap() +
                                         pConvolution->GetBlockLen()) * dOutRatio;
    }
    return static_cast<long>(std::ceil(dHeld));
}

long clDeltaSigma::OutputSize(long lCount) const
{
    // The result is in bytes of eight 1-bit samples, rounded up twice: to whole samples, then to
    // whole bytes. At a ratio of 1.5, 11 inputs give 16.5, hence 17 samples and 3 bytes. With two
    // stages the first rounding happens at the intermediate rate, exactly as in BlockLengths, so
    // both agree on the length.
    if (bTwoStage)
        return (static_cast<long>(std::ceil(static_cast<double>(lCount) * dMidRatio)) * lStage2Factor + 7) / 8;
    return (static_cast<long>(std::ceil(static_cast<double>(lCount) * dOutRatio)) + 7) / 8;
}

void clDeltaSigma::CheckReady(const char *pszMethod) const
{
    if (!bInitialized)
        throw std::runtime_error(std::string("clDeltaSigma::") + pszMethod + "(): not initialized");
}

bool clDeltaSigma::CanConvert(long lIn, long lOut, Oversampler_e eOs, Modulator_e eMod)
{
    if (lIn == 0 || lOut == 0)
        return false;
    // These two modulators are offered only above kHighRate, whatever the oversampler.
    if ((eMod == MODULATOR_DSD5V2_256 || eMod == MODULATOR_DSD7_256) && lOut <= kHighRate)
        return false;
    const long lMid = clPolyphaseDesign::GetMidRate(lIn, lOut, 8);
    switch (static_cast<int>(eOs))
    {
    case OVERSAMPLER_POLY_SINC:
    case OVERSAMPLER_POLY_SINC_MP:
    case OVERSAMPLER_POLY_SINC_SHORT:
    case OVERSAMPLER_POLY_SINC_SHORT_MP:
    case OVERSAMPLER_POLY_SINC_HB:
        return clPolyphaseDesign::CanConvert(lIn, lOut);
    case OVERSAMPLER_MINRING_FIR:
        return clPolyphaseLanczos::CanConvert(lIn, lOut);
    case OVERSAMPLER_POLY_SINC_2S:
    case OVERSAMPLER_POLY_SINC_MP_2S:
    case OVERSAMPLER_POLY_SINC_SHORT_2S:
    case OVERSAMPLER_POLY_SINC_SHORT_MP_2S:
    case OVERSAMPLER_POLY_SINC_HB_2S:
        if (lMid <= 0)
            return false;
        // When the intermediate rate is already the output rate, BuildOversampler makes no second
        // stage, so only the first conversion has to be possible.
        if (lOut / lMid == 1)
            return clPolyphaseDesign::CanConvert(lIn, lMid);
        return clPolyphaseDesign::CanConvert(lIn, lMid) && clPolyphaseOcta::CanConvert(lMid, lOut, false);
    case OVERSAMPLER_POLY_SINC_EXT:
        return clPolyphaseExt::CanConvert(lIn, lOut);
    case OVERSAMPLER_CLOSED_FORM:
    case OVERSAMPLER_CLOSED_FORM_FAST:
        // The sign test comes first and zero was refused above, so the remainder and the quotient
        // are taken with a positive divisor.
        return lIn > 0 && lOut % lIn == 0 && clClosedInterpolator::IsValidFactor(lOut / lIn);
    case OVERSAMPLER_POLY_SINC_MQA:
        return clPolyphaseMQA::CanConvert(lIn, lOut);
    // A kind without a case, OVERSAMPLER_DSD_SOURCE among them, throws here instead of returning
    // false.
    default:
        throw std::range_error("clDeltaSigma::CanConvert(): invalid oversampler");
    }
}

// Sets up all three decoders, IIR, FIR and comb, whichever integrator was chosen. The IIR cut-off
// depends on the direction of the conversion: widest at equal rates, narrowest when the rate goes
// down, the middle one otherwise. In ratio form lIn is 1, so the narrowest set cannot occur there.
void clDeltaSigma::BuildDecoders(bool bRatioForm, long lIn, long lOut)
{
    const stSdmButterworth5 *pSet;
    if (lIn == lOut)
        pSet = &kSdmIIR100k;
    else if (!bRatioForm && lOut < lIn)
        pSet = &kSdmIIR25k;
    else
        pSet = &kSdmIIR50k;
    // The numerator is c times (1 + z^-1)^5, so the table needs only c. The array handed over
    // holds the six numerator terms, then the leading 1 and the five feedback terms.
    static constexpr double adBinomial[6] = {1.0, 5.0, 10.0, 10.0, 5.0, 1.0};
    double adCoeffs[12];
    for (int k = 0; k < 6; k++)
        adCoeffs[k] = pSet->c * adBinomial[k];
    adCoeffs[6] = 1.0;
    for (int k = 0; k < 5; k++)
        adCoeffs[7 + k] = pSet->a[k];
    pDSP->IIRInitialize(adCoeffs, 5);

    const long lTaps = bRatioForm ? kFirTapsRatio : kFirTapsRates;
    std::vector<double> Window(static_cast<size_t>(lTaps));
    pDSP->WinFlatTopHFT248D(Window.data(), lTaps, false);
    // The window itself serves as the low-pass. Dividing by its sum makes the taps add up to 1,
    // which gives unity gain at DC.
    const double dSum = pDSP->Sum(Window.data(), lTaps);
    pDSP->Mul(Window.data(), lTaps, 1.0 / dSum);
    pDSP->FIRInitialize(Window.data(), lTaps);

    // Eight sums of length 8 give a scale of 1/8^8 and a group delay of 8 * 7 / 2 = 28 samples.
    CombFilter.Initialize(8, 8);
}

// Makes the oversampler in one of three ways: a closed form, a copy of another channel's stages,
// or a fresh design. The closed form is decided first, so each channel builds its own even when
// pShareFrom is given. Relies on Uninitialize having dropped the old stages.
void clDeltaSigma::BuildOversampler(long lIn, long lOut, bool bRatioForm, Oversampler_e eOs,
    clDeltaSigma *pShareFrom)
{
    const int iOs = static_cast<int>(eOs);
    if (iOs < 0 || iOs > OVERSAMPLER_DSD_SOURCE)
        throw std::range_error("clDeltaSigma::Initialize(): invalid oversampler");
    // bRatioForm: lIn is 1 and lOut the ratio.
    if (IsClosedForm(iOs))
    {
        const long lFactor = lOut / lIn;
        pClosed = closed_interpolator_new();
        pClosed->Initialize(lFactor, kClosedBlock, iOs == OVERSAMPLER_CLOSED_FORM);
        // Oversample gets its output length by shifting the input count, so this must be the exact
        // exponent of a power-of-two factor.
        lClosedShift = clDSPOp::TwosExp(lFactor);
        return;
    }
    // InitializeCommon has checked that the source is initialised for the same rates and kind, and
    // closed forms have returned above, so its pStage1 exists.
    if (pShareFrom != nullptr)
    {
        // The coefficient tables are channel 0's; no design is computed.
        pStage1 = polyphase_new();
        *pStage1 = *pShareFrom->pStage1;
        // The second stage may be absent in the source, when its factor is 1; the ratios are still
        // needed for the block lengths.
        if (IsTwoStageKind(iOs))
        {
            bTwoStage = true;
            dMidRatio = pShareFrom->dMidRatio;
            lMidRate = pShareFrom->lMidRate;
            lStage2Factor = pShareFrom->lStage2Factor;
            if (pShareFrom->pStage2)
            {
                pStage2 = polyphase_new();
                *pStage2 = *pShareFrom->pStage2;
            }
        }
        return;
    }

    long lMid;
    long lFactor2 = 1;
    if (bRatioForm)
    {
        lMid = lOut;
        if (IsTwoStageKind(iOs) && lOut >= 8)
        {
            // Takes the largest power of two that leaves the first stage a ratio of 8 to 15. A
            // ratio of 128 gives 2^(7 - 3) = 16 and leaves 8; 48 gives 4 and leaves 12; 100 gives
            // 8, which does not divide it, and throws. Ratios below 8 keep a factor of 1.
            lFactor2 = 1L << static_cast<int>(std::floor(std::log2(static_cast<double>(lOut)) - 3.0));
            if (lOut % lFactor2 != 0)
                throw std::runtime_error("clDeltaSigma::Initialize(): lOsRatio % lStage2Factor != 0");
            lMid = lOut / lFactor2;
        }
    }
    else
    {
        lMid = clPolyphaseDesign::GetMidRate(lIn, lOut, 8);
        // The second stage multiplies by a whole number, so the intermediate rate has to divide
        // the output rate. The test covers single-stage kinds too.
        if (lMid <= 0 || lOut % lMid != 0)
            throw std::runtime_error("clDeltaSigma::Initialize(): lOutRate % lMidRate != 0");
        if (IsTwoStageKind(iOs))
            lFactor2 = lOut / lMid;
    }
    lMidRate = lMid;
    // The first (or only) stage's design; two-stage kinds design it for the
    // intermediate rate.
    const long lStage1Out = IsTwoStageKind(iOs) ? lMid : lOut;
    // The plain design is the default; cases that use another design object redirect the pointer
    // after initialising it.
    clPolyphaseDesign *pDesign = &Design;
    auto DesignPoly = [&](bool bShort, bool bMinPhase) {
        if (bRatioForm)
            Design.Initialize(lStage1Out, bShort, bMinPhase);
        else
            Design.Initialize(lIn, lStage1Out, bShort, bMinPhase);
    };
    switch (iOs)
    {
    case OVERSAMPLER_POLY_SINC:
    case OVERSAMPLER_POLY_SINC_2S:
        DesignPoly(false, false);
        break;
    case OVERSAMPLER_POLY_SINC_MP:
    case OVERSAMPLER_POLY_SINC_MP_2S:
        DesignPoly(false, true);
        break;
    case OVERSAMPLER_POLY_SINC_SHORT:
    case OVERSAMPLER_POLY_SINC_SHORT_2S:
        DesignPoly(true, false);
        break;
    case OVERSAMPLER_POLY_SINC_SHORT_MP:
    case OVERSAMPLER_POLY_SINC_SHORT_MP_2S:
        DesignPoly(true, true);
        break;
    case OVERSAMPLER_MINRING_FIR:
        if (bRatioForm)
            DesignLanczos.Initialize(lOut, static_cast<uint16_t>(8));
        else
            DesignLanczos.Initialize(lIn, lOut, static_cast<uint16_t>(8));
        pDesign = &DesignLanczos;
        break;
    case OVERSAMPLER_POLY_SINC_HB:
    case OVERSAMPLER_POLY_SINC_HB_2S:
        if (bRatioForm)
            DesignHalfband.Initialize(lStage1Out, 7.0);
        else
            DesignHalfband.Initialize(lIn, lStage1Out, 7.0);
        pDesign = &DesignHalfband;
        break;
    case OVERSAMPLER_POLY_SINC_EXT:
        if (bRatioForm)
            DesignExt.Initialize(lOut);
        else
            DesignExt.Initialize(lIn, lOut);
        pDesign = &DesignExt;
        break;
    case OVERSAMPLER_POLY_SINC_MQA:
        if (bRatioForm)
            DesignMQA.Initialize(lOut);
        else
            DesignMQA.Initialize(lIn, lOut);
        pDesign = &DesignMQA;
        break;
    default:   // OVERSAMPLER_DSD_SOURCE: decimation allowed
        if (bRatioForm)
            DesignOcta.Initialize(lOut, true);
        else
            DesignOcta.Initialize(lIn, lOut, true);
        pDesign = &DesignOcta;
        break;
    }
    pStage1 = polyphase_new();
    pStage1->Initialize(*pDesign);

    if (IsTwoStageKind(iOs))
    {
        // Set even when the factor is 1. Then there is no pStage2, the intermediate rate equals
        // the output rate, and Oversample lets the first stage write straight to the destination.
        bTwoStage = true;
        lStage2Factor = lFactor2;
        dMidRatio = bRatioForm ? static_cast<double>(lMid) : static_cast<double>(lMid) / static_cast<double>(lIn);
        if (lFactor2 != 1)
        {
            if (bRatioForm)
                DesignOcta.Initialize(lFactor2, false);
            else
                DesignOcta.Initialize(lMid, lOut, false);
            pStage2 = polyphase_new();
            pStage2->Initialize(DesignOcta);
        }
    }
}

void clDeltaSigma::Initialize(long lIn, long lOut, Oversampler_e eOs, Modulator_e eMod, Integrator_e eInteg,
    clDeltaSigma *pShareFrom)
{
    Uninitialize();
    if (lIn < 1 || lOut < 1)
        throw std::range_error("clDeltaSigma::Initialize(): invalid rate");
    // The multiple is truncated but at least 1: 11289600 gives 4, 3072000 gives 1.
    const long lMultiple = lOut / kDsdBaseRate > 0 ? lOut / kDsdBaseRate : 1;
    InitializeCommon(lIn, lOut, false, lMultiple, lOut > kHighRate, eOs, eMod, eInteg, pShareFrom);
}

void clDeltaSigma::Initialize(long lRatio, Oversampler_e eOs, Modulator_e eMod, Integrator_e eInteg,
    clDeltaSigma *pShareFrom)
{
    Uninitialize();
    if (lRatio < 1)
        throw std::range_error("clDeltaSigma::Initialize(): lOsRatio <= 0");
    long lMultiple;
    // For a DSD source the ratio is itself the multiple; the other kinds count one multiple per
    // 64, so a ratio of 256 gives 4.
    if (eOs == OVERSAMPLER_DSD_SOURCE)
        lMultiple = lRatio;
    else
        lMultiple = lRatio <= 64 ? 1 : lRatio / 64;
    InitializeCommon(1, lRatio, true, lMultiple, lRatio >= 256, eOs, eMod, eInteg, pShareFrom);
}

// Common set-up of both forms; in ratio form lIn is 1. The order matters: settling needs the
// kernel, the coefficients and the seeded random state, and priming needs the finished
// oversampler.
void clDeltaSigma::InitializeCommon(long lIn, long lOut, bool bRatioForm, long lMultiple, bool bHighRate,
    Oversampler_e eOs, Modulator_e eMod, Integrator_e eInteg, clDeltaSigma *pShareFrom)
{
    // A channel can share only from another one that is ready and does the same conversion,
    // because its tables and ratios are copied unchecked later.
    if (pShareFrom != nullptr &&
        (pShareFrom == this || !pShareFrom->bInitialized || pShareFrom->lInRate != lIn ||
            pShareFrom->lOutRate != lOut || pShareFrom->eOversampler != eOs))
        throw std::runtime_error("clDeltaSigma::Initialize(): pShareFrom not initialized for the same conversion");
    lInRate = lIn;
    lOutRate = lOut;
    eOversampler = eOs;
    dOutRatio = dMidRatio = static_cast<double>(lOut) / static_cast<double>(lIn);
    bSameRate = lIn == lOut;
    bTwoStage = false;
    iPipeHalf = 0;
    Blocks[0] = Blocks[1] = _block_t{};
    lFadeStart = -1;
    bFadeOut = false;
    lMidRate = lOut;
    lStage2Factor = 1;
    lClosedShift = 0;

    // The window and its bounds grow with the rate, so they span the same time. A multiple of 4
    // gives 112 bits with bounds of 16 and 96 ones, which lie equally far from either end.
    Loop.lOnesMin = 4 * lMultiple;
    Loop.lOnesMax = 24 * lMultiple;
    BitBucket.Initialize(28 * lMultiple);

    const int iMod = static_cast<int>(eMod);
    if (iMod < 0 || iMod >= kSdmKinds)
        throw std::range_error("clDeltaSigma::Initialize(): invalid modulator");
    // Cleared first, so that a modulator setting fewer coefficients, or none, does not inherit
    // those of the previous one.
    Loop.adResCoeffs[0] = Loop.adResCoeffs[1] = Loop.adResCoeffs[2] = 0.0;
    if (iMod == MODULATOR_DSD5 || iMod == MODULATOR_ASDM5)
    {
        Loop.adResCoeffs[0] = bHighRate ? -1.0 / 2048.0 : -1.0 / 512.0;
        Loop.adResCoeffs[1] = -1.0 / 32.0;
        // The coefficients are negative, so subtracting them enlarges the divisor: at the lower
        // rates 1.9375 + 1/512 + 1/32 = 1.970703125, a scale of about 0.5074.
        Loop.dLoopScale = 1.0 / (1.9375 - Loop.adResCoeffs[0] - Loop.adResCoeffs[1]);
    }
    else if (iMod == MODULATOR_ASDM7)
    {
        Loop.adResCoeffs[0] = bHighRate ? -1.0 / 112.0 : -1.0 / 144.0;
        Loop.adResCoeffs[1] = bHighRate ? -1.0 / 160.0 : -1.0 / 128.0;
        Loop.adResCoeffs[2] = bHighRate ? -1.0 / 320.0 : -1.0 / 256.0;
    }
    iKernel = iMod;
    pfnKernel = sdm_kernels(eKernelTier).apRun[iKernel];
    pfnSettle = sdm_kernels(eKernelTier).apSettle[iKernel];

    iIntegrator = eInteg;
    BuildDecoders(bRatioForm, lIn, lOut);

    // At equal rates nothing is oversampled: no oversampler is built.
    const int iOs = static_cast<int>(eOs);
    // BuildOversampler makes the same test but is skipped at equal rates, so an invalid kind has
    // to be caught here.
    if (iOs < 0 || iOs > OVERSAMPLER_DSD_SOURCE)
        throw std::range_error("clDeltaSigma::Initialize(): invalid oversampler");
    if (!bSameRate)
        BuildOversampler(lIn, lOut, bRatioForm, eOs, pShareFrom);

    if (pShareFrom != nullptr)
    {
        // Each sharing channel advances the source's counter and takes the new value: from 100,
        // the next channels get 101 and 102. Seeding them all from the clock could give channels
        // set up within one second identical random sequences. The source's running generator is
        // not reseeded.
        pShareFrom->uiSeed++;
        uiSeed = pShareFrom->uiSeed;
    }
    else
        uiSeed = static_cast<uint32_t>(time(nullptr));
    SetSeed(uiSeed);

    Settle();
    PrimeOversampler();
    // The pool is made anew only once the members its workers use are complete, and bInitialized
    // comes last, so a throw anywhere above leaves the object unusable rather than half set up.
    ThreadPoolDestroy();
    ThreadPoolCreate(2);
    bInitialized = true;
}

// Puts the loop into its starting state: a fresh output byte with all 8 bits to fill, integrators
// and resonators at zero, then a run of the settling kernel from a small fixed start. The kernel
// must come last, since the clearing would wipe out what it leaves behind.
void clDeltaSigma::Settle()
{
    Loop.lBitsLeft = 8;
    Loop.ucOutByte = kIdleByte;
    Loop.dError = 0.0;
    for (double &d : Loop.dInteg)
        d = 0.0;
    Loop.dLastOut = 0.0;
    for (double &d : Loop.dResonator)
        d = 0.0;
    if (pfnSettle != nullptr)
        pfnSettle(Loop, kSettleKick, kSettleSteps);
}

void clDeltaSigma::Restart()
{
    // A restart can fall in the middle of an output byte. With 3 bits left, Settle alone would
    // discard the 5 already placed and shift all later bits against the byte grid, so the byte and
    // its count are carried across.
    const uint8_t ucByte = Loop.ucOutByte;
    const long lBitsLeft = Loop.lBitsLeft;
    Settle();
    Loop.ucOutByte = ucByte;
    Loop.lBitsLeft = lBitsLeft;
}

void clDeltaSigma::BlockLengths(long lCount)
{
    if (bTwoStage)
    {
        // Rounding at the intermediate rate comes before the multiplication. With a mid ratio of
        // 7.35 and a factor of 16, 101 inputs give 742.35, so 743 and then 11888 samples; rounding
        // the full product would give only 11878.
        lMidLen = static_cast<long>(std::ceil(static_cast<double>(lCount) * dMidRatio));
        lOutLen = lStage2Factor * lMidLen;
    }
    else
        lOutLen = static_cast<long>(std::ceil(static_cast<double>(lCount) * dOutRatio));
}

// Also sets lMidLen, lOutLen and MidBuf, which Oversample reads, so it has to be called for the
// same lCount before a two-stage block is processed.
double *clDeltaSigma::SizeBlock(clDSPAlloc &Buf, long lCount)
{
    BlockLengths(lCount);
    if (bTwoStage)
        MidBuf.SetSize(lMidLen * static_cast<long>(sizeof(double)), 64UL);
    return static_cast<double *>(Buf.SetSize(lOutLen * static_cast<long>(sizeof(double)), 64UL));
}

// Returns the number of samples written. Stages made by BuildOversampler's designs take
// precedence, then the closed form; at equal rates there is neither, and the call throws.
long clDeltaSigma::Oversample(double *pdDst, long lCapacity, const double *pdSrc, long lCount)
{
    if (pStage1)
    {
        if (bTwoStage && lStage2Factor != 1)
        {
            double *pdMid = static_cast<double *>(MidBuf.GetData());
            // The second stage is fed the count the first one returned; lMidLen is only the
            // capacity.
            const long lMid = pStage1->Process(pdMid, lMidLen, pdSrc, lCount);
            return pStage2->Process(pdDst, lCapacity, pdMid, lMid);
        }
        return pStage1->Process(pdDst, lCapacity, pdSrc, lCount);
    }
    if (!pClosed)
        throw std::runtime_error("clDeltaSigma::Oversample(): no oversampler");
    const long lResLen = lCount << lClosedShift;
    if (lCapacity < lResLen)
        throw std::runtime_error("*lpDstLen < lResLen");
    // When the interpolator cannot deliver, the block is filled with zeros, so the caller still
    // receives the full length.
    if (!pClosed->Process(pdDst, lResLen, pdSrc, lCount))
        pDSP->Zero(pdDst, lResLen);
    return lResLen;
}

void clDeltaSigma::PrimeOversampler()
{
    long lDelay;
    if (pStage1)
        lDelay = pStage1->GetDelay();
    else if (pClosed)
        lDelay = pClosed->GetDelay();
    else
        return;
    // Called for its side effects: the Oversample call below depends on the intermediate length
    // and buffer set here.
    SizeBlock(OutBuf, lDelay);
    if (!pStage1)
    {
        // Zeros taken back out as they come would leave the interpolator
        // nothing in hand: blocks that are no multiple of its step would then
        // meet a shortfall, modulated as silence, inside the music.
        pClosed->Prime();
        return;
    }
    // Eight times the byte count is the block length rounded up to a multiple of 8, so it is
    // enough room for the output.
    const long lBytes = OutputSize(lDelay);
    std::vector<double> Zeros(static_cast<size_t>(lDelay), 0.0);
    std::vector<double> Out(static_cast<size_t>(8 * lBytes));
    // The output is thrown away; the zeros only carry the stages through their delay before the
    // first real block.
    Oversample(Out.data(), 8 * lBytes, Zeros.data(), lDelay);
}
