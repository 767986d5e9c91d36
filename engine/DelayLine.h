// Fixed delay of one channel, used to align loudspeakers at different
// distances: clDelayLine<double> for PCM samples, clDelayLine<unsigned char>
// for DSD data (delayed in whole bytes).
//
// A line of length N hands back the value stored N - 1 calls before; lengths 0
// and 1 pass values straight through. Whoever wants a delay of D values sizes
// the line with D + 1 (see LengthForDelay).
#pragma once

#include <memory>

template <typename T>
class clDelayLine
{
public:
    clDelayLine();
    virtual ~clDelayLine();
    clDelayLine(const clDelayLine &) = delete;
    clDelayLine &operator=(const clDelayLine &) = delete;

    // New buffer of lNewSize values, all tFill; a negative size throws
    // std::runtime_error and leaves the line as it was.
    virtual void SetSize(long lNewSize, T tFill);
    // Every slot back to tFill, position 0.
    virtual void Reset(T tFill);
    virtual void Process(T &x);
    virtual void Process(T *pDst, const T &src);
    // lCount values in order; lCount < 1 throws std::range_error.
    virtual void Process(T *pData, long lCount);
    virtual void Process(T *pDst, const T *pSrc, long lCount);

    long GetSize() const { return lLength; }
    // The length that delays by lDelay values (0 for no delay).
    static long LengthForDelay(long lDelay) { return lDelay > 0 ? lDelay + 1 : 0; }

protected:
    long lPosition;
    long lLength;
    std::unique_ptr<T[]> pBuffer;
};

extern template class clDelayLine<double>;
extern template class clDelayLine<unsigned char>;
