// Prototype lowpass filters of rational sample-rate converters, and how a
// prototype splits into phases.
//
// A design computes one long windowed-sinc (or Lanczos) prototype h of
// N = P * K taps for a rate pair or an integer ratio; phase p is
// h[p + k P], k = 0 … K - 1. It does no filtering itself: clPolyphase lays the
// phases out for its own loop. Every design ends scaled so that its middle
// phase sums to exactly 1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Alloc.h"

class clDSPOp;

// A keeper of finished prototypes (the engine's disk cache) that designs
// consult before they compute one. The key names everything the
// coefficients depend on, the design code's format number included.
class clDesignStore
{
public:
    virtual ~clDesignStore() = default;
    // The lCount coefficients kept under strKey into pdDest; false when none
    // are usable (pdDest may then hold anything).
    virtual bool Load(const std::string &strKey, double *pdDest, long lCount) = 0;
    // Keeps the coefficients; failures are the store's own business.
    virtual void Save(const std::string &strKey, const double *pdSrc, long lCount) = 0;
};

class clPolyphaseDesign
{
public:
    clPolyphaseDesign();
    virtual ~clPolyphaseDesign();
    clPolyphaseDesign(const clPolyphaseDesign &) = delete;
    clPolyphaseDesign &operator=(const clPolyphaseDesign &) = delete;

    // Factors and lengths from two rates (either 0: std::range_error), then
    // the design. Short designs have fewer taps and a lower cutoff; the
    // minimum-phase form keeps the magnitude response with the energy at the
    // start of the prototype.
    virtual void Initialize(long lInRate, long lOutRate, bool bShort, bool bMinPhase);
    // The same from an integer ratio; negative ratios decimate by -lRatioP.
    virtual void Initialize(long lRatioP, bool bShort, bool bMinPhase);
    // Half the phase length (the delay of a linear-phase design in input
    // samples, interpolating).
    virtual long GetDelay();
    virtual long GetPhaseLength();
    virtual long GetPhaseCount();
    virtual long GetLength();
    virtual void GetFactors(long *plUp, long *plDown);
    // pdDest[k] = h[lPhase + k P], k = 0 … K - 1.
    virtual void GetPhaseCoeffs(double *pdDest, long lPhase);
    // The N coefficients; valid until the next Initialize or destruction.
    virtual double *GetCoeffs();
    virtual bool IsDecimation();

    // The store later designs look in first and hand slow results to (null:
    // none, every design computed). Not owned; it must outlive the design.
    void SetStore(clDesignStore *pStoreP) { pStore = pStoreP; }
    // Whether the last design came from the store.
    bool WasLoaded() const { return bLoaded; }
    // Designs that took longer than this are kept; minimum-phase ones always.
    static constexpr double STORE_SECONDS = 0.05;

    // Least common multiple m of a and b: *plFactorA = m / a, *plFactorB = m / b.
    // Throws std::range_error when m needs more than 100000 multiples of a.
    static void SmallestCommonMultiple(long lA, long lB, long *plFactorA, long *plFactorB);
    // Whether SmallestCommonMultiple accepts the pair.
    static bool CanConvert(long lInRate, long lOutRate);
    // The intermediate rate of a two-stage conversion: lOutRate halved until
    // it lies below 2 k lInRate.
    static long GetMidRate(long lInRate, long lOutRate, long lK);

protected:
    enum eWindowKind
    {
        WINDOW_KAISER,
        WINDOW_CHEBYSHEV
    };

    // Windowed sinc of the rates chosen by Initialize; optional minimum phase.
    void Design(bool bShort, bool bMinPhase);
    // CoeffBuf sized to lLength doubles; dpPrototype points at it.
    double *SizePrototype();
    // h[n] = sinc((n - N/2) dStep) with 1 at the centre.
    void FillSinc(double dStep);
    // The base class's one-window cache (Kaiser-Bessel alpha 7 or Dolph-
    // Chebyshev at 2^-32). Invalidates a variant's own cache.
    const double *GetWindow(eWindowKind eKind, long lCount);
    // The middle phase (phase P/2) scaled to a sum of exactly 1.
    void NormalizeGain();
    // The prototype converted in place to minimum phase (extended precision).
    void MinimumPhase();
    // Drops every window cache before WindowBuf is reused; variants extend it.
    virtual void ForgetWindows();
    // Sizes the prototype, then loads it from the store under the key of
    // this design's geometry, cpClass and strParams, or runs fnDesign and
    // hands the result to the store when bSlow or the design took long.
    // Without a store only fnDesign runs.
    void DesignStored(const char *cpClass, const std::string &strParams, bool bSlow,
        const std::function<void()> &fnDesign);

