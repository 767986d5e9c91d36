// The tiered copies of the static scalar helpers of clDSPOp (the emphasis
// curves and the complex products, quotients and powers). The helpers run the
// copy of the process's tier; tests ask for a named one here.
#pragma once

#include "dsp/core/CpuTier.h"
#include "dsp/core/DSPTypes.h"

struct stScalarTable
{
    double (*PreEmphasis)(double);
    double (*DeEmphasis)(double);
    void (*CplxMulF)(stSCplx *, const stSCplx *, const stSCplx *);
    void (*CplxMulD)(stDCplx *, const stDCplx *, const stDCplx *);
    void (*CplxMulConjF)(stSCplx *, const stSCplx *, const stSCplx *);
    void (*CplxMulConjD)(stDCplx *, const stDCplx *, const stDCplx *);
    void (*CplxDivF)(stSCplx *, const stSCplx *, const stSCplx *);
    void (*CplxDivD)(stDCplx *, const stDCplx *, const stDCplx *);
    void (*CplxPowF)(stSCplx *, const stSCplx *, const stSCplx *);
    void (*CplxPowD)(stDCplx *, const stDCplx *, const stDCplx *);
    void (*CplxRootF)(stSCplx *, const stSCplx *, const stSCplx *);
    void (*CplxRootD)(stDCplx *, const stDCplx *, const stDCplx *);
};

const stScalarTable &dsp_scalar_table(eDSPTier eTier);
