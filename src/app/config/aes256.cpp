/*
 * Implements the AES-256 block cipher, CBC chaining over it and PKCS#7 padding. The S-box and its
 * inverse are computed at compile time, and the round keys are expanded once when a cipher object
 * is built. State bytes are elements of GF(2^8), where addition is XOR and multiplication is
 * reduced by the AES polynomial. The CBC functions neither add nor remove padding: pad before
 * encrypting and unpad after decrypting.
 */
#include "app/config/aes256.h"

#include <algorithm>

namespace kestrova {
namespace {

constexpr std::array<std::uint8_t, 256> make_sbox() {
  // Multiplicative inverse in GF(2^8) followed by the affine transform.
  std::array<std::uint8_t, 256> box{};
  // p is multiplied by 3 and q divided by 3 in each pass, so q stays the inverse of p. The first
  // pass gives p = 0x03 and q = 0xf6, and stores 0x7b in box[3]. Since 3 generates all 255
  // non-zero values, p returns to 1 only after each has been visited.
  std::uint8_t p = 1, q = 1;
  do {
    p = static_cast<std::uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1b : 0));
    q = static_cast<std::uint8_t>(q ^ (q << 1));
    q = static_cast<std::uint8_t>(q ^ (q << 2));
    q = static_cast<std::uint8_t>(q ^ (q << 4));
    if (q & 0x80) q ^= 0x09;
    auto rotl = [](std::uint8_t x, int s) { return static_cast<std::uint8_t>((x << s) | (x >> (8 - s))); };
    box[p] = static_cast<std::uint8_t>(q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4) ^ 0x63);
  } while (p != 1);
  // Zero has no inverse and the loop never reaches it; the affine transform of 0 is 0x63.
  box[0] = 0x63;
  return box;
}

constexpr std::array<std::uint8_t, 256> kSbox = make_sbox();

constexpr std::array<std::uint8_t, 256> make_inverse_sbox() {
  std::array<std::uint8_t, 256> inverse{};
  for (int i = 0; i < 256; ++i) inverse[kSbox[i]] = static_cast<std::uint8_t>(i);
  return inverse;
}

constexpr std::array<std::uint8_t, 256> kInverseSbox = make_inverse_sbox();

// Multiplies by 2 in the field; when the top bit is shifted out, 0x1b reduces the result: 0x57
// gives 0xae, and 0xae gives 0x47.
constexpr std::uint8_t xtime(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication: x doubles for each bit of y and is XORed in where the bit is set.
// For y = 14 the result is 2x ^ 4x ^ 8x.
std::uint8_t multiply(std::uint8_t x, std::uint8_t y) {
  std::uint8_t result = 0;
  for (; y != 0; y >>= 1, x = xtime(x)) {
    if (y & 1) result ^= x;
  }
  return result;
}

void add_round_key(AesBlock& state, const std::uint8_t* key) {
  for (int i = 0; i < 16; ++i) state[i] ^= key[i];
}

// State is column-major: byte 4*c + r is row r of column c.
void shift_rows(AesBlock& s) {
  // The copy is needed because the writes overlap the reads. Row r moves left by r columns, so
  // s[1] takes t[5] and s[13] takes t[1]; row 0 stays.
  AesBlock t = s;
  for (int r = 1; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) s[4 * c + r] = t[4 * ((c + r) % 4) + r];
  }
}

void inverse_shift_rows(AesBlock& s) {
  AesBlock t = s;
  for (int r = 1; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) s[4 * ((c + r) % 4) + r] = t[4 * c + r];
  }
}

