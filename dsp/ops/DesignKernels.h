// clDSPOp fragment, included inside the class body of dsp/DSPOp.h: the member
// declarations of one operation family. No include guard (included once, in
// the class). Empty until the family is written.
