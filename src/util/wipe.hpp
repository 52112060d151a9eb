// Wiping copies of key material (recovery keys, store keys, key texts) before their memory is given
// back. A string's earlier buffers, left behind by growing or moving it, are not reached: keep such
// values in one buffer from the start. Any thread.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <string>

namespace qs {

inline void wipe(std::string& s) { OPENSSL_cleanse(s.data(), s.size()); }

template <std::size_t N>
void wipe(std::array<unsigned char, N>& a) {
  OPENSSL_cleanse(a.data(), a.size());
}

// Wipes the value it watches when the scope ends, however it ends.
template <typename T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& value) : value_(value) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(value_); }

 private:
  T& value_;
};

}  // namespace qs
