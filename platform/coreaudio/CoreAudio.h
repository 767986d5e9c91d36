// The audio hardware layer the local device output is written against: the
// property calls on audio objects, the stream description records, buffer
// lists and the IOProc. Linux has no such layer; behind these calls sit
// either the sound cards and PCMs of ALSA (AlsaAudio.h) or the simulated
// devices of SimAudio.h, chosen once per process (AudioHardware.h says how).
// Record layouts are fixed (the output divides reply sizes by them); selector
// and status values are our own.
#pragma once

#include <cstdint>

#include "platform/coreaudio/CoreFoundation.h"

typedef int32_t OSStatus;
typedef uint32_t UInt32;
typedef uint32_t AudioObjectID;
typedef uint32_t AudioObjectPropertySelector;
typedef uint32_t AudioObjectPropertyScope;
typedef uint32_t AudioObjectPropertyElement;
typedef uint32_t AudioFormatID;
typedef uint32_t AudioFormatFlags;

struct AudioObjectPropertyAddress
{
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

struct AudioValueRange
{
    double mMinimum;
    double mMaximum;
};
static_assert(sizeof(AudioValueRange) == 16);

struct AudioStreamBasicDescription
{
    double mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    // Bytes of one frame of all channels (also for non-interleaved formats,
    // whose buffers then hold mBytesPerFrame / mChannelsPerFrame per frame).
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioStreamRangedDescription
{
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
};
static_assert(sizeof(AudioStreamRangedDescription) == 56);

struct AudioBuffer
{
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void *mData;
};

// mNumberBuffers buffers follow one another; the list is allocated for
// as many as it holds.
struct AudioBufferList
{
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};

struct AudioTimeStamp
{
    double mSampleTime;     // frames since the device started
    uint64_t mHostTime;     // monotonic clock, nanoseconds
    double mRateScalar;
    uint64_t mWordClockTime;
    UInt32 mFlags;
    UInt32 mReserved;
};

// inNow: the device's time as AudioDeviceGetCurrentTime tells it;
// inOutputTime: mSampleTime is where the buffer's first frame plays in the
// same count (the frames handed before it, less any the device gave back).
typedef OSStatus (*AudioDeviceIOProc)(AudioObjectID inDevice, const AudioTimeStamp *inNow,
    const AudioBufferList *inInputData, const AudioTimeStamp *inInputTime, AudioBufferList *outOutputData,
    const AudioTimeStamp *inOutputTime, void *inClientData);

// What an IOProc answers for its period: 0 when it holds music; any other
// value when it holds silence the device may play or leave out. This one
// says the silence is its client's own (a lead-in, what follows the music's
// end) and the next period may be asked for at once.
constexpr OSStatus kAudioDeviceIOProcPadding = 3;

struct stAudioIOProc;
typedef stAudioIOProc *AudioDeviceIOProcID;

// Called on the device's own thread when a property it listens to changed.
typedef OSStatus (*AudioObjectPropertyListenerProc)(AudioObjectID inObjectID, UInt32 inNumberAddresses,
    const AudioObjectPropertyAddress *inAddresses, void *inClientData);

// Four-character codes, as the audio layer names its constants.
constexpr uint32_t SimFourCC(const char (&acCode)[5])
{
    return (uint32_t(uint8_t(acCode[0])) << 24) | (uint32_t(uint8_t(acCode[1])) << 16) |
        (uint32_t(uint8_t(acCode[2])) << 8) | uint32_t(uint8_t(acCode[3]));
}

constexpr AudioObjectID kAudioObjectUnknown = 0;
constexpr AudioObjectID kAudioObjectSystemObject = 1;

constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = SimFourCC("glob");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = SimFourCC("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = SimFourCC("outp");
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMaster = 0;

// Properties of the system object.
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = SimFourCC("devl");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = SimFourCC("dout");
// Our own: a text for the person about the devices (CFStringRef; empty when
// there is nothing to say; one line a notice), such as that no sound device
// was found and what the player plays into instead.
constexpr AudioObjectPropertySelector kAudioHardwarePropertyNotice = SimFourCC("note");
// The device whose persistent identifier (kAudioDevicePropertyDeviceUID) is
// the CFStringRef given as qualifier: one AudioObjectID, kAudioObjectUnknown
// for none.
constexpr AudioObjectPropertySelector kAudioHardwarePropertyTranslateUIDToDevice = SimFourCC("uidd");
// Properties of every object (CFStringRef values, released by the caller).
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = SimFourCC("name");
constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer = SimFourCC("manu");
constexpr AudioObjectPropertySelector kAudioObjectPropertyModelName = SimFourCC("modl");
// Properties of a device.
constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = SimFourCC("nrts");
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = SimFourCC("nrat");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = SimFourCC("strm");
constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = SimFourCC("bfsz");
// UInt32: the frames ahead of what the device has played (its current time)
// that it holds and can no longer give back (kAudioDevicePropertyGiveBack):
// a fade asked now is heard after them. 0 while it does not play.
constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = SimFourCC("saft");
// UInt32, 0 once the device is gone (unplugged while it played); listeners
// hear of the change on the device's thread.
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = SimFourCC("livn");
// CFStringRef, the same on every start: the PCM name ALSA opens for an ALSA
// device ("hw:CARD=DAC,DEV=0", "default"), the name of a simulated one.
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = SimFourCC("uid ");
// Our own: why the device could not be opened the last time it was tried,
// in words for the person (CFStringRef; empty when it opened, or when the
// status of the failed call says it all).
constexpr AudioObjectPropertySelector kAudioDevicePropertyFailure = SimFourCC("fail");
// Our own: what the device holds and has not played, given back (a UInt32
// written: the most frames its client can serve again). At its next turn
// the device takes back what it can still recall of what it was handed, but
// for what is about to play; the IOProc's next inOutputTime then lies that
// much earlier, and the IOProc fills those frames anew. Written from any
// thread while the device plays; answered at once. A device that holds
// nothing ahead of what it plays gives nothing back.
constexpr AudioObjectPropertySelector kAudioDevicePropertyGiveBack = SimFourCC("gvbk");
// Properties of a stream; the device object answers them for its streams.
constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = SimFourCC("sdir");
constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = SimFourCC("vfmt");
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat = SimFourCC("pfmt");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailableVirtualFormats = SimFourCC("vfms");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailablePhysicalFormats = SimFourCC("pfms");

constexpr AudioFormatID kAudioFormatLinearPCM = SimFourCC("lpcm");
constexpr AudioFormatID kAudioFormatDirectStreamDigital = SimFourCC("dsd ");

constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 0x1;
constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 0x2;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 0x4;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 0x8;
constexpr AudioFormatFlags kAudioFormatFlagIsAlignedHigh = 0x10;
constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 0x20;
constexpr AudioFormatFlags kAudioFormatFlagIsNonMixable = 0x40;

// Status codes; 0 is success.
constexpr OSStatus kAudioHardwareNoError = 0;
constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(SimFourCC("what"));
constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(SimFourCC("who?"));
constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(SimFourCC("!siz"));
constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(SimFourCC("nope"));
constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(SimFourCC("!obj"));
constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(SimFourCC("!dev"));
constexpr OSStatus kAudioHardwareUnsupportedOperationError = static_cast<OSStatus>(SimFourCC("unop"));
constexpr OSStatus kAudioDeviceUnsupportedFormatError = static_cast<OSStatus>(SimFourCC("!dat"));
// Another program holds the device for itself.
constexpr OSStatus kAudioDevicePermissionsError = static_cast<OSStatus>(SimFourCC("!hog"));
constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(SimFourCC("stop"));

// The size in bytes of a property's value (for lists: of the whole list).
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    UInt32 inQualifierDataSize, const void *inQualifierData, UInt32 *outDataSize);
// Reads a value into outData, of at most *ioDataSize bytes: a list gives as
// many whole entries as fit, a single value needs its whole size. *ioDataSize
// becomes the bytes written.
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    UInt32 inQualifierDataSize, const void *inQualifierData, UInt32 *ioDataSize, void *outData);
OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    UInt32 inQualifierDataSize, const void *inQualifierData, UInt32 inDataSize, const void *inData);

OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc, void *inClientData,
    AudioDeviceIOProcID *outIOProcID);
// Refused while the IOProc is started.
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID);
// From the start on, the device calls the IOProc once a period on its own
// thread; after AudioDeviceStop returns it calls it no more. A device that
// another program holds answers kAudioDevicePermissionsError, one that is
// gone kAudioHardwareBadDeviceError.
OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
// Where the device stands now: mSampleTime, the frames it has played since
// it started (those its output has sent on, its own buffer not counted);
// mHostTime, the monotonic clock. kAudioHardwareNotRunningError while no
// IOProc of it is started.
OSStatus AudioDeviceGetCurrentTime(AudioObjectID inDevice, AudioTimeStamp *outTime);

// A listener for one property of one object (the same proc and client data
// once only); removing it waits for a call in progress to end.
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    AudioObjectPropertyListenerProc inListener, void *inClientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress *inAddress,
    AudioObjectPropertyListenerProc inListener, void *inClientData);
