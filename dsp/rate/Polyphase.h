// dsp/rate: sample-rate conversion: the polyphase design and engine, minimum
// phase, the closed-form interpolator, clDSPOp's plain multirate rules, the
// factories and the rate-change stages. May use dsp/core/, dsp/fft/,
// dsp/window/, dsp/filter/ and dsp/noise/.
//
// Rational sample-rate conversion by L/M in polyphase form, for one channel.
//
// The prototype of a clPolyphaseDesign is laid out once as a table of phase
// rows (reversed, zero-padded to a multiple of 8 doubles, 64-byte aligned).
// Objects of all channels share that table read-only through a reference-
// counted block: the first channel's object takes the design, the others are
// assigned from it. Each call first schedules its outputs (which window,
// which phase), then runs the multiply-add loops, outputs that share loads
// side by side; the input history and the phase carry over, so a stream cut into blocks of any
// lengths gives the same output as one call.
#pragma once

#include <memory>

#include "base/Alloc.h"
#include "dsp/core/CpuTier.h"

class clBranchConvolution;
class clDSPOp;
class clPolyphaseDesign;

class clPolyphase
{
public:
    // One output of a call's schedule: the oldest of the K work-vector samples
    // under the filter, and the (reversed) coefficient row of its phase.
    struct _item
    {
        double *dpWindow;
        double *dpCoeffs;
    };

    clPolyphase();
    // An object whose filtering loop and gather run a named instruction-set
    // tier's copy (tests and benchmarks); throws std::runtime_error when this
    // processor cannot execute it.
    explicit clPolyphase(eDSPTier eTier);
    clPolyphase(const clPolyphase &) = delete;

protected:
    // Builds a new table (never writes into a shared one).
    virtual void Rearrange(const clPolyphaseDesign &Design);
    // History cleared, phase accumulator at its start value.
    virtual void IntInit();
    virtual long Interpolate(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen);
    virtual long Interpolate(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen);
    virtual long Decimate(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen);
    virtual long Decimate(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen);

public:
    virtual ~clPolyphase();
    // Takes the factors and the coefficients of the design (the design may be
    // changed or destroyed afterwards).
    virtual void Initialize(const clPolyphaseDesign &Design);
    // Converts lSrcLen samples; returns the number written to the
    // destination. A destination of ceil(lSrcLen * L / M) samples always
    // suffices; a shorter one that cannot take the outputs due throws
    // std::range_error and changes nothing.
    virtual long Process(float *pfDst, long lDstLen, const float *pfSrc, long lSrcLen);
    virtual long Process(double *pdDst, long lDstLen, const double *pdSrc, long lSrcLen);
    // Back to the state right after Initialize; the table stays.
    virtual void Reset();
    // Shares the source's table (and factors); own history, reset.
    virtual clPolyphase &operator=(const clPolyphase &Src);
    // The phase length K: the group delay of a linear-phase design is K/2
    // input samples, a caller flushes with K.
    virtual long GetDelay();
    virtual bool IsOffload();

    // The instruction-set tier of the filtering loop.
    eDSPTier GetTier() const;

