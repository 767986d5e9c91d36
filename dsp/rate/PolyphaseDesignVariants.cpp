// The design variants: extended (Nuttall), halfband, Lanczos, MQA and octa.
// They share the base class's rate rules, phase layout and normalisation and
// keep one window of their own in the base class's window block.
#include <stdexcept>
#include <string>

#include "dsp/core/DSPOp.h"
#include "dsp/rate/PolyphaseDesign.h"

namespace
{

// Each variant turns a rate pair or an integer ratio into a finished prototype in a fixed order:
// refuse ratios it cannot serve, set the ratio fields and factors, set the phase length, then
// design. The later steps read what the earlier ones stored, such as lUpFactor, dRatio,
// bDecimation and lLength. The windowed variants differ in taps, cutoff and window, and hand their
// cached window to DesignOwnWindow by reference. Lanczos fills the prototype itself, through the
// store. Unusable arguments end in std::range_error before the geometry is touched.
constexpr double kExtCutoff = 0.953514739229025;
constexpr long kExtTaps = 117;
constexpr long kHalfbandTaps = 255;
constexpr double kMQACutoff = 0.8616780045351474;   // 19000 / 22050
constexpr long kMQATaps = 47;
constexpr long kOctaTaps = 15;
constexpr double kOctaCutoff = 0.9;
constexpr double kOctaCutoffEighth = 0.1125;

// An integer up-ratio that the factor search accepts.
bool IsIntegerUpRatio(long lInRate, long lOutRate)
{
    // The test for a positive lInRate comes first because it guards the remainder against division
    // by zero. 44100 to 176400 passes; 44100 to 48000 leaves 3900 and fails.
    return lInRate > 0 && lOutRate >= lInRate && lOutRate % lInRate == 0 &&
        clPolyphaseDesign::CanConvert(lInRate, lOutRate);
}

}  // namespace

// ---- clPolyphaseOwnWindow ----

void clPolyphaseOwnWindow::ForgetWindows()
{
    // Length and pointer are cleared together with the base caches because all the windows live in
    // one block: once it is reused, a remembered length would vouch for overwritten data.
    clPolyphaseDesign::ForgetWindows();
    lOwnWindowLength = 0;
    dpOwnWindow = nullptr;
}

// ---- clPolyphaseNuttallUp, clPolyphaseExt ----

clPolyphaseNuttallUp::clPolyphaseNuttallUp(const char *pszMethodP, long lTapsP, double dCutoffP)
    : pszMethod(pszMethodP), lTaps(lTapsP), dCutoff(dCutoffP)
{
}

void clPolyphaseNuttallUp::Initialize(long lInRate, long lOutRate)
{
    if (lOutRate < lInRate)
        throw std::range_error(std::string(pszMethod) + ": decimation");
    SetRates(lInRate, lOutRate, false);
    SetPhaseLength(lTaps);
    // The prototype runs at lUpFactor times the input rate, so the cutoff is divided by it. With
    // lUpFactor 4 the extended design steps by about 0.2384 per tap.
    DesignOwnWindow(dCutoff / static_cast<double>(lUpFactor), OWN_NUTTALL, 0.0, lOwnWindowLength, dpOwnWindow);
}

void clPolyphaseNuttallUp::Initialize(long lRatioP)
{
    if (lRatioP == 0)
        throw std::range_error(std::string(pszMethod) + ": lRatioP == 0");
    if (lRatioP < 0)
        throw std::range_error(std::string(pszMethod) + ": lRatioP < 0");
    SetRatio(lRatioP);
    SetPhaseLength(lTaps);
    DesignOwnWindow(dCutoff / static_cast<double>(lUpFactor), OWN_NUTTALL, 0.0, lOwnWindowLength, dpOwnWindow);
}

bool clPolyphaseNuttallUp::CanConvert(long lInRate, long lOutRate) { return IsIntegerUpRatio(lInRate, lOutRate); }

clPolyphaseExt::clPolyphaseExt() : clPolyphaseNuttallUp("clPolyphaseExt::Initialize()", kExtTaps, kExtCutoff) {}
clPolyphaseExt::~clPolyphaseExt() = default;

// ---- clPolyphaseHalfband ----

clPolyphaseHalfband::clPolyphaseHalfband() : dOwnAlpha(0.0) {}
clPolyphaseHalfband::~clPolyphaseHalfband() = default;

void clPolyphaseHalfband::Initialize(long lInRate, long lOutRate, double dAlpha)
{
    SetRates(lInRate, lOutRate, lInRate > lOutRate);
    DesignHalfband(dAlpha);
}

void clPolyphaseHalfband::Initialize(long lRatioP, double dAlpha)
{
    if (lRatioP == 0)
        throw std::range_error("clPolyphaseHalfBand::Initialize(): lRatioP == 0");
    SetRatio(lRatioP);
    DesignHalfband(dAlpha);
}

void clPolyphaseHalfband::DesignHalfband(double dAlpha)
{
    // Decimating stretches the phase by the same ratio that lowers the cutoff below, so the sinc
    // keeps about as many lobes. With dRatio 0.5 and dInvRatio 2, 255 taps become 510 and the step
    // is halved.
    SetPhaseLength(bDecimation ? CeilTaps(kHalfbandTaps, dInvRatio) : kHalfbandTaps);
    // lOwnWindowLength says nothing about alpha, so a window of equal length but another alpha has
    // to be dropped before DesignOwnWindow sees the cache.
    if (dAlpha != dOwnAlpha)
        ForgetWindows();
    dOwnAlpha = dAlpha;
    double dStep = 1.0 / static_cast<double>(lUpFactor);
    if (bDecimation)
        dStep *= dRatio;
    DesignOwnWindow(dStep, OWN_KAISER_BESSEL, dAlpha, lOwnWindowLength, dpOwnWindow);
}

