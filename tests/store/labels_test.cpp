// Known answers for every label the store mixes into its keys and sealed files. Stored files and
// databases depend on these exact bytes, so a changed label must fail here, not in the field.
// The expected values were computed with an independent AES-GCM / HMAC / HKDF implementation.
#include "store/labels.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "store/db.hpp"
#include "store/recovery_key.hpp"
#include "store/sealed.hpp"
#include "store/store_key.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

std::array<std::uint8_t, 32> counting_bytes() {
  std::array<std::uint8_t, 32> k;
  std::iota(k.begin(), k.end(), 0);
  return k;
}

std::string seal_hex(std::string_view label, std::string_view plain) {
  std::array<std::uint8_t, kSealedNonceSize> nonce;
  std::iota(nonce.begin(), nonce.end(), 0);
  Bytes sealed = detail::seal_bytes_with_nonce(
      SealKey(counting_bytes()), label, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
      nonce);
  return to_hex(sealed.data(), sealed.size());
}

TEST(Labels, SealedBytesUnderEachLabelMatchKnownAnswers) {
  struct Case {
    const char* name;
    std::string label;
    std::string_view plain;
    std::string hex;
  } cases[] = {
      {"keys label", std::string(labels::kKeys), "Quillstork",
       "51535831000102030405060708090a0b1677bf77a996b674ff2a2ee705f0cb094579a0e5a58a0e53aa1e"},
      {"file label", std::string(labels::kFile), "Quillstork",
       "51535831000102030405060708090a0b1677bf77a996b674ff2accf6bbb6f5061d05845c5d9b384ac569"},
      {"message-file label of account 3, message 42", std::string(labels::kMessageFilePrefix) + "3:42", "Quillstork",
       "51535831000102030405060708090a0b1677bf77a996b674ff2afacbbe0aa3bd2764ea329e651d639a4a"},
      {"empty plaintext", std::string(labels::kFile), "",
       "51535831000102030405060708090a0b27f31efcaed5a0619ec0a387d53aac1f"},
  };
  for (const Case& c : cases) EXPECT_EQ(seal_hex(c.label, c.plain), c.hex) << c.name;
}

TEST(Labels, KeyCheckValueMatchesKnownAnswer) {
  EXPECT_EQ(key_check_value(counting_bytes()), "09b8fabbd4f533fabe89f14d9e458f8a");
}

TEST(Labels, DatabaseKeyMatchesKnownAnswer) {
  auto k = counting_bytes();
  EXPECT_EQ(database_key_text(std::string_view(reinterpret_cast<const char*>(k.data()), k.size())),
            "x'83be53b21de6aa61e76c8f0aa1e076f3735b815a84fdd4e510dad0c232c1e6c2'");
}

TEST(Labels, RecoveryWrappingKeyMatchesKnownAnswer) {
  std::array<std::uint8_t, 16> salt;
  std::iota(salt.begin(), salt.end(), 0);
  SealKey k = derive_wrapping_key("0123456789ABCDEFGHJKMNPQRS", salt);
  EXPECT_EQ(to_hex(k.bytes().data(), k.bytes().size()),
            "8bd8fbbd6327242d30299b907c5429510201cc3fcb8eebd09351a1491d7ca5e2");
}

}  // namespace
}  // namespace qs