    // Lets the next Initialize run an integer interpolation as overlap-save
    // frames (clBranchConvolution) where that costs less than the direct sum;
    // lSize forces that FFT length (0: the cheapest by the cost model). The
    // frames sit at fixed positions of the stream, so the stream still does
    // not depend on how it is cut into calls, and every call still returns
    // as many outputs as the direct sum's; but they come one frame of input
    // (GetDelay() - K samples) later, preceded by silence. Copies made with
    // operator= take the form of their source.
    void SetFastConvolution(bool bAllow, long lSize = 0);
    // Whether the current design runs as frames.
    bool IsFastConvolution() const { return static_cast<bool>(pFast); }

protected:
    // Drops this object's reference on the shared table.
    void ReleaseTable() noexcept;
    // Steps 1 (work vector) and 3 (history) of a call, shared by the forms.
    template <typename T>
    double *LoadWork(const T *pSrc, long lSrcLen, long lDstLen);
    void KeepHistory(const double *dpProc);
    // With P = L phases (every design) the schedule repeats every L outputs,
    // the windows M samples on.
    bool IsPeriodic() const { return lPhaseCount == lUpFactor; }
    void FillSchedule(double *dpWork, long lItems);
    void FillItems(double *dpWork, long lFirst, long lEnd);
    // The outputs a call of lSrcLen inputs writes; std::range_error (pszWhere
    // names the method) when lDstLen cannot take them, with nothing changed.
    long CountOutputs(long lDstLen, long lSrcLen, bool bDecimate, const char *pszWhere) const;
    // The accumulator (and the position in the super-period) after a call
    // that wrote lItems outputs.
    void AdvancePhase(long lItems, long lSrcLen);
    // Outputs lFirst … lEnd - 1 of the call: fnOutput(i, input steps before
    // output i's window, its phase row).
    template <typename F>
    void ForEachOutput(long lFirst, long lEnd, F &&fnOutput) const;
    // Rows padded to whole 64-byte lines.
    static long PaddedRow(long lTaps) { return (lTaps % 8 == 0) ? lTaps : lTaps - (lTaps % 8) + 8; }
    template <typename T>
    long Run(T *pDst, long lDstLen, const T *pSrc, long lSrcLen, bool bDecimate);
    // Step 4 of a call alone: the filtering loop over the lItems outputs of
    // the schedule in ItemBuf, the first at lStartPos of the super-period
    // (benchmarks time it on its own).
    template <typename T>
    void FilterItems(T *pDst, long lItems, long lStartPos) const;
    // The interleaved blocks of a periodic design whose outputs lie close
    // enough; false (nothing built) when they would waste too many taps.
    bool PlanBlocks(long lUp, long lDown, long lK, long *plSuper, long *plBlockLen) const;
    void FillBlocks(double *dpDst, const double *const *dppRows, long lUp, long lDown, long lK, long lSuper,
        long lBlockLen) const;
    // The frame form: chosen (or not) for a design, its state cleared, and a
    // call run through it.
    void PlanFast(clPolyphaseDesign &Src);
    void ResetFast();
    template <typename T>
    long RunFast(T *pDst, long lDstLen, const T *pSrc, long lSrcLen, const char *pszWhere);

    bool bDecimation;
    long lTableLength;
    long lPhaseLength;
    long lPhaseCount;
    long lUpFactor;
    long lDownFactor;
    long lPhaseAcc;
    double *dpHistory;
    double *dpTable;
    std::unique_ptr<double *[]> dppPhases;
    clWeakAlignedAlloc *pTableBlock;
    std::unique_ptr<clDSPOp> pDSP;
    // Behind the table in the same block: every row in lShifts copies shifted
    // by 0 … lShifts - 1 positions, so that outputs whose windows lie that
    // close can share their window loads in the filtering loop.
    double *dpShifted;
    long lShifts;
    long lShiftStride;
    // Or, in place of the shifted copies: the outputs of a super-period
    // (lSuper outputs, the windows lSuperAdvance samples on after it) in
    // blocks of kBlockLanes consecutive ones, their rows interleaved tap by
    // tap, each shifted by its window's lag behind the block's first window
    // (lBlockLen taps a block). The filtering loop then computes a block's
    // outputs side by side in vector lanes, with no sums across lanes.
    double *dpBlocks;
    long lBlockLen;
    long lSuper;
    long lSuperAdvance;
    // Position of the next output in the super-period.
    long lOutPos;
    clDSPAlloc WorkBuf;
    clDSPAlloc HistoryBuf;
    clDSPAlloc ItemBuf;
    // The frame form: allowed, forced size, the convolver and its stream
    // (null: the direct sum).
    bool bFastAllowed = false;
    long lFastForced = 0;
    std::unique_ptr<clBranchConvolution> pFast;
};

// Output i of a call (i = 0, 1, …) comes after s_i = floor((a + i M) / L)
// input steps, a being the accumulator at the start of the call, and takes
// the phase row of (a + i M) mod L (the accumulator never leaves [0, L) once
// stepped).
template <typename F>
void clPolyphase::ForEachOutput(long lFirst, long lEnd, F &&fnOutput) const
{
    const long lUp = lUpFactor;
    const long lPhases = lPhaseCount;
    // M = lWhole L + lPart: the steps per output without a division.
    const long lWhole = lDownFactor / lUp;
    const long lPart = lDownFactor % lUp;
    const long lStart = lPhaseAcc + lFirst * lDownFactor;
    long lSteps = lStart / lUp;
    long lAcc = lStart % lUp;
    for (long i = lFirst; i < lEnd; i++)
    {
        // Every design has P = L phases: the division is needed only for
        // other layouts.
        fnOutput(i, lSteps, lAcc < lPhases ? lAcc : lAcc % lPhases);
        lAcc += lPart;
        lSteps += lWhole;
        const long lCarry = lAcc >= lUp ? 1 : 0;
        lAcc -= lCarry * lUp;
        lSteps += lCarry;
    }
}
