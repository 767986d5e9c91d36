// Processing-object factories. No GPU classes are built into this library
// yet, so a request for offload falls back to the processor classes, exactly
// as a request on a machine without a suitable device does.
#include "dsp/rate/Factories.h"

#include "base/Environment.h"
#include "base/Mutex.h"
#include "dsp/rate/ClosedInterpolator.h"
#include "dsp/core/DSPOp.h"
#include "dsp/filter/Filter.h"
#include "dsp/rate/Polyphase.h"

bool dsp_gpu_requested()
{
    clSafeMutex Guard(dsp_mutex);
    Guard.Wait();
    const clString strValue = clEnvironment::GetValue("DSP_USE_CUDA");
    if (strValue.IsEmpty())
        return false;
    return strValue.ToInt() != 0;
}

std::unique_ptr<clPolyphase> polyphase_new()
{
    // The selection runs first so that a bad switch value fails before
    // anything is allocated.
    dsp_gpu_requested();
    return std::make_unique<clPolyphase>();
}

std::unique_ptr<clFilter> filter_new()
{
    dsp_gpu_requested();
    return std::make_unique<clFilter>();
}

std::unique_ptr<clClosedInterpolator> closed_interpolator_new()
{
    dsp_gpu_requested();
    return std::make_unique<clClosedInterpolator>();
}
