// ChaCha20 and Poly1305 for the database cipher, computed by OpenSSL. The library's own portable C
// versions encrypt a page several times slower, and every page read from or written to the store
// passes through them. Both functions give exactly the library's bytes (RFC 8439), so stores written
// by either one open with the other.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void cipher_failed() {
  // A page that cannot be encrypted or checked must not be written or trusted.
  std::fputs("quillstork: the database cipher failed\n", stderr);
  std::abort();
}

struct CipherContext {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
};

struct MacContext {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  ~MacContext() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
};

// The keystream from block `counter` on, without the carry into the nonce that OpenSSL's 32-bit
// counter makes when it wraps.
void xor_blocks(CipherContext& c, unsigned char* data, size_t n, const std::uint8_t key[32],
                const std::uint8_t nonce[12], std::uint32_t counter) {
  unsigned char iv[16];
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<unsigned char>(counter >> (8 * i));
  std::memcpy(iv + 4, nonce, 12);
  int out = 0;
  if (EVP_EncryptInit_ex2(c.ctx, c.cipher, key, iv, nullptr) != 1 ||
      EVP_EncryptUpdate(c.ctx, data, &out, data, static_cast<int>(n)) != 1 || static_cast<size_t>(out) != n) {
    cipher_failed();
  }
}

}  // namespace

extern "C" void qs_chacha20_xor(void* buffer, size_t n, const std::uint8_t key[32], const std::uint8_t nonce[12],
                                std::uint32_t counter) {
  thread_local CipherContext c;
  if (!c.cipher || !c.ctx) cipher_failed();
  auto* data = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    const std::uint64_t to_wrap = ((std::uint64_t{1} << 32) - counter) * 64;
    const size_t part = static_cast<size_t>(std::min<std::uint64_t>({n, to_wrap, std::uint64_t{1} << 30}));
    xor_blocks(c, data, part, key, nonce, counter);
    data += part;
    n -= part;
    counter += static_cast<std::uint32_t>(part / 64);
  }
}

extern "C" void qs_poly1305(const std::uint8_t* msg, size_t n, const std::uint8_t key[32], std::uint8_t tag[16]) {
  thread_local MacContext m;
  size_t written = 0;
  if (!m.ctx || EVP_MAC_init(m.ctx, key, 32, nullptr) != 1 || EVP_MAC_update(m.ctx, msg, n) != 1 ||
      EVP_MAC_final(m.ctx, tag, &written, 16) != 1 || written != 16) {
    cipher_failed();
  }
}
