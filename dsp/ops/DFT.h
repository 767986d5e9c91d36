// clDSPOp fragment (inside the class body of dsp/DSPOp.h). The direct DFTs are
// free functions of the library, declared in dsp/DFT.h; nothing of them lives
// in the object.
