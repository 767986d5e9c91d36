/*
 * Turns 1-bit audio into doubles, filters it and, when asked, reduces its rate by 16. Initialize
 * builds the chosen stages and then derives from their responses a second, equivalent road that
 * works on packed bits. Process starts a stream on that bit road if there is one, and moves it for
 * good to the value stages when a block cannot be packed; LeaveBitRoad first replays recent
 * history so those stages carry on from the right state. Reset opens the bit road again for the
 * next stream. The fade ramp is separate from this path and is applied by the caller through
 * ProcessRamp.
 */
#include "formats/dsd/DSD.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

// Each table holds the feed-forward coefficients first, then the feedback ones beginning with 1.0:
// six and six for the fifth-order filters, five and five for the fourth-order adSac. In adStandard
// both halves sum to about 1.4343e-05, so a constant input passes at unity gain. The order handed
// to IIRInitialize and SetIntegrator must match the table's length.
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
// The comb's length and stage count are used by Initialize, ResetPrefilter and PrefilterResponse
// alike; they must agree, or the bit road would filter differently from the value road.
constexpr long kCombLength = 8;
constexpr long kCombStages = 8;
constexpr long kFlatTopTaps = 181;

}  // namespace

// iAverageLength must stay a power of two, because MovingAverage wraps its ring with a mask, and
// dAverageScale must stay its reciprocal. pDSP is made once here and survives Uninitialize, so the
// helpers can use it between set-ups.
clDSD::clDSD()
    : bDecimate(false), b6dB(false), iAverageLength(32), sizeRamp(0), eConversion(CONV_NONE),
      eFilter(FILT_NONE), dAverageScale(1.0 / 32), iAveragePos(0), pDSP(dspop_new())
{
}

clDSD::~clDSD()
{
    // An exception leaving a destructor would end the program, so whatever the teardown throws is
    // swallowed.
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
    // Starting from a cleared object keeps stages of an earlier set-up from surviving beside the
    // new ones; ProcessBits and LeaveBitRoad choose their timing by whether pFFTDecimator exists.
    // It also drops the ramp, so SetRamp has to come after Initialize.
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
            // Four stages that each halve the rate give the reduction by 16. The later stages run
            // at lower rates, so their longer filters cost less for each input sample.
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
            // PolyDesign is a member because BuildBitRoad later sets up a second stage from the
            // same design in order to measure its response.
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
            // The window itself serves as the low-pass filter. Dividing by the sum of its taps
            // makes them add up to 1, so a constant input keeps its level.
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
        // This must come last: it reads the taps and settings of the stages built above.
        BuildBitRoad();
    }
    catch (const clException &x)
    {
        XRethrow<clXDSD>(cpClass, "Initialize", x);
    }
}

// Frees the stages and returns the stream state to its start. Setting eConversion and eFilter to
// NONE matters as much as freeing, since Reset and the processing methods dereference stage
// pointers according to those two values. bDecimate and b6dB keep their values until the next
// Initialize.
void clDSD::Uninitialize()
{
    for (auto &p : apFIRStage)
        p.reset();
    pIIR.reset();
    pFIR.reset();
    pFFTDecimator.reset();
    pPolyphase.reset();
    pComb.reset();
    pBits.reset();
    eStreamRoad = eRoad::Open;
    iBlockIn = iBlockTaken = 0;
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
    ResetPrefilter();
    // The range test relies on the four slow and fast designs standing next to each other in
    // Filter_e, as does AfterFilter. A new enumerator placed between them would be taken for one
    // that owns pFIR.
    if (eFilter >= FILT_SLOW_LIN && eFilter <= FILT_FAST_MP)
        pFIR->FIRReset();
    if (pBits)
        pBits->Reset();
    eStreamRoad = eRoad::Open;
    iBlockIn = iBlockTaken = 0;
}