void mix_columns(AesBlock& s) {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* col = &s[4 * c];
    // Every output byte depends on all four old ones, so they are saved before the column is
    // overwritten.
    const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = static_cast<std::uint8_t>(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
    col[1] = static_cast<std::uint8_t>(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
    col[2] = static_cast<std::uint8_t>(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
    col[3] = static_cast<std::uint8_t>((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
  }
}

void inverse_mix_columns(AesBlock& s) {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* col = &s[4 * c];
    const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    // 14, 11, 13 and 9 form the inverse of the 2, 3, 1, 1 matrix in mix_columns().
    col[0] = multiply(a0, 14) ^ multiply(a1, 11) ^ multiply(a2, 13) ^ multiply(a3, 9);
    col[1] = multiply(a0, 9) ^ multiply(a1, 14) ^ multiply(a2, 11) ^ multiply(a3, 13);
    col[2] = multiply(a0, 13) ^ multiply(a1, 9) ^ multiply(a2, 14) ^ multiply(a3, 11);
    col[3] = multiply(a0, 11) ^ multiply(a1, 13) ^ multiply(a2, 9) ^ multiply(a3, 14);
  }
}

}  // namespace

Aes256::Aes256(const Aes256Key& key) {
  std::copy(key.begin(), key.end(), round_keys_.begin());
  std::uint8_t rcon = 1;
  // The first 8 words are the key itself. Each later word is the one 8 places back XORed with the
  // previous word, which is transformed first at every fourth position.
  for (int i = 8; i < 60; ++i) {  // 60 words of 4 bytes
    std::array<std::uint8_t, 4> word;
    std::copy_n(&round_keys_[4 * (i - 1)], 4, word.begin());
    // Rotates the word by one byte, substitutes it and mixes in rcon, which runs from 1 at word 8
    // to 64 at word 56. Halfway between, at words 12, 20 and so on, AES-256 substitutes without
    // rotating.
    if (i % 8 == 0) {
      word = {static_cast<std::uint8_t>(kSbox[word[1]] ^ rcon), kSbox[word[2]], kSbox[word[3]],
              kSbox[word[0]]};
      rcon = xtime(rcon);
    } else if (i % 8 == 4) {
      for (auto& b : word) b = kSbox[b];
    }
    for (int j = 0; j < 4; ++j) round_keys_[4 * i + j] = round_keys_[4 * (i - 8) + j] ^ word[j];
  }
}

Aes256::~Aes256() {
  // Writing through a volatile pointer keeps the stores from being dropped as dead, as nothing
  // reads the array afterwards.
  volatile std::uint8_t* p = round_keys_.data();
  for (std::size_t i = 0; i < round_keys_.size(); ++i) p[i] = 0;
}

AesBlock Aes256::encrypt_block(const AesBlock& in) const {
  AesBlock s = in;
  add_round_key(s, &round_keys_[0]);
  for (int round = 1; round <= 14; ++round) {
    for (auto& b : s) b = kSbox[b];
    shift_rows(s);
    // The last round has no column mixing, and decrypt_block() relies on that by skipping the
    // inverse for round key 0.
    if (round != 14) mix_columns(s);
    add_round_key(s, &round_keys_[16 * round]);
  }
  return s;
}

AesBlock Aes256::decrypt_block(const AesBlock& in) const {
  AesBlock s = in;
  add_round_key(s, &round_keys_[16 * 14]);
  // Undoes encryption step by step in reverse, so the round key is removed before the columns are
  // unmixed.
  for (int round = 13; round >= 0; --round) {
    inverse_shift_rows(s);
    for (auto& b : s) b = kInverseSbox[b];
    add_round_key(s, &round_keys_[16 * round]);
    if (round != 0) inverse_mix_columns(s);
  }
  return s;
}

std::vector<std::uint8_t> aes256_cbc_encrypt(const Aes256Key& key, const AesBlock& iv,
                                             std::span<const std::uint8_t> data) {
  Aes256 cipher(key);
  // Only whole blocks are processed: 20 bytes of input would give 16 bytes out, hence the need to
  // pad first.
  std::vector<std::uint8_t> out(data.size() / 16 * 16);
  AesBlock chain = iv;
  for (std::size_t offset = 0; offset + 16 <= data.size(); offset += 16) {
    AesBlock block;
    for (int i = 0; i < 16; ++i) block[i] = data[offset + i] ^ chain[i];
    chain = cipher.encrypt_block(block);
    std::copy(chain.begin(), chain.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return out;
}

std::vector<std::uint8_t> aes256_cbc_decrypt(const Aes256Key& key, const AesBlock& iv,
                                             std::span<const std::uint8_t> data) {
  Aes256 cipher(key);
  std::vector<std::uint8_t> out(data.size() / 16 * 16);
  AesBlock chain = iv;
  for (std::size_t offset = 0; offset + 16 <= data.size(); offset += 16) {
    AesBlock block;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), 16, block.begin());
    AesBlock plain = cipher.decrypt_block(block);
    for (int i = 0; i < 16; ++i) out[offset + i] = plain[i] ^ chain[i];
    // The next block was chained to this ciphertext, not to its plain text.
    chain = block;
  }
  return out;
}

std::vector<std::uint8_t> pkcs7_pad(std::span<const std::uint8_t> data) {
  // Ranges from 1 to 16, never 0, so there is always a pad to read back: 20 bytes get 12 more, and
  // 16 bytes get 16.
  const std::size_t pad = 16 - data.size() % 16;
  std::vector<std::uint8_t> out(data.begin(), data.end());
  out.insert(out.end(), pad, static_cast<std::uint8_t>(pad));
  return out;
}

std::optional<std::vector<std::uint8_t>> pkcs7_unpad(std::span<const std::uint8_t> data) {
  if (data.empty()) return std::nullopt;
  const std::size_t pad = data.back();
  // The size check also keeps the subtraction below from wrapping around.
  if (pad < 1 || pad > 16 || pad > data.size()) return std::nullopt;
  for (std::size_t i = data.size() - pad; i < data.size(); ++i) {
    if (data[i] != pad) return std::nullopt;
  }
  return std::vector<std::uint8_t>(data.begin(), data.end() - static_cast<std::ptrdiff_t>(pad));
}

}  // namespace kestrova
