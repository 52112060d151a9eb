// The model of GMime's address-list reads against GMime itself: random address fields, with
// budgets low enough that most are cut, go through address_list_read_cut; GMime must read the
// part kept as the start of what it reads of the whole field, and real lists are never cut.
//
// QS_ADDRESS_SEQUENCES and QS_ADDRESS_FIRST_SEED run more (or other) sequences by hand.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "content/limits.hpp"
#include "content/mime_internal.hpp"
#include "content/repeated_groups.hpp"

namespace qs {
namespace {

using mime_detail::address_list_read_cut;

// Entries a real list holds.
const std::vector<std::string_view>& entries() {
  static const std::vector<std::string_view> v = {
      "ann@a.example",
      "Bob Smith <bob@b.example>",
      "\"Roe, Jane\" <jane.roe@c.example>",
      "Roe, Jane <jane@c.example>",
      "\"Q: \\\"Dee\\\"\" <dee@d.example>",
      "=?utf-8?q?Caf=C3=A9?= <cafe@e.example>",
      "=?iso-8859-1?b?SvxyZ2Vu?= =?utf-8?q?_M=C3=BCller?= <jm@e.example>",
      "carl@f.example (Carl Jones)",
      "<angle@g.example>",
      "Team: one@h.example, Two <two@h.example>;",
      "Nobody:;",
      "lit@[192.0.2.1]",
      "J. R. Doe <jrd@i.example>",
      "\"first.last\"@j.example",
  };
  return v;
}

// What separates entries in a real list: commas, white space and folds.
const std::vector<std::string_view>& separators() {
  static const std::vector<std::string_view> v = {", ", ",", ",\r\n ", " ,\r\n\t", ", , "};
  return v;
}

// The real entries, and the pieces that send GMime back over what it read: open comments and
// quotes, brackets, group colons and semicolons, names without a domain, routes, bare specials.
const std::vector<std::string_view>& vocabulary() {
  static const std::vector<std::string_view> v = [] {
    std::vector<std::string_view> all = entries();
    for (std::string_view s : separators()) all.push_back(s);
    for (std::string_view s : {
             ",",    ";",          ":",          "<",        ">",         "[",        "]",
             "@",    ".",          "(",          ")",        "(c ",       "\"",       "\\",
             "\\\"", "\"a, b:\" ", "\"x,",       "a",        "user",      "x y ",     " ",
             "\t",   "\r\n ",      "=?utf-8?q?", "?=",       "=?x?q?a?=", "@r.ex:",   "@r.ex,@s.ex:",
             "<<",   ">>",         "a@",         "@b",       "(a\\)",     "(n(e)st)", "G:",
             "a@b",  "c.d@e",      "[1.2]",      "\xC3\xA9",
         }) {
      all.push_back(s);
    }
    return all;
  }();
  return v;
}

// A shape read over and over in one field.
std::string random_field(std::mt19937_64& rng) { return " " + test::repeated_groups(rng, vocabulary(), 1); }

std::string real_list(std::mt19937_64& rng, size_t count) {
  auto pick = [&](const std::vector<std::string_view>& v) { return v[rng() % v.size()]; };
  std::string out = " ";
  for (size_t k = 0; k < count; ++k) {
    if (k) out += pick(separators());
    out += pick(entries());
  }
  return out;
}

void flatten(InternetAddressList* list, std::vector<Mailbox>& out) {
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      flatten(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* name = internet_address_get_name(a);
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      mime_detail::push_mailbox(out, name ? name : "", addr ? addr : "");
    }
  }
}

// The addresses GMime makes of a field, named as the program keeps them; nothing when GMime
// refuses it. The program joins runs of encoded words before GMime reads a field, and a run the
// join takes for one word may reach past the cut (seed 4382: "=?utf-8?q?<angle@g.example>" up to
// a later "?="), so the kept part would read otherwise; the model walks the field as written, and
// the field as written is what GMime is given here.
std::optional<std::vector<Mailbox>> gmime_addresses(const std::string& field) {
  static const bool ready = (g_mime_init(), true);
  (void)ready;
  GMimeParserOptions* options = g_mime_parser_options_new();
  InternetAddressList* list = internet_address_list_parse(options, field.c_str());
  g_mime_parser_options_free(options);
  if (!list) return std::nullopt;
  std::vector<Mailbox> out;
  flatten(list, out);
  g_object_unref(list);
  return out;
}

std::string shown(const std::vector<Mailbox>& list) {
  std::string out;
  for (const Mailbox& m : list) out += (out.empty() ? "" : "; ") + m.name + " <" + m.addr + ">";
  return out;
}

std::string shown_input(const std::string& field) { return field.size() > 600 ? field.substr(0, 600) + "..." : field; }

const uint64_t kFirstSeed = test::from_environment("QS_ADDRESS_FIRST_SEED", 1);
const uint64_t kSequences = test::from_environment("QS_ADDRESS_SEQUENCES", 3000);

// Adds a failure, with the input for the first few, when the cut of this seed's field makes GMime
// read an address the whole field does not start with.
void check_cut(uint64_t seed, size_t& failures) {
  std::mt19937_64 rng(seed);
  const std::string field = random_field(rng);
  // From a few reads a byte, where nearly every field is cut, to more than the pass allows.
  const size_t budget = 1 + rng() % (field.size() * (1 + rng() % 24));
  size_t reads = 0;
  const size_t cut = address_list_read_cut(field, 0, field.size(), budget, reads);
  if (cut == std::string::npos) return;
  const std::optional<std::vector<Mailbox>> whole = gmime_addresses(field);
  // A comment left open between entries makes GMime refuse the whole field, and the program
  // reads it another way; the part kept before it is read by GMime, which is no worse.
  if (!whole) return;
  const std::vector<Mailbox> kept = gmime_addresses(field.substr(0, cut)).value_or(std::vector<Mailbox>{});
  size_t same = 0;
  while (same < kept.size() && same < whole->size() && kept[same] == (*whole)[same]) ++same;
  if (cut > field.size() || same < kept.size()) {
    const auto at = [&](const std::vector<Mailbox>& list) {
      return same < list.size() ? shown({list[same]}) : std::string("(none)");
    };
    ADD_FAILURE() << "seed " << seed << ": cut at " << cut << " of " << field.size() << " (budget " << budget
                  << "), address " << same << " differs"
                  << (++failures > 5 ? ""
                                     : "\n  kept:  " + at(kept) + "\n  whole: " + at(*whole) + "\n  input: [" +
                                           shown_input(field) + "]");
  }
}

TEST(AddressReadsAgainstGMime, TheCutKeepsTheFirstAddressesGMimeReadsOfTheWholeField) {
  size_t failures = 0;
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + kSequences; ++seed) check_cut(seed, failures);
}

