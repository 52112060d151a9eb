#include "store/index_words.hpp"

namespace qs {

namespace {

bool is_plain_word(std::string_view word) {
  for (const char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return !word.empty();
}

}  // namespace

std::optional<std::vector<std::string>> index_word_heads(Db& db, std::string_view prefix, size_t head_size,
                                                         size_t most) {
  db.exec_batch("CREATE VIRTUAL TABLE IF NOT EXISTS temp.msg_fts_words USING fts5vocab(main, msg_fts, instance)");
  // The first row of this table is found by a seek; going on row by row would walk every instance.
  Stmt& first_from = db.cached("SELECT term FROM temp.msg_fts_words WHERE term >= ?1 LIMIT 1");
  std::vector<std::string> heads;
  std::string from(prefix);
  while (true) {
    first_from.bind(1, from);
    const bool found = first_from.step();
    std::string word = found ? first_from.get_text(0) : std::string();
    first_from.reset();
    if (!found || !word.starts_with(prefix)) break;
    if (!is_plain_word(word) || heads.size() == most) return std::nullopt;
    if (head_size == 0 || word.size() < head_size) {
      heads.push_back(word);
      // '0' is the least byte a word can go on with (letters and digits; other scripts' bytes are higher).
      from = word + '0';
    } else {
      heads.push_back(word.substr(0, head_size));
      from = heads.back();
      ++from.back();  // past every word with this head
    }
  }
  return heads;
}

}  // namespace qs
