#include "formats/dsd/DSDBits.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "dsp/core/TierDispatch.h"
#include "dsp/fft/Transform.h"
#include "formats/dsd/DSDBitsKernels.h"
#include "formats/dsd/DSDBits.tier.h"  // generated: the tier tables

namespace
{

constexpr tDSPTierTables<stDSDBitTable> apBitTables = VLT_TIER_TABLES_DSDBits(dsd_bits);

using tLD = long double;

// Bytes kept to bring another road up to date: more than any window a chain
// here reads (3056 + 511 bits), and long enough for the integrators to forget
// what came before.
constexpr size_t kHistoryBytes = 1024;

// The nibble index of the time before the stream (a row of zeros).
constexpr unsigned char kSilence = 16 * kDSDGroup;

// Responses from this many bits on go by block convolution over runs of
// outputs long enough for it; shorter ones stay with the tables, which are
// faster there. A block transforms at least four windows' bits.
constexpr long kBlockMinBits = 1536;
constexpr long kBlockWindows = 4;
// Larger transforms would share themselves out over threads, inside the
// converters' own per-channel jobs.
constexpr long kBlockMaxSize = 65536;

// The integrator's state term is left out when it can add at most this much
// of the largest output the window's bits can give; the window reaches back
// at most kMaxTailBits further for it.
constexpr long double kStateTermBound = 1e-14L;
constexpr long kMaxTailBits = 8192;

long FloorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Output j of a decimation of response length lLength and phase lPhase reads
// the integrator from the byte boundary 16 j + WindowStart on, and the bits
// from one byte earlier (the integrator's input history) to the nibble that
// holds its newest bit: WindowBits bits in all.
long WindowStart(long lPhase, long lLength) { return FloorDiv(lPhase - lLength + 1, 8) * 8; }
long WindowBits(long lPhase, long lW0) { return (lPhase + 1 + 3) / 4 * 4 - lW0 + 8; }

// lLen outputs of y[n] = g (sum bk x[n-k] - sum ak y[n-k]) after histories
// x[-N..-1] (the first N entries of pX, then the inputs) and y[-N..-1] (oldest
// first).
std::vector<tLD> Simulate(const std::vector<tLD> &vNum, const std::vector<tLD> &vDen, const tLD *pX,
    const tLD *pYHistory, long lLen)
{
    const long N = static_cast<long>(vNum.size()) - 1;
    std::vector<tLD> vY(static_cast<size_t>(N + lLen));
    for (long k = 0; k < N; k++)
        vY[static_cast<size_t>(k)] = pYHistory[k];
    for (long i = 0; i < lLen; i++)
    {
        tLD s = 0;
        for (long k = 0; k <= N; k++)
            s += vNum[static_cast<size_t>(k)] * pX[N + i - k];
        for (long k = 1; k <= N; k++)
            s -= vDen[static_cast<size_t>(k)] * vY[static_cast<size_t>(N + i - k)];
        vY[static_cast<size_t>(N + i)] = vDen[0] * s;
    }
    return std::vector<tLD>(vY.begin() + N, vY.end());
}

// The IIR as a sum of first-order sections, one per pole (partial
// fractions): its state stays of the signal's size whatever the poles, where
// a direct form's last outputs would need large, cancelling weights to carry
// a byte ahead. A pole pair keeps one complex state as two reals.
class clModalIIR
{
public:
    clModalIIR(const std::vector<tLD> &vNum, const std::vector<tLD> &vDen)
    {
        using tC = std::complex<tLD>;
        const long N = static_cast<long>(vDen.size()) - 1;
        // Poles: roots of z^N + a1 z^(N-1) + ... + aN (Durand-Kerner, then
        // Newton steps).
        auto Den = [&](tC z) {
            tC t = 1;
            for (long k = 1; k <= N; k++)
                t = t * z + vDen[size_t(k)];
            return t;
        };
        auto DenDiff = [&](tC z) {
            tC t = 0, d = 1;
            for (long k = 1; k <= N; k++)
            {
                t = t * z + d;
                d = d * z + vDen[size_t(k)];
            }
            return t;
        };
        std::vector<tC> vP(static_cast<size_t>(N));
        for (long i = 0; i < N; i++)
            vP[size_t(i)] = std::pow(tC(0.4L, 0.9L), tLD(i));
        for (int iIter = 0; iIter < 2000; iIter++)
            for (long i = 0; i < N; i++)
            {
                tC d = 1;
                for (long j = 0; j < N; j++)
                    if (j != i)
                        d *= vP[size_t(i)] - vP[size_t(j)];
                vP[size_t(i)] -= Den(vP[size_t(i)]) / d;
            }
        for (auto &p : vP)
            for (int iIter = 0; iIter < 8; iIter++)
            {
                const tC d = DenDiff(p);
                if (std::abs(d) > 0)
                    p -= Den(p) / d;
            }
        // H(w) = g B(w) / prod (1 - p w), w = 1/z: residues r_i, direct term c0.
        const tLD g = vDen[0];
        tC tSum = 0;
        for (long i = 0; i < N; i++)
        {
            const tC p = vP[size_t(i)];
            if (p.imag() < -1e-12L * std::abs(p))
                continue;
            const tC w = tLD(1) / p;
            tC b = 0;
            for (long k = N; k >= 0; k--)
                b = b * w + vNum[size_t(k)];
            tC d = 1;
            for (long j = 0; j < N; j++)
                if (j != i)
                    d *= tLD(1) - vP[size_t(j)] * w;
            const tC r = g * b / d;
            const bool bPair = p.imag() > 1e-12L * std::abs(p);
            vPole.push_back(bPair ? p : tC(p.real(), 0));
            vRes.push_back(bPair ? r : tC(r.real(), 0));
            vPair.push_back(bPair);
            tSum += bPair ? tLD(2) * r.real() : r.real();
        }
        tDirect = g * vNum[0] - tSum.real();
        long lSlots = 0;
        for (bool b : vPair)
            lSlots += b ? 2 : 1;
        if (lSlots != N)
            throw std::runtime_error("clDSDBitPath: poles not resolved");
        // The sections must give the direct form's impulse response (to
        // that form's own rounding): roots not found show here.
        std::vector<tLD> vX(static_cast<size_t>(N) + 256, 0), vYH(static_cast<size_t>(N), 0), vS(static_cast<size_t>(N), 0);
        vX[size_t(N)] = 1;
        const auto vH = Simulate(vNum, vDen, vX.data(), vYH.data(), 256);
        tLD tPeak = 0, tErr = 0;
        for (long i = 0; i < 256; i++)
        {
            const tLD y = Step(vS, i == 0 ? 1 : 0);
            tPeak = std::max(tPeak, std::fabs(vH[size_t(i)]));
            tErr = std::max(tErr, std::fabs(y - vH[size_t(i)]));
        }
        if (!(tErr <= 1e-9L * tPeak))
            throw std::runtime_error("clDSDBitPath: poles not resolved");
    }

