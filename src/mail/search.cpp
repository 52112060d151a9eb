#include "mail/search.hpp"

#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <unordered_map>

#include "store/index_words.hpp"
#include "store/queries.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

struct FieldPrefix {
  std::string_view prefix;
  std::string_view column;
};
constexpr FieldPrefix kFieldPrefixes[] = {
    {"to", "recipients"}, {"cc", "recipients"},    {"from", "sender"},          {"subject", "subject"},
    {"body", "body"},     {"file", "attachments"}, {"filename", "attachments"}, {"attachment", "attachments"},
};

std::optional<std::string_view> column_for(std::string_view prefix) {
  const std::string lower = to_lower_ascii(prefix);
  for (const FieldPrefix& f : kFieldPrefixes) {
    if (lower == f.prefix) return f.column;
  }
  return std::nullopt;
}

const pcre2_code* compiled(const char* pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
  if (!c) internal_fault("a built-in pattern does not compile");
  return c;
}

// Where `code` first matches in `text`: the start and end byte of the match.
std::optional<std::pair<size_t, size_t>> first_match(const pcre2_code* code, std::string_view text) {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  if (!md) throw std::bad_alloc();
  if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), nullptr) < 0) {
    return std::nullopt;
  }
  const PCRE2_SIZE* at = pcre2_get_ovector_pointer(md.get());
  return std::pair<size_t, size_t>{at[0], at[1]};
}

// Letters and digits of any script: the characters the full-text tokenizer keeps.
bool has_letter_or_digit(std::string_view text) {
  static const pcre2_code* code = compiled(R"([\p{L}\p{N}])");
  return first_match(code, text).has_value();
}

// Whether FTS5 merges the lists of every word that starts with this prefix before it answers a
// first row: the prefix (the phrase's last word) has no prefix index of its length (2, 3 or 4
// characters). Only the speed depends on it.
bool merges_words(std::string_view prefix_phrase) {
  static const pcre2_code* last_word = compiled(R"([\p{L}\p{N}\p{Co}]+(?=[^\p{L}\p{N}\p{Co}]*$))");
  const auto word = first_match(last_word, prefix_phrase);
  if (!word) return false;
  size_t chars = 0;
  for (size_t i = word->first; i < word->second; ++chars) next_code_point(prefix_phrase, i);
  return chars < 2 || chars > 4;
}

// One term of the match text; no text when the token gives none.
struct Term {
  std::string text;
  bool merges_words = false;
  std::string column;      // with " : " when the term has one
  std::string plain_word;  // a prefix term of one ASCII word: the word as the index stores it
  bool has_ascii_word = false;
};

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Term term_for(const QueryToken& token) {
  std::string_view text = token.text;
  std::optional<std::string_view> column;
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon + 1 < text.size()) {
    column = column_for(text.substr(0, colon));
    if (column) text = text.substr(colon + 1);
  }
  std::string cleaned(text);
  std::replace(cleaned.begin(), cleaned.end(), '"', ' ');
  const std::string_view trimmed = trim_unicode(cleaned);
  if (trimmed.empty()) return {};
  // Such a word gives the tokenizer nothing to look for; it is dropped rather than failing the search.
  if (!token.quoted && !has_letter_or_digit(trimmed)) return {};
  Term term;
  if (column) {
    term.column = std::string(*column) + " : ";
    term.text += term.column;
  }
  term.text += '"';
  term.text += trimmed;
  term.text += '"';
  term.has_ascii_word = std::any_of(trimmed.begin(), trimmed.end(), is_ascii_alnum);
  if (!token.quoted) {
    term.text += '*';
    term.merges_words = merges_words(trimmed);
    if (std::all_of(trimmed.begin(), trimmed.end(), is_ascii_alnum)) term.plain_word = to_lower_ascii(trimmed);
  }
  return term;
}

std::vector<Term> terms_for(std::string_view query) {
  std::vector<Term> terms;
  for (const QueryToken& token : tokenize_query(query)) {
    Term term = term_for(token);
    if (!term.text.empty()) terms.push_back(std::move(term));
  }
  return terms;
}

