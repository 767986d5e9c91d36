// Shared set-up of the ASIO output tests: a driver folder of our own with
// records of the fake driver, the fake's control functions, and the log.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/XmlElement.h"
#include "outputs/asio/ASIOMiniEngine.h"
#include "platform/asio/FakeAsio.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace asio_test
{

inline const std::string kFakeDir = VLT_FAKE_ASIO_DIR;
inline const std::string kFakePath = kFakeDir + "/FakeAsio.so";

// The fake's control functions, through a handle of the test's own (which
// keeps the library and its configuration loaded while the test runs).
struct FakeControl
{
    // Null while closed. The function pointers below may be called only between Open and Close, as
    // they point into the loaded library.
    void *pHandle = nullptr;
    FakeAsioConfig *(*Config)(int) = nullptr;
    void (*Reset)(int) = nullptr;
    size_t (*Capture)(int, int, uint8_t *, size_t) = nullptr;
    long (*Calls)(int, int) = nullptr;
    long (*Run)(int, long) = nullptr;
    long (*Periods)(int) = nullptr;
    long (*Message)(int, long, long) = nullptr;
    void (*RateChange)(int, double) = nullptr;
    void (*LateSwitch)(int) = nullptr;
    size_t (*TimeOuts)(int, ASIOTime *, size_t) = nullptr;
    double (*Rate)(int) = nullptr;
    long (*IoFormat)(int) = nullptr;
    int (*Alive)() = nullptr;

    // Loads the fake and looks up each control function by name. An ASSERT leaves only the
    // function it stands in, so a name that is missing ends that one lookup, marks the test as
    // failed and lets the other lookups run.
    void Open()
    {
        // Opening a library that is already loaded gives the same copy with its reference count
        // raised. What is set through this handle is therefore what an engine's driver sees.
        pHandle = dlopen(kFakePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(pHandle, nullptr) << dlerror();
        auto get = [&](auto &fn, const char *cpName) {
            // dlsym returns a plain void pointer. The type to cast to comes from the member passed
            // in, with the reference taken off, so one lambda serves all signatures.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(pHandle, cpName));
            ASSERT_NE(fn, nullptr) << cpName;
        };
        get(Config, "FakeAsio_Config");
        get(Reset, "FakeAsio_Reset");
        get(Capture, "FakeAsio_Capture");
        get(Calls, "FakeAsio_Calls");
        get(Run, "FakeAsio_Run");
        get(Periods, "FakeAsio_Periods");
        get(Message, "FakeAsio_Message");
        get(RateChange, "FakeAsio_RateChange");
        get(LateSwitch, "FakeAsio_LateSwitch");
        get(TimeOuts, "FakeAsio_TimeOuts");
        get(Rate, "FakeAsio_Rate");
        get(IoFormat, "FakeAsio_IoFormat");
        get(Alive, "FakeAsio_Alive");
    }
    void Close()
    {
        // Harmless when nothing is open or after an earlier Close. It gives back only this
        // reference; the library stays loaded while an engine holds another.
        if (pHandle)
            dlclose(pHandle);
        pHandle = nullptr;
    }
    std::vector<uint8_t> Bytes(int iNumber, int iChannel)
    {
        // The first call passes no buffer and only learns the byte count; the second fills a
        // vector of that size.
        std::vector<uint8_t> v(Capture(iNumber, iChannel, nullptr, 0));
        Capture(iNumber, iChannel, v.data(), v.size());
        return v;
    }
};

// Builds one driver record as a property list. The strings go in without XML escaping, so a name
// with & or < would spoil the record.
inline std::string DriverPList(const std::string &strName, int iNumber, const std::string &strDisplay,
    const std::string &strFolder = kFakeDir)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>Name</key><string>" +
        strName + "</string>\n  <key>Number</key><integer>" + std::to_string(iNumber) +
        "</integer>\n  <key>DisplayName</key><string>" + strDisplay +
        "</string>\n  <key>Company</key><string>Test</string>\n  <key>InstallationFolder</key><string>" + strFolder +
        "</string>\n</dict>\n</plist>\n";
}

// Each test starts with one record, for number 0 of the fake, and with its first eight numbers
// reset. Engines made as locals of a test are gone before TearDown closes the control handle.
class AsioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be set before an engine looks for drivers, since this variable leads it to the
        // test's folder.
        setenv(ASIO_DRIVER_FOLDER_ENV, dir.Path().c_str(), 1);
        AddDriver("a-fake.plist", "FakeAsio.so", 0, "Fake Device");
        fake.Open();
        for (int i = 0; i < 8; i++)
            fake.Reset(i);
    }
    void TearDown() override
    {
        unsetenv(ASIO_DRIVER_FOLDER_ENV);
        fake.Close();
    }
    void AddDriver(const std::string &strFile, const std::string &strName, int iNumber,
        const std::string &strDisplay, const std::string &strFolder = kFakeDir)
    {
        // The stream is a temporary and closes at the end of the statement, so the record is
        // complete on disk before a lookup. A file name used before is overwritten.
        std::ofstream(dir.File(strFile)) << DriverPList(strName, iNumber, strDisplay, strFolder);
    }
    FakeAsioConfig &Config(int i = 0) { return *fake.Config(i); }
    // An asio settings element with the given attributes.
    clXmlElement &Settings(std::initializer_list<std::pair<const char *, const char *>> attrs)
    {
        // Destroys the element of the previous call, so a pointer or reference to that one must
        // not be used afterwards.
        settings = std::make_unique<clXmlElement>("asio");
        for (const auto &a : attrs)
            settings->SetAttribute(a.first, a.second);
        return *settings;
    }
    // Needs an earlier call of Settings, as the element is null until then.
    void AddChannel(const char *cpSrc, const char *cpDst)
    {
        auto *p = new clXmlElement("channel");
        p->SetAttribute("src", cpSrc);
        p->SetAttribute("dst", cpDst);
        settings->AddElement(p);
    }

    vlt_test::clTempDir dir;
    vlt_test::clLogCapture log;
    FakeControl fake;
    std::unique_ptr<clXmlElement> settings;
};

// Interleaved words of a sine per channel, none of them silent throughout.
inline std::vector<int> Sine(unsigned uChannels, unsigned long ulFrames, double dRate)
{
    // Channel c of frame f sits at f * uChannels + c. Each channel has its own frequency, 997 Hz
    // plus 100 Hz a channel, so swapped channels show up, and its own phase. The peak of 0.7 of
    // full scale, about 1503238553, stays well inside an int.
    std::vector<int> v(uChannels * ulFrames);
    for (unsigned long f = 0; f < ulFrames; f++)
        for (unsigned c = 0; c < uChannels; c++)
            v[f * uChannels + c] = static_cast<int>(
                std::lround(0.7 * 2147483647.0 * std::sin(2.0 * M_PI * (997.0 + 100 * c) * f / dRate + 0.3 + c)));
    return v;
}

}   // namespace asio_test
