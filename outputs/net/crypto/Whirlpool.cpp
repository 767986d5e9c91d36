// Whirlpool (final version): 512-bit blocks and digest, ten rounds of the
// compression function. The substitution box is built from the mini-boxes
// E, its inverse and R; the eight 64-bit lookup tables from it at start-up.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "outputs/net/crypto/Crypto.h"
#include "outputs/net/crypto/CryptoCommon.h"

using vlt_crypto::GfMul;

namespace
{

// Hashes a byte stream of any length into 64 bytes. whirlpool_init clears the state, whirlpool_add
// collects input in a 64-byte buffer and runs Transform whenever it fills, and whirlpool_final
// pads, appends the bit count and writes the state out big-endian. Between calls iBufferPos stays
// below 64, which both add and final rely on. After final the context holds a finished hash and
// needs whirlpool_init before new data. The tables are built once, on first use, and only read
// afterwards.
constexpr int WHIRLPOOL_ROUNDS = 10;

struct WhirlpoolTables
{
    uint8_t S[256];
    uint64_t C[8][256];
    uint64_t rc[WHIRLPOOL_ROUNDS + 1];

    WhirlpoolTables()
    {
        static const uint8_t E[16] = {1, 11, 9, 12, 13, 6, 15, 3, 14, 8, 7, 4, 10, 2, 5, 0};
        static const uint8_t R[16] = {7, 12, 11, 13, 14, 4, 9, 15, 6, 3, 8, 10, 2, 5, 1, 0};
        uint8_t Ei[16];
        for (int i = 0; i < 16; i++)
            Ei[E[i]] = static_cast<uint8_t>(i);
        for (int x = 0; x < 256; x++)
        {
            const uint8_t u = E[x >> 4];
            const uint8_t l = Ei[x & 15];
            // For x = 0: u = E[0] = 1, l = Ei[0] = 15, r = R[14] = 1, so the high nibble is E[0] =
            // 1 and the low one Ei[14] = 8, giving S[0] = 0x18.
            const uint8_t r = R[u ^ l];
            S[x] = static_cast<uint8_t>((E[u ^ r] << 4) | Ei[l ^ r]);
        }
        static const uint8_t M[8] = {1, 1, 4, 1, 8, 5, 2, 9};
        for (int x = 0; x < 256; x++)
        {
            uint64_t w = 0;
            for (int k = 0; k < 8; k++)
                w = (w << 8) | GfMul(S[x], M[k]);
            // Table t is table 0 rotated right by t bytes. The case t = 0 stands apart because
            // shifting a 64-bit value by 64 is undefined.
            for (int t = 0; t < 8; t++)
                C[t][x] = t == 0 ? w : (w >> (8 * t)) | (w << (64 - 8 * t));
        }
        rc[0] = 0;
        for (int r = 1; r <= WHIRLPOOL_ROUNDS; r++)
        {
            uint64_t w = 0;
            for (int k = 0; k < 8; k++)
                w = (w << 8) | S[8 * (r - 1) + k];
            rc[r] = w;
        }
    }
};

const WhirlpoolTables &Tables()
{
    static const WhirlpoolTables tables;
    return tables;
}

// Computes one output row of a round: substitution, cyclic column shift and diffusion merged into
// eight lookups. Byte k comes from row i - k modulo 8, so for i = 0 and k = 1 it is the second
// byte of a[7].
inline uint64_t Row(const WhirlpoolTables &t, const uint64_t *a, int i)
{
    uint64_t w = 0;
    for (int k = 0; k < 8; k++)
        w ^= t.C[k][static_cast<uint8_t>(a[(i + 8 - k) & 7] >> (56 - 8 * k))];
    return w;
}

void Transform(whirlpool_ctx *pCtx)
{
    const WhirlpoolTables &t = Tables();
    uint64_t block[8], K[8], state[8], L[8];
    for (int i = 0; i < 8; i++)
    {
        uint64_t w = 0;
        for (int k = 0; k < 8; k++)
            w = (w << 8) | pCtx->ucBuffer[8 * i + k];
        block[i] = w;
        K[i] = pCtx->u64State[i];
        state[i] = block[i] ^ K[i];
    }
    for (int r = 1; r <= WHIRLPOOL_ROUNDS; r++)
    {
        // The key schedule is the same round applied to K, with the round constant in row 0 only.
        // L holds the result until all eight rows are done, since each row reads bytes from every
        // old row.
        for (int i = 0; i < 8; i++)
            L[i] = Row(t, K, i);
        L[0] ^= t.rc[r];
        std::memcpy(K, L, sizeof(K));
        for (int i = 0; i < 8; i++)
            L[i] = Row(t, state, i) ^ K[i];
        std::memcpy(state, L, sizeof(state));
    }
    // The old state and the message block are both folded into the cipher result, so the
    // compression cannot be undone by just decrypting.
    for (int i = 0; i < 8; i++)
        pCtx->u64State[i] ^= state[i] ^ block[i];
    vlt_crypto::Wipe(K, sizeof(K));
    vlt_crypto::Wipe(state, sizeof(state));
    vlt_crypto::Wipe(L, sizeof(L));
}

}   // namespace

