// The fake ASIO driver library built with the tests: a configurable device
// behind the driver factory, which keeps what the output writes into its
// buffers. Tests reach it through its exported control functions (dlopen the
// library themselves; holding that handle also keeps the state alive).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/asio/Asio.h"

// Driver operations that can be made to fail (bits of failMask).
enum FakeAsioOp_e
{
    FAKE_INIT,
    FAKE_START,
    FAKE_STOP,
    FAKE_GETCHANNELS,
    FAKE_GETLATENCIES,
    FAKE_GETBUFFERSIZE,
    FAKE_CANSAMPLERATE,
    FAKE_GETSAMPLERATE,
    FAKE_SETSAMPLERATE,
    FAKE_GETSAMPLEPOSITION,
    FAKE_GETCHANNELINFO,
    FAKE_CREATEBUFFERS,
    FAKE_DISPOSEBUFFERS,
    FAKE_FUTURE,
    FAKE_OUTPUTREADY,
    FAKE_FACTORY,
    // Fails as a driver without a control panel answers: ASE_NotPresent.
    FAKE_CONTROLPANEL,
    FAKE_OP_COUNT
};

constexpr int FAKE_MAX_CHANNELS = 64;
constexpr int FAKE_MAX_RATES = 40;

enum FakeAsioPace_e
{
    FAKE_PACE_MANUAL,    // periods run only through FakeAsio_Run
    FAKE_PACE_FAST,      // the driver's thread runs periods back to back
    FAKE_PACE_REALTIME   // one period per period time
};

struct FakeAsioConfig
{
    long inputs;
    long outputs;
    // Per output channel, in PCM io format.
    ASIOSampleType types[FAKE_MAX_CHANNELS];
    // Every output channel in DSD io format.
    ASIOSampleType dsdType;
    long minSize, maxSize, preferredSize, granularity;
    double pcmRates[FAKE_MAX_RATES];
    int pcmRateCount;
    double dsdRates[FAKE_MAX_RATES];
    int dsdRateCount;
    double initialRate;
    // io-format support: 0 none, 1 PCM and DSD, 2 DSD only.
    int ioFormats;
    // The io format the driver starts in: 0 PCM, 1 DSD.
    int defaultFormat;
    // DSD buffer sizes count bits (8 per byte) rather than bytes.
    int dsdSizeInBits;
    // Uses the time-info buffer switch when the host supports it.
    int useTimeInfo;
    int pace;
    unsigned failMask;
    // Announced in the time record of that period (0-based; -1 never).
    long rateChangeAt;
    double rateChangeTo;
    long clockChangeAt;
    long latencyIn, latencyOut;
};

extern "C"
{
// Configuration of the driver object the factory makes for that number
// (0..7); set it before the output initialises the driver.
FakeAsioConfig *FakeAsio_Config(int iNumber);
// Defaults, no capture, no counts.
void FakeAsio_Reset(int iNumber);
// Bytes the output wrote to one output channel so far (the whole capture
// when pDst holds ulMax bytes); returns the captured size.
size_t FakeAsio_Capture(int iNumber, int iChannel, uint8_t *pDst, size_t ulMax);
// Calls made to an operation.
long FakeAsio_Calls(int iNumber, int iOp);
// Runs periods on the calling thread (any pace); returns those run.
long FakeAsio_Run(int iNumber, long lPeriods);
// Periods run so far.
long FakeAsio_Periods(int iNumber);
// The host's answer to a message, through the callbacks it handed over last
// (also after disposeBuffers); -1 without callbacks.
long FakeAsio_Message(int iNumber, long lSelector, long lValue);
void FakeAsio_RateChange(int iNumber, double dRate);
// One buffer switch through the last callbacks, captured nothing.
void FakeAsio_LateSwitch(int iNumber);
// Time records the host returned, oldest first; returns how many exist.
size_t FakeAsio_TimeOuts(int iNumber, ASIOTime *pDst, size_t ulMax);
double FakeAsio_Rate(int iNumber);
long FakeAsio_IoFormat(int iNumber);
// Driver objects alive.
int FakeAsio_Alive();
}
