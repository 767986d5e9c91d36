// The simulated audio devices behind the CoreAudio stand-in, and the handle
// tests and tools use to shape them and to read what they played. They serve
// when a VLT_COREAUDIO_* variable asks for them or ALSA reports no device
// (AudioHardware.h); Configure and ConfigureFile make them serve outright.
//
// Without any configuration there is one device, "Vorlenta Simulated Output"
// (id 2), so the player's default set-up starts on any machine; its period
// follows its rate as ALSA's devices do (1024 frames per 44.1 kHz). A
// configuration replaces it; it is read from the file that the environment
// variable VLT_COREAUDIO_CONFIG names, or handed over with clSimAudio::Configure.
// The text is a small ini file, '#' or ';' starting a comment:
//
//     default = 7                  # default output device (else the first with an output stream)
//     [device 7]                   # the device's id (2 or more, below 1000)
//     name = Studio DAC            # global name; output_name overrides it for the output scope
//     manufacturer = Brasmere
//     model = SD-8
//     rates = 44100, 48000, 88200-96000      # nominal rate ranges
//     streams = out 2, in 2                  # streams: direction and channels
//     virtual = 44100|48000:s24:2, *:f32:2   # rates (* = every range end):encoding:channels[+flags]
//     physical = *:s24in32:2
//     rate = 44100                 # current nominal rate (else the first)
//     format = 44100:s24:2         # current virtual format (else the first)
//     physical_format = ...        # current physical format (else the first)
//     period = 512                 # frames of one IOProc call (512 when not given)
//     ring = 4096                  # frames taken ahead of what plays (whole periods; 0 when not given)
//     pace = realtime              # realtime | fast | manual | a speed factor such as 8
//     capture = out.wav            # memory | a .wav file | any other name: raw bytes
//     drop_silence = 1             # leave periods that are silent throughout out of the capture
//     fill = 0x00                  # byte the buffers hold when the IOProc gets them
//     fail = AudioDeviceStart, AudioObjectSetPropertyData:vfmt   # calls that fail
//
// Encodings: s16, s24 (packed), s32, s<bits>in<container bits> (low-aligned
// unless +high), f32, f64, each with an optional "be" suffix for big-endian,
// and dsd (a format that is not linear PCM). Flags: +ni (non-interleaved),
// +nm (non-mixable), +high (aligned high).
//
// VLT_COREAUDIO_CAPTURE (memory or a file) sets the capture of the default
// output device and VLT_COREAUDIO_PACE the pace of every device, over what
// the configuration says.
//
// Pace: realtime calls the IOProc once a period at the device's rate; a
// factor runs that many times faster; fast calls it back to back (after a
// period that came back silent it sleeps half a millisecond, so that a
// starved device leaves the producer the processor); manual calls it only
// from clSimAudio::RunPeriods, on the caller's thread.
//
// Ring: the device takes periods ahead of what it plays, as ALSA's ring and a
// sound server behind it do: each period it fills the ring up to that many
// frames, then plays the oldest (into the capture). A stop plays out what
// the ring holds first; kAudioDevicePropertyGiveBack gives back all of it
// but the period playing; AudioDeviceGetCurrentTime counts what was played.
// At the fast pace the device plays what it takes, ring or not.
//
// Capture keeps each period's frames as the device got them, interleaved
// across buffers (a non-interleaved format's channel buffers are woven into
// frames). A WAV capture is little-endian PCM or IEEE float of the device's
// sample width (big-endian samples are turned round; 24-in-32 words stay as
// they are); a raw capture keeps the device's bytes. A file capture grows
// over runs of one format; a run in another format starts a new file with
// ".2", ".3" ... before the extension. The WAV header is completed whenever
// the device stops.
#pragma once

#include <string>
#include <vector>

#include "base/Exception.h"
#include "platform/coreaudio/CoreAudio.h"

// Errors of the simulation's configuration.
class clXSimAudio : public clException
{
public:
    explicit clXSimAudio(const std::string &strMessage) : clException(strMessage) {}
    ~clXSimAudio() override = default;
};

class clSimAudio
{
public:
    // Stops every device and replaces them with those of the text (or file).
    static void Configure(const std::string &strText);
    static void ConfigureFile(const std::string &strPath);
    // Back to the configuration of the environment (or the default device).
    static void Reset();

    // The calls of this device (0: of every object) fail with
    // kAudioHardwareUnspecifiedError. cpCall names the function; a selector
    // other than 0 limits it to that property; iCount failures, then it
    // works again (-1: for ever).
    static void Fail(AudioObjectID uObject, const char *cpCall, AudioObjectPropertySelector uSelector = 0,
        int iCount = -1);
    static void ClearFailures();

    // What the device played since the capture began or was last cleared.
    static std::vector<unsigned char> Capture(AudioObjectID uDevice);
    static void ClearCapture(AudioObjectID uDevice);
    // Turns the memory capture on or off (on: from the next period).
    static void CaptureToMemory(AudioObjectID uDevice, bool bOn);
    // The format the captured bytes are in: the virtual format of the last run.
    static AudioStreamBasicDescription CaptureFormat(AudioObjectID uDevice);

    // Periods the device has run since it was configured.
    static unsigned long Periods(AudioObjectID uDevice);
    // Waits until the device has run that many periods; false after
    // uTimeoutMs milliseconds.
    static bool WaitPeriods(AudioObjectID uDevice, unsigned long ulPeriods, unsigned int uTimeoutMs);
    // Manual pace: runs up to ulPeriods periods on this thread while an
    // IOProc is started; the number run.
    static unsigned long RunPeriods(AudioObjectID uDevice, unsigned long ulPeriods);

    static bool IsRunning(AudioObjectID uDevice);
    // IOProcs registered on the device and not yet destroyed.
    static unsigned long IOProcCount(AudioObjectID uDevice);
    static double NominalRate(AudioObjectID uDevice);
    static AudioStreamBasicDescription VirtualFormat(AudioObjectID uDevice);
    static AudioStreamBasicDescription PhysicalFormat(AudioObjectID uDevice);
    static AudioObjectID DefaultDevice();
    // A format record from the configuration's notation ("44100:s24:2+ni"),
    // for tests that compare with what the device reports.
    static AudioStreamBasicDescription ParseFormat(const std::string &strSpec);
};