    // One sample: the state takes x, then gives the output.
    tLD Step(std::vector<tLD> &vS, tLD x) const
    {
        tLD y = tDirect * x;
        size_t s = 0;
        for (size_t m = 0; m < vPole.size(); m++)
        {
            const auto p = vPole[m];
            const auto r = vRes[m];
            if (vPair[m])
            {
                const tLD u = p.real() * vS[s] - p.imag() * vS[s + 1] + x;
                const tLD v = p.imag() * vS[s] + p.real() * vS[s + 1];
                vS[s] = u;
                vS[s + 1] = v;
                y += 2 * (r.real() * u - r.imag() * v);
                s += 2;
            }
            else
            {
                vS[s] = p.real() * vS[s] + x;
                y += r.real() * vS[s];
                s += 1;
            }
        }
        return y;
    }

    // A bound on the state slot's size per unit of input: the slot's pole
    // p sums the input with weights |p|^n.
    tLD StateGain(size_t sizeSlot) const
    {
        size_t s = 0;
        for (size_t m = 0; m < vPole.size(); m++)
        {
            s += vPair[m] ? 2 : 1;
            if (sizeSlot < s)
                return tLD(1) / (tLD(1) - std::abs(vPole[m]));
        }
        return 0;
    }

private:
    std::vector<std::complex<tLD>> vPole, vRes;
    std::vector<bool> vPair;
    tLD tDirect = 0;
};

tLD Bit(unsigned uValue, int iBit, tLD tLevel) { return ((uValue >> iBit) & 1u) != 0 ? tLevel : -tLevel; }

}  // namespace

