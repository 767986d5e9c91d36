// Anubis, tweaked version: the substitution box is built from the two
// 4-bit involutions P and Q, so every table here is computed at start-up
// from those mini-boxes and the field multiplication.
#include <cstdlib>
#include <cstring>
#include <new>

#include "outputs/net/crypto/Crypto.h"
#include "outputs/net/crypto/CryptoCommon.h"

using vlt_crypto::GfMul;

namespace
{

constexpr int ANUBIS_N = 4;             // 128-bit key in 32-bit words
constexpr int ANUBIS_R = 8 + ANUBIS_N;  // rounds

struct AnubisTables
{
    uint8_t S[256];
    uint32_t T[4][256];     // S, then the row of the diffusion matrix had(1,2,4,6)
    uint32_t V[256];        // x times the key-extraction constants (1,2,6,8)
    uint32_t rc[ANUBIS_R];

    AnubisTables()
    {
        static const uint8_t P[16] = {3, 15, 14, 0, 5, 4, 11, 12, 13, 10, 9, 6, 7, 8, 2, 1};
        static const uint8_t Q[16] = {9, 14, 5, 6, 10, 2, 3, 12, 15, 0, 4, 13, 7, 11, 1, 8};
        // Three layers of (P, Q) / (Q, P) / (P, Q) with the two low bits of
        // the high nibble exchanged for the two high bits of the low one
        // between layers.
        auto exchange = [](uint8_t &u, uint8_t &l) {
            const uint8_t uNew = static_cast<uint8_t>((u & 0xC) | (l >> 2));
            const uint8_t lNew = static_cast<uint8_t>(((u & 0x3) << 2) | (l & 0x3));
            u = uNew;
            l = lNew;
        };
        for (int x = 0; x < 256; x++)
        {
            uint8_t u = P[x >> 4];
            uint8_t l = Q[x & 15];
            exchange(u, l);
            u = Q[u];
            l = P[l];
            exchange(u, l);
            u = P[u];
            l = Q[l];
            S[x] = static_cast<uint8_t>((u << 4) | l);
        }
        static const uint8_t H[4][4] = {{1, 2, 4, 6}, {2, 1, 6, 4}, {4, 6, 1, 2}, {6, 4, 2, 1}};
        static const uint8_t C[4] = {1, 2, 6, 8};
        for (int x = 0; x < 256; x++)
        {
            for (int t = 0; t < 4; t++)
            {
                uint32_t w = 0;
                for (int k = 0; k < 4; k++)
                    w = (w << 8) | GfMul(S[x], H[t][k]);
                T[t][x] = w;
            }
            uint32_t v = 0;
            for (int k = 0; k < 4; k++)
                v = (v << 8) | GfMul(static_cast<uint8_t>(x), C[k]);
            V[x] = v;
        }
        for (int r = 0; r < ANUBIS_R; r++)
            rc[r] = (uint32_t(S[4 * r]) << 24) | (uint32_t(S[4 * r + 1]) << 16) | (uint32_t(S[4 * r + 2]) << 8) |
                S[4 * r + 3];
    }
};

const AnubisTables &Tables()
{
    static const AnubisTables tables;
    return tables;
}

inline uint8_t Byte(uint32_t w, int j)
{
    return static_cast<uint8_t>(w >> (24 - 8 * j));
}

void Crypt(const uint32_t (*uKeys)[4], uint8_t *ucpOut, const uint8_t *ucpIn)
{
    const AnubisTables &t = Tables();
    uint32_t s[4], n[4];
    for (int i = 0; i < 4; i++)
        s[i] = ((uint32_t(ucpIn[4 * i]) << 24) | (uint32_t(ucpIn[4 * i + 1]) << 16) |
                   (uint32_t(ucpIn[4 * i + 2]) << 8) | ucpIn[4 * i + 3]) ^
            uKeys[0][i];
    for (int r = 1; r < ANUBIS_R; r++)
    {
        for (int j = 0; j < 4; j++)
            n[j] = t.T[0][Byte(s[0], j)] ^ t.T[1][Byte(s[1], j)] ^ t.T[2][Byte(s[2], j)] ^
                t.T[3][Byte(s[3], j)] ^ uKeys[r][j];
        std::memcpy(s, n, sizeof(s));
    }
    for (int j = 0; j < 4; j++)
        n[j] = (t.T[0][Byte(s[0], j)] & 0xFF000000u) ^ (t.T[1][Byte(s[1], j)] & 0x00FF0000u) ^
            (t.T[2][Byte(s[2], j)] & 0x0000FF00u) ^ (t.T[3][Byte(s[3], j)] & 0x000000FFu) ^ uKeys[ANUBIS_R][j];
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            ucpOut[4 * i + k] = Byte(n[i], k);
    vlt_crypto::Wipe(s, sizeof(s));
    vlt_crypto::Wipe(n, sizeof(n));
}

}   // namespace

