// The 1-bit road of clDSD: the integrator and the decimation by 16 computed
// straight from the bits, never from one double per bit.
//
// Every chain clDSD builds is linear, so an output is a fixed weighted sum of
// the input bits plus, with an IIR integrator, a weighted sum of the
// integrator's state. The integrator runs a byte at a time in modal form:
// its eight outputs and its next state are small matrices times its state
// plus a table row of the byte. The decimator folds everything ahead of it
// (FIR or moving-average prefilters, its own stages) into one response and
// adds it up from tables of the partial sums of four bits, kDSDGroup outputs
// per table entry; the integrator's state enters once per output. A long
// response over a long run of outputs goes by block convolution instead: the
// bits' spectrum times the response's, folded so that the inverse transform
// gives only every 16th output. At the 1-bit rate an FIR prefilter alone
// (flat-top, comb cascade, FIR511) adds up tables of the partial sums of
// eight bits, the eight outputs of a byte per table entry: a short window
// in few, cache-line wide loads.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Alloc.h"
#include "dsp/core/CpuTier.h"

class clDSDBitPath
{
public:
    explicit clDSDBitPath(eDSPTier eTier);

    // The integrator: b0..bN, g, a1..aN as clDSPOp::IIRInitialize takes them
    // (order 1 to 5). Without one the decimator sees the bits themselves.
    void SetIntegrator(const double *pdCoeffs, long lOrder);
    // A decimation by 16 after the integrator: output j is the sum of
    // vResponse[k] y[16 j + lPhase - k]. Without one the integrator's output
    // comes at the 1-bit rate.
    void SetDecimator(const std::vector<long double> &vResponse, long lPhase);
    // Or an FIR at the 1-bit rate, with neither integrator nor decimation:
    // output n is the sum of vResponse[k] x[n - k], from tables of the
    // partial sums of eight bits, eight outputs per table entry.
    void SetFilter(const std::vector<long double> &vResponse);
    // Tables for bits of +dLevel / -dLevel; then Reset.
    void Build(double dLevel);
    void Reset();

    bool IsDecimating() const { return !vResponse.empty(); }
    bool IsFiltering() const { return !vFilter.empty(); }
    double GetLevel() const { return dLevel; }

    // lCount values of ±level into the input bytes; false (and nothing
    // taken) when lCount is no whole number of bytes or a value is not ±level.
    bool Pack(const double *pdSrc, long lCount);
    // The input bytes as they are.
    void Load(const unsigned char *pucSrc, size_t sizeBytes);
    // Runs the loaded bytes: 8 values a byte at the 1-bit rate (integrator
    // or filter), or the outputs of the decimation that fell due, at most
    // lMaxOut of them (the others open the next call); returns their count.
    long Run(double *pdDst, long lMaxOut = LONG_MAX);
    // The history keeps at least this many bytes from now on.
    void KeepHistory(size_t sizeBytes) { sizeKeep = sizeBytes; }
    // The last bytes of the stream (all of it while it is short) and the
    // stream's length in bytes, to bring another road's state up to date.
    const std::vector<unsigned char> &GetHistory() const { return vHistory; }
    size_t GetTotalBytes() const { return sizeTotal; }

private:
    void BuildIntegrator();
    void BuildDecimator();
    // The decimator's window reaching lBack bits further back; false (and
    // nothing of it kept) when the state term is still needed there and not
    // bKeepStates.
    bool BuildWindow(long lBack, bool bKeepStates);
    void BuildBlockConvolution(const std::vector<long double> &vR);
    void BuildFilter();
    long RunDecimator(double *pdDst, long lMaxOut);
    void RunFilter(double *pdDst);
    // lCount (at most lBlockOut) outputs whose windows start at the nibble
    // indices pucNib, 4 nibbles apart.
    void BlockConvolve(double *pdDst, long lCount, const unsigned char *pucNib);

    eDSPTier eTier;
    double dLevel = 1.0;
    long lOrder = 0;
    std::vector<long double> vNum, vDen;
    std::vector<long double> vResponse;
    long lPhase = 0;
    // The filter at the 1-bit rate: its table (lFilterPositions x
    // kDSDByteRows entries of 8 outputs, a cache line each) and the byte
    // indices of the last lFilterPositions - 1 bytes, then the loaded ones.
    std::vector<long double> vFilter;
    long lFilterPositions = 0;
    clDSPAlloc FilterTable;
    std::vector<uint16_t> vFilterIdx;

    // Integrator tables and modal state.
    std::vector<double> vOut, vCur, vTrans, vCurState, vTrans2, vFirstState, vState;
    // Decimator: the byte start w0 of output 0's integrator window (output j
    // at 16 j + w0), table positions, group table, state weights.
    long lW0 = 0;
    long lPositions = 0;
    std::vector<double> vTable, vStateWeights;
    bool bStateTerm = false;
    // Nibble indices from stream nibble lNibBase on; integrator states of the
    // outputs from lNextOut on.
    std::vector<unsigned char> vNib;
    long lNibBase = 0;
    long lNextOut = 0;
    std::vector<double> vStates;
    long lStates = 0;
    std::vector<double> vGroupOut;
    // Block convolution (lBlockSize 0: none): lBlockSize bits a transform,
    // lBlockOut outputs from it; the response's spectrum, conjugated and
    // scaled, its Nyquist bin apart.
    long lBlockSize = 0;
    long lBlockOut = 0;
    std::vector<double> vSpectrum;
    double dSpectrumNyquist = 0;
    std::vector<double> vNibbleValues, vBlock, vFolded;
    std::vector<long> vIndexN, vIndexM;
    std::vector<double> vCoefN, vCoefM;

    std::vector<unsigned char> vBytes;
    std::vector<unsigned char> vHistory;
    size_t sizeTotal = 0;
    size_t sizeKeep = 0;
};
