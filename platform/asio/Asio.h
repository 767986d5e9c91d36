// The ASIO driver interface as the output and the driver libraries share it:
// records, selectors, sample-type codes and the driver object's table of
// virtual operations. Linux has no ASIO; this is our own declaration of what
// a driver library and the output agree on. `long` is 64 bits wide here.
#pragma once

#include <cstdint>

typedef long ASIOError;
typedef long ASIOBool;
typedef long ASIOSampleType;
typedef double ASIOSampleRate;

enum : long
{
    ASE_OK = 0,
    ASE_SUCCESS = 0x3f4847a0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994
};

enum : long
{
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
    ASIOSTDSDInt8NER8 = 40
};

// Messages of the driver to the host (asioMessage selectors).
enum : long
{
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8
};

// Selectors of the driver's `future` operation.
enum : long
{
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead = 2,
    kAsioSetIoFormat = 0x23111961,
    kAsioGetIoFormat = 0x23111983,
    kAsioCanDoIoFormat = 0x23112004
};

// Flags of AsioTimeInfo.
enum : unsigned long
{
    kSystemTimeValid = 1,
    kSamplePositionValid = 1 << 1,
    kSampleRateValid = 1 << 2,
    kSpeedValid = 1 << 3,
    kSampleRateChanged = 1 << 4,
    kClockSourceChanged = 1 << 5
};

// A 64-bit count as two halves: the upper 32 bits first.
struct ASIOSamples
{
    unsigned long hi;
    unsigned long lo;
};

struct ASIOTimeStamp
{
    unsigned long hi;
    unsigned long lo;
};

inline uint64_t AsioToU64(unsigned long ulHi, unsigned long ulLo)
{
    return (static_cast<uint64_t>(ulHi & 0xFFFFFFFFul) << 32) | (ulLo & 0xFFFFFFFFul);
}

template <typename T>
inline void AsioFromU64(T &pair, uint64_t u)
{
    pair.hi = static_cast<unsigned long>(u >> 32);
    pair.lo = static_cast<unsigned long>(u & 0xFFFFFFFFu);
}

struct AsioTimeInfo
{
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    unsigned long flags;
    char reserved[12];
};

struct ASIOTimeCode
{
    double speed;
    ASIOSamples timeCodeSamples;
    unsigned long flags;
    char future[64];
};

struct ASIOTime
{
    long reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOCallbacks
{
    void (*bufferSwitch)(long lIndex, ASIOBool bProcessNow);
    void (*sampleRateDidChange)(ASIOSampleRate dRate);
    long (*asioMessage)(long lSelector, long lValue, void *pMessage, double *pdOpt);
    ASIOTime *(*bufferSwitchTimeInfo)(ASIOTime *pParams, long lIndex, ASIOBool bProcessNow);
};

struct ASIOChannelInfo
{
    long channel;
    ASIOBool isInput;
    ASIOBool isActive;
    long channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo
{
    ASIOBool isInput;
    long channelNum;
    void *buffers[2];
};

struct ASIOClockSource
{
    long index;
    long associatedChannel;
    long associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

// The io format of `future` with the io-format selectors: 512 bytes, the
// format type first, the rest zero.
enum : int64_t
{
    kASIOPCMFormat = 0,
    kASIODSDFormat = 1
};

struct ASIOIoFormat
{
    int64_t FormatType;
    char future[512 - sizeof(int64_t)];
};
static_assert(sizeof(ASIOIoFormat) == 512);

// The driver object: the operations in the order of its table, after the
// destructor pair.
class IASIO
{
public:
    virtual ~IASIO() = default;
    virtual ASIOBool init(void *pSysHandle) = 0;
    virtual void getDriverName(char *cpName) = 0;
    virtual long getDriverVersion() = 0;
    virtual void getErrorMessage(char *cpString) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(long *plInputs, long *plOutputs) = 0;
    virtual ASIOError getLatencies(long *plInput, long *plOutput) = 0;
    virtual ASIOError getBufferSize(long *plMin, long *plMax, long *plPreferred, long *plGranularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate dRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate *pdRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate dRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource *pClocks, long *plSources) = 0;
    virtual ASIOError setClockSource(long lReference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples *pPos, ASIOTimeStamp *pStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo *pInfo) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo *pInfos, long lChannels, long lBufferSize,
        ASIOCallbacks *pCallbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(long lSelector, void *pOpt) = 0;
    virtual ASIOError outputReady() = 0;
};

// The factory a driver library exports as "CreateInstance": the record's
// number chooses the driver object; 0 on success.
extern "C" typedef int32_t (*AsioCreateInstanceFn)(int32_t iNumber, void **ppDriver);
