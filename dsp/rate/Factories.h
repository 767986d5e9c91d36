// Factories of the per-channel processing objects that may run on a GPU.
// They are the one place that chooses between a processor class and its GPU
// counterpart; callers own the result and delete it through the processor
// class's virtual destructor.
#pragma once

#include <memory>

class clClosedInterpolator;
class clFilter;
class clPolyphase;

// The GPU offload switch DSP_USE_CUDA, read on every call under the DSP
// library's mutex: unset, empty or "0" keeps the objects on the processor;
// any other integer ("1", "0x1", "-1") asks for a GPU; a value that is not an
// integer throws clXString "clString::ToInt(): not an integer".
bool dsp_gpu_requested();

// A new, uninitialised polyphase resampler. A GPU is used only when one was
// requested and a GPU class and device exist; otherwise (as on machines
// without a CUDA device) the processor class is made.
std::unique_ptr<clPolyphase> polyphase_new();

// A new, uninitialised convolution filter (overlap-add), chosen the same way.
std::unique_ptr<clFilter> filter_new();

// A new, uninitialised closed-form interpolator, chosen the same way.
std::unique_ptr<clClosedInterpolator> closed_interpolator_new();