// Seeds that long runs found, each a way the cut once changed what GMime reads: an entry read on
// into a quote past the cut (2370, 2480), earlier entries that stopped at a ';' where the field
// was cut (900738, 1145725).
TEST(AddressReadsAgainstGMime, SeedsThatOnceFailedStillPass) {
  size_t failures = 0;
  for (const uint64_t seed : {2370, 2480, 900738, 1145725}) check_cut(seed, failures);
}

// Lists long enough that reading each entry to the end of the field would pass the pass's budget.
TEST(AddressReadsAgainstGMime, RealListsAreNeverCut) {
  const size_t lists = std::max<uint64_t>(kSequences / 20, 1);
  size_t failures = 0;
  for (uint64_t seed = kFirstSeed; seed < kFirstSeed + lists; ++seed) {
    std::mt19937_64 rng(seed);
    const std::string field = real_list(rng, 1 + rng() % 4000);
    const size_t budget = content_limits::kAddressFieldReadsPerByte * field.size() + content_limits::kAddressReadsExtra;
    size_t reads = 0;
    const size_t cut = address_list_read_cut(field, 0, field.size(), budget, reads);
    if (cut != std::string::npos) {
      ADD_FAILURE() << "seed " << seed << ": a list of " << field.size() << " bytes cut at " << cut
                    << (++failures > 5 ? "" : "; input: [" + shown_input(field) + "]");
    }
  }
}

}  // namespace
}  // namespace qs
