// clDSPOp fragment (inside the class body of dsp/core/DSPOp.h): channel operations
// on interleaved buffers (channel k of frame i at index i · ch + k). lCount is
// the number of samples of each mono vector; counts of 0 or less, channel
// counts below 1 and channel indices outside 0 … ch − 1 write nothing.

    // dst[i] = (src[2i] + src[2i + 1]) · 0.5
    virtual void StereoToMono(float *pfDest, const float *pfSrc, long lCount);
    virtual void StereoToMono(double *pdDest, const double *pdSrc, long lCount);
    // dst[i] = (a[i] + b[i]) · 0.5
    virtual void Mix(float *pfDest, const float *pfSrc1, const float *pfSrc2, long lCount);
    virtual void Mix(double *pdDest, const double *pdSrc1, const double *pdSrc2, long lCount);
    // dst[i] = mean of the lChannels samples of frame i
    virtual void MixChannels(float *pfDest, const float *pfSrc, long lChannels, long lCount);
    virtual void MixChannels(double *pdDest, const double *pdSrc, long lChannels, long lCount);
    // The signal and its inverse (sign bit flipped), as two vectors or one pair buffer
    virtual void MonoToBalanced(float *pfDest1, float *pfDest2, const float *pfSrc, long lCount);
    virtual void MonoToBalanced(double *pdDest1, double *pdDest2, const double *pdSrc, long lCount);
    virtual void MonoToBalanced(float *pfDest, const float *pfSrc, long lCount);
    virtual void MonoToBalanced(double *pdDest, const double *pdSrc, long lCount);
    // Channel lChannel of an interleaved buffer of lLength samples (whole frames only)
    virtual void ExtractChannel(float *pfDest, const float *pfSrc, long lChannel, long lChannels, long lLength);
    virtual void ExtractChannel(double *pdDest, const double *pdSrc, long lChannel, long lChannels, long lLength);
    // lCount samples into channel lChannel; the other channels stay as they are
    virtual void PackChannel(float *pfDest, const float *pfSrc, long lChannel, long lChannels, long lCount);
    virtual void PackChannel(double *pdDest, const double *pdSrc, long lChannel, long lChannels, long lCount);