clDSDBitPath::clDSDBitPath(eDSPTier eTierP) : eTier(eTierP) {}

void clDSDBitPath::SetIntegrator(const double *pdCoeffs, long lOrderP)
{
    if (lOrderP < 1 || lOrderP > kDSDIIROrder)
        throw std::range_error("clDSDBitPath::SetIntegrator(): order out of range");
    lOrder = lOrderP;
    vNum.assign(pdCoeffs, pdCoeffs + lOrder + 1);
    vDen.assign(pdCoeffs + lOrder + 1, pdCoeffs + 2 * lOrder + 2);
}

void clDSDBitPath::SetDecimator(const std::vector<long double> &vResponseP, long lPhaseP)
{
    if (vResponseP.empty() || lPhaseP < 0 || lPhaseP >= 16)
        throw std::range_error("clDSDBitPath::SetDecimator(): no response or phase out of range");
    vResponse = vResponseP;
    lPhase = lPhaseP;
}

void clDSDBitPath::SetFilter(const std::vector<long double> &vResponseP)
{
    if (vResponseP.empty())
        throw std::range_error("clDSDBitPath::SetFilter(): no response");
    vFilter = vResponseP;
}

void clDSDBitPath::Build(double dLevelP)
{
    if (IsFiltering() && (lOrder > 0 || IsDecimating()))
        throw std::logic_error("clDSDBitPath::Build(): a filter at the 1-bit rate stands alone");
    dLevel = dLevelP;
    if (lOrder > 0)
        BuildIntegrator();
    if (IsDecimating())
        BuildDecimator();
    if (IsFiltering())
        BuildFilter();
    Reset();
}

void clDSDBitPath::BuildIntegrator()
{
    const clModalIIR Modal(vNum, vDen);
    const long N = lOrder;
    const tLD tLevel = dLevel;
    vOut.assign(kDSDIIROrder * 8, 0.0);
    vTrans.assign(kDSDIIROrder * 8, 0.0);
    vTrans2.assign(kDSDIIROrder * 8, 0.0);
    std::vector<tLD> vS(static_cast<size_t>(N));
    for (long k = 0; k < N; k++)
    {
        vS.assign(static_cast<size_t>(N), 0);
        vS[size_t(k)] = 1;
        for (long i = 0; i < 8; i++)
            vOut[size_t(k * 8 + i)] = static_cast<double>(Modal.Step(vS, 0));
        for (long j = 0; j < N; j++)
            vTrans[size_t(k * 8 + j)] = static_cast<double>(vS[size_t(j)]);
        for (long i = 0; i < 8; i++)
            Modal.Step(vS, 0);
        for (long j = 0; j < N; j++)
            vTrans2[size_t(k * 8 + j)] = static_cast<double>(vS[size_t(j)]);
    }
    // Outputs and state after a byte with a single bit m set, from silence.
    // (vhFirst: the state a byte later still.)
    std::vector<std::vector<tLD>> vhOut(8), vhState(8), vhFirst(8);
    for (long m = 0; m < 8; m++)
    {
        vS.assign(static_cast<size_t>(N), 0);
        for (long i = 0; i < 8; i++)
            vhOut[size_t(m)].push_back(Modal.Step(vS, i == m ? 1 : 0));
        vhState[size_t(m)] = vS;
        for (long i = 0; i < 8; i++)
            Modal.Step(vS, 0);
        vhFirst[size_t(m)] = vS;
    }
    vCur.assign(256 * 8, 0.0);
    vCurState.assign(256 * 8, 0.0);
    vFirstState.assign(256 * 8, 0.0);
    for (unsigned v = 0; v < 256; v++)
        for (long i = 0; i < 8; i++)
        {
            tLD tOut = 0, tState = 0, tFirst = 0;
            for (long m = 0; m < 8; m++)
            {
                tOut += Bit(v, int(7 - m), tLevel) * vhOut[size_t(m)][size_t(i)];
                if (i < N)
                {
                    tState += Bit(v, int(7 - m), tLevel) * vhState[size_t(m)][size_t(i)];
                    tFirst += Bit(v, int(7 - m), tLevel) * vhFirst[size_t(m)][size_t(i)];
                }
            }
            vCur[v * 8 + size_t(i)] = static_cast<double>(tOut);
            vCurState[v * 8 + size_t(i)] = static_cast<double>(tState);
            vFirstState[v * 8 + size_t(i)] = static_cast<double>(tFirst);
        }
}