struct MatchText {
  std::string text;
  // Some prefix term makes FTS5 merge word lists before its first row (merges_words).
  bool merges_words = false;
  // For fast_snippet, when a term became several phrases: the term of each phrase ("0 0 1").
  std::optional<std::string> phrase_terms;
};

MatchText match_for(const std::vector<Term>& terms) {
  MatchText match;
  for (const Term& term : terms) {
    if (!match.text.empty()) match.text += ' ';
    match.text += term.text;
    match.merges_words = match.merges_words || term.merges_words;
  }
  return match;
}

// The most words an OR may list in place of a prefix; past that the prefix is left to FTS5.
constexpr size_t kMostWords = 64;

// The page rows after which a large count starts on the readers: enough to tell a large total
// (SplitCount's estimate) from a small one.
constexpr std::int64_t kStartCountAfter = 32;

// The same matches as match_for(terms), in a form FTS5 answers row by row: a prefix that no
// prefix index serves becomes the OR of what the index holds under it (its words; for one letter,
// that letter as a word and the two-letter prefixes, which have an index). FTS5 reads an OR
// lazily in rowid order, so the newest rows come without merging every word's list first.
// Nothing when no term gains from it. Only for terms that each hold an ASCII letter or digit: each
// is then one phrase, which fast_snippet's grouping counts on.
std::optional<MatchText> lazy_match_for(Db& db, const std::vector<Term>& terms) {
  if (!std::any_of(terms.begin(), terms.end(), [](const Term& t) { return t.merges_words && !t.plain_word.empty(); }) ||
      !std::all_of(terms.begin(), terms.end(), [](const Term& t) { return t.has_ascii_word; })) {
    return std::nullopt;
  }
  MatchText match;
  std::string groups;
  bool rewritten = false;
  for (size_t i = 0; i < terms.size(); ++i) {
    const Term& term = terms[i];
    std::optional<std::vector<std::string>> heads;
    if (term.merges_words && !term.plain_word.empty()) {
      heads = index_word_heads(db, term.plain_word, term.plain_word.size() == 1 ? 2 : 0, kMostWords);
    }
    if (!match.text.empty()) match.text += " AND ";
    const std::string group = std::to_string(i);
    if (!heads || heads->empty()) {
      match.text += term.text;
      match.merges_words = match.merges_words || term.merges_words;
      groups += group + ' ';
      continue;
    }
    rewritten = true;
    match.text += term.column + '(';
    for (size_t k = 0; k < heads->size(); ++k) {
      const std::string& head = (*heads)[k];
      if (k > 0) match.text += " OR ";
      match.text += '"' + head + '"';
      // A two-letter head of a one-letter prefix stands for its words; a shorter one is the letter itself.
      if (term.plain_word.size() == 1 && head.size() == 2) match.text += '*';
      groups += group + ' ';
    }
    match.text += ')';
  }
  if (!rewritten) return std::nullopt;
  groups.pop_back();
  match.phrase_terms = std::move(groups);
  return match;
}

}  // namespace

std::vector<QueryToken> tokenize_query(std::string_view query) {
  std::vector<QueryToken> tokens;
  std::string current;
  bool in_quote = false;
  size_t i = 0;
  while (i < query.size()) {
    const size_t start = i;
    const char32_t c = next_code_point(query, i);
    if (c == '"') {
      if (in_quote) {
        tokens.push_back({std::move(current), true});
        current.clear();
        in_quote = false;
      } else {
        // "subject:" directly before a phrase makes one field-prefixed phrase.
        if (!current.empty() && current.back() != ':') {
          tokens.push_back({std::move(current), false});
          current.clear();
        }
        in_quote = true;
      }
    } else if (!in_quote && is_white_space(c)) {
      if (!current.empty()) tokens.push_back({std::move(current), false});
      current.clear();
    } else {
      current.append(query.substr(start, i - start));
    }
  }
  if (!current.empty()) tokens.push_back({std::move(current), in_quote});
  return tokens;
}

std::string build_match_text(std::string_view query) { return match_for(terms_for(query)).text; }

