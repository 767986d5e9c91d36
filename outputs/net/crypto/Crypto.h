// The crypto module of the network output: the Anubis block cipher (the
// tweaked version, 128-bit key, 12 rounds), the Whirlpool hash and a
// counter-mode random generator built from the two. Plain functions over
// heap contexts; every destroy wipes the context before freeing it.
#pragma once

#include <cstddef>
#include <cstdint>

struct anubis_ctx
{
    int32_t iKeyBits;
    int32_t iRounds;
    uint32_t uRoundKeyEnc[19][4];
    uint32_t uRoundKeyDec[19][4];
};

struct whirlpool_ctx
{
    uint8_t ucBitLength[32];
    uint8_t ucBuffer[64];
    int32_t iBufferBits;
    int32_t iBufferPos;
    uint64_t u64State[8];
};

struct rng_ctx
{
    whirlpool_ctx *pHash;
    anubis_ctx *pCipher;
    uint64_t u64Seeded;
    uint64_t u64Counter[2];
    uint8_t ucPool[64];
    uint8_t ucKeyMaterial[40];
    uint8_t ucBlock[16];
};

anubis_ctx *anubis_create(int iKeyBits);
void anubis_set_key(anubis_ctx *pCtx, const uint8_t *ucpKey);
void anubis_encrypt(anubis_ctx *pCtx, uint8_t *ucpOut, const uint8_t *ucpIn);
void anubis_decrypt(anubis_ctx *pCtx, uint8_t *ucpOut, const uint8_t *ucpIn);
void anubis_destroy(anubis_ctx *pCtx);
// The cipher's substitution box (an involution), for checks of the tables.
uint8_t anubis_sbox(uint8_t ucX);

whirlpool_ctx *whirlpool_create();
size_t whirlpool_digest_size();
void whirlpool_init(whirlpool_ctx *pCtx);
void whirlpool_add(whirlpool_ctx *pCtx, const void *pData, size_t sizeData);
void whirlpool_final(whirlpool_ctx *pCtx, uint8_t *ucpDigest);
void whirlpool_digest(whirlpool_ctx *pCtx, uint8_t *ucpDigest, const void *pData, size_t sizeData);
void whirlpool_destroy(whirlpool_ctx *pCtx);

rng_ctx *rng_create();
int rng_seed(rng_ctx *pCtx);
int rng_reseed_generate(rng_ctx *pCtx, uint8_t *ucpOut, size_t sizeOut);
void rng_generate(rng_ctx *pCtx, uint8_t *ucpOut, size_t sizeOut);
int rng_reseed(rng_ctx *pCtx);
void rng_add_entropy(rng_ctx *pCtx, const void *pData, size_t sizeData);
void rng_destroy(rng_ctx *pCtx);