void clDSDBitPath::BuildDecimator()
{
    // The integrator's influence dies away: a window reaching far enough
    // back before the response leaves a state term below the outputs'
    // rounding, and the state recursion is not needed.
    // A short window stays with the tables and keeps the state term where
    // it is needed: the recursion costs less than the longer window.
    bStateTerm = false;
    const long lShort = WindowBits(lPhase, WindowStart(lPhase, static_cast<long>(vResponse.size())));
    const long lMaxBack = lShort >= kBlockMinBits ? kMaxTailBits : 0;
    if (lOrder > 0)
        for (long lBack = 0; lBack <= lMaxBack; lBack = std::max(256L, 2 * lBack))
            if (BuildWindow(lBack, false))
                return;
    BuildWindow(0, true);
}

bool clDSDBitPath::BuildWindow(long lBack, bool bKeepStates)
{
    const long N = lOrder;
    const tLD tLevel = dLevel;
    const long lQ = static_cast<long>(vResponse.size());
    lW0 = WindowStart(lPhase, lQ) - lBack;
    const long lBits = WindowBits(lPhase, lW0);
    const long lNW = lBits / 4;
    const long lY = lPhase - lW0 + 1;
    std::vector<tLD> vQW(static_cast<size_t>(lY), 0);
    for (long i = 0; i < lY; i++)
    {
        const long k = lPhase - lW0 - i;
        if (k >= 0 && k < lQ)
            vQW[size_t(i)] = vResponse[size_t(k)];
    }
    std::vector<tLD> vR(static_cast<size_t>(lBits), 0);
    vStateWeights.clear();
    if (N == 0)
    {
        for (long i = 0; i < lY; i++)
            vR[size_t(8 + i)] = vQW[size_t(i)];
    }
    else
    {
        std::vector<tLD> vYH(static_cast<size_t>(N), 0);
        // The bits inside the window: the integrator's adjoint, run backwards
        // over the decimator's response.
        std::vector<tLD> vRev(vQW.rbegin(), vQW.rend());
        vRev.insert(vRev.begin(), static_cast<size_t>(N), tLD(0));
        const auto vAdj = Simulate(vNum, vDen, vRev.data(), vYH.data(), lY);
        for (long i = 0; i < lY; i++)
            vR[size_t(8 + i)] = vAdj[size_t(lY - 1 - i)];
        // The integrator's state at the window's start carries everything
        // before it.
        const clModalIIR Modal(vNum, vDen);
        vStateWeights.assign(kDSDIIROrder, 0.0);
        std::vector<tLD> vS;
        tLD tStateTerm = 0;
        for (long k = 0; k < N; k++)
        {
            vS.assign(static_cast<size_t>(N), 0);
            vS[size_t(k)] = 1;
            tLD t = 0;
            for (long i = 0; i < lY; i++)
                t += vQW[size_t(i)] * Modal.Step(vS, 0);
            vStateWeights[size_t(k)] = static_cast<double>(t);
            tStateTerm += std::fabs(t) * Modal.StateGain(size_t(k));
        }
        tLD tWindow = 0;
        for (const tLD r : vR)
            tWindow += std::fabs(r);
        bStateTerm = !(tStateTerm <= kStateTermBound * tWindow);
        if (bStateTerm && !bKeepStates)
            return false;
    }
    // Position p of a group's row holds, for output g of the group, the
    // partial sum of the window's nibble p - 4 g.
    lPositions = lNW + 4 * (kDSDGroup - 1);
    vTable.assign(static_cast<size_t>(lPositions * kDSDNibbles * kDSDGroup), 0.0);
    for (long c = 0; c < lNW; c++)
        for (unsigned v = 0; v < 16; v++)
        {
            tLD t = 0;
            for (long i = 0; i < 4; i++)
                t += vR[size_t(4 * c + i)] * Bit(v, int(3 - i), tLevel);
            for (long g = 0; g < kDSDGroup; g++)
                vTable[size_t(((c + 4 * g) * kDSDNibbles + long(v)) * kDSDGroup + g)] = static_cast<double>(t);
        }
    BuildBlockConvolution(vR);
    return true;
}

