// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): sample-format
// conversion. Integer full scale maps onto -1.0 … +1.0; floating point to an
// integer rounds through Round() and saturates at the format's code range.
// Forms with a bit width iBits throw std::range_error unless it is 1 … 32.

    // Integer and floating point (the destination may be the source when its
    // element is no wider). b12Bit: full scale 4096; b24In32: 24-bit sample in
    // the upper 24 bits of the word.
    virtual void Convert(float *pfDest, const unsigned char *pucSrc, long lCount);
    virtual void Convert(float *pfDest, const short *psSrc, long lCount, bool b12Bit);
    virtual void Convert(float *pfDest, const int *piSrc, long lCount, bool b24In32);
    virtual void Convert(float *pfDest, const double *pdSrc, long lCount);
    virtual void Convert(double *pdDest, const unsigned char *pucSrc, long lCount);
    virtual void Convert(double *pdDest, const short *psSrc, long lCount, bool b12Bit);
    virtual void Convert(double *pdDest, const int *piSrc, long lCount, bool b24In32);
    virtual void Convert(double *pdDest, const float *pfSrc, long lCount);
    virtual void Convert(unsigned char *pucDest, const float *pfSrc, long lCount);
    virtual void Convert(unsigned char *pucDest, const double *pdSrc, long lCount);
    virtual void Convert(short *psDest, const float *pfSrc, long lCount, bool b12Bit);
    virtual void Convert(short *psDest, const double *pdSrc, long lCount, bool b12Bit);
    virtual void Convert(int *piDest, const float *pfSrc, long lCount, bool b24In32);
    virtual void Convert(int *piDest, const double *pdSrc, long lCount, bool b24In32);
    // Packed 24-bit samples (three bytes each, host byte order) and floating point
    virtual void ConvertPacked24(float *pfDest, const unsigned char *pucSrc, long lCount);
    virtual void ConvertPacked24(double *pdDest, const unsigned char *pucSrc, long lCount);
    virtual void ConvertPacked24(unsigned char *pucDest, const float *pfSrc, long lCount);
    virtual void ConvertPacked24(unsigned char *pucDest, const double *pdSrc, long lCount);
    // Same type: the copy operation
    virtual void Convert(float *pfDest, const float *pfSrc, long lCount);
    virtual void Convert(double *pdDest, const double *pdSrc, long lCount);
    // Right-justified iBits-bit integers (sign-extended in 32-bit words)
    virtual void ConvertBits(float *pfDest, const int *piSrc, long lCount, int iBits);
    virtual void ConvertBits(double *pdDest, const int *piSrc, long lCount, int iBits);
    virtual void ConvertBits(int *piDest, const float *pfSrc, long lCount, int iBits);
    virtual void ConvertBits(int *piDest, const double *pdSrc, long lCount, int iBits);
    // Packed 24-bit and right-justified iBits-bit integers
    virtual void ConvertPacked24(int *piDest, const unsigned char *pucSrc, long lCount, int iBits);
    virtual void ConvertPacked24(unsigned char *pucDest, const int *piSrc, long lCount, int iBits);
    // Left-justified iBits-bit integers (the sample in the upper bits)
    virtual void ConvertBitsLeft(float *pfDest, const int *piSrc, long lCount, int iBits);
    virtual void ConvertBitsLeft(double *pdDest, const int *piSrc, long lCount, int iBits);
    virtual void ConvertBitsLeft(int *piDest, const float *pfSrc, long lCount, int iBits);
    virtual void ConvertBitsLeft(int *piDest, const double *pdSrc, long lCount, int iBits);
    // Packed 24-bit and 32-bit words carrying the sample in their upper 24 bits
    virtual void ConvertPacked24(int *piDest, const unsigned char *pucSrc, long lCount);
    virtual void ConvertPacked24(unsigned char *pucDest, const int *piSrc, long lCount);
