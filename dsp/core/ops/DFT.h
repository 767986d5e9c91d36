// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h). The direct DFTs are
// free functions of the library, declared in dsp/fft/DFT.h; nothing of them lives
// in the object.