size_t clDSD::Convert(double *pdDst, size_t sizeDst, const unsigned char *pucSrc, size_t sizeSrc,
                      size_t channels)
{
    // Each source byte becomes eight doubles, whatever the channel count, so the destination needs
    // eight times the source size. The check comes before anything is written.
    if (sizeDst < (sizeSrc << 3))
        throw clXDSD("clDSD::Convert(): sizeDst < (sizeSrc << 3)");
    if (channels == 0)
        throw clXDSD("clDSD::Convert(): no channels");
    // Every byte's eight values, for the plain and the 6 dB levels.
    struct stExpansion
    {
        double adValues[2][256][8];
        stExpansion()
        {
            // The highest bit is the earliest sample: 0x80 expands to +1 followed by seven times
            // -1. The second table doubles the values to ±2, which is the 6 dB.
            for (int l = 0; l < 2; l++)
                for (unsigned v = 0; v < 256; v++)
                    for (int b = 0; b < 8; b++)
                        adValues[l][v][b] = ((v >> (7 - b)) & 1u) != 0 ? (l ? 2.0 : 1.0) : (l ? -2.0 : -1.0);
        }
    };
    static const stExpansion Expansion;
    const auto &aadRows = Expansion.adValues[b6dB ? 1 : 0];
    if (channels == 1)
    {
        for (size_t i = 0; i < sizeSrc; i++)
            std::memcpy(pdDst + 8 * i, aadRows[pucSrc[i]], sizeof aadRows[0]);
        return sizeSrc << 3;
    }
    const size_t sizeGroups = sizeSrc / channels;
    for (size_t g = 0; g < sizeGroups; g++)
    {
        double *pdFrame = pdDst + g * 8 * channels;
        const unsigned char *pucGroup = pucSrc + g * channels;
        for (size_t c = 0; c < channels; c++)
        {
            const double *pdRow = aadRows[pucGroup[c]];
            // The source interleaves channels byte by byte, the output sample by sample. With two
            // channels, bit 3 of the second channel's byte lands at 3 * 2 + 1 = 7 within its group
            // of 16.
            for (size_t b = 0; b < 8; b++)
                pdFrame[b * channels + c] = pdRow[b];
        }
    }
    return sizeSrc << 3;
}

void clDSD::MovingAverage(double *pdData, long lCount)
{
    double *pdRing = vAverage.data();
    const int64_t iMask = iAverageLength - 1;
    // The sum is taken afresh from the ring for every block and then only updated, so rounding
    // errors from adding and subtracting cannot build up beyond one block.
    double dSum = pDSP->Sum(pdRing, static_cast<long>(iAverageLength));
    for (long i = 0; i < lCount; i++)
    {
        const double x = pdData[i];
        const double dOld = pdRing[iAveragePos];
        pdRing[iAveragePos] = x;
        // The mask replaces a modulo: after slot 31 the position becomes 32 & 31 = 0. The slot
        // just overwritten held the sample 32 steps back, which is why it is read into dOld first.
        iAveragePos = (iAveragePos + 1) & iMask;
        dSum = dSum + x - dOld;
        pdData[i] = dSum * dAverageScale;
    }
}

