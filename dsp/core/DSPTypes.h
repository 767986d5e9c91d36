// Value types shared by the DSP library's interfaces.
#pragma once

// Complex values, interleaved real part first. Two distinct types (rather than
// float[2] and double[2]) so that the float and double overloads of an
// operation resolve; a vector of n of them is 2n scalars in memory.
struct stSCplx
{
    float R;
    float I;
};

struct stDCplx
{
    double R;
    double I;
};

static_assert(sizeof(stSCplx) == 2 * sizeof(float) && alignof(stSCplx) == alignof(float));
static_assert(sizeof(stDCplx) == 2 * sizeof(double) && alignof(stDCplx) == alignof(double));