// Output 8 m + g (g < 8) reads the bits from 8 m + g - K + 1 to 8 m + g: the
// bytes m - lFilterPositions + 1 .. m, position b holding byte
// m - lFilterPositions + 1 + b. Bit i (0 the earliest) of the byte c before
// m meets tap 8 c + g - i.
void clDSDBitPath::BuildFilter()
{
    const long lTaps = static_cast<long>(vFilter.size());
    const tLD tLevel = dLevel;
    lFilterPositions = (lTaps - 1 + 7) / 8 + 1;
    const size_t sizeTable = static_cast<size_t>(lFilterPositions * kDSDByteRows * kDSDByteRow);
    auto *pdTable = static_cast<double *>(FilterTable.SetSize(static_cast<long>(sizeTable * sizeof(double)), 64));
    std::fill(pdTable, pdTable + sizeTable, 0.0);
    for (long b = 0; b < lFilterPositions; b++)
    {
        const long c = lFilterPositions - 1 - b;
        for (unsigned v = 0; v < 256; v++)
            for (long g = 0; g < kDSDByteRow; g++)
            {
                tLD t = 0;
                for (long i = 0; i < 8; i++)
                {
                    const long k = 8 * c + g - i;
                    if (k >= 0 && k < lTaps)
                        t += vFilter[size_t(k)] * Bit(v, int(7 - i), tLevel);
                }
                pdTable[size_t((b * kDSDByteRows + long(v)) * kDSDByteRow + g)] = static_cast<double>(t);
            }
    }
}

