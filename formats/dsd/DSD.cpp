#include "formats/dsd/DSD.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

const double clDSD::adStandard[12] = {
    4.482113488447903e-07, 2.2410567442239515e-06, 4.482113488447903e-06, 4.482113488447903e-06,
    2.2410567442239515e-06, 4.482113488447903e-07, 1.0, -4.639849709023014, 8.623402248334285,
    -8.024190604927146, 3.7380257110074884, -0.6973733026284504};
const double clDSD::adLow[12] = {
    1.5268707027893402e-08, 7.634353513946701e-08, 1.5268707027893402e-07, 1.5268707027893402e-07,
    7.634353513946701e-08, 1.5268707027893402e-08, 1.0, -4.819904604347874, 9.295729103196358,
    -8.966876131227872, 4.326212994246403, -0.83516087326839};
const double clDSD::adSac[10] = {8.329162701263548e-06, 3.331665080505419e-05, 4.997497620758129e-05,
                                 3.331665080505419e-05, 8.329162701263548e-06, 1.0,
                                 -3.7092073773285055, 5.1691582295246326, -3.207302422454491,
                                 0.747484836861584};

namespace
{

const char *const cpClass = "clDSD";
constexpr long kCombLength = 8;
constexpr long kCombStages = 8;
constexpr long kFlatTopTaps = 181;

}  // namespace

clDSD::clDSD()
    : bDecimate(false), b6dB(false), iAverageLength(32), sizeRamp(0), eConversion(CONV_NONE),
      eFilter(FILT_NONE), dAverageScale(1.0 / 32), iAveragePos(0), pDSP(dspop_new())
{
}

clDSD::~clDSD()
{
    try
    {
        Uninitialize();
    }
    catch (...)
    {
    }
}

void clDSD::Initialize(Conversion_e eConv, Filter_e eFilt, bool b6dBP, bool bDecimateP)
{
    Uninitialize();
    bDecimate = bDecimateP;
    b6dB = b6dBP;
    eConversion = eConv;
    eFilter = eFilt;
    try
    {
        switch (eConv)
        {
        case CONV_TRADITIONAL:
        {
            static const struct
            {
                long lTaps;
                double dCutoff;
            } aStages[4] = {{37, 0.333}, {37, 0.333}, {47, 0.39}, {75, 0.35}};
            for (int i = 0; i < 4; i++)
            {
                apFIRStage[i] = dspop_new();
                apFIRStage[i]->FIRDesign(aStages[i].lTaps, aStages[i].dCutoff, false);
            }
            break;
        }
        case CONV_SINGLE_STEEP:
        case CONV_SINGLE_SHORT:
            pFFTDecimator = std::make_unique<clFFTDecimator>();
            if (!pFFTDecimator->Initialize(16, eConv == CONV_SINGLE_STEEP ? 4096 : 2048,
                                           static_cast<const double *>(nullptr), false))
                throw clXDSD("FFT decimator refused its set-up");
            break;
        case CONV_POLY_LIN:
        case CONV_POLY_MP:
        case CONV_POLY_SHORT_LIN:
        case CONV_POLY_SHORT_MP:
            pPolyphase = std::make_unique<clPolyphase>();
            PolyDesign.Initialize(-16, eConv == CONV_POLY_SHORT_LIN || eConv == CONV_POLY_SHORT_MP,
                                  eConv == CONV_POLY_MP || eConv == CONV_POLY_SHORT_MP);
            pPolyphase->Initialize(PolyDesign);
            break;
        default:
            break;
        }
        switch (eFilt)
        {
        case FILT_STANDARD:
            pIIR = dspop_new();
            pIIR->IIRInitialize(adStandard, 5);
            break;
        case FILT_LOW:
            pIIR = dspop_new();
            pIIR->IIRInitialize(adLow, 5);
            break;
        case FILT_SLOW_LIN:
        case FILT_FAST_LIN:
            pFIR = dspop_new();
            pFIR->FIRDesign(eFilt == FILT_SLOW_LIN ? 39 : 127, eFilt == FILT_SLOW_LIN ? 0.375 : 0.453514739, false);
            break;
        case FILT_SLOW_MP:
        case FILT_FAST_MP:
            pFIR = dspop_new();
            pFIR->FIRDesignMinimumPhase(eFilt == FILT_SLOW_MP ? 39 : 127,
                                        eFilt == FILT_SLOW_MP ? 0.375 : 0.453514739, false, 0.0);
            break;
        case FILT_FIR511:
            pFIR = dspop_new();
            pFIR->FIRDesign(511, 0.0248015873015873, false);
            break;
        case FILT_SAC:
            iAveragePos = 0;
            vAverage.assign(static_cast<size_t>(iAverageLength), 0.0);
            pIIR = dspop_new();
            pIIR->IIRInitialize(adSac, 4);
            break;
        case FILT_WEC:
        {
            double adTaps[kFlatTopTaps];
            pDSP->WinFlatTopHFT248D(adTaps, kFlatTopTaps, false);
            const double dSum = pDSP->Sum(adTaps, kFlatTopTaps);
            pDSP->Mul(adTaps, kFlatTopTaps, 1.0 / dSum);
            pFIR = dspop_new();
            pFIR->FIRInitialize(adTaps, kFlatTopTaps);
            break;
        }
        case FILT_CIC:
            pComb = std::make_unique<clCombFilter<double>>();
            pComb->Initialize(kCombLength, kCombStages);
            break;
        default:
            break;
        }
    }
    catch (const clException &x)
    {
        XRethrow<clXDSD>(cpClass, "Initialize", x);
    }
}

