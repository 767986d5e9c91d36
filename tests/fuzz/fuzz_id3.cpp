// libFuzzer: the ID3v2 parser on arbitrary bytes, then every getter.
#include <cstddef>
#include <cstdint>

#include "formats/id3/ID3tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t sizeData)
{
    clID3tag Tag;
    try
    {
        Tag.Parse(pucData, sizeData);
    }
    catch (const clException &)
    {
        // A failed parse keeps the frames read before the failure.
    }
    (void)Tag.GetTitle();
    (void)Tag.GetArtist();
    (void)Tag.GetPerformer();
    (void)Tag.GetAlbum();
    (void)Tag.GetTrack();
    const uint64_t uSize = Tag.GetPictureSize();
    const unsigned char *pucPicture = Tag.GetPicture();
    if (uSize > 0 && pucPicture != nullptr)
    {
        // Touch the first and the last byte: the size must match the block.
        volatile unsigned char uc = pucPicture[0] ^ pucPicture[uSize - 1];
        (void)uc;
    }
    return 0;
}