// ---- clPolyphaseLanczos ----

clPolyphaseLanczos::clPolyphaseLanczos() = default;
clPolyphaseLanczos::~clPolyphaseLanczos() = default;

void clPolyphaseLanczos::Initialize(long lInRate, long lOutRate, uint16_t uOrder)
{
    if (lInRate > lOutRate)
        throw std::range_error("lInRate > lOutRate");
    // Order 0 has no lobes: every tap would be 0 and the gain infinite.
    if (uOrder == 0)
        throw std::range_error("clPolyphaseLanczos::Initialize(): uOrder == 0");
    SetRates(lInRate, lOutRate, false);
    // Reads the dRatio that SetRates has just filled in, so it must stay after that call.
    dInvRatio = 1.0 / dRatio;
    // One tap for the centre and uOrder on either side: order 3 gives 7 taps per phase.
    SetPhaseLength(2 * static_cast<long>(uOrder) + 1);
    DesignLanczos(uOrder);
}

void clPolyphaseLanczos::Initialize(long lRatioP, uint16_t uOrder)
{
    if (lRatioP <= 0)
        throw std::range_error("lRatioP <= 0");
    if (uOrder == 0)
        throw std::range_error("clPolyphaseLanczos::Initialize(): uOrder == 0");
    SetRatio(lRatioP);
    SetPhaseLength(2 * static_cast<long>(uOrder) + 1);
    DesignLanczos(uOrder);
}

bool clPolyphaseLanczos::CanConvert(long lInRate, long lOutRate) { return IsIntegerUpRatio(lInRate, lOutRate); }

void clPolyphaseLanczos::DesignLanczos(uint16_t uOrder)
{
    // The order goes into the store key. Passing false for bSlow means the result is kept only if
    // the design took long.
    DesignStored("lanczos", KeyNumber("order", uOrder), false, [&] { DesignLanczosNow(uOrder); });
}

void clPolyphaseLanczos::DesignLanczosNow(uint16_t uOrder)
{
    // Order 3 with 4 phases gives 28 taps, centre 14 and scale 3/14: tap 0 sits at -3, tap 27 at
    // about 2.79. Order 0 is refused earlier, so there are at least 3 taps and lCentre is never 0.
    const long lCentre = lLength / 2;
    const double dOrder = static_cast<double>(uOrder);
    // Zero crossings lCentre / order taps apart: the kernel spans the whole
    // prototype, its first tap lands exactly on -order.
    const double dScale = dOrder / static_cast<double>(lCentre);
    for (long i = 0; i < lLength; i++)
        dpPrototype[i] = clDSPOp::Lanczos(static_cast<double>(i - lCentre) * dScale, dOrder);
    NormalizeGain();
}

// ---- clPolyphaseMQA ----

clPolyphaseMQA::clPolyphaseMQA() : clPolyphaseNuttallUp("clPolyphaseMQA::Initialize()", kMQATaps, kMQACutoff) {}
clPolyphaseMQA::~clPolyphaseMQA() = default;

// ---- clPolyphaseOcta ----

clPolyphaseOcta::clPolyphaseOcta() = default;
clPolyphaseOcta::~clPolyphaseOcta() = default;

void clPolyphaseOcta::Initialize(long lInRate, long lOutRate, bool bEighth)
{
    if (lOutRate < lInRate && !bEighth)
        throw std::range_error("clPolyphaseOcta::Initialize(): decimation");
    SetRates(lInRate, lOutRate, lInRate > lOutRate);
    DesignOcta(bEighth);
}

void clPolyphaseOcta::Initialize(long lRatioP, bool bEighth)
{
    if (lRatioP == 0)
        throw std::range_error("clPolyphaseOcta::Initialize(): lRatioP == 0");
    if (lRatioP < 0 && !bEighth)
        throw std::range_error("clPolyphaseOcta::Initialize(): lRatioP < 0");
    SetRatio(lRatioP);
    DesignOcta(bEighth);
}

void clPolyphaseOcta::DesignOcta(bool bEighth)
{
    // Decimating by 8 takes 15 * 8 = 120 taps per phase; going up, the length stays 15 whatever
    // the ratio.
    SetPhaseLength(bDecimation ? CeilTaps(kOctaTaps, dInvRatio) : kOctaTaps);
    // The cutoff is absolute (no ratio factor): with the flag it sits at 0.9
    // of the Nyquist frequency of a rate eight times lower.
    const double dNumerator = bEighth ? kOctaCutoffEighth : kOctaCutoff;
    DesignOwnWindow(dNumerator / static_cast<double>(lUpFactor), OWN_CHEBYSHEV, 0.0, lOwnWindowLength, dpOwnWindow);
}

bool clPolyphaseOcta::CanConvert(long lInRate, long lOutRate, bool bEighth)
{
    // With the flag, decimation and fractional ratios are allowed too, so only positive rates and
    // the factor search count: 44100 to 48000 passes here but fails the integer test below.
    if (bEighth)
        return lInRate > 0 && lOutRate > 0 && clPolyphaseDesign::CanConvert(lInRate, lOutRate);
    return IsIntegerUpRatio(lInRate, lOutRate);
}
