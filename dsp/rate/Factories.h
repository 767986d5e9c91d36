// Factories of the per-channel processing objects that may run on a GPU.
// They are the one place that chooses between a processor class and its GPU
// counterpart (defined beside the GPU classes, dsp/gpu/Factories.cpp);
// callers own the result and delete it through the processor class's virtual
// destructor.
#pragma once

#include <memory>

class clClosedInterpolator;
class clFilter;
class clPolyphase;

// A new, uninitialised polyphase resampler: the GPU class when the device
// selection (cuda_select_device, dsp/gpu/GpuDevice.h) yields a device, the
// processor class otherwise (no offload requested, no driver, no device the
// build has code for). A DSP_USE_CUDA value that is no integer throws
// clXString "clString::ToInt(): not an integer" before anything is made.
std::unique_ptr<clPolyphase> polyphase_new();

// A new, uninitialised convolution filter (overlap-add), chosen the same way.
std::unique_ptr<clFilter> filter_new();

// A new, uninitialised closed-form interpolator, chosen the same way.
std::unique_ptr<clClosedInterpolator> closed_interpolator_new();