void clDSDBitPath::BuildBlockConvolution(const std::vector<long double> &vR)
{
    const long lBits = static_cast<long>(vR.size());
    lBlockSize = 0;
    lBlockOut = 0;
    if (lBits < kBlockMinBits)
        return;
    long lN = 1;
    while (lN < kBlockWindows * lBits)
        lN *= 2;
    if (lN > kBlockMaxSize)
        return;
    const long lM = lN / 16;
    // Output n of a block reads bits 16 n .. 16 n + lBits - 1 of it: the
    // circular correlation is whole up to there.
    lBlockSize = lN;
    lBlockOut = (lN - lBits) / 16 + 1;
    const auto &Transform = clTransformS::Kernels<double>(eTier);
    auto MakeArea = [](long n, std::vector<long> &vIndex, std::vector<double> &vCoef) {
        long e = 0;
        while ((1L << e) < n)
            e++;
        vIndex.assign(static_cast<size_t>(2 + (1L << ((e + 1) / 2))), 0);
        vCoef.assign(static_cast<size_t>(n / 2 + 8), 0.0);
    };
    MakeArea(lN, vIndexN, vCoefN);
    MakeArea(lM, vIndexM, vCoefM);
    // Correlation is the product with the conjugate spectrum; 2/N undoes the
    // gains of the forward transform of size N, the fold of 16 segments and
    // the inverse of size N/16.
    vSpectrum.assign(static_cast<size_t>(lN), 0.0);
    for (long i = 0; i < lBits; i++)
        vSpectrum[size_t(i)] = static_cast<double>(vR[size_t(i)]);
    Transform.RealFFT(lN, 1, vSpectrum.data(), vIndexN.data(), vCoefN.data());
    const double dScale = 2.0 / static_cast<double>(lN);
    dSpectrumNyquist = vSpectrum[1] * dScale;
    vSpectrum[0] *= dScale;
    vSpectrum[1] = 0;
    for (long k = 1; k < lN / 2; k++)
    {
        vSpectrum[size_t(2 * k)] *= dScale;
        vSpectrum[size_t(2 * k + 1)] *= -dScale;
    }
    vNibbleValues.assign(static_cast<size_t>(kDSDNibbles * kDSDGroup), 0.0);
    for (unsigned v = 0; v < 16; v++)
        for (long i = 0; i < 4; i++)
            vNibbleValues[v * kDSDGroup + size_t(i)] = ((v >> (3 - i)) & 1u) != 0 ? dLevel : -dLevel;
    vBlock.assign(static_cast<size_t>(lN), 0.0);
    vFolded.assign(static_cast<size_t>(2 * lM + 2), 0.0);
    // The small transform's tables now, not on the first block.
    Transform.RealFFT(lM, -1, vFolded.data(), vIndexM.data(), vCoefM.data());
}

void clDSDBitPath::BlockConvolve(double *pdDst, long lCount, const unsigned char *pucNib)
{
    const stDSDBitTable &Kernels = dsp_kernels(apBitTables, eTier);
    const auto &Transform = clTransformS::Kernels<double>(eTier);
    const long lN = lBlockSize, lM = lN / 16;
    double *pdX = vBlock.data();
    Kernels.Expand(pdX, pucNib, lN / 4, vNibbleValues.data());
    Transform.RealFFT(lN, 1, pdX, vIndexN.data(), vCoefN.data());
    // Bin 0 holds DC and Nyquist; as a complex value DC alone.
    const double dNyquist = pdX[1] * dSpectrumNyquist;
    pdX[1] = 0;
    double *pdR = vFolded.data();
    Kernels.Fold(pdR, pdX, vSpectrum.data(), lM);
    // R[M]: the bins m M for m = 1 .. 8, the last the Nyquist bin.
    double dRe = dNyquist, dIm = 0;
    for (long m = 1; m < 8; m++)
    {
        const double *x = pdX + 2 * m * lM, *s = vSpectrum.data() + 2 * m * lM;
        dRe += x[0] * s[0] - x[1] * s[1];
        dIm += x[0] * s[1] + x[1] * s[0];
    }
    pdR[2 * lM] = dRe;
    pdR[2 * lM + 1] = dIm;
    // The fold of all 16 segments, D[k] = R[k] + conj R[M - k], packed for
    // the inverse real transform (in place: k and M - k pair up).
    for (long k = 1; k < lM / 2; k++)
    {
        const long j = lM - k;
        const double dKr = pdR[2 * k] + pdR[2 * j], dKi = pdR[2 * k + 1] - pdR[2 * j + 1];
        pdR[2 * k] = dKr;
        pdR[2 * k + 1] = dKi;
    }
    const double dDc = pdR[0] + pdR[2 * lM];
    const double dHalf = 2 * pdR[lM];
    pdR[0] = dDc;
    pdR[1] = dHalf;
    Transform.RealFFT(lM, -1, pdR, vIndexM.data(), vCoefM.data());
    std::copy(pdR, pdR + lCount, pdDst);
}

