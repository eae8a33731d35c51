// BLAKE2b (unkeyed), small and self-contained so that the program needs no library for it.
#include "digest.h"

#include <cstring>

// Computes an unkeyed BLAKE2b digest over input fed in pieces. blake2b_init sets up the state,
// blake2b_update gathers bytes in the 128-byte buffer and sends full blocks through count_block
// and compress, and blake2b_final pads and compresses the last block. All progress lives in the
// caller's blake2b_state. Finishing alters that state, so it needs blake2b_init again before
// another digest.
static const uint64_t blake2b_iv[8] = {0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B,
                                       0xA54FF53A5F1D36F1, 0x510E527FADE682D1, 0x9B05688C2B3E6C1F,
                                       0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179};

// Row i gives the order in which round i takes the message words; rows 10 and 11 repeat rows 0 and
// 1, since there are twelve rounds.
static const unsigned char sigma[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                            {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                            {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                            {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                            {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                            {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                            {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                            {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                            {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                            {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                            {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

// n must be 1 to 63: a shift by 64 would be undefined.
static inline uint64_t rotr64(uint64_t x, int n) {
  return (x >> n) | (x << (64 - n));
}

// The words of a block are little-endian.
static inline uint64_t load64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

static inline void mix(uint64_t *v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr64(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = rotr64(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr64(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr64(v[b] ^ v[c], 63);
}

static void compress(struct blake2b_state *s, int last) {
  uint64_t v[16], m[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = s->h[i];
    v[i + 8] = blake2b_iv[i];
  }
  // The byte count enters here, so count_block must run before each call.
  v[12] ^= s->t[0];
  v[13] ^= s->t[1];
  if (last) v[14] = ~v[14];
  for (int i = 0; i < 16; ++i) m[i] = load64(&s->b[8 * i]);
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    const unsigned char *sg = sigma[i];
    mix(v, 0, 4, 8, 12, m[sg[0]], m[sg[1]]);
    mix(v, 1, 5, 9, 13, m[sg[2]], m[sg[3]]);
    mix(v, 2, 6, 10, 14, m[sg[4]], m[sg[5]]);
    mix(v, 3, 7, 11, 15, m[sg[6]], m[sg[7]]);
    // The four calls above mix the columns of v seen as a 4x4 matrix, these four its diagonals, so
    // that every word affects the others over the rounds.
    mix(v, 0, 5, 10, 15, m[sg[8]], m[sg[9]]);
    mix(v, 1, 6, 11, 12, m[sg[10]], m[sg[11]]);
    mix(v, 2, 7, 8, 13, m[sg[12]], m[sg[13]]);
    mix(v, 3, 4, 9, 14, m[sg[14]], m[sg[15]]);
  }
  for (int i = 0; i < 8; ++i) s->h[i] ^= v[i] ^ v[i + 8];
}

static void count_block(struct blake2b_state *s) {
  s->t[0] += s->c;
  // An unsigned sum smaller than its addend has wrapped, so the carry goes to the high word.
  if (s->t[0] < s->c) ++s->t[1];
}

void blake2b_init(struct blake2b_state *s, size_t outlen) {
  memcpy(s->h, blake2b_iv, sizeof s->h);
  // The length is part of the starting state, so a shorter digest is not a prefix of a longer one;
  // 32 bytes gives 0x01010020.
  s->h[0] ^= 0x01010000 ^ outlen;
  s->t[0] = s->t[1] = 0;
  s->c = 0;
  s->outlen = outlen;
}

void blake2b_update(struct blake2b_state *s, const void *data, size_t len) {
  const unsigned char *in = static_cast<const unsigned char *>(data);
  while (len > 0) {
    // A full block is compressed only once more input follows: the last one is final.
    if (s->c == sizeof s->b) {
      count_block(s);
      compress(s, 0);
      s->c = 0;
    }
    size_t n = sizeof s->b - s->c;
    if (n > len) n = len;
    memcpy(s->b + s->c, in, n);
    s->c += n;
    in += n;
    len -= n;
  }
}

void blake2b_final(struct blake2b_state *s, unsigned char *out) {
  // Counted before padding, so zeros are left out: 200 bytes of input give counts of 128, then
  // 200. Empty input still compresses one zero block, with count 0.
  count_block(s);
  memset(s->b + s->c, 0, sizeof s->b - s->c);
  compress(s, 1);
  // Takes bytes lowest first whatever the host's order: byte 10 is h[1] >> 16.
  for (size_t i = 0; i < s->outlen; ++i) out[i] = (unsigned char)(s->h[i >> 3] >> (8 * (i & 7)));
}
