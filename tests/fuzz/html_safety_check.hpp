// An independent check of sanitised HTML, shared by the unit tests and the fuzz harness: the
// output is parsed again the way the page parses it (an HTML fragment in a div) and every node is
// looked at. It keeps its own copy of the vocabulary on purpose, so a mistake in the sanitiser's
// tables does not hide itself. Header-only; any thread.
#pragma once

#include <gumbo.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qs::test {

inline const std::set<std::string, std::less<>>& safe_tags() {
  static const std::set<std::string, std::less<>> tags = {
      "a",          "abbr",    "acronym", "area",   "article", "aside",   "b",    "bdi",        "bdo",    "big",
      "blockquote", "br",      "caption", "center", "cite",    "code",    "col",  "colgroup",   "data",   "dd",
      "del",        "details", "dfn",     "div",    "dl",      "dt",      "em",   "figcaption", "figure", "font",
      "footer",     "h1",      "h2",      "h3",     "h4",      "h5",      "h6",   "header",     "hgroup", "hr",
      "i",          "img",     "ins",     "kbd",    "li",      "main",    "map",  "mark",       "nav",    "ol",
      "p",          "pre",     "q",       "rp",     "rt",      "rtc",     "ruby", "s",          "samp",   "section",
      "small",      "span",    "strike",  "strong", "sub",     "summary", "sup",  "table",      "tbody",  "td",
      "th",         "thead",   "time",    "tr",     "tt",      "u",       "ul",   "var",        "wbr"};
  return tags;
}

inline const std::set<std::string, std::less<>>& safe_attributes() {
  static const std::set<std::string, std::less<>> attributes = {
      "align",    "bgcolor", "border",  "cellpadding", "cellspacing", "class", "color",    "dir",   "face",
      "height",   "lang",    "nowrap",  "size",        "style",       "title", "valign",   "width", "href",
      "hreflang", "cite",    "type",    "char",        "charoff",     "span",  "datetime", "alt",   "src",
      "start",    "summary", "colspan", "headers",     "rowspan",     "scope", "rel"};
  return attributes;
}

inline const std::set<std::string, std::less<>>& safe_schemes() {
  static const std::set<std::string, std::less<>> schemes = {
      "bitcoin", "cid",    "data",   "ftp", "ftps",   "geo",  "http", "https",       "im",  "irc",
      "ircs",    "magnet", "mailto", "mms", "mx",     "news", "nntp", "openpgp4fpr", "sip", "sms",
      "smsto",   "ssh",    "tel",    "url", "webcal", "wtai", "xmpp", "qs-remote"};
  return schemes;
}

// The address as a browser reads it: tabs and line breaks out, leading controls and spaces off,
// ASCII letters in lower case.
inline std::string browser_address(std::string_view value) {
  std::string s;
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  return s.substr(b);
}

// The scheme a browser would see, lower-cased, or empty for a relative reference.
inline std::string browser_scheme(std::string_view value) {
  const std::string s = browser_address(value);
  std::string scheme;
  for (char c : s) {
    if (c == ':') return scheme;
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(other && !scheme.empty())) return {};
    scheme += static_cast<char>(alpha ? (c | 0x20) : c);
  }
  return {};
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Everything in `html` that the page must never get; empty when the HTML is safe.
inline std::vector<std::string> html_safety_problems(std::string_view html, bool compose_mode) {
  std::vector<std::string> problems;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  auto destroy = [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); };
  std::unique_ptr<GumboOutput, decltype(destroy)> output(gumbo_parse_with_options(&options, html.data(), html.size()),
                                                         destroy);

  std::vector<const GumboNode*> pending = {output->root};
  bool root = true;
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) problems.push_back("comment");
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    for (unsigned k = 0; k < element.children.length; ++k)
      pending.push_back(static_cast<GumboNode*>(element.children.data[k]));
    if (root) {
      root = false;
      continue;
    }
    const std::string tag = element.tag == GUMBO_TAG_UNKNOWN ? "(unknown)" : gumbo_normalized_tagname(element.tag);
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) problems.push_back("foreign element " + tag);
    if (tag == "style") {
      if (compose_mode) problems.push_back("style element in compose mode");
      for (unsigned k = 0; k < element.children.length; ++k) {
        const auto* child = static_cast<GumboNode*>(element.children.data[k]);
        if (child->type == GUMBO_NODE_ELEMENT) problems.push_back("element inside style");
      }
    } else if (!safe_tags().contains(tag)) {
      problems.push_back("element " + tag);
    }
    bool has_rel = false;
    for (unsigned k = 0; k < element.attributes.length; ++k) {
      const auto* attribute = static_cast<GumboAttribute*>(element.attributes.data[k]);
      const std::string name = attribute->name;
      const std::string_view value = attribute->value;
      if (name.starts_with("on") || !safe_attributes().contains(name)) {
        problems.push_back("attribute " + name + " on " + tag);
        continue;
      }
      if (name == "rel") {
        has_rel = value == "noopener noreferrer";
        if (tag != "a") problems.push_back("rel on " + tag);
      }
      if (name == "href" || name == "src") {
        const std::string scheme = browser_scheme(value);
        if (!scheme.empty() && !safe_schemes().contains(scheme)) problems.push_back(name + " scheme " + scheme);
        if (name == "href" && (scheme == "data" || scheme == "cid")) problems.push_back("href " + scheme);
        if (name == "src" && scheme == "data" && !browser_address(value).starts_with("data:image/")) {
          problems.push_back("src data not a picture");
        }
        if (compose_mode && name == "src" && (scheme == "http" || scheme == "https")) {
          problems.push_back("remote picture in compose mode");
        }
      }
      if (compose_mode && name == "class") problems.push_back("class in compose mode");
      if (compose_mode && name == "style") {
        const std::string css = lower(value);
        if (css.find("url") != std::string::npos || css.find('\\') != std::string::npos) {
          problems.push_back("fetching style in compose mode");
        }
      }
    }
    if (tag == "a" && !has_rel) problems.push_back("link without rel");
  }
  return problems;
}

}  // namespace qs::test
