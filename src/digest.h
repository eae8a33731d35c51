// BLAKE2b, the digest that recipe records are compared by.
#pragma once

#include <cstddef>
#include <cstdint>

// A digest being computed over text fed in pieces.
struct blake2b_state {
  uint64_t h[8];         // chained state
  uint64_t t[2];         // bytes compressed so far, 128-bit counter
  unsigned char b[128];  // the block being filled
  size_t c;              // bytes in the block
  size_t outlen;         // digest length in bytes, 1 to 64
};

void blake2b_init(struct blake2b_state *s, size_t outlen);
void blake2b_update(struct blake2b_state *s, const void *data, size_t len);
// Writes s->outlen bytes to OUT.
void blake2b_final(struct blake2b_state *s, unsigned char *out);
