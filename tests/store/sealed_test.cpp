#include "store/sealed.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "store/labels.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

SealKey counting_key(std::uint8_t start = 0) {
  std::array<std::uint8_t, 32> k;
  std::iota(k.begin(), k.end(), start);
  return SealKey(k);
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string open_error(const SealKey& key, std::string_view label, Bytes sealed) {
  try {
    open_sealed(key, label, std::move(sealed));
  } catch (const AppError& e) {
    return e.what();
  }
  return "(opened)";
}

TEST(Sealed, RoundTripKeepsEveryLengthAndAddsExactly32Bytes) {
  const SealKey key = counting_key();
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 4096u, 100000u}) {
    Bytes plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Bytes sealed = seal_bytes(key, labels::kFile, plain);
    ASSERT_EQ(sealed.size(), n + 32) << n;
    EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 4), "QSX1");
    EXPECT_EQ(open_sealed(key, labels::kFile, std::move(sealed)), plain) << n;
  }
}

TEST(Sealed, EverySealingDrawsAFreshNonce) {
  const SealKey key = counting_key();
  Bytes a = seal_bytes(key, labels::kFile, std::string_view("same text"));
  Bytes b = seal_bytes(key, labels::kFile, std::string_view("same text"));
  EXPECT_NE(Bytes(a.begin() + 4, a.begin() + 16), Bytes(b.begin() + 4, b.begin() + 16));
  EXPECT_NE(a, b);
  EXPECT_EQ(open_sealed(key, labels::kFile, a), bytes_of("same text"));
  EXPECT_EQ(open_sealed(key, labels::kFile, b), bytes_of("same text"));
}

TEST(Sealed, OpeningRefusesWhatItCannotTrust) {
  const SealKey key = counting_key();
  const Bytes good = seal_bytes(key, "qs-m/3:42", std::string_view("a message body"));
  auto flipped = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  Bytes other_magic = good;
  other_magic[3] = '2';
  Bytes thirty_two_other(32, 'x');

  struct Case {
    const char* name;
    Bytes input;
    std::string label;
    SealKey key;
    std::string_view error;
  } cases[] = {
      {"empty input", Bytes{}, "qs-m/3:42", key, store_texts::kNotSealedFile},
      {"31 bytes", Bytes(good.begin(), good.begin() + 31), "qs-m/3:42", key, store_texts::kNotSealedFile},
      {"32 bytes without the magic", thirty_two_other, "qs-m/3:42", key, store_texts::kNotSealedFile},
      {"other magic", other_magic, "qs-m/3:42", key, store_texts::kNotSealedFile},
      {"nonce changed", flipped(4), "qs-m/3:42", key, store_texts::kSealedFileDamaged},
      {"last nonce byte changed", flipped(15), "qs-m/3:42", key, store_texts::kSealedFileDamaged},
      {"ciphertext changed", flipped(20), "qs-m/3:42", key, store_texts::kSealedFileDamaged},
      {"tag changed", flipped(good.size() - 1), "qs-m/3:42", key, store_texts::kSealedFileDamaged},
      {"cut short", Bytes(good.begin(), good.end() - 1), "qs-m/3:42", key, store_texts::kSealedFileDamaged},
      {"another message's label", good, "qs-m/3:43", key, store_texts::kSealedFileDamaged},
      {"another account's label", good, "qs-m/4:42", key, store_texts::kSealedFileDamaged},
      {"another role's label", good, std::string(labels::kFile), key, store_texts::kSealedFileDamaged},
      {"another key", good, "qs-m/3:42", counting_key(1), store_texts::kSealedFileDamaged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_error(c.key, c.label, c.input), c.error) << c.name;
  }
  EXPECT_EQ(open_error(key, "qs-m/3:42", good), "(opened)");
}

TEST(Sealed, EmptyPlaintextSealsToTheBareContainer) {
  const SealKey key = counting_key();
  Bytes sealed = seal_bytes(key, labels::kKeys, std::string_view());
  EXPECT_EQ(sealed.size(), 32u);
  EXPECT_TRUE(open_sealed(key, labels::kKeys, sealed).empty());
}

}  // namespace
}  // namespace qs