void clDSD::Integrate(double *pdData, long lCount)
{
    // Runs the prefilter in place at the full bit rate. The slow and fast designs fall to the
    // default and leave the data alone, because AfterFilter applies them once the rate is reduced.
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

// The filters before the rate reduction; those after it (the slow and fast
// designs) keep their state when the bit road hands over.
void clDSD::ResetPrefilter()
{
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

void clDSD::AfterFilter(double *pdData, long lCount)
{
    // The FIR sees samples at the reduced rate here. A decimator may return no output for a short
    // block, and then the filter is not called.
    if (eFilter >= FILT_SLOW_LIN && eFilter <= FILT_FAST_MP && lCount > 0)
        pFIR->FIRFilter(pdData, lCount);
}

namespace
{

using tLD = long double;

std::vector<tLD> Convolve(const std::vector<tLD> &vA, const std::vector<tLD> &vB)
{
    // Full convolution, so {1, 1} with {1, 1} gives {1, 2, 1}. Neither input may be empty, as the
    // size is computed unsigned; BuildBitRoad tests the prefilter response for that before it
    // calls.
    std::vector<tLD> v(vA.size() + vB.size() - 1, 0);
    for (size_t i = 0; i < vA.size(); i++)
        for (size_t j = 0; j < vB.size(); j++)
            v[i + j] += vA[i] * vB[j];
    return v;
}

std::vector<tLD> TapsOf(clDSPOp &Filter, size_t sizeStride)
{
    clDSPAlloc Taps;
    const long lTaps = Filter.FIRGetCoeffs(Taps);
    const auto *pdTaps = static_cast<const double *>(Taps.GetData());
    // Spreads the taps sizeStride apart with zeros between them, which expresses a filter running
    // at a lower rate in steps of the bit rate. For example, 37 taps at stride 2 fill 36 * 2 + 1 =
    // 73 places.
    std::vector<tLD> v(static_cast<size_t>(lTaps - 1) * sizeStride + 1, 0);
    for (long i = 0; i < lTaps; i++)
        v[static_cast<size_t>(i) * sizeStride] = pdTaps[i];
    return v;
}

// The response of a decimation by 16 whose output j has its newest input at
// 16 j + 15, read back from a fresh copy of the stage one input phase at a
// time.
std::vector<tLD> DecimatorResponse(const clPolyphaseDesign &Design)
{
    clPolyphase Stage;
    Stage.Initialize(Design);
    const long lLength = Stage.GetDelay() + 32;
    std::vector<tLD> v(static_cast<size_t>(lLength / 16 * 16 + 16), 0);
    std::vector<double> vIn(static_cast<size_t>(lLength), 0.0), vOut(static_cast<size_t>(lLength));
    for (long p = 0; p < 16; p++)
    {
        Stage.Reset();
        std::fill(vIn.begin(), vIn.end(), 0.0);
        vIn[static_cast<size_t>(p)] = 1.0;
        const long n = Stage.Process(vOut.data(), lLength, vIn.data(), lLength);
        for (long j = 0; j < n; j++)
        {
            // An impulse at input p meets output j at lag 16 j + 15 - p. Phase 0 therefore yields
            // taps 15, 31, 47 and so on, phase 15 yields 0, 16, 32, and the sixteen runs together
            // fill every place once. Resetting between runs keeps one phase's tail out of the
            // next.
            const long k = 16 * j + 15 - p;
            if (k >= 0 && k < static_cast<long>(v.size()))
                v[static_cast<size_t>(k)] = vOut[static_cast<size_t>(j)];
        }
    }
    while (v.size() > 1 && v.back() == 0)
        v.pop_back();
    return v;
}

// The block convolution's response over its filter length, read back from a
// fresh copy at the 1-bit rate (beyond it only the transforms' rounding
// remains); the decimation keeps every 16th output from the first on.
std::vector<tLD> BlockResponse(const clFFTDecimator &Stage)
{
    clFFTDecimator Fresh;
    // Measuring on a separate copy leaves the working stage's stream position untouched. The copy
    // takes the same ratio and filter size, so that its response is the same.
    Fresh.Initialize(Stage.GetRatio(), Stage.GetFilterSize(), static_cast<const double *>(nullptr), false);
    const long lLength = Fresh.GetFilterSize();
    std::vector<double> vIn(static_cast<size_t>(2 * lLength), 0.0), vOut(vIn.size());
    vIn[0] = 1.0;
    Fresh.GetFilter().Put(vIn.data(), static_cast<long>(vIn.size()));
    if (!Fresh.GetFilter().Get(vOut.data(), lLength))
        throw clXDSD("clDSD::Initialize(): FFT decimator gave no response");
    return std::vector<tLD>(vOut.begin(), vOut.begin() + lLength);
}

}  // namespace

// The response of the FIR prefilters (filters 6, 8 and 9), empty for the
// others.
std::vector<long double> clDSD::PrefilterResponse() const
{
    switch (eFilter)
    {
    case FILT_FIR511:
    case FILT_WEC:
        return TapsOf(*pFIR, 1);
    case FILT_CIC:
    {
        clCombFilter<double> Comb;
        Comb.Initialize(kCombLength, kCombStages);
        // Eight stages of length 8 give a response of 8 * 7 + 1 = 57 taps. It is read by sending a
        // single 1 and then zeros through a local comb, which leaves pComb's state alone.
        std::vector<tLD> vCic(static_cast<size_t>(kCombStages * (kCombLength - 1) + 1));
        for (size_t i = 0; i < vCic.size(); i++)
            vCic[i] = Comb.Process(i == 0 ? 1.0 : 0.0);
        return vCic;
    }
    default:
        return {};
    }
}

void clDSD::BuildBitRoad()
{
    pBits.reset();
    eStreamRoad = eRoad::Open;
    // Recursive filters have no finite response to fold into tables, so these three go to the bit
    // path as an integrator with its coefficients, while FIR prefilters are convolved into the
    // decimator's response.
    const bool bIIR = eFilter == FILT_STANDARD || eFilter == FILT_LOW || eFilter == FILT_SAC;
    std::vector<tLD> vResponse;
    long lPhase = 0;
    if (bDecimate)
    {
        switch (eConversion)
        {
        case CONV_TRADITIONAL:
            // Stage i runs at 1/2^i of the bit rate: its taps spread 2^i apart.
            vResponse = {1.0L};
            // Folds the four stages into one filter at the bit rate. With 37, 37, 47 and 75 taps
            // spread 1, 2, 4 and 8 apart, the result has 36 + 72 + 184 + 592 + 1 = 885 taps.
            for (size_t i = 0; i < 4; i++)
                vResponse = Convolve(vResponse, TapsOf(*apFIRStage[i], size_t(1) << i));
            lPhase = 0;
            break;
        case CONV_POLY_LIN:
        case CONV_POLY_MP:
        case CONV_POLY_SHORT_LIN:
        case CONV_POLY_SHORT_MP:
            vResponse = DecimatorResponse(PolyDesign);
            // The phase is the place, within each group of 16 bits, of the newest input an output
            // uses. It must fit the way DecimatorResponse numbers its taps, or the two roads would
            // be out of step by some bits.
            lPhase = 15;
            break;
        case CONV_SINGLE_STEEP:
        case CONV_SINGLE_SHORT:
            vResponse = BlockResponse(*pFFTDecimator);
            lPhase = 0;
            break;
        default:
            return;
        }
        if (eFilter == FILT_SAC)
        {
            // The moving average commutes with the IIR after it.
            vResponse = Convolve(std::vector<tLD>(static_cast<size_t>(iAverageLength), tLD(dAverageScale)),
                                 vResponse);
        }
        else if (const auto vPrefilter = PrefilterResponse(); !vPrefilter.empty())
            vResponse = Convolve(vPrefilter, vResponse);
    }
    else if (eFilter != FILT_STANDARD && eFilter != FILT_LOW)
    {
        // The 1-bit rate with an FIR prefilter alone: the same tables, an
        // output every bit.
        const auto vPrefilter = PrefilterResponse();
        // Without a finite prefilter response pBits stays null and the stream runs by values.
        // FILT_SAC at the full rate ends up here, since its response is empty and its average is
        // folded in only when decimating.
        if (vPrefilter.empty())
            return;
        pBits = std::make_unique<clDSDBitPath>(pDSP->GetTier());
        pBits->SetFilter(vPrefilter);
        pBits->Build(Level(true));
        return;
    }
    pBits = std::make_unique<clDSDBitPath>(pDSP->GetTier());
    if (bIIR)
        pBits->SetIntegrator(eFilter == FILT_STANDARD ? adStandard : eFilter == FILT_LOW ? adLow : adSac,
                             eFilter == FILT_SAC ? 4 : 5);
    if (!vResponse.empty())
        pBits->SetDecimator(vResponse, lPhase);
    pBits->Build(Level(true));
}

long clDSD::DecimateFFT(double *pdData, long lCount)
{
    pFFTDecimator->Put(pdData, lCount);
    // The block's samples have been handed over by now, so the same buffer can take the output.
    // The count is lCount / 16 whether or not the stage could deliver, which keeps the output
    // length steady.
    const long n = lCount / 16;
    // The start of a stream: the stage has not filled its filter yet.
    if (!pFFTDecimator->Get(pdData, n))
        pDSP->Zero(pdData, n);
    return n;
}

long clDSD::Decimate16(double *pdData, long lCount)
{
    if (eConversion == CONV_TRADITIONAL)
    {
        long n = lCount;
        // Each stage works in place on what the one before it left: 4096 values become 2048, 1024,
        // 512 and then 256.
        for (auto &p : apFIRStage)
            n = p->FIRDecimate(pdData, 2, n);
        return n;
    }
    if (vPolyWork.size() != static_cast<size_t>(lCount))
        vPolyWork.resize(static_cast<size_t>(lCount));
    const long n = pPolyphase->Process(vPolyWork.data(), lCount, pdData, lCount);
    pDSP->Copy(pdData, vPolyWork.data(), n);
    return n;
}

long clDSD::ProcessBits(double *pdData, long lCount)
{
    // The block's bits must already be in pBits, through Pack or Load; pdData serves here only to
    // receive output.
    eStreamRoad = eRoad::Bits;
    if (pFFTDecimator)
    {
        // The block convolution's timing: its output comes a block of
        // lBlock samples at a time, and a Get it cannot serve whole gives
        // silence and takes nothing.
        const long lBlock = pFFTDecimator->Granularity();
        const long n = lCount / 16;
        iBlockIn += lCount;
        // iBlockIn counts the bits received and iBlockTaken those whose outputs were delivered.
        // Taking a block of 4096 and calls of 1024 bits, the first three calls find no complete
        // block and give silence. The fourth reaches 4096, so 64 outputs are delivered and
        // iBlockTaken becomes 1024.
        if (iBlockIn / lBlock * lBlock - iBlockTaken >= 16 * static_cast<int64_t>(n))
        {
            pBits->Run(pdData, n);
            iBlockTaken += 16 * static_cast<int64_t>(n);
        }
        else
        {
            pBits->Run(pdData, 0);
            pDSP->Zero(pdData, n);
        }
        // Enough bytes to rebuild the stage from two blocks before its first
        // untaken output.
        pBits->KeepHistory(static_cast<size_t>((iBlockIn - iBlockTaken) / 8 + 3 * lBlock / 8 + 16));
        AfterFilter(pdData, n);
        return n;
    }
    const long n = pBits->Run(pdData);
    if (pBits->IsDecimating())
        AfterFilter(pdData, n);
    return n;
}

// The stream leaves the bit road: the stages the bit road stood in for take
// up its state by running the last bytes again (the whole stream while it is
// short), their outputs dropped.
void clDSD::LeaveBitRoad()
{
    const auto &vHistory = pBits->GetHistory();
    // For the other stages the replay must begin on a multiple of 16 bits, or the decimators would
    // keep the wrong samples. With 101 bytes in total and 64 in the history, the oldest is byte
    // 37, so it is dropped and the replay starts at byte 38.
    size_t sizeReplay = vHistory.size();
    // Keep the decimators' phase: start on an even byte of the stream; the
    // block convolution's on a block two blocks before its first untaken
    // output.
    int64_t iFrom = 0;
    if (pFFTDecimator)
    {
        const long lBlock = pFFTDecimator->Granularity();
        // With a block of 4096 and 14336 bits taken, this gives (3 - 2) * 4096 = 4096. The start
        // is always less than three blocks before iBlockTaken, which is why ProcessBits keeps
        // three blocks of history beyond the untaken bits. Near the stream's beginning the result
        // would be negative and is held at 0.
        iFrom = std::max<int64_t>(0, (iBlockTaken / lBlock - 2) * lBlock);
        sizeReplay = static_cast<size_t>(iBlockIn - iFrom) / 8;
        if (sizeReplay > vHistory.size())
            throw clXDSD("clDSD::Process(): stream history lost");
    }
    else if (pBits->GetTotalBytes() > sizeReplay && ((pBits->GetTotalBytes() - sizeReplay) & 1u) != 0)
        sizeReplay--;
    std::vector<double> vValues(8 * sizeReplay);
    Convert(vValues.data(), vValues.size(), vHistory.data() + (vHistory.size() - sizeReplay), sizeReplay, 1);
    // The value stages took no part in the bit road, so whatever they hold is stale and is cleared
    // before the replay.
    ResetPrefilter();
    const long lCount = static_cast<long>(vValues.size());
    Integrate(vValues.data(), lCount);
    if (pFFTDecimator)
    {
        // The stage again as it stood: the outputs already taken taken again.
        pFFTDecimator->Reset();
        pFFTDecimator->Put(vValues.data(), lCount);
        // Outputs between the replay's start and iBlockTaken were already delivered. Reading and
        // dropping them puts the next Get at the first undelivered one; 10240 bits, for instance,
        // are 640 outputs.
        const long lTaken = static_cast<long>((iBlockTaken - iFrom) / 16);
        std::vector<double> vDrop(static_cast<size_t>(lTaken));
        if (lTaken > 0 && !pFFTDecimator->Get(vDrop.data(), lTaken))
            throw clXDSD("clDSD::Process(): FFT decimator lost its place");
    }
    else if (pBits->IsDecimating())
    {
        for (auto &p : apFIRStage)
            if (p)
                p->FIRReset();
        if (pPolyphase)
            pPolyphase->Reset();
        Decimate16(vValues.data(), lCount);
    }
    eStreamRoad = eRoad::Values;
}

long clDSD::ProcessChain(double *pdData, long lCount)
{
    if (pBits && eStreamRoad != eRoad::Values)
    {
        // Each block is tried on the bit road until one is refused. If the very first is refused,
        // the road is still Open, the stages are fresh and no replay is needed. Otherwise
        // LeaveBitRoad runs before this block, which the history counters do not include yet.
        if (pBits->Pack(pdData, lCount))
            return ProcessBits(pdData, lCount);
        if (eStreamRoad == eRoad::Bits)
            LeaveBitRoad();
        eStreamRoad = eRoad::Values;
    }
    return ProcessValues(pdData, lCount);
}

long clDSD::ProcessValues(double *pdData, long lCount)
{
    // At the full rate only the prefilters mean anything. Any other choice gives silence of the
    // same length, as does decimating without a conversion, so in those cases the caller gets
    // lCount values back.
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
    case CONV_POLY_LIN:
    case CONV_POLY_MP:
    case CONV_POLY_SHORT_LIN:
    case CONV_POLY_SHORT_MP:
    {
        Integrate(pdData, lCount);
        const long n = Decimate16(pdData, lCount);
        AfterFilter(pdData, n);
        return n;
    }
    case CONV_SINGLE_STEEP:
    case CONV_SINGLE_SHORT:
    {
        Integrate(pdData, lCount);
        const long n = DecimateFFT(pdData, lCount);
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
        // The work is done in place, and the return value tells how many samples at the front of
        // pdData are valid.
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
        // The buffer is needed on the bit road too, since ProcessBits writes its output there.
        // Without decimation that is one value a bit, hence eight for each byte.
        if (vByteWork.size() != 8 * sizeSrc)
            vByteWork.resize(8 * sizeSrc);
        if (pBits && eStreamRoad != eRoad::Values)
        {
            // The bytes are packed bits already, so they are loaded directly and need no expanding
            // to values and packing again. Once the stream has gone over to values, they are
            // expanded as a single channel.
            pBits->Load(pucSrc, sizeSrc);
            lProcSize = ProcessBits(vByteWork.data(), static_cast<long>(8 * sizeSrc));
        }
        else
        {
            Convert(vByteWork.data(), vByteWork.size(), pucSrc, sizeSrc, 1);
            lProcSize = ProcessChain(vByteWork.data(), static_cast<long>(8 * sizeSrc));
        }
    }
    catch (const std::exception &x)
    {
        XRethrow<clXDSD>(cpClass, "Process", x);
    }
    // The destination needs room for what the run yielded: 512 bytes give 4096 values, or 256 when
    // decimating. The filters have advanced by this point, so callers should size it beforehand.
    if (sizeDst < static_cast<size_t>(lProcSize))
        throw clXDSD("clDSD::Process(): sizeDst < lProcSize");
    pDSP->Copy(pdDst, vByteWork.data(), lProcSize);
    return lProcSize;
}

void clDSD::SetRamp(size_t sizeLength)
{
    // A length of 4 gives 0, 0.146, 0.5 and 0.854; the factor 1 itself is not stored, as the first
    // sample past the ramp has it. A length of 0 turns the ramp off.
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
    // Fades in the part of the block that lies within the first sizeRamp samples of the stream, so
    // blocks may be cut anywhere as long as pos is right.
    if (pos < sizeRamp)
    {
        const size_t sizeIn = std::min(count, static_cast<size_t>(sizeRamp) - pos);
        for (size_t i = 0; i < sizeIn; i++)
            pdData[i] *= vRamp[pos + i];
    }
    // A stream shorter than the ramp gets the fade-in alone. From one to two ramp lengths, the two
    // fades overlap and their factors multiply.
    if (sizeRamp == 0 || total < sizeRamp)
        return;
    const size_t sizeOutStart = total - sizeRamp;
    for (size_t i = 0; i < count; i++)
    {
        const size_t p = pos + i;
        if (p < sizeOutStart)
            continue;
        // The same table read backwards makes the fade-out. With 100 samples and a ramp of 4,
        // sample 96 uses entry 3 and sample 99 uses entry 0, so the last sample becomes zero.
        const size_t k = total - 1 - p;   // wraps past the stream's end
        if (k >= sizeRamp)
            throw clXDSD("clDSD::ProcessRamp(): k > sizeRamp");
        pdData[i] *= vRamp[k];
    }
}