uint8_t anubis_sbox(uint8_t ucX)
{
    return Tables().S[ucX];
}

anubis_ctx *anubis_create(int iKeyBits)
{
    auto *p = static_cast<anubis_ctx *>(std::calloc(1, sizeof(anubis_ctx)));
    if (p != nullptr)
        p->iKeyBits = iKeyBits;
    return p;
}

void anubis_set_key(anubis_ctx *pCtx, const uint8_t *ucpKey)
{
    const AnubisTables &t = Tables();
    pCtx->iKeyBits = 128;
    pCtx->iRounds = ANUBIS_R;
    uint32_t kappa[ANUBIS_N], inter[ANUBIS_N];
    for (int i = 0; i < ANUBIS_N; i++)
        kappa[i] = (uint32_t(ucpKey[4 * i]) << 24) | (uint32_t(ucpKey[4 * i + 1]) << 16) |
            (uint32_t(ucpKey[4 * i + 2]) << 8) | ucpKey[4 * i + 3];
    for (int r = 0; r <= ANUBIS_R; r++)
    {
        // Round key: gamma, then the Vandermonde extraction by Horner's rule.
        for (int j = 0; j < 4; j++)
        {
            uint32_t k = uint32_t(t.S[Byte(kappa[ANUBIS_N - 1], j)]) * 0x01010101u;
            for (int i = ANUBIS_N - 2; i >= 0; i--)
                k = (uint32_t(t.S[Byte(kappa[i], j)]) * 0x01010101u) ^ (t.V[Byte(k, 0)] & 0xFF000000u) ^
                    (t.V[Byte(k, 1)] & 0x00FF0000u) ^ (t.V[Byte(k, 2)] & 0x0000FF00u) ^
                    (t.V[Byte(k, 3)] & 0x000000FFu);
            pCtx->uRoundKeyEnc[r][j] = k;
        }
        if (r == ANUBIS_R)
            break;
        // Key evolution: gamma, the cyclic column shift and theta, then the
        // round constant.
        for (int i = 0; i < ANUBIS_N; i++)
        {
            inter[i] = t.T[0][Byte(kappa[i], 0)] ^ t.T[1][Byte(kappa[(i + ANUBIS_N - 1) % ANUBIS_N], 1)] ^
                t.T[2][Byte(kappa[(i + ANUBIS_N - 2) % ANUBIS_N], 2)] ^
                t.T[3][Byte(kappa[(i + ANUBIS_N - 3) % ANUBIS_N], 3)];
        }
        std::memcpy(kappa, inter, sizeof(kappa));
        kappa[0] ^= t.rc[r];
    }
    // Decryption keys: the encryption keys reversed, theta applied to the
    // inner ones (S is an involution, so T[S[x]] is the plain row of x).
    for (int i = 0; i < 4; i++)
    {
        pCtx->uRoundKeyDec[0][i] = pCtx->uRoundKeyEnc[ANUBIS_R][i];
        pCtx->uRoundKeyDec[ANUBIS_R][i] = pCtx->uRoundKeyEnc[0][i];
    }
    for (int r = 1; r < ANUBIS_R; r++)
        for (int i = 0; i < 4; i++)
        {
            const uint32_t v = pCtx->uRoundKeyEnc[ANUBIS_R - r][i];
            pCtx->uRoundKeyDec[r][i] = t.T[0][t.S[Byte(v, 0)]] ^ t.T[1][t.S[Byte(v, 1)]] ^
                t.T[2][t.S[Byte(v, 2)]] ^ t.T[3][t.S[Byte(v, 3)]];
        }
    vlt_crypto::Wipe(kappa, sizeof(kappa));
    vlt_crypto::Wipe(inter, sizeof(inter));
}

void anubis_encrypt(anubis_ctx *pCtx, uint8_t *ucpOut, const uint8_t *ucpIn)
{
    Crypt(pCtx->uRoundKeyEnc, ucpOut, ucpIn);
}

void anubis_decrypt(anubis_ctx *pCtx, uint8_t *ucpOut, const uint8_t *ucpIn)
{
    Crypt(pCtx->uRoundKeyDec, ucpOut, ucpIn);
}

void anubis_destroy(anubis_ctx *pCtx)
{
    if (pCtx == nullptr)
        return;
    vlt_crypto::Wipe(pCtx, sizeof(*pCtx));
    std::free(pCtx);
}
