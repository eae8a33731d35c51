#include "digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const unsigned char *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The digest of TEXT fed in pieces of at most PIECE bytes.
std::string digest(const std::string &text, size_t outlen, size_t piece) {
  blake2b_state s;
  blake2b_init(&s, outlen);
  for (size_t at = 0; at < text.size(); at += piece)
    blake2b_update(&s, text.data() + at, std::min(piece, text.size() - at));
  unsigned char out[64];
  blake2b_final(&s, out);
  return hex(out, outlen);
}

std::string bytes_0_to_255_times_3() {
  std::string s;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; ++i) s += (char)i;
  return s;
}

// Reference values from an independent implementation; the lengths straddle the
// 128-byte block, where the last block must be the one compressed as final.
TEST(Blake2b, KnownDigestsWhateverThePieces) {
  struct {
    std::string text;
    const char *d16;  // 16-byte digest
    const char *d64;  // first 16 bytes of the 64-byte digest
  } cases[] = {
      {"", "cae66941d9efbd404e4d88758ea67670", "786a02f742015903c6c6fd852552d272"},
      {"abc", "cf4ab791c62b8d2b2109c90275287816", "ba80a53f981c4d0d6a2797b69f12f6e9"},
      {std::string(127, 'a'), "2228006d5107a5239e500da574466288",
       "94596b9d6199c807c40ae1a935f3633b"},
      {std::string(128, 'a'), "1271d28e731afb57bdfba6bdaf3501be",
       "fc6c71f688f43ea7d60817478808f3ca"},
      {std::string(129, 'a'), "68b7bafbad5055c4ebe6eb170a0f8524",
       "55e6e0eb418149a8af92fd9ddc992547"},
      {bytes_0_to_255_times_3(), "e0892860f9fc0da273b9db57e857c19a",
       "323e97a7a859ee63c9013debb0ca9958"},
  };
  for (const auto &c : cases)
    for (size_t piece : {1, 7, 128, 1000}) {
      EXPECT_EQ(digest(c.text, 16, piece), c.d16) << c.text.size() << " bytes by " << piece;
      EXPECT_EQ(digest(c.text, 64, piece).substr(0, 32), c.d64) << c.text.size() << " bytes";
    }
}

}  // namespace
