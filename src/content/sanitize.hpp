// The HTML sanitiser: the wall between hostile mail and the user's window.
//
// `sanitize_html` parses a message's HTML as a fragment (gumbo, div context), keeps a fixed
// vocabulary of elements, attributes and URL schemes, passes every surviving attribute through
// `remote_filter`, and serialises the result as an HTML fragment. Display mode keeps style
// elements; compose mode drops them and disarms remote pictures with the "qs-remote:" prefix.
//
// Pure functions with no shared state: any thread, any number of calls at once. gumbo runs in a
// reader process only (reader/in_reader.hpp).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qs {

// Content id (as written after "cid:") -> the text that replaces such a picture source.
using InlineImages = std::unordered_map<std::string, std::string>;

// The prefix that disarms a remote picture in compose mode; the message builder removes it.
inline constexpr std::string_view kRemotePrefix = "qs-remote:";

// What inline pictures may add to one rendering: the first reference to each picture gets it in
// full, further ones while their copies fit in `repeat_bytes_left`; a reference past that loses
// its src and sets `cut`. A picture sent once and referred to thousands of times would otherwise
// make the HTML thousands of copies long.
struct InlineBudget {
  size_t repeat_bytes_left = 0;
  std::unordered_set<std::string> shown;
  bool cut = false;
  bool take(const std::string& id, size_t bytes);
};

// Never fails; empty input gives empty output. Without a budget every reference gets its picture.
// A reader process parses the HTML (reader/pool.hpp); when it fails, the answer is the text of a
// linear tag-stripping reading, escaped.
std::string sanitize_html(std::string_view html, InlineImages inline_images, bool compose_mode,
                          InlineBudget* budget = nullptr);

// The attribute hook, called for every attribute that passed the allow-lists and the URL check.
enum class FilterVerdict { Keep, Replace, Remove };
struct FilterAnswer {
  FilterVerdict verdict = FilterVerdict::Keep;
  std::string value;  // the new value, for `replace` only
};
struct RemoteFilter {
  const InlineImages& inline_images;
  bool compose_mode = false;
  InlineBudget* budget = nullptr;
};
// `element` is not looked at; the answer depends on the attribute name and value alone.
FilterAnswer remote_filter(const RemoteFilter& hook, std::string_view element, std::string_view attribute,
                           std::string_view value);

}  // namespace qs
