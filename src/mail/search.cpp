#include "mail/search.hpp"

#include <pcre2.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <unordered_map>

#include "store/index_words.hpp"
#include "store/queries.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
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

// Whether the text holds more than one word for the tokenizer: FTS5 then checks the words'
// positions in every row that holds them all. Only the speed depends on it.
bool several_words(std::string_view text) {
  static const pcre2_code* code = compiled(R"([\p{L}\p{N}\p{Co}][^\p{L}\p{N}\p{Co}]+[\p{L}\p{N}\p{Co}])");
  return first_match(code, text).has_value();
}

// One term of the match text; no text when the token gives none.
struct Term {
  std::string text;
  bool merges_words = false;
  bool phrase = false;     // of several words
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
  term.phrase = several_words(trimmed);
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

// The page's first snippets are made with its rowids; the others in slices of kSnippetSlice rows,
// shared with the readers.
constexpr size_t kFirstSnippets = 8;
constexpr size_t kSnippetSlice = 25;
constexpr size_t kAloneSlices = 2;

struct Hit {
  std::int64_t rowid;
  std::optional<std::string> snippet;
};

// The snippets of hits [from, to), made by `slice_sql` (the page's query with ?4 and ?5 the least
// and greatest rowid): in the same snapshot it answers exactly those rows.
void make_snippets(Db& db, const std::string& slice_sql, const MatchText& match, std::vector<Hit>& hits, size_t from,
                   size_t to) {
  Stmt& st = db.cached(slice_sql);
  ResetOnExit reset{st};
  st.bind(1, match.text)
      .bind(2, static_cast<std::int64_t>(to - from))
      .bind(3, match.phrase_terms)
      .bind(4, hits[to - 1].rowid)
      .bind(5, hits[from].rowid);
  for (size_t i = from; i < to; ++i) {
    if (!st.step() || st.get_i64(0) != hits[i].rowid) throw AppError(std::string(store_texts::kNoRows));
    if (!st.is_null(1)) hits[i].snippet = st.get_text(1);
  }
}

// The list rows of the hits, by full-text rowid.
std::unordered_map<std::int64_t, MessageRow> rows_by_fts(Db& db, const std::vector<Hit>& hits) {
  std::unordered_map<std::int64_t, MessageRow> by_fts;
  if (hits.empty()) return by_fts;
  std::vector<std::int64_t> rowids;
  rowids.reserve(hits.size());
  for (const Hit& h : hits) rowids.push_back(h.rowid);
  Stmt st = db.prepare("SELECT " + std::string(kListColumns) +
                       ", m.fts_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.fts_id IN (" +
                       sql_id_list(rowids) + ")");
  by_fts.reserve(hits.size());
  while (st.step()) {
    auto [fts_id, row] = read_search_row(st);
    by_fts.emplace(fts_id, std::move(row));
  }
  return by_fts;
}

// The page: the hits' rows in the hits' order, with their snippets.
std::vector<MessageRow> page_rows(std::vector<Hit>& hits, std::unordered_map<std::int64_t, MessageRow>& by_fts) {
  std::vector<MessageRow> rows;
  rows.reserve(hits.size());
  for (Hit& h : hits) {
    auto it = by_fts.find(h.rowid);
    if (it == by_fts.end()) continue;  // the full-text row has no message (yet, or any more)
    MessageRow row = std::move(it->second);
    by_fts.erase(it);
    row.snippet = std::move(h.snippet);
    rows.push_back(std::move(row));
  }
  return rows;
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
  // The page, its snippets and the count read one snapshot, the readers' work included.
  std::optional<ReadTxn> txn;
  if (sqlite3_get_autocommit(db->raw())) txn.emplace(*db);
  std::optional<MatchText> lazy = lazy_match_for(*db, terms);
  const MatchText match = lazy ? std::move(*lazy) : match_for(terms);

  // The all-accounts search reads the full-text table alone.
  std::string join, filter;
  if (!scope.is_all()) {
    join = " JOIN messages m ON m.fts_id = msg_fts.rowid";
    filter = " AND " + scope_filter(scope, "m.account_id");
  }
  const std::string from_where = " FROM msg_fts" + join + " WHERE msg_fts MATCH ?1" + filter;
  const std::string count_sql = "SELECT COUNT(*)" + from_where;
  const std::string snippet_sql =
      "SELECT msg_fts.rowid, fast_snippet(msg_fts, -1, char(1), char(2), '\xE2\x80\xA6', 14, ?2, ?3)" + from_where;

  std::vector<Hit> hits;
  if (match.merges_words || !counter || !txn) {
    // Where FTS5 merges word lists before its first row, the hits and the count come from one pass
    // over every match (only the first `limit` get a snippet) instead of merging twice.
    const bool one_pass = match.merges_words;
    Stmt st = db->prepare(snippet_sql + " ORDER BY msg_fts.rowid DESC" + (one_pass ? "" : " LIMIT ?2"));
    st.bind(1, match.text).bind(2, limit).bind(3, match.phrase_terms);
    std::int64_t seen = 0;
    while (st.step()) {
      if (++seen > limit) continue;
      hits.push_back({st.get_i64(0), st.is_null(1) ? std::nullopt : std::optional<std::string>(st.get_text(1))});
    }
    result.total = seen;
    // Fewer hits than the limit are all of them; only a full page needs counting.
    if (!one_pass && result.total >= limit) result.total = count_search_hits(*db, count_sql, match.text);
    auto by_fts = rows_by_fts(*db, hits);
    result.rows = page_rows(hits, by_fts);
  } else {
    // The page's rowids first, with the first few snippets (a page of a few rows is done then);
    // the other snippets, in slices, and the count are shared with the readers while this
    // connection reads the rows.
    {
      Stmt st = db->prepare(snippet_sql + " ORDER BY msg_fts.rowid DESC LIMIT ?4");
      st.bind(1, match.text).bind(2, static_cast<std::int64_t>(kFirstSnippets)).bind(3, match.phrase_terms);
      st.bind(4, limit);
      while (st.step()) {
        const bool made = hits.size() < kFirstSnippets;
        hits.push_back({st.get_i64(0), made && !st.is_null(1) ? std::optional(st.get_text(1)) : std::nullopt});
      }
    }
    result.total = static_cast<std::int64_t>(hits.size());
    const bool count = result.total >= limit;  // else the hits are all of them
    const std::string slice_sql = snippet_sql + " AND msg_fts.rowid BETWEEN ?4 AND ?5 ORDER BY msg_fts.rowid DESC";
    // What this connection does alone in well under a millisecond (a count of one piece, a few
    // slices) is done sooner than readers wake.
    const bool share = (count && counter->counts_in_parts(result.total, hits.back().rowid)) ||
                       hits.size() > kFirstSnippets + kAloneSlices * kSnippetSlice;
    if (share) counter->begin(*db);
    try {
      if (count && share) {
        const bool costly = std::any_of(terms.begin(), terms.end(), [](const Term& t) { return t.phrase; });
        counter->add_count(*db, count_sql + " AND msg_fts.rowid BETWEEN ?2 AND ?3", match.text, result.total,
                           hits.back().rowid, costly);
      }
      for (size_t from = kFirstSnippets; from < hits.size(); from += kSnippetSlice) {
        const size_t to = std::min(hits.size(), from + kSnippetSlice);
        auto slice = [&, from, to](Db& on) { make_snippets(on, slice_sql, match, hits, from, to); };
        if (share) {
          counter->add(slice);
        } else {
          slice(*db);
        }
      }
      if (count && !share) result.total = count_search_hits(*db, count_sql, match.text);
      auto by_fts = rows_by_fts(*db, hits);
      if (share) {
        const std::int64_t counted = counter->finish(*db);
        if (count) result.total = counted;
      }
      result.rows = page_rows(hits, by_fts);
    } catch (...) {
      if (share) counter->abandon();
      throw;
    }
  }

  const auto elapsed = std::chrono::steady_clock::now() - started;
  result.micros = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  return result;
}

}  // namespace qs