void clDSDBitPath::Reset()
{
    vState.assign(kDSDIIROrder, 0.0);
    sizeTotal = 0;
    sizeKeep = 0;
    vHistory.clear();
    if (IsFiltering())
    {
        // Silence before the stream: its row of the table is zeros.
        vFilterIdx.assign(static_cast<size_t>(lFilterPositions - 1), static_cast<uint16_t>(256 * kDSDByteRow));
        return;
    }
    if (!IsDecimating())
        return;
    lNextOut = 0;
    lNibBase = (lW0 - 8) / 4;
    vNib.assign(static_cast<size_t>(std::max(0L, -lNibBase)), kSilence);
    lStates = 0;
    if (bStateTerm)
    {
        // Outputs whose integrator window opens before the stream: silence.
        lStates = lW0 < 0 ? (-lW0 / 8 + 1) / 2 : 0;
        if (vStates.size() < static_cast<size_t>(lStates * kDSDIIROrder))
            vStates.resize(static_cast<size_t>(lStates * kDSDIIROrder));
        std::fill(vStates.begin(), vStates.begin() + lStates * kDSDIIROrder, 0.0);
    }
}

bool clDSDBitPath::Pack(const double *pdSrc, long lCount)
{
    if (lCount < 0 || lCount % 8 != 0)
        return false;
    vBytes.resize(static_cast<size_t>(lCount / 8));
    return dsp_kernels(apBitTables, eTier).Pack(vBytes.data(), pdSrc, lCount / 8, dLevel);
}

void clDSDBitPath::Load(const unsigned char *pucSrc, size_t sizeBytes) { vBytes.assign(pucSrc, pucSrc + sizeBytes); }

long clDSDBitPath::Run(double *pdDst, long lMaxOut)
{
    long lOut;
    if (IsDecimating())
        lOut = RunDecimator(pdDst, lMaxOut);
    else if (IsFiltering())
    {
        RunFilter(pdDst);
        lOut = static_cast<long>(8 * vBytes.size());
    }
    else
    {
        const stDSDIIRModel Model{vOut.data(), vCur.data(), vTrans.data(), vCurState.data(), vTrans2.data(),
            vFirstState.data()};
        dsp_kernels(apBitTables, eTier).IIR(pdDst, vBytes.data(), static_cast<long>(vBytes.size()), Model,
            vState.data(), nullptr, 0);
        lOut = static_cast<long>(8 * vBytes.size());
    }
    sizeTotal += vBytes.size();
    vHistory.insert(vHistory.end(), vBytes.begin(), vBytes.end());
    const size_t sizeHistory = std::max(kHistoryBytes, sizeKeep);
    if (vHistory.size() > sizeHistory)
        vHistory.erase(vHistory.begin(), vHistory.end() - static_cast<long>(sizeHistory));
    return lOut;
}

void clDSDBitPath::RunFilter(double *pdDst)
{
    const size_t sizeBytes = vBytes.size();
    const size_t sizeHistory = static_cast<size_t>(lFilterPositions - 1);
    vFilterIdx.resize(sizeHistory + sizeBytes);
    uint16_t *pusIdx = vFilterIdx.data() + sizeHistory;
    for (size_t t = 0; t < sizeBytes; t++)
        pusIdx[t] = static_cast<uint16_t>(vBytes[t] * kDSDByteRow);
    // A group a byte: the groups sit where they would sit in one call over
    // the whole stream.
    dsp_kernels(apBitTables, eTier).ByteGroups(pdDst, vFilterIdx.data(), static_cast<long>(sizeBytes),
        static_cast<const double *>(FilterTable.GetData()), lFilterPositions);
    vFilterIdx.erase(vFilterIdx.begin(), vFilterIdx.end() - static_cast<long>(sizeHistory));
}