void clDSD::Uninitialize()
{
    for (auto &p : apFIRStage)
        p.reset();
    pIIR.reset();
    pFIR.reset();
    pFFTDecimator.reset();
    pPolyphase.reset();
    pComb.reset();
    vByteWork.clear();
    vByteWork.shrink_to_fit();
    vPolyWork.clear();
    vPolyWork.shrink_to_fit();
    vAverage.clear();
    vRamp.clear();
    sizeRamp = 0;
    eConversion = CONV_NONE;
    eFilter = FILT_NONE;
}

void clDSD::Reset()
{
    switch (eConversion)
    {
    case CONV_TRADITIONAL:
        for (auto &p : apFIRStage)
            p->FIRReset();
        break;
    case CONV_SINGLE_STEEP:
    case CONV_SINGLE_SHORT:
        pFFTDecimator->Reset();
        break;
    case CONV_POLY_LIN:
    case CONV_POLY_MP:
    case CONV_POLY_SHORT_LIN:
    case CONV_POLY_SHORT_MP:
        pPolyphase->Reset();
        break;
    default:
        break;
    }
    // Every filter forgets, so a new track never starts with the tail of
    // the one before.
    switch (eFilter)
    {
    case FILT_STANDARD:
    case FILT_LOW:
        pIIR->IIRReset();
        break;
    case FILT_SAC:
        std::fill(vAverage.begin(), vAverage.end(), 0.0);
        iAveragePos = 0;
        pIIR->IIRReset();
        break;
    case FILT_SLOW_LIN:
    case FILT_SLOW_MP:
    case FILT_FAST_LIN:
    case FILT_FAST_MP:
    case FILT_FIR511:
    case FILT_WEC:
        pFIR->FIRReset();
        break;
    case FILT_CIC:
        pComb->Initialize(kCombLength, kCombStages);
        break;
    default:
        break;
    }
}

size_t clDSD::Convert(double *pdDst, size_t sizeDst, const unsigned char *pucSrc, size_t sizeSrc,
                      size_t channels)
{
    if (sizeDst < (sizeSrc << 3))
        throw clXDSD("clDSD::Convert(): sizeDst < (sizeSrc << 3)");
    if (channels == 0)
        throw clXDSD("clDSD::Convert(): no channels");
    const double dZero = Level(false), dOne = Level(true);
    const size_t sizeGroups = sizeSrc / channels;
    for (size_t g = 0; g < sizeGroups; g++)
    {
        double *pdFrame = pdDst + g * 8 * channels;
        const unsigned char *pucGroup = pucSrc + g * channels;
        for (size_t c = 0; c < channels; c++)
        {
            const unsigned uByte = pucGroup[c];
            for (int b = 7; b >= 0; b--)
                pdFrame[static_cast<size_t>(7 - b) * channels + c] = ((uByte >> b) & 1u) != 0 ? dOne : dZero;
        }
    }
    return sizeSrc << 3;
}

void clDSD::MovingAverage(double *pdData, long lCount)
{
    double *pdRing = vAverage.data();
    const int64_t iMask = iAverageLength - 1;
    double dSum = pDSP->Sum(pdRing, static_cast<long>(iAverageLength));
    for (long i = 0; i < lCount; i++)
    {
        const double x = pdData[i];
        const double dOld = pdRing[iAveragePos];
        pdRing[iAveragePos] = x;
        iAveragePos = (iAveragePos + 1) & iMask;
        dSum = dSum + x - dOld;
        pdData[i] = dSum * dAverageScale;
    }
}

void clDSD::Integrate(double *pdData, long lCount)
{
    switch (eFilter)
    {
    case FILT_STANDARD:
    case FILT_LOW:
        pIIR->IIRFilter(pdData, lCount);
        break;
    case FILT_FIR511:
    case FILT_WEC:
        pFIR->FIRFilter(pdData, lCount);
        break;
    case FILT_SAC:
        MovingAverage(pdData, lCount);
        pIIR->IIRFilter(pdData, lCount);
        break;
    case FILT_CIC:
        pComb->Process(pdData, lCount);
        break;
    default:
        break;
    }
}

