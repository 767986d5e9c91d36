/*
 * Pins down the exception classes and their helpers: how messages are composed, which handlers
 * catch which type, and how a chain of "Class::Method(): " prefixes is built and taken apart
 * again. XMessage composes the text, XThrow throws it in a chosen type, XRethrow puts another
 * prefix in front of a caught message, and XDetail strips the prefixes to leave the part a person
 * reads. Callers and log readers depend on the exact wording, so the tests compare whole strings.
 */
#include "base/Exception.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace
{

// Asks strerror at run time, so the expected text matches the C library's own wording instead of a
// fixed copy of it.
std::string WithSystemText(const std::string &strMessage, int iErrnum)
{
    return strMessage + ": " + strerror(iErrnum);
}

TEST(Exception, MessageFormsAndSystemText)
{
    clException x1("x");
    EXPECT_STREQ("x", x1.what());
    EXPECT_EQ(0, x1.GetErrno());

    // Error number 0 is no system error: no "Success" behind the message.
    clException x0("x", 0);
    EXPECT_STREQ("x", x0.what());
    EXPECT_EQ("clWaveIO::Open(): x", XMessage("clWaveIO", "Open", "x", 0));

    clException x2("open failed", ENOENT);
    EXPECT_EQ(ENOENT, x2.GetErrno());
    EXPECT_EQ(WithSystemText("open failed", ENOENT), x2.what());

    // AddErrorStr appends unconditionally, also a second time.
    x1.AddErrorStr();
    EXPECT_EQ(WithSystemText("x", 0), x1.what());
    x1.AddErrorStr();
    EXPECT_EQ(WithSystemText(WithSystemText("x", 0), 0), x1.what());
}

// The same object is caught as its base, as its own type and as std::exception. The text must not
// depend on the type of the reference through which what() is called.
TEST(Exception, SameTextThroughEveryHandler)
{
    const std::string strExpected = WithSystemText("a", EPIPE);
    try { throw clXSocket("a", EPIPE); }
    catch (const clException &x) { EXPECT_EQ(strExpected, x.what()); }
    try { throw clXSocket("a", EPIPE); }
    catch (const clXSocket &x) { EXPECT_EQ(strExpected, x.what()); }
    try { throw clXSocket("a", EPIPE); }
    catch (const std::exception &x) { EXPECT_EQ(strExpected, x.what()); }
}

// Handlers are tried in order, so true means that Handler is Thrown itself or an accessible base
// of it. The catch-all turns a mismatch into false instead of letting the exception end the test.
// Thrown must be constructible from a text alone.
template <class Thrown, class Handler>
bool CaughtAs()
{
    try
    {
        throw Thrown("m");
    }
    catch (const Handler &)
    {
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// The false rows matter as much as the true ones: clXASIOMiniEngine and clXSocketAddr are not
// caught by the base their names suggest, so a handler for that base misses them.
TEST(Exception, IntermediateBases)
{
    EXPECT_TRUE((CaughtAs<clXDSDIFF, clXSourceDSD>()));
    EXPECT_TRUE((CaughtAs<clXDSF, clXSourceDSD>()));
    EXPECT_TRUE((CaughtAs<clXReadFLAC, clXTransport>()));
    EXPECT_TRUE((CaughtAs<clXReadDSD, clXTransport>()));
    EXPECT_TRUE((CaughtAs<clXReadRAW, clXTransport>()));
    EXPECT_TRUE((CaughtAs<clXReadWAV, clXTransport>()));
    EXPECT_TRUE((CaughtAs<clXCoreMiniEngine, clXMiniEngine>()));
    EXPECT_TRUE((CaughtAs<clXNetMiniEngine, clXMiniEngine>()));
    EXPECT_FALSE((CaughtAs<clXASIOMiniEngine, clXMiniEngine>()));
    EXPECT_TRUE((CaughtAs<clXSocketError, clXSocket>()));
    EXPECT_FALSE((CaughtAs<clXSocketAddr, clXSocket>()));
    EXPECT_FALSE((CaughtAs<clXString, clXTransport>()));
    EXPECT_TRUE((CaughtAs<clXVorlentaEngine, clException>()));
}

// Whether a type takes an error number is checked through a trait, so a change shows as a failed
// test and not as a compile error. clXSocketError derives from clXSocket but does not offer its
// two-argument form.
TEST(Exception, ErrorNumberFormOnlyWhereSystemCallsFail)
{
    EXPECT_TRUE((std::is_constructible_v<clXString, const char *, int>));
    EXPECT_TRUE((std::is_constructible_v<clXWave, const char *, int>));
    EXPECT_TRUE((std::is_constructible_v<clXSocket, const char *, int>));
    EXPECT_FALSE((std::is_constructible_v<clXIniFile, const char *, int>));
    EXPECT_FALSE((std::is_constructible_v<clXSocketError, const char *, int>));
    EXPECT_FALSE((std::is_constructible_v<clXDSDIFF, const char *, int>));
}

TEST(Exception, Helpers)
{
    EXPECT_EQ("clString::SubString(): uIdx >= sizeStr",
              XMessage("clString", "SubString", "uIdx >= sizeStr"));
    EXPECT_EQ(WithSystemText("clFileIO::Open(): open()", EACCES),
              XMessage("clFileIO", "Open", "open()", EACCES));

    try
    {
        XThrow<clXFileIO>("clFileIO", "Open", "open()", ENOENT);
    }
    catch (const clXFileIO &x)
    {
        EXPECT_EQ(ENOENT, x.GetErrno());
        EXPECT_EQ(WithSystemText("clFileIO::Open(): open()", ENOENT), x.what());
    }

    // A type without the error-number form still gets the system text.
    try
    {
        // clXIniFile cannot be built from a text and a number, so here the system text has to be
        // part of the message before the object is made.
        XThrow<clXIniFile>("clIniFile", "Load", "read()", EIO);
    }
    catch (const clXIniFile &x)
    {
        EXPECT_EQ(WithSystemText("clIniFile::Load(): read()", EIO), x.what());
    }

    try
    {
        // The thrown type need not belong to the clException family.
        XThrow<std::runtime_error>("clAlloc", "SetSize", "malloc()");
    }
    catch (const std::runtime_error &x)
    {
        EXPECT_STREQ("clAlloc::SetSize(): malloc()", x.what());
    }

    // Rethrowing accumulates prefixes from the outer layer inwards.
    try
    {
        try
        {
            XThrow<std::runtime_error>("clAlloc", "Resize", "realloc()");
        }
        catch (const std::exception &x)
        {
            // The inner what() becomes the detail of the new message, so the outermost method
            // stands first and the original cause last.
            XRethrow<clXString>("clString", "SetSizeI", x);
        }
    }
    catch (const clXString &x)
    {
        EXPECT_STREQ("clString::SetSizeI(): clAlloc::Resize(): realloc()", x.what());
        // The caught exception is a plain std::runtime_error, which has no error number to hand
        // on.
        EXPECT_EQ(0, x.GetErrno());
    }
}

}  // namespace

// The detail a person reads of a logged chain: every "Class::Method(): "
// before it goes, whatever the detail holds itself.
TEST(Exception, DetailOfAChain)
{
    // Each row pairs a logged chain with the detail expected from it. Quoted arguments may contain
    // the characters that normally end a prefix: in AddFile("/m/a\"): b.flac") the quote after the
    // backslash does not close the argument, so the "): " behind it is skipped and only "broken"
    // remains. A prefix may also be a free function, an operator or a destructor. A prefix with
    // nothing behind it, or with an unclosed parenthesis, comes back unchanged.
    const struct
    {
        const char *cpChain;
        const char *cpDetail;
    } aCases[] = {
        {"clMainWindow::settingsTriggered(): clMainWindow::reinitEngine(): clVorlentaEngine::Initialize(): "
         "clASIOMiniEngine::DeviceLookup(): lDrvs < 0",
         "lDrvs < 0"},
        {"clMainWindow::startPlay(): Nothing to play: the list is empty", "Nothing to play: the list is empty"},
        {"clPlaylist::AddFile(\"/m/a (1).flac\"): not a FLAC stream", "not a FLAC stream"},
        {"clPlaylist::AddFile(\"/m/a\\\"): b.flac\"): broken", "broken"},
        {"createEngine(): clXmlElement::GetElement(): not found", "not found"},
        {"clDateTime::operator=(struct tm*): spNewTime == NULL", "spNewTime == NULL"},
        {"clMainWindow::~clMainWindow(): gone", "gone"},
        // A system call's own form stays with its text; so does a call named
        // as the detail.
        {"clFileIO::Open(): open(\"/x\"): No such file or directory", "open(\"/x\"): No such file or directory"},
        {"clASIOMiniEngine::InitAudioBase(): AsioLibWrapper::LoadLib()", "AsioLibWrapper::LoadLib()"},
        {"Cannot save the playlist: /x/current.m3u8", "Cannot save the playlist: /x/current.m3u8"},
        {"no rates", "no rates"},
        {"clA::f(): ", "clA::f(): "},
        {"clA::f(: x", "clA::f(: x"},
        {"", ""},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(XDetail(c.cpChain), c.cpDetail) << c.cpChain;
    // Where the innermost detail comes from.
    std::string strSource;
    // The source is the last prefix removed, the one next to the detail, and not the outermost
    // caller.
    XDetail("clMainWindow::reinitEngine(): clASIOMiniEngine::DeviceLookup(): lDrvs < 0", &strSource);
    EXPECT_EQ(strSource, "clASIOMiniEngine::DeviceLookup");
    // Arguments are left out of the source, even where they contain parentheses.
    XDetail("clPlaylist::AddFile(\"/m/a(1).flac\"): broken", &strSource);
    EXPECT_EQ(strSource, "clPlaylist::AddFile");
    // Without a prefix the string is emptied, so the source from the call before does not linger.
    XDetail("no prefix", &strSource);
    EXPECT_EQ(strSource, "");
}
