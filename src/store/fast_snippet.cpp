#include "store/fast_snippet.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace qs {
namespace {

struct Instance {
  int phrase;
  int column;
  int offset;
};

// One row's instances, in FTS5's order: by column, then offset, then phrase.
struct RowInstances {
  std::vector<Instance> all;
  std::vector<int> phrase_size;

  // The instances of one column.
  std::pair<size_t, size_t> column_range(int column) const {
    auto by_column = [](const Instance& i, int c) { return i.column < c; };
    const auto b = std::lower_bound(all.begin(), all.end(), column, by_column);
    const auto e = std::lower_bound(b, all.end(), column + 1, by_column);
    return {static_cast<size_t>(b - all.begin()), static_cast<size_t>(e - all.begin())};
  }
};

struct WindowScore {
  int score = 0;
  int start = 0;  // the window moved to centre its instances, within the column
};

// FTS5's score of the window of `tokens` tokens from `start`: 1000 for each phrase found in it, 1
// for each repeat. Only the column's instances inside the window are read.
WindowScore score_window(const RowInstances& row, std::pair<size_t, size_t> range, int column_size,
                         std::vector<unsigned char>& seen, int start, int tokens) {
  std::fill(seen.begin(), seen.end(), 0);
  const sqlite3_int64 end = sqlite3_int64{start} + tokens;
  auto it = std::lower_bound(row.all.begin() + static_cast<std::ptrdiff_t>(range.first),
                             row.all.begin() + static_cast<std::ptrdiff_t>(range.second), start,
                             [](const Instance& i, int off) { return i.offset < off; });
  const auto last_of_column = row.all.begin() + static_cast<std::ptrdiff_t>(range.second);
  WindowScore s;
  int first = -1;
  int last = 0;
  for (; it != last_of_column && it->offset < end; ++it) {
    s.score += seen[static_cast<size_t>(it->phrase)] ? 1 : 1000;
    seen[static_cast<size_t>(it->phrase)] = 1;
    if (first < 0) first = it->offset;
    last = it->offset + row.phrase_size[static_cast<size_t>(it->phrase)];
  }
  sqlite3_int64 adjusted = first - (tokens - (last - first)) / 2;
  if (adjusted + tokens > column_size) adjusted = column_size - tokens;
  if (adjusted < 0) adjusted = 0;
  s.start = static_cast<int>(adjusted);
  return s;
}

// The token positions that start a sentence (the first token, and any after "." or ":" and white
// space), up to `last_needed`, and where each token lies, so that the highlight need not tokenize
// the column again.
struct TokenSpan {
  int start;
  int end;
};

struct SentenceFinder {
  const char* doc = nullptr;
  int last_needed = 0;
  bool stopped = false;  // tokens after last_needed were not read
  std::vector<int> starts;
  std::vector<TokenSpan> tokens;
};

int find_sentences(void* context, int flags, const char*, int, int start, int end) {
  auto* f = static_cast<SentenceFinder*>(context);
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  const int position = static_cast<int>(f->tokens.size());
  if (position > f->last_needed) {
    f->stopped = true;
    return SQLITE_DONE;
  }
  try {
    if (position > 0) {
      int i = start - 1;
      char c = 0;
      for (; i >= 0; i--) {
        c = f->doc[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      }
      if (i != start - 1 && (c == '.' || c == ':')) f->starts.push_back(position);
    } else {
      f->starts.push_back(0);
    }
    f->tokens.push_back({start, end});
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

// Walks the "coalesced" instances of one column: overlapping instances read as one.
struct CoalescedInstances {
  const RowInstances* row = nullptr;
  int column = 0;
  size_t next_index = 0;
  int start = -1;
  int end = -1;

  void next() {
    start = -1;
    end = -1;
    for (; next_index < row->all.size(); ++next_index) {
      const Instance& i = row->all[next_index];
      if (i.column != column) continue;
      const int inst_end = i.offset - 1 + row->phrase_size[static_cast<size_t>(i.phrase)];
      if (start < 0) {
        start = i.offset;
        end = inst_end;
      } else if (i.offset <= end) {
        end = std::max(end, inst_end);
      } else {
        break;
      }
    }
  }
};

struct Highlighter {
  const char* open_mark;
  const char* close_mark;
  const char* in;
  int range_start;
  int range_end;
  CoalescedInstances iter;
  int position = 0;
  int copied_to = 0;
  bool is_open = false;
  std::string out;

  // As FTS5 appends, through "%.*s": a piece stops at its first NUL byte.
  void append(const char* z, int n) {
    if (n < 0) n = static_cast<int>(std::strlen(z));
    out.append(z, strnlen(z, static_cast<size_t>(n)));
  }
  void append(const char* z) { append(z, -1); }
};

int highlight_token(void* context, int flags, const char*, int, int start, int end) {
  auto* h = static_cast<Highlighter*>(context);
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  const int pos = h->position++;
  try {
    if (h->range_end >= 0) {
      if (pos < h->range_start) return SQLITE_OK;
      // Nothing after the window changes the snippet.
      if (pos > h->range_end) return SQLITE_DONE;
      if (h->range_start && pos == h->range_start) h->copied_to = start;
    }
    if (h->is_open && (pos <= h->iter.start || h->iter.start < 0) && start > h->copied_to) {
      h->append(h->close_mark);
      h->is_open = false;
    }
    if (pos == h->iter.start && !h->is_open) {
      h->append(h->in + h->copied_to, start - h->copied_to);
      h->append(h->open_mark);
      h->copied_to = start;
      h->is_open = true;
    }
    if (pos == h->iter.end) {
      if (!h->is_open) {
        h->append(h->open_mark);
        h->is_open = true;
      }
      h->append(h->in + h->copied_to, end - h->copied_to);
      h->copied_to = end;
      h->iter.next();
    }
    if (pos == h->range_end) {
      if (h->is_open) {
        if (h->iter.start >= 0 && pos >= h->iter.start) {
          h->append(h->in + h->copied_to, end - h->copied_to);
          h->copied_to = end;
        }
        h->append(h->close_mark);
        h->is_open = false;
      }
      h->append(h->in + h->copied_to, end - h->copied_to);
      h->copied_to = end;
    }
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

const char* text_argument(sqlite3_value* v) {
  const char* z = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return z ? z : "";
}

int tokenize(const Fts5ExtensionApi* api, Fts5Context* fts, int column, const char* text, int size, void* context,
             int (*callback)(void*, int, const char*, int, int, int)) {
  const char* locale = nullptr;
  int locale_size = 0;
  int rc = api->xColumnLocale(fts, column, &locale, &locale_size);
  if (rc == SQLITE_OK) rc = api->xTokenize_v2(fts, text, size, locale, locale_size, context, callback);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The query phrase each phrase stands for, from `groups` ("0 0 0 1": the first three phrases are
// one): empty when there is no such argument. False when the text does not fit the query: every
// phrase named once, in order, the first in group 0 and each in the group of the one before or
// the next.
bool parse_groups(sqlite3_value* groups, int phrases, std::vector<int>& out) {
  if (!groups || sqlite3_value_type(groups) == SQLITE_NULL) return true;
  const char* z = text_argument(groups);
  int last = -1;
  while (*z) {
    if (*z == ' ') {
      ++z;
      continue;
    }
    int n = 0;
    for (; *z >= '0' && *z <= '9' && n <= phrases; ++z) n = n * 10 + (*z - '0');
    if (*z && *z != ' ') return false;
    if (n != last && n != last + 1) return false;
    out.push_back(n);
    last = n;
  }
  return static_cast<int>(out.size()) == phrases && phrases > 0;
}

// FTS5's snippet of the current row: the best window of `tokens` tokens over the instances of the
// chosen column (every column when `wanted` is negative), preferring windows that start a
// sentence. `has_text` is false when the chosen column is NULL.
int make_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value** args, sqlite3_value* groups,
                 std::string& out, bool& has_text) {
  const int wanted = sqlite3_value_int(args[0]);
  const char* open_mark = text_argument(args[1]);
  const char* close_mark = text_argument(args[2]);
  const char* ellipsis = text_argument(args[3]);
  const int tokens = static_cast<int>(std::clamp<sqlite3_int64>(sqlite3_value_int64(args[4]), 0, 64));

  RowInstances row;
  int phrases = api->xPhraseCount(fts);
  std::vector<int> group;
  if (!parse_groups(groups, phrases, group)) return SQLITE_ERROR;
  for (int p = 0; p < phrases; p++) {
    if (group.empty() || p == 0 || group[static_cast<size_t>(p)] != group[static_cast<size_t>(p) - 1]) {
      row.phrase_size.push_back(api->xPhraseSize(fts, p));
    }
  }
  if (!group.empty()) phrases = group.back() + 1;
  int count = 0;
  int rc = api->xInstCount(fts, &count);
  for (int i = 0; i < count && rc == SQLITE_OK; i++) {
    Instance inst{};
    rc = api->xInst(fts, i, &inst.phrase, &inst.column, &inst.offset);
    if (!group.empty() && rc == SQLITE_OK) inst.phrase = group[static_cast<size_t>(inst.phrase)];
    row.all.push_back(inst);
  }
  if (rc != SQLITE_OK) return rc;

  std::vector<unsigned char> seen(static_cast<size_t>(phrases));
  int best_column = wanted >= 0 ? wanted : 0;
  int best_start = 0;
  int best_score = 0;
  int best_column_size = 0;
  const int columns = api->xColumnCount(fts);
  std::vector<SentenceFinder> finders(static_cast<size_t>(columns));
  for (int c = 0; c < columns; c++) {
    if (wanted >= 0 && wanted != c) continue;
    const auto range = row.column_range(c);
    if (range.first == range.second) continue;  // no candidate window in this column
    int column_size = 0;
    rc = api->xColumnSize(fts, c, &column_size);
    if (rc != SQLITE_OK) return rc;
    SentenceFinder& finder = finders[static_cast<size_t>(c)];
    // Sentence starts only serve a column longer than the snippet, and only up to its last instance.
    if (column_size > tokens) {
      int doc_size = 0;
      rc = api->xColumnText(fts, c, &finder.doc, &doc_size);
      if (rc != SQLITE_OK) return rc;
      finder.last_needed = row.all[range.second - 1].offset;
      rc = tokenize(api, fts, c, finder.doc, doc_size, &finder, find_sentences);
      if (rc != SQLITE_OK) return rc;
    }
    for (size_t k = range.first; k < range.second; k++) {
      const int offset = row.all[k].offset;
      if (offset > column_size) return SQLITE_CORRUPT_VTAB;
      const WindowScore at = score_window(row, range, column_size, seen, offset, tokens);
      if (at.score > best_score) {
        best_score = at.score;
        best_column = c;
        best_start = at.start;
        best_column_size = column_size;
      }
      if (finder.starts.empty() || column_size <= tokens) continue;
      const int sentence = *(std::upper_bound(finder.starts.begin() + 1, finder.starts.end(), offset) - 1);
      if (sentence >= offset) continue;
      const int score =
          score_window(row, range, column_size, seen, sentence, tokens).score + (sentence == 0 ? 120 : 100);
      if (score > best_score) {
        best_score = score;
        best_column = c;
        best_start = sentence;
        best_column_size = column_size;
      }
    }
  }

  const char* in = nullptr;
  int in_size = 0;
  rc = api->xColumnText(fts, best_column, &in, &in_size);
  if (rc == SQLITE_OK && best_column_size == 0) rc = api->xColumnSize(fts, best_column, &best_column_size);
  if (rc != SQLITE_OK) return rc;
  has_text = in != nullptr;
  if (!has_text) return SQLITE_OK;

  Highlighter h{open_mark, close_mark, in, best_start, best_start + tokens - 1, {&row, best_column}};
  h.iter.next();
  if (best_start > 0) h.append(ellipsis);
  while (h.iter.start >= 0 && h.iter.start < best_start) h.iter.next();
  const SentenceFinder* seen_tokens =
      best_column >= 0 && best_column < columns ? &finders[static_cast<size_t>(best_column)] : nullptr;
  if (seen_tokens && seen_tokens->doc == in &&
      (!seen_tokens->stopped || (h.range_end >= 0 && h.range_end < static_cast<int>(seen_tokens->tokens.size())))) {
    for (const TokenSpan& t : seen_tokens->tokens) {
      rc = highlight_token(&h, 0, nullptr, 0, t.start, t.end);
      if (rc != SQLITE_OK) break;
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  } else {
    rc = tokenize(api, fts, best_column, in, in_size, &h, highlight_token);
  }
  if (rc != SQLITE_OK) return rc;
  if (h.is_open) h.append(close_mark);
  if (h.range_end >= best_column_size - 1) {
    h.append(in + h.copied_to, in_size - h.copied_to);
  } else {
    h.append(ellipsis);
  }
  out = std::move(h.out);
  return SQLITE_OK;
}

// Whether this row is past the query's snippet rows (the optional last argument); counts the row.
bool past_snippet_rows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* rows) {
  auto* given = static_cast<std::int64_t*>(api->xGetAuxdata(fts, 0));
  if (!given) {
    given = static_cast<std::int64_t*>(sqlite3_malloc64(sizeof(std::int64_t)));
    if (!given) throw std::bad_alloc();
    *given = 0;
    if (api->xSetAuxdata(fts, given, sqlite3_free) != SQLITE_OK) throw std::bad_alloc();
  }
  return ++*given > sqlite3_value_int64(rows);
}

void fast_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                  sqlite3_value** args) {
  if (argc < 5 || argc > 7) {
    sqlite3_result_error(result, "wrong number of arguments to function fast_snippet()", -1);
    return;
  }
  try {
    if (argc >= 6 && past_snippet_rows(api, fts, args[5])) {
      sqlite3_result_null(result);
      return;
    }
    std::string text;
    bool has_text = false;
    const int rc = make_snippet(api, fts, args, argc == 7 ? args[6] : nullptr, text, has_text);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
    } else if (!has_text) {
      sqlite3_result_null(result);
    } else {
      sqlite3_result_text(result, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(result);
  }
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  return api;
}

}  // namespace

void register_fast_snippet(Db& db) {
  fts5_api* api = fts5_of(db.raw());
  if (!api || api->iVersion < 2) internal_fault("the library offers no full-text search");
  const int rc = api->xCreateFunction(api, "fast_snippet", nullptr, &fast_snippet, nullptr);
  if (rc != SQLITE_OK) throw sqlite_error(db.raw(), rc);
}

}  // namespace qs