void clDSD::AfterFilter(double *pdData, long lCount)
{
    if (eFilter >= FILT_SLOW_LIN && eFilter <= FILT_FAST_MP && lCount > 0)
        pFIR->FIRFilter(pdData, lCount);
}

long clDSD::ProcessChain(double *pdData, long lCount)
{
    if (!bDecimate)
    {
        switch (eFilter)
        {
        case FILT_STANDARD:
        case FILT_LOW:
        case FILT_FIR511:
        case FILT_SAC:
        case FILT_WEC:
        case FILT_CIC:
            Integrate(pdData, lCount);
            break;
        default:
            pDSP->Zero(pdData, lCount);
            break;
        }
        return lCount;
    }
    switch (eConversion)
    {
    case CONV_TRADITIONAL:
    {
        Integrate(pdData, lCount);
        long n = lCount;
        for (auto &p : apFIRStage)
            n = p->FIRDecimate(pdData, 2, n);
        AfterFilter(pdData, n);
        return n;
    }
    case CONV_SINGLE_STEEP:
    case CONV_SINGLE_SHORT:
    {
        Integrate(pdData, lCount);
        pFFTDecimator->Put(pdData, lCount);
        const long n = lCount / 16;
        // The start of a stream: the stage has not filled its filter yet.
        if (!pFFTDecimator->Get(pdData, n))
            pDSP->Zero(pdData, n);
        AfterFilter(pdData, n);
        return n;
    }
    case CONV_POLY_LIN:
    case CONV_POLY_MP:
    case CONV_POLY_SHORT_LIN:
    case CONV_POLY_SHORT_MP:
    {
        if (vPolyWork.size() != static_cast<size_t>(lCount))
            vPolyWork.resize(static_cast<size_t>(lCount));
        Integrate(pdData, lCount);
        const long n = pPolyphase->Process(vPolyWork.data(), lCount, pdData, lCount);
        pDSP->Copy(pdData, vPolyWork.data(), n);
        AfterFilter(pdData, n);
        return n;
    }
    default:
        pDSP->Zero(pdData, lCount);
        return lCount;
    }
}

long clDSD::Process(double *pdData, long lCount)
{
    try
    {
        return ProcessChain(pdData, lCount);
    }
    catch (const std::exception &x)
    {
        XRethrow<clXDSD>(cpClass, "Process", x);
    }
}

long clDSD::Process(double *pdDst, size_t sizeDst, const unsigned char *pucSrc, size_t sizeSrc)
{
    long lProcSize = 0;
    try
    {
        if (vByteWork.size() != 8 * sizeSrc)
            vByteWork.resize(8 * sizeSrc);
        Convert(vByteWork.data(), vByteWork.size(), pucSrc, sizeSrc, 1);
        lProcSize = ProcessChain(vByteWork.data(), static_cast<long>(8 * sizeSrc));
    }
    catch (const std::exception &x)
    {
        XRethrow<clXDSD>(cpClass, "Process", x);
    }
    if (sizeDst < static_cast<size_t>(lProcSize))
        throw clXDSD("clDSD::Process(): sizeDst < lProcSize");
    pDSP->Copy(pdDst, vByteWork.data(), lProcSize);
    return lProcSize;
}

void clDSD::SetRamp(size_t sizeLength)
{
    vRamp.resize(sizeLength);
    // Entry 0 is the outermost sample: a raised cosine from 0 towards 1.
    for (size_t i = 0; i < sizeLength; i++)
        vRamp[i] = 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(i) / static_cast<double>(sizeLength));
    sizeRamp = sizeLength;
}

void clDSD::ProcessRamp(double *pdData, size_t count, size_t pos, size_t total)
{
    if (count == 0)
        return;
    // A block past the stream's end is refused with or without a ramp, and
    // before any sample of it changed.
    if (pos > total || count > total - pos)
        throw clXDSD("clDSD::ProcessRamp(): k > sizeRamp");
    if (pos < sizeRamp)
    {
        const size_t sizeIn = std::min(count, static_cast<size_t>(sizeRamp) - pos);
        for (size_t i = 0; i < sizeIn; i++)
            pdData[i] *= vRamp[pos + i];
    }
    if (sizeRamp == 0 || total < sizeRamp)
        return;
    const size_t sizeOutStart = total - sizeRamp;
    for (size_t i = 0; i < count; i++)
    {
        const size_t p = pos + i;
        if (p < sizeOutStart)
            continue;
        const size_t k = total - 1 - p;   // wraps past the stream's end
        if (k >= sizeRamp)
            throw clXDSD("clDSD::ProcessRamp(): k > sizeRamp");
        pdData[i] *= vRamp[k];
    }
}
