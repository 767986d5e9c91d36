// The ALSA devices behind the CoreAudio stand-in, and the handle that tests
// and tools use to reach them.
//
// The device table holds every playback PCM of every sound card as a hardware
// device ("hw:CARD=<id>,DEV=<n>", named "<card name>: <PCM name>"), opened so
// that ALSA converts nothing and held for the player alone while it plays;
// ALSA's "default" ("Default (system sound)", the default device while it
// opens; otherwise the first device that does) and the "pipewire" and
// "pulse" PCMs wherever ALSA's configuration defines them, as shared
// devices; and the PCMs that VLT_ALSA_DEVICES names (comma-separated, such as
// PCMs of one's own ~/.asoundrc), or that were asked for by name
// (kAudioHardwarePropertyTranslateUIDToDevice) and opened, opened as they
// stand. Identifiers come from the card's id string and the PCM name (a hash
// at 1000 and above, where the simulated devices never are), so the same
// card keeps its identifier across starts and re-plugs.
//
// Each device offers linear PCM records at the usual rates from 44.1 kHz to
// 768 kHz that its hardware parameters take, as S16_LE, S24_3LE, S24_LE,
// S32_LE and FLOAT_LE, widest first; S24_LE is written by the IOProc as
// 32-bit words aligned high and shifted into the low 24 bits on the way out.
// A device that takes DSD natively (DSD_U8, DSD_U16_LE/BE, DSD_U32_LE/BE)
// offers a 32-bit record at the DoP rate of each DSD rate it takes: while
// every word of the periods carries the DoP markers, the DSD bytes go out
// natively; a period without them goes out as DSD silence.
#pragma once

#include <string>

#include "platform/coreaudio/AlsaCalls.h"
#include "platform/coreaudio/CoreAudio.h"

class clAlsaAudio
{
public:
    // Reads ALSA's configuration afresh (ALSA_CONFIG_PATH, HOME/.asoundrc),
    // lists the devices again and makes them the table the calls reach.
    // Only while no ALSA device plays.
    static void Use();
    // The identifier of the device of that PCM name; kAudioObjectUnknown
    // when the table has none.
    static AudioObjectID DeviceId(const std::string &strPcm);
    // Underruns the device met since it was listed.
    static unsigned long Underruns(AudioObjectID uDevice);
    // The calls the devices make from now on; ResetCalls puts alsa-lib's back.
    static void SetCalls(const stAlsaCalls &calls);
    static stAlsaCalls DefaultCalls();
    static void ResetCalls();
};
