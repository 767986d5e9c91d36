// The system's exception family: clException and one clX type per class that
// can fail, so that callers can catch one component's failures apart.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

class clException : public std::exception
{
public:
    explicit clException(const char *cpMessage);
    // Appends ": " and the system's text for iErrnum; 0 (no system error,
    // errno left untouched by a failed call) appends nothing: "Success" would
    // read as a contradiction.
    clException(const char *cpMessage, int iErrnum);
    explicit clException(const std::string &strMessage);
    clException(const std::string &strMessage, int iErrnum);
    ~clException() override;

    const char *what() const noexcept override;
    virtual void AddErrorStr();

    int GetErrno() const { return iErrno; }

protected:
    int iErrno;
    std::string strMessage;
};

// Declares a clX type that only carries its type.
#define VLT_DECLARE_X(Name, Base)                                              \
    class Name : public Base                                                   \
    {                                                                          \
    public:                                                                    \
        explicit Name(const char *cpMessage) : Base(cpMessage) {}              \
        explicit Name(const std::string &strMessage) : Base(strMessage) {}     \
        ~Name() override = default;                                            \
    };

// The same, for types thrown after a failed system call (error number form).
#define VLT_DECLARE_X_ERRNO(Name, Base)                                        \
    class Name : public Base                                                   \
    {                                                                          \
    public:                                                                    \
        explicit Name(const char *cpMessage) : Base(cpMessage) {}              \
        Name(const char *cpMessage, int iErrnum) : Base(cpMessage, iErrnum) {} \
        explicit Name(const std::string &strMessage) : Base(strMessage) {}     \
        Name(const std::string &strMessage, int iErrnum)                       \
            : Base(strMessage, iErrnum) {}                                     \
        ~Name() override = default;                                            \
    };

// Core and system utility
VLT_DECLARE_X_ERRNO(clXString, clException)
VLT_DECLARE_X_ERRNO(clXThread, clException)
VLT_DECLARE_X_ERRNO(clXThreadPool, clException)
VLT_DECLARE_X_ERRNO(clXThreads, clException)
VLT_DECLARE_X_ERRNO(clXFileIO, clException)
VLT_DECLARE_X_ERRNO(clXDirTree, clException)
VLT_DECLARE_X(clXIniFile, clException)
VLT_DECLARE_X_ERRNO(clXEnvironment, clException)
VLT_DECLARE_X_ERRNO(clXDateTime, clException)
VLT_DECLARE_X_ERRNO(clXXml, clException)
VLT_DECLARE_X_ERRNO(clXSocketAddr, clException)
VLT_DECLARE_X_ERRNO(clXSocket, clException)
// A socket reported in the exception set of a wait.
VLT_DECLARE_X(clXSocketError, clXSocket)

// Filters, resamplers, dither
VLT_DECLARE_X(clXFilter, clException)
VLT_DECLARE_X(clXInterpolator, clException)
VLT_DECLARE_X(clXDither, clException)

// Audio file formats
VLT_DECLARE_X(clXDSD, clException)
// Base of the DSD file readers' types; never thrown itself.
VLT_DECLARE_X(clXSourceDSD, clException)
VLT_DECLARE_X(clXDSDIFF, clXSourceDSD)
VLT_DECLARE_X(clXDSF, clXSourceDSD)
VLT_DECLARE_X_ERRNO(clXWave, clException)
VLT_DECLARE_X(clXID3tag, clException)

// Transports and stream readers
VLT_DECLARE_X(clXTransport, clException)
VLT_DECLARE_X(clXReadDSD, clXTransport)
VLT_DECLARE_X(clXReadFLAC, clXTransport)
VLT_DECLARE_X(clXReadRAW, clXTransport)
VLT_DECLARE_X(clXReadWAV, clXTransport)
VLT_DECLARE_X(clXStreamReader, clException)

// Outputs (the ASIO output's type stands on its own, not under clXMiniEngine)
VLT_DECLARE_X(clXMiniEngine, clException)
VLT_DECLARE_X(clXQueue, clException)
VLT_DECLARE_X(clXCoreMiniEngine, clXMiniEngine)
VLT_DECLARE_X(clXASIOMiniEngine, clException)
VLT_DECLARE_X(clXNetMiniEngine, clXMiniEngine)

// Playback engine
VLT_DECLARE_X(clXVorlentaEngine, clException)

#undef VLT_DECLARE_X
#undef VLT_DECLARE_X_ERRNO

// ---------------------------------------------------------------------------
// Message helpers: the one place where the "Class::Method(): " prefix and the
// appended system text are spelled. Usable with every clX type and with the
// standard exceptions (std::runtime_error, std::range_error).

// The system's text for an error number (thread-safe form of strerror).
std::string SystemErrorText(int iErrnum);

// "Class::Method(): "
std::string XPrefix(std::string_view svClass, std::string_view svMethod);

// "Class::Method(): detail"
std::string XMessage(std::string_view svClass, std::string_view svMethod,
                     std::string_view svDetail);

// "Class::Method(): detail: <system text for iErrnum>" (no text for 0)
std::string XMessage(std::string_view svClass, std::string_view svMethod,
                     std::string_view svDetail, int iErrnum);

// What a person reads of a failure: the innermost detail of a chain of
// "Class::Method(...): " prefixes ("clA::f(): clB::g(): lost" gives "lost").
// A bare "name(): " counts as a prefix too; "name(args): " without a class
// does not, so a system call's "open(\"/x\"): " stays with its detail.
// Text without a prefix comes back unchanged. pstrSource, when given,
// receives the "Class::Method" of the innermost prefix (empty when none).
std::string XDetail(std::string_view svChain, std::string *pstrSource = nullptr);

// Throws X with "Class::Method(): detail".
template <class X>
[[noreturn]] void XThrow(std::string_view svClass, std::string_view svMethod,
                         std::string_view svDetail)
{
    throw X(XMessage(svClass, svMethod, svDetail));
}

// Throws X with "Class::Method(): detail: <system text>". Types with the
// error-number form keep iErrnum; other types get the same text.
template <class X>
[[noreturn]] void XThrow(std::string_view svClass, std::string_view svMethod,
                         std::string_view svDetail, int iErrnum)
{
    if constexpr (std::is_constructible_v<X, const std::string &, int>)
        throw X(XMessage(svClass, svMethod, svDetail), iErrnum);
    else
        throw X(XMessage(svClass, svMethod, svDetail, iErrnum));
}

// Rethrows a lower layer's failure as X: "Class::Method(): " + its what().
template <class X>
[[noreturn]] void XRethrow(std::string_view svClass, std::string_view svMethod,
                           const std::exception &x)
{
    throw X(XPrefix(svClass, svMethod) + x.what());
}

// The same for a clException, keeping its error number; its system text is
// already in its what() and is not appended a second time.
template <class X>
[[noreturn]] void XRethrowErrno(std::string_view svClass, std::string_view svMethod,
                                const clException &x)
{
    struct clRethrown final : X
    {
        clRethrown(const std::string &strMessage, int iErrnum) : X(strMessage)
        {
            this->iErrno = iErrnum;
        }
    };
    throw clRethrown(XPrefix(svClass, svMethod) + x.what(), x.GetErrno());
}