whirlpool_ctx *whirlpool_create()
{
    return static_cast<whirlpool_ctx *>(std::calloc(1, sizeof(whirlpool_ctx)));
}

size_t whirlpool_digest_size()
{
    return 64;
}

void whirlpool_init(whirlpool_ctx *pCtx)
{
    std::memset(pCtx->ucBitLength, 0, sizeof(pCtx->ucBitLength));
    pCtx->iBufferBits = 0;
    pCtx->iBufferPos = 0;
    pCtx->ucBuffer[0] = 0;
    std::memset(pCtx->u64State, 0, sizeof(pCtx->u64State));
}

void whirlpool_add(whirlpool_ctx *pCtx, const void *pData, size_t sizeData)
{
    // 256-bit big-endian bit count, added 8 bits per byte.
    unsigned __int128 uAdd = static_cast<unsigned __int128>(sizeData) * 8;
    unsigned uCarry = 0;
    for (int i = 31; i >= 0 && (uAdd != 0 || uCarry != 0); i--)
    {
        // The carry moves towards index 0. Adding 32 bytes to an empty count gives uAdd = 256:
        // byte 31 stays 0 and byte 30 becomes 1.
        const unsigned uSum = pCtx->ucBitLength[i] + static_cast<unsigned>(uAdd & 0xFF) + uCarry;
        pCtx->ucBitLength[i] = static_cast<uint8_t>(uSum);
        uCarry = uSum >> 8;
        uAdd >>= 8;
    }
    const auto *ucp = static_cast<const uint8_t *>(pData);
    while (sizeData > 0)
    {
        const size_t sizeTake = std::min<size_t>(sizeData, 64 - static_cast<size_t>(pCtx->iBufferPos));
        std::memcpy(pCtx->ucBuffer + pCtx->iBufferPos, ucp, sizeTake);
        pCtx->iBufferPos += static_cast<int32_t>(sizeTake);
        ucp += sizeTake;
        sizeData -= sizeTake;
        if (pCtx->iBufferPos == 64)
        {
            Transform(pCtx);
            pCtx->iBufferPos = 0;
        }
    }
    pCtx->iBufferBits = pCtx->iBufferPos * 8;
}

void whirlpool_final(whirlpool_ctx *pCtx, uint8_t *ucpDigest)
{
    pCtx->ucBuffer[pCtx->iBufferPos++] = 0x80;
    // The last 32 bytes of the final block are reserved for the bit count. With 31 bytes buffered
    // the marker brings the position to 32 and one block suffices; with 32 it reaches 33, so this
    // block is zero-filled and hashed and the count goes into another.
    if (pCtx->iBufferPos > 32)
    {
        std::memset(pCtx->ucBuffer + pCtx->iBufferPos, 0, 64 - static_cast<size_t>(pCtx->iBufferPos));
        Transform(pCtx);
        pCtx->iBufferPos = 0;
    }
    std::memset(pCtx->ucBuffer + pCtx->iBufferPos, 0, 32 - static_cast<size_t>(pCtx->iBufferPos));
    std::memcpy(pCtx->ucBuffer + 32, pCtx->ucBitLength, 32);
    Transform(pCtx);
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 8; k++)
            ucpDigest[8 * i + k] = static_cast<uint8_t>(pCtx->u64State[i] >> (56 - 8 * k));
    pCtx->iBufferPos = 32;
    pCtx->iBufferBits = 256;
}

void whirlpool_digest(whirlpool_ctx *pCtx, uint8_t *ucpDigest, const void *pData, size_t sizeData)
{
    whirlpool_init(pCtx);
    whirlpool_add(pCtx, pData, sizeData);
    whirlpool_final(pCtx, ucpDigest);
}

void whirlpool_destroy(whirlpool_ctx *pCtx)
{
    if (pCtx == nullptr)
        return;
    vlt_crypto::Wipe(pCtx, sizeof(*pCtx));
    std::free(pCtx);
}
