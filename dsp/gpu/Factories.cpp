// The processing-object factories (declared in dsp/rate/Factories.h, where
// the rate-change stages find them): the one place that chooses between a
// processor class and its GPU counterpart.
#include "dsp/rate/Factories.h"

#include "dsp/gpu/ClosedInterpolatorCuda.h"
#include "dsp/gpu/FilterCuda.h"
#include "dsp/gpu/GpuDevice.h"
#include "dsp/gpu/PolyphaseCuda.h"

namespace
{

// The selection runs first, so that a bad switch value fails before
// anything is allocated.
template <typename Processor, typename Gpu>
std::unique_ptr<Processor> MakeFor()
{
    if (cuda_select_device() >= 0)
        return std::make_unique<Gpu>();
    return std::make_unique<Processor>();
}

}  // namespace

std::unique_ptr<clPolyphase> polyphase_new() { return MakeFor<clPolyphase, clPolyphaseCuda>(); }

std::unique_ptr<clFilter> filter_new() { return MakeFor<clFilter, clFilterCuda>(); }

std::unique_ptr<clClosedInterpolator> closed_interpolator_new()
{
    return MakeFor<clClosedInterpolator, clClosedInterpolatorCuda>();
}
