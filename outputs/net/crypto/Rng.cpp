// Counter-mode random generator: Anubis over a 128-bit counter, re-keyed
// from a Whirlpool pool that mixes the clock, seed material and the pool.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cstdlib>
#include <cstring>

#include "outputs/net/crypto/Crypto.h"
#include "outputs/net/crypto/CryptoCommon.h"

namespace
{

// Turns seed data into output through a fixed order of calls on one rng_ctx. rng_create allocates
// it, rng_seed fills the counter, key material and pool, and rng_reseed_generate hashes the latter
// two with the clock into a fresh cipher key. Seeding alone sets no key, so a reseed has to come
// before rng_generate encrypts the counter. The hash context is scratch space shared by reseeding
// and rng_add_entropy, and no lock guards the state, so callers must serialize their calls.
bool ReadAll(int fd, void *p, size_t size)
{
    auto *ucp = static_cast<uint8_t *>(p);
    while (size > 0)
    {
        const ssize_t n = read(fd, ucp, size);
        // End of file (0) counts as failure just like an error; a short read simply loops for the
        // rest.
        if (n <= 0)
            return false;
        ucp += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void Increment(rng_ctx *g)
{
    // Word 0 is the low half: when it wraps to 0, the carry goes into word 1.
    if (++g->u64Counter[0] == 0)
        g->u64Counter[1]++;
}

void EncryptCounter(rng_ctx *g, uint8_t *ucpOut)
{
    uint8_t ucIn[16];
    std::memcpy(ucIn, g->u64Counter, 16);
    anubis_encrypt(g->pCipher, ucpOut, ucIn);
}

}   // namespace

rng_ctx *rng_create()
{
    auto *g = static_cast<rng_ctx *>(std::calloc(1, sizeof(rng_ctx)));
    if (g == nullptr)
        return nullptr;
    g->pHash = whirlpool_create();
    g->pCipher = anubis_create(320);
    if (g->pHash == nullptr || g->pCipher == nullptr)
    {
        whirlpool_destroy(g->pHash);
        anubis_destroy(g->pCipher);
        std::free(g);
        return nullptr;
    }
    return g;
}

int rng_seed(rng_ctx *g)
{
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int iResult = 0;
    if (!ReadAll(fd, g->u64Counter, 16))
        iResult = -2;
    else if (!ReadAll(fd, g->ucKeyMaterial, 40))
        iResult = -3;
    else if (!ReadAll(fd, g->ucPool, 64))
        iResult = -4;
    else
    {
        const uint32_t uTsc = static_cast<uint32_t>(__rdtsc());
        if (uTsc != 0)
            for (int i = 0; i < 4; i++)
                g->ucKeyMaterial[i] ^= static_cast<uint8_t>(uTsc >> (8 * i));
        g->u64Seeded = 1;
    }
    if (close(fd) != 0)
        iResult = -6;
    return iResult;
}

void rng_generate(rng_ctx *g, uint8_t *ucpOut, size_t sizeOut)
{
    while (sizeOut > 0)
    {
        Increment(g);
        EncryptCounter(g, g->ucBlock);
        // A 20-byte request takes 16 bytes from one block and 4 from the next, whose remaining 12
        // are dropped.
        const size_t sizeTake = sizeOut < 16 ? sizeOut : 16;
        std::memcpy(ucpOut, g->ucBlock, sizeTake);
        ucpOut += sizeTake;
        sizeOut -= sizeTake;
    }
    vlt_crypto::Wipe(g->ucBlock, sizeof(g->ucBlock));
}

int rng_reseed_generate(rng_ctx *g, uint8_t *ucpOut, size_t sizeOut)
{
    whirlpool_init(g->pHash);
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    struct
    {
        uint32_t uSec;
        int32_t iNsec;
    } clockNow {static_cast<uint32_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
    whirlpool_add(g->pHash, &clockNow, sizeof(clockNow));
    vlt_crypto::Wipe(&clockNow, sizeof(clockNow));
    whirlpool_add(g->pHash, g->ucKeyMaterial, sizeof(g->ucKeyMaterial));
    if (g->u64Seeded != 0)
        whirlpool_add(g->pHash, g->ucPool, 64);
    else
        whirlpool_add(g->pHash, g->ucPool + 40, 24);
    g->u64Seeded = 0;
    whirlpool_final(g->pHash, g->ucPool);
    whirlpool_init(g->pHash);
    anubis_set_key(g->pCipher, g->ucPool);
    // The key was the first 16 bytes of this pool, so the pool is replaced by its own hash. Input
    // and output may overlap because the digest is written only after all 64 bytes were absorbed.
    whirlpool_digest(g->pHash, g->ucPool, g->ucPool, 64);
    whirlpool_init(g->pHash);
    g->u64Seeded = 1;
    if (ucpOut != nullptr && sizeOut > 0)
    {
        rng_generate(g, ucpOut, sizeOut);
        // One more counter block becomes the next key, so the cipher context no longer holds the
        // key that produced this output.
        Increment(g);
        EncryptCounter(g, g->ucKeyMaterial);
        anubis_set_key(g->pCipher, g->ucKeyMaterial);
    }
    return 0;
}

int rng_reseed(rng_ctx *g)
{
    return rng_reseed_generate(g, nullptr, 0);
}

void rng_add_entropy(rng_ctx *g, const void *pData, size_t sizeData)
{
    uint8_t ucDigest[64];
    whirlpool_init(g->pHash);
    whirlpool_add(g->pHash, pData, sizeData);
    whirlpool_final(g->pHash, ucDigest);
    for (int i = 0; i < 64; i++)
        g->ucPool[i] ^= ucDigest[i];
    g->u64Seeded++;
    whirlpool_init(g->pHash);
    vlt_crypto::Wipe(ucDigest, sizeof(ucDigest));
}

void rng_destroy(rng_ctx *g)
{
    // Both contexts go first, because wiping g erases the pointers to them.
    anubis_destroy(g->pCipher);
    whirlpool_destroy(g->pHash);
    vlt_crypto::Wipe(g, sizeof(*g), 0xFF);
    vlt_crypto::Wipe(g, sizeof(*g), 0);
    std::free(g);
}
