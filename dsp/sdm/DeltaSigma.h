// Sigma-delta modulator: one channel of PCM (full scale +-1.0) or of a 1-bit
// stream in, a 1-bit stream (DSD) out, packed eight samples a byte with the
// earliest in the most significant bit. One object holds its channel's
// oversampler (one or two polyphase stages, or the closed-form interpolator),
// the decoder of a 1-bit input (IIR, FIR or CIC, and an optional convolution),
// the modulator loop with its look-ahead limiter and noise generator, the bit
// bucket that watches the loop and delays its bits, and two pool workers that
// oversample one block while the previous one is modulated.
//
// Set-up and oversampling: DeltaSigma.cpp; block processing and the
// pipeline: DeltaSigmaBlock.cpp; the loops: SdmKernels.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include "base/Alloc.h"
#include "base/ThreadPool.h"
#include "dsp/core/CpuTier.h"
#include "dsp/core/DSPOp.h"
#include "dsp/noise/FastPRNG.h"
#include "dsp/rate/PolyphaseDesign.h"
#include "dsp/level/Limiter.h"
#include "dsp/sdm/BitBucket.h"
#include "dsp/sdm/CombFilter.h"
#include "dsp/sdm/SdmKernels.h"

class clClosedInterpolator;
class clFilter;
class clPolyphase;

class clDeltaSigma : public clThreadPool
{
public:
    enum Oversampler_e : int
    {
        OVERSAMPLER_POLY_SINC = 0,
        OVERSAMPLER_POLY_SINC_MP = 1,
        OVERSAMPLER_POLY_SINC_SHORT = 2,
        OVERSAMPLER_POLY_SINC_SHORT_MP = 3,
        OVERSAMPLER_MINRING_FIR = 4,
        OVERSAMPLER_POLY_SINC_HB = 5,
        OVERSAMPLER_POLY_SINC_2S = 6,
        OVERSAMPLER_POLY_SINC_MP_2S = 7,
        OVERSAMPLER_POLY_SINC_SHORT_2S = 8,
        OVERSAMPLER_POLY_SINC_SHORT_MP_2S = 9,
        OVERSAMPLER_POLY_SINC_HB_2S = 10,
        OVERSAMPLER_POLY_SINC_EXT = 11,
        OVERSAMPLER_CLOSED_FORM = 12,
        OVERSAMPLER_CLOSED_FORM_FAST = 13,
        OVERSAMPLER_POLY_SINC_MQA = 14,
        OVERSAMPLER_DSD_SOURCE = 15
    };
    enum Modulator_e : int
    {
        MODULATOR_DSD5 = 0,
        MODULATOR_DSD5V2 = 1,
        MODULATOR_DSD7 = 2,
        MODULATOR_DSD5V2_256 = 3,
        MODULATOR_DSD7_256 = 4,
        MODULATOR_ASDM5 = 5,
        MODULATOR_ASDM7 = 6
    };
    enum Integrator_e : int
    {
        INTEGRATOR_IIR = 0,
        INTEGRATOR_FIR = 1,
        INTEGRATOR_CIC = 2
    };

    // A pipeline half, or a pipeline job.
    struct _block_t
    {
        void *pData;
        long lLength;
        int iClips;
        int iKind;   // 0 empty, 1 float, 2 double, 3 decoded 1-bit, 4 output job
    };

    static constexpr long kLimiterLength = 4096;
    static constexpr long kClosedBlock = 16384;
    static constexpr long kSettleSteps = 1L << 20;
    static constexpr double kSettleKick = 0.01;
    static constexpr uint8_t kIdleByte = 0xAA;
    // Output-rate samples the direct operations oversample at a time, so that
    // they are modulated while still in the caches.
    static constexpr long kPieceOutput = 16384;

    clDeltaSigma();
    ~clDeltaSigma() override;

    // Ratio form: input rate 1, output rate lRatio.
    virtual void Initialize(long lRatio, Oversampler_e eOs, Modulator_e eMod, Integrator_e eInteg,
        clDeltaSigma *pShareFrom);
    virtual void Initialize(long lInRate, long lOutRate, Oversampler_e eOs, Modulator_e eMod, Integrator_e eInteg,
        clDeltaSigma *pShareFrom);
    // Deletes the oversamplers; block operations then need a new Initialize.
    virtual void Uninitialize();
    // Whether Initialize with these values gives a working converter.
    virtual bool CanConvert(long lInRate, long lOutRate, Oversampler_e eOs, Modulator_e eMod);
    // Gain in front of the limiter, from the next sample on.
    virtual void SetGain(double dNewGain);

