// The string subset of the platform's object library that the audio layer
// hands out: immutable, reference-counted strings, released with CFRelease.
#pragma once

#include <cstdint>

typedef long CFIndex;
typedef uint32_t CFStringEncoding;
typedef unsigned char Boolean;

struct clSimCFString;
typedef const clSimCFString *CFStringRef;
typedef const void *CFTypeRef;
typedef const void *CFAllocatorRef;

constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// A new string (reference count 1) from NUL-terminated UTF-8 text; null for
// another encoding or text that is not UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr, CFStringEncoding encoding);
// The text in place, when the string can give it without conversion (here:
// plain ASCII text in UTF-8); null otherwise, and the caller converts with
// CFStringGetCString.
const char *CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
// Length in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef theString);
// Copies the text with its NUL into buffer; false when it does not fit.
Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFTypeRef CFRetain(CFTypeRef cf);
// Drops one reference; the last one frees the string.
void CFRelease(CFTypeRef cf);
