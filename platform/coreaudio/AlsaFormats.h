// What the ALSA devices offer the output and how a period goes out: the
// format records of each ALSA sample format, DoP recognised in a period of
// PCM words, and the DSD bytes of DoP words laid out in ALSA's native DSD
// formats.
#pragma once

#include <alsa/asoundlib.h>

#include <vector>

#include "platform/coreaudio/CoreAudio.h"

// The linear PCM formats the devices offer, widest first.
const std::vector<snd_pcm_format_t> &AlsaPCMFormats();
// The native DSD formats, the widest word first.
const std::vector<snd_pcm_format_t> &AlsaDSDFormats();
// Bytes of one channel's frame of a native DSD format (1, 2 or 4).
unsigned int AlsaDSDBytes(snd_pcm_format_t eFormat);

// The records for an ALSA PCM format (S16_LE, S24_3LE, S24_LE, S32_LE,
// FLOAT_LE): what the IOProc writes and what the device takes. They differ
// for S24_LE only: the IOProc writes 32-bit words aligned high.
AudioStreamBasicDescription AlsaVirtualFormat(snd_pcm_format_t eFormat, double dRate, unsigned int uChannels);
AudioStreamBasicDescription AlsaPhysicalFormat(snd_pcm_format_t eFormat, double dRate, unsigned int uChannels,
    bool bExclusive);

// Whether every sample of the period is a DoP word: the top byte of each
// ulWidth-byte little-endian sample is 0x05 or 0xFA, the same on every
// channel of a frame, and alternates from frame to frame. PCM music never
// keeps that up over a whole period of every channel.
bool AlsaIsDoP(const unsigned char *ucpSamples, unsigned long ulFrames, unsigned int uChannels,
    unsigned int ulWidth);
// The DSD bytes of ulFrames DoP frames as native frames of eFormat (the oldest
// bit first, as DoP carries it): ulFrames × 2 / AlsaDSDBytes(eFormat) frames.
void AlsaUnpackDoP(unsigned char *ucpNative, const unsigned char *ucpSamples, unsigned long ulFrames,
    unsigned int uChannels, unsigned int ulWidth, snd_pcm_format_t eFormat);
// S24_LE from words aligned high: each 32-bit sample shifted into the low 24 bits.
void AlsaAlignLow24(int32_t *ipSamples, unsigned long ulCount);
