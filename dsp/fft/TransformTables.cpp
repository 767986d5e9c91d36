// Bit-reversal table of the FFT work area.
#include "dsp/fft/Transform.h"
#include "dsp/fft/TransformTables.h"

namespace vlt_fft
{

// Level m of the table sits at index[m .. 2m-1] with index[m + t] = 8m rev(t);
// each pass derives level 2m from level m, which stays in place.
void MakeIndexTable(long Ntw, long *index)
{
    index[2] = 0;
    index[3] = 16;
    long m = 2;
    for (long l = Ntw; l > 32; l >>= 2)
    {
        for (long j = m; j < 2 * m; j++)
        {
            long p = 4 * index[j];
            index[m + j] = p;
            index[2 * m + j] = p + 16 * m;
        }
        m <<= 1;
    }
}

}  // namespace vlt_fft

void clTransformS::MakeIndexTable(long Ntw, long *index) { vlt_fft::MakeIndexTable(Ntw, index); }