    // Oversample and modulate one block in the caller's thread: bytes
    // written, or -1 when lDstLen < GetOutputSize(lCount) (nothing changes).
    virtual long Process(unsigned char *pDst, long lDstLen, const float *pfSrc, long lCount, bool *pbClipped);
    virtual long Process(unsigned char *pDst, long lDstLen, const double *pdSrc, long lCount, bool *pbClipped);
    // The same through the two-worker pipeline: the bytes returned are those
    // of the previous call's block. A worker's failure is rethrown here.
    virtual long ProcessPipelined(unsigned char *pDst, long lDstLen, const float *pfSrc, long lCount,
        bool *pbClipped);
    virtual long ProcessPipelined(unsigned char *pDst, long lDstLen, const double *pdSrc, long lCount,
        bool *pbClipped);
    // Samples already at the output rate: bytes written, or -1 when
    // lDstLen * 8 < lCount.
    virtual long Modulate(unsigned char *pDst, long lDstLen, const float *pfSrc, long lCount, bool *pbClipped);
    virtual long Modulate(unsigned char *pDst, long lDstLen, const double *pdSrc, long lCount, bool *pbClipped);
    // 1-bit input of lSrcLen bytes (8 lSrcLen samples).
    virtual long Process(unsigned char *pDst, long lDstLen, const unsigned char *pSrc, long lSrcLen,
        bool *pbClipped);
    virtual long ProcessPipelined(unsigned char *pDst, long lDstLen, const unsigned char *pSrc, long lSrcLen,
        bool *pbClipped);
    // Loop, oversamplers, decoders, pipeline and limiter back to their start.
    virtual void Reset();
    // Bytes produced at most for lCount input samples.
    virtual long GetOutputSize(long lCount);
    // Output-rate samples by which the last bit an input sample still
    // shapes can come after it, at most: the oversampler's span, the 1-bit
    // input's decoders, the limiter's look-ahead and the bit bucket. What a
    // caller feeds as silence after its music brings all of it out.
    long GetHeldSamples();
    // Convolution of the 1-bit input path (not owned; null: off).
    virtual void SetConvolutionFilter(clFilter *pFilter);
    // Fades a 1-bit input as it is decoded, over lLength samples that start
    // lStart samples after the next one decoded: out (silence after it, until
    // Reset or Initialize) or in (silence before it).
    void FadeInput(long lStart, long lLength, bool bOut);
    virtual bool IsOffload();

    // ---- tests and benchmarks ----
    // Runs the loops of a named tier: Baseline gives the plain copy, AVX2 and
    // up the fused one. Throws std::runtime_error when this processor cannot
    // execute the tier.
    void SetKernelTier(eDSPTier eTier);
    eDSPTier GetKernelTier() const { return eKernelTier; }
    bool IsInitialized() const { return bInitialized; }
    long GetOnesMin() const { return Loop.lOnesMin; }
    long GetOnesMax() const { return Loop.lOnesMax; }
    long GetWindow() const { return static_cast<long>(BitBucket.lWindow); }
    long GetMidRate() const { return lMidRate; }
    long GetStage2Factor() const { return lStage2Factor; }
    bool IsTwoStage() const { return bTwoStage; }
    uint32_t GetSeed() const { return uiSeed; }
    double GetLimiterGain() { return Limiter.GetGain(); }
    // The same seed as another object (for comparing copies of the loop).
    void SetSeed(uint32_t uNewSeed);

protected:
    void ThreadPoolInitThread(long lWorker) override;
    void ThreadPoolFunc(long lWorker, void *pJob) override;

