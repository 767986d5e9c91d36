// Text values of ID3 frames to UTF-8.
#pragma once

#include <cstddef>

#include "base/String.h"

namespace id3_text
{

enum Kind_e
{
    TEXT_LATIN1,   // ISO-8859-1
    TEXT_UTF16,    // a byte-order mark decides, big-endian without one
    TEXT_RAW       // the bytes as they stand (UTF-8)
};

// The value up to its first zero byte (zero unit for UTF-16), or all
// sizeBytes bytes; an odd last byte of UTF-16 is no whole unit and is dropped.
clString Decode(const unsigned char *pucBytes, size_t sizeBytes, Kind_e eKind);

}  // namespace id3_text
