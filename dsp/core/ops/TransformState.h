// clDSPOp fragment (protected data of dsp/core/DSPOp.h): what the FIR, IIR and
// transform families record of their last set-up, so that a call in another
// precision or mode is refused instead of reading past a buffer.

    enum class eFIRSetup : unsigned char
    {
        None,
        Float,
        Double
    };
    enum class eIIRSetup : unsigned char
    {
        None,
        Float,
        Double,
        BiquadFloat,
        BiquadDouble
    };
    enum class eTransformSetup : unsigned char
    {
        None,
        Real,
        Complex,
        DCT
    };
    eFIRSetup eFIRKind = eFIRSetup::None;
    eIIRSetup eIIRKind = eIIRSetup::None;
    eTransformSetup eTransformKind = eTransformSetup::None;

    void CheckFIR(eFIRSetup eNeeded, const char *pszOperation) const;
    void CheckIIR(eIIRSetup eNeeded, const char *pszOperation) const;
    void CheckTransform(eTransformSetup eNeeded, const char *pszOperation) const;
    void SetTransformSize(long lSize, const char *pszOperation);