    // Block sizing for lCount input samples (sets lMidLen and lOutLen) and
    // an output buffer of lOutLen doubles in Buf.
    double *SizeBlock(clDSPAlloc &Buf, long lCount);
    // The lengths of block sizing alone (buffers already large enough).
    void BlockLengths(long lCount);
    long Oversample(double *pdDst, long lCapacity, const double *pdSrc, long lCount);
    // Oversamples and modulates lCount input-rate samples into pDst (lDstLen
    // bytes); returns the bytes written, adds the clip events to iClips.
    // The destination checks are those of the PCM (bOneBitInput false) or
    // the 1-bit Process.
    long OversampleModulate(unsigned char *pDst, long lDstLen, const double *pdSrc, long lCount,
        bool bOneBitInput, int &iClips);
    // Modulates lCount output-rate samples; lDstLen in: capacity, out:
    // bytes. Returns clip events (limiter events and restarts).
    int ModulateBlock(unsigned char *pDst, long &lDstLen, const double *pdSrc, long lCount);
    // The whole bytes lCount more bits complete: the bits of the byte an
    // earlier call left unfinished go out first.
    long BytesCompleted(long lCount) const { return (8 - Loop.lBitsLeft + lCount) / 8; }
    void InitializeCommon(long lIn, long lOut, bool bRatioForm, long lMultiple, bool bHighRate,
        Oversampler_e eOs, Modulator_e eMod, Integrator_e eInteg, clDeltaSigma *pShareFrom);
    void Settle();
    // A restart inside a block: settles the loop but finishes the byte under
    // assembly, so every channel's bit count stays exact.
    void Restart();
    void PrimeOversampler();
    // Runs the two jobs on the workers; returns the first failure of either.
    std::exception_ptr SubmitJobs(_block_t *pJobs);
    // Submits the two jobs, swaps the halves, rethrows a worker's failure.
    long RunPipeline(_block_t *pJobs, bool *pbClipped);
    // The pipeline of the polyphase oversamplers: the halves keep input
    // blocks; a call stores its block and the two workers take the previous
    // one through together, worker 0 oversampling it piece by piece into a
    // ring that worker 1 modulates from (StreamOversample, StreamModulate).
    long RunStreamed(_block_t *pJobs, bool *pbClipped);
    void StreamOversample(const _block_t &Block);
    void StreamModulate(_block_t &Job);
    void StreamStop();
    void BuildDecoders(bool bRatioForm, long lInRate, long lOutRate);
    void BuildOversampler(long lInRate, long lOutRate, bool bRatioForm, Oversampler_e eOs,
        clDeltaSigma *pShareFrom);
    // The 1-bit bytes as +-2.0 samples into InBuf.
    double *Unpack(const unsigned char *pSrc, long lSrcLen);
    // Decoder and convolution in place over InBuf.
    void Decode(double *pdData, long lCount);
    // The source, or a copy in WideBuf with non-finite samples as silence.
    const double *Sanitize(const double *pdSrc, long lCount);
    const double *Widen(const float *pfSrc, long lCount);
    void CheckReady(const char *pszMethod) const;
    long OutputSize(long lCount) const;

    bool bSameRate;
    bool bTwoStage;
    bool bInitialized;
    int iPipeHalf;
    uint32_t uiSeed;
    Integrator_e iIntegrator;
    Oversampler_e eOversampler;
    long lInRate;
    long lOutRate;
    long lMidRate;
    long lStage2Factor;
    long lClosedShift;
    long lMidLen;
    long lOutLen;
    double dMidRatio;
    double dOutRatio;
    // Loop state, gain, bounds, generator words and output byte.
    stSdmLoop Loop;
    int iKernel;
    eDSPTier eKernelTier;
    tSdmRunFn pfnKernel;
    tSdmSettleFn pfnSettle;
    _block_t Blocks[2];
    std::exception_ptr aJobError[2];
    // The hand-over between the pipeline workers of one streamed call.
    static constexpr long kRing = 4;
    struct stStream
    {
        std::atomic<long> lReady{0};  // pieces oversampled
        std::atomic<long> lFreed{0};  // pieces modulated
        std::atomic<bool> bStop{false};
        long lPieces = 0;
        long lPiece = 0;               // input samples a piece
        long lSlot = 0;                // ring slot capacity in samples
        const double *apData[kRing] = {};
        long alCount[kRing] = {};
    } Stream;
    clDSPAlloc RingBuf;
    std::unique_ptr<clDSPOp> pDSP;
    clCombFilter<double> CombFilter;
    clBitBucket BitBucket;
    clDSPAlloc InBuf;
    clDSPAlloc OutBuf;
    clDSPAlloc MidBuf;
    clDSPAlloc PipeBuf[2];
    clDSPAlloc WideBuf;
    clFilter *pConvolution;
    // The fade of FadeInput: where it starts from the next sample decoded
    // (-1: none), its length, and its way.
    long lFadeStart = -1;
    long lFadeLength = 0;
    bool bFadeOut = false;
    std::unique_ptr<clPolyphase> pStage1;
    std::unique_ptr<clPolyphase> pStage2;
    clPolyphaseDesign Design;
    clPolyphaseExt DesignExt;
    clPolyphaseHalfband DesignHalfband;
    clPolyphaseLanczos DesignLanczos;
    clPolyphaseMQA DesignMQA;
    clPolyphaseOcta DesignOcta;
    std::unique_ptr<clClosedInterpolator> pClosed;
    clFastPRNG Random;
    clLimiter<double> Limiter;
};

// The engine's modulator; adds nothing of its own.
class clVorlentaDeltaSigma : public clDeltaSigma
{
public:
    clVorlentaDeltaSigma() = default;
    ~clVorlentaDeltaSigma() override = default;

protected:
    void ThreadPoolInitThread(long lWorker) override;
};