SearchResult search_messages_in_scope(Guarded<Db>& main_db, const Scope& scope, std::string_view query,
                                      std::int64_t limit, SplitCount* counter) {
  auto db = main_db.lock();
  limit = std::clamp<std::int64_t>(limit, 1, kMaxSearchRows);
  const auto started = std::chrono::steady_clock::now();

  SearchResult result;
  const std::vector<Term> terms = terms_for(query);
  if (terms.empty()) return result;
  std::optional<MatchText> lazy = lazy_match_for(*db, terms);
  const MatchText match = lazy ? std::move(*lazy) : match_for(terms);

  // The all-accounts search reads the full-text table alone.
  std::string join, filter;
  if (!scope.is_all()) {
    join = " JOIN messages m ON m.fts_id = msg_fts.rowid";
    filter = " AND " + scope_filter(scope, "m.account_id");
  }

  struct Hit {
    std::int64_t rowid;
    std::optional<std::string> snippet;
  };
  std::vector<Hit> hits;
  // Where FTS5 merges word lists before its first row, the hits and the count come from one pass
  // over every match (only the first `limit` get a snippet) instead of merging twice; elsewhere a
  // count that reads the lists alone is the faster second pass.
  const bool one_pass = match.merges_words;
  const std::string count_sql = "SELECT COUNT(*) FROM msg_fts" + join + " WHERE msg_fts MATCH ?1" + filter;
  // A large total is counted in parts on the readers, started once the first rows tell how many
  // matches to expect, so that they count while this connection makes the rest of the snippets
  // and reads the rows.
  bool split = false;
  const std::int64_t start_count_at = std::min(limit, kStartCountAfter);
  {
    Stmt st = db->prepare(
        "SELECT msg_fts.rowid, fast_snippet(msg_fts, -1, char(1), char(2), '\xE2\x80\xA6', 14, ?2, ?3) FROM msg_fts" +
        join + "\n  WHERE msg_fts MATCH ?1" + filter + " ORDER BY msg_fts.rowid DESC" + (one_pass ? "" : " LIMIT ?2"));
    st.bind(1, match.text).bind(2, limit).bind(3, match.phrase_terms);
    std::int64_t seen = 0;
    while (st.step()) {
      if (++seen > limit) continue;
      hits.push_back({st.get_i64(0), st.is_null(1) ? std::nullopt : std::optional<std::string>(st.get_text(1))});
      if (seen == start_count_at && counter && !one_pass) {
        split = counter->start(*db, count_sql + " AND msg_fts.rowid BETWEEN ?2 AND ?3", match.text, seen,
                               hits.back().rowid);
      }
    }
    result.total = seen;
  }

  // Fewer hits than the limit are all of them; only a full page needs counting. A count started
  // for a page that then fell short is left to the readers, unread.
  if (result.total < limit) split = false;
  if (!one_pass && !split && result.total >= limit) result.total = count_search_hits(*db, count_sql, match.text);

  if (!hits.empty()) {
    std::vector<std::int64_t> rowids;
    rowids.reserve(hits.size());
    for (const Hit& h : hits) rowids.push_back(h.rowid);
    Stmt st = db->prepare("SELECT " + std::string(kListColumns) +
                          ", m.fts_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.fts_id IN (" +
                          sql_id_list(rowids) + ")");
    std::unordered_map<std::int64_t, MessageRow> by_fts;
    by_fts.reserve(hits.size());
    while (st.step()) {
      auto [fts_id, row] = read_search_row(st);
      by_fts.emplace(fts_id, std::move(row));
    }
    result.rows.reserve(hits.size());
    for (Hit& h : hits) {
      auto it = by_fts.find(h.rowid);
      if (it == by_fts.end()) continue;  // the message went away after its full-text row was read
      MessageRow row = std::move(it->second);
      by_fts.erase(it);
      row.snippet = std::move(h.snippet);
      result.rows.push_back(std::move(row));
    }
  }

  if (split) result.total = counter->finish(*db);

  const auto elapsed = std::chrono::steady_clock::now() - started;
  result.micros = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  return result;
}

}  // namespace qs