    // Windows of the variants' own caches.
    enum eOwnWindow
    {
        OWN_NUTTALL,
        OWN_KAISER_BESSEL,
        OWN_CHEBYSHEV
    };
    // Sinc of step dStep over lLength taps times a window from the variant's
    // own cache (lOwnLength, dpOwn), then NormalizeGain.
    void DesignOwnWindow(double dStep, eOwnWindow eKind, double dParam, long &lOwnLength, double *&dpOwn);
    void DesignOwnWindowNow(double dStep, eOwnWindow eKind, double dParam, long &lOwnLength, double *&dpOwn);
    // " name=value" of a store key, the value exact.
    static std::string KeyNumber(const char *cpName, double dValue);
    // Rates-form set-up shared by the variants: ratio fields, factors,
    // phase count and length for lTaps taps per phase.
    void SetRates(long lInRate, long lOutRate, bool bDecimate);
    // Ratio-form set-up: D up (lRatioP > 0) or down (lRatioP < 0).
    void SetRatio(long lRatioP);
    void SetPhaseLength(long lTaps);
    // ceil(lTaps * dInvRatio): taps per phase of a decimating design.
    static long CeilTaps(long lTaps, double dInvRatio);

    double *dpKaiserWindow;
    double *dpChebyWindow;
    bool bDecimation;
    long lWindowLength;
    long lLength;
    long lPhaseLength;
    long lUpFactor;
    long lDownFactor;
    long lRateRemainder;
    long lPhaseCount;
    double dRatio;
    double dInvRatio;
    double *dpPrototype;
    std::unique_ptr<clDSPOp> pDSP;
    clDesignStore *pStore = nullptr;
    bool bLoaded = false;
    clDSPAlloc CoeffBuf;
    clDSPAlloc WindowBuf;
};

// The variants below are initialised only through their own Initialize
// forms, which hide the base class's (rates, bShort, bMinPhase) forms: an
// int argument list would otherwise match both.

// The variants that keep one window of their own in the window block.
class clPolyphaseOwnWindow : public clPolyphaseDesign
{
protected:
    void ForgetWindows() override;

    long lOwnWindowLength = 0;
    double *dpOwnWindow = nullptr;
};

// Nuttall-windowed sinc of a fixed length and cutoff; integer up-ratios only.
class clPolyphaseNuttallUp : public clPolyphaseOwnWindow
{
public:
    virtual void Initialize(long lInRate, long lOutRate);
    virtual void Initialize(long lRatioP);

    // out >= in, out a multiple of in, and the factor search accepts the pair.
    static bool CanConvert(long lInRate, long lOutRate);

protected:
    // pszMethodP ("clPolyphaseExt::Initialize()") prefixes errors.
    clPolyphaseNuttallUp(const char *pszMethodP, long lTapsP, double dCutoffP);

private:
    const char *pszMethod;
    long lTaps;
    double dCutoff;
};

// Long windowed sinc with a 4-term Nuttall window.
class clPolyphaseExt : public clPolyphaseNuttallUp
{
public:
    clPolyphaseExt();
    ~clPolyphaseExt() override;
};

// Sinc with its cutoff at the Nyquist frequency of the lower rate, Kaiser-
// Bessel window of a caller-given alpha; decimation allowed.
class clPolyphaseHalfband : public clPolyphaseOwnWindow
{
public:
    clPolyphaseHalfband();
    ~clPolyphaseHalfband() override;

    virtual void Initialize(long lInRate, long lOutRate, double dAlpha);
    virtual void Initialize(long lRatioP, double dAlpha);

protected:
    // The design of the geometry set up; a new alpha drops the old window.
    void DesignHalfband(double dAlpha);

    // The cache is keyed by the alpha too, so a new alpha is never served an
    // old window.
    double dOwnAlpha;
};

// Lanczos kernel of a given order, no window; integer up-ratios only.
class clPolyphaseLanczos : public clPolyphaseDesign
{
public:
    clPolyphaseLanczos();
    ~clPolyphaseLanczos() override;

    virtual void Initialize(long lInRate, long lOutRate, uint16_t uOrder);
    virtual void Initialize(long lRatioP, uint16_t uOrder);

    static bool CanConvert(long lInRate, long lOutRate);

protected:
    void DesignLanczos(uint16_t uOrder);
    void DesignLanczosNow(uint16_t uOrder);
};

// Short sinc with a low cutoff (19 kHz at 44.1 kHz) and a Nuttall window, for
// MQA-encoded content.
class clPolyphaseMQA : public clPolyphaseNuttallUp
{
public:
    clPolyphaseMQA();
    ~clPolyphaseMQA() override;
};

// Very short sinc with a Dolph-Chebyshev window: the last stage of two-stage
// oversamplers; with the flag the cutoff is an eighth (decimation allowed).
class clPolyphaseOcta : public clPolyphaseOwnWindow
{
public:
    clPolyphaseOcta();
    ~clPolyphaseOcta() override;

    virtual void Initialize(long lInRate, long lOutRate, bool bEighth);
    virtual void Initialize(long lRatioP, bool bEighth);

    static bool CanConvert(long lInRate, long lOutRate, bool bEighth);

protected:
    // The design of the geometry set up.
    void DesignOcta(bool bEighth);
};