long clDSDBitPath::RunDecimator(double *pdDst, long lMaxOut)
{
    const stDSDBitTable &Kernels = dsp_kernels(apBitTables, eTier);
    const long lBytes = static_cast<long>(vBytes.size());
    const long lT0 = static_cast<long>(sizeTotal);
    if (bStateTerm)
    {
        // vStates holds lStates states; its size only grows (no clearing of
        // the part a call is about to write).
        const long lParity = ((lW0 / 8 - lT0) % 2 + 2) % 2;
        const size_t sizeNeed = static_cast<size_t>((lStates + lBytes / 2 + 1) * kDSDIIROrder);
        if (vStates.size() < sizeNeed)
            vStates.resize(sizeNeed + sizeNeed / 2);
        const stDSDIIRModel Model{vOut.data(), vCur.data(), vTrans.data(), vCurState.data(), vTrans2.data(),
            vFirstState.data()};
        lStates += Kernels.IIR(nullptr, vBytes.data(), lBytes, Model, vState.data(),
            vStates.data() + lStates * kDSDIIROrder, lParity);
    }
    const size_t sizeNib = vNib.size();
    vNib.resize(sizeNib + 2 * static_cast<size_t>(lBytes));
    for (long t = 0; t < lBytes; t++)
    {
        vNib[sizeNib + 2 * size_t(t)] = static_cast<unsigned char>((vBytes[size_t(t)] >> 4) * kDSDGroup);
        vNib[sizeNib + 2 * size_t(t) + 1] = static_cast<unsigned char>((vBytes[size_t(t)] & 15u) * kDSDGroup);
    }
    const long lDue =
        std::min(lMaxOut, std::max(0L, FloorDiv(8 * (lT0 + lBytes) - 1 - lPhase, 16) + 1) - lNextOut);
    if (lDue <= 0)
        return 0;
    // Whole blocks of the block convolution, and a last one when it is at
    // least half full; the tables take what remains.
    long lBlocks = 0;
    if (lBlockSize > 0)
    {
        lBlocks = lDue / lBlockOut;
        if (lDue % lBlockOut >= lBlockOut / 2)
            lBlocks++;
    }
    const long lByBlocks = std::min(lDue, lBlocks * lBlockOut);
    const long lGroups = (lDue - lByBlocks + kDSDGroup - 1) / kDSDGroup;
    const size_t sizeReal = vNib.size();
    // The last group or block may run past the input: its extra outputs are
    // dropped here and made again by the next call.
    size_t sizeNeed = sizeReal;
    if (lBlocks > 0)
        sizeNeed = std::max(sizeNeed, static_cast<size_t>(4 * (lBlocks - 1) * lBlockOut + lBlockSize / 4));
    if (lGroups > 0)
        sizeNeed = std::max(sizeNeed, static_cast<size_t>(4 * lByBlocks + 4 * kDSDGroup * (lGroups - 1) + lPositions));
    vNib.resize(sizeNeed, kSilence);
    // Grown only: a resize after a shrink would clear what is about to be
    // written.
    if (vGroupOut.size() < static_cast<size_t>(lByBlocks + lGroups * kDSDGroup))
        vGroupOut.resize(static_cast<size_t>(lByBlocks + lGroups * kDSDGroup));
    for (long b = 0; b < lBlocks; b++)
        BlockConvolve(vGroupOut.data() + b * lBlockOut, std::min(lBlockOut, lDue - b * lBlockOut),
                      vNib.data() + 4 * b * lBlockOut);
    if (lGroups > 0)
        Kernels.Groups(vGroupOut.data() + lByBlocks, vNib.data() + 4 * lByBlocks, lGroups, vTable.data(), lPositions);
    vNib.resize(sizeReal);
    if (bStateTerm)
    {
        const double *pdW = vStateWeights.data();
        for (long d = 0; d < lDue; d++)
        {
            const double *pdS = vStates.data() + d * kDSDIIROrder;
            double dSum = vGroupOut[size_t(d)];
            for (long k = 0; k < lOrder; k++)
                dSum += pdW[k] * pdS[k];
            pdDst[d] = dSum;
        }
        std::copy(vStates.begin() + lDue * kDSDIIROrder, vStates.begin() + lStates * kDSDIIROrder, vStates.begin());
        lStates -= lDue;
    }
    else
        std::copy(vGroupOut.begin(), vGroupOut.begin() + lDue, pdDst);
    lNextOut += lDue;
    const long lNewBase = 4 * lNextOut + (lW0 - 8) / 4;
    vNib.erase(vNib.begin(), vNib.begin() + (lNewBase - lNibBase));
    lNibBase = lNewBase;
    return lDue;
}
