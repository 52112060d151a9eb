#include "content/sanitize_policy.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace qs {

namespace {

constexpr std::array<std::string_view, 79> kAllowedTags = {
    "a",          "abbr",    "acronym", "area",   "article", "aside",   "b",    "bdi",        "bdo",    "big",
    "blockquote", "br",      "caption", "center", "cite",    "code",    "col",  "colgroup",   "data",   "dd",
    "del",        "details", "dfn",     "div",    "dl",      "dt",      "em",   "figcaption", "figure", "font",
    "footer",     "h1",      "h2",      "h3",     "h4",      "h5",      "h6",   "header",     "hgroup", "hr",
    "i",          "img",     "ins",     "kbd",    "li",      "main",    "map",  "mark",       "nav",    "ol",
    "p",          "pre",     "q",       "rp",     "rt",      "rtc",     "ruby", "s",          "samp",   "section",
    "small",      "span",    "strike",  "strong", "sub",     "summary", "sup",  "table",      "tbody",  "td",
    "th",         "thead",   "time",    "tr",     "tt",      "u",       "ul",   "var",        "wbr",
};

constexpr std::array<std::string_view, 17> kGenericAttributes = {
    "align",  "bgcolor", "border", "cellpadding", "cellspacing", "class", "color",  "dir",   "face",
    "height", "lang",    "nowrap", "size",        "style",       "title", "valign", "width",
};

constexpr std::array<std::string_view, 27> kAllowedSchemes = {
    "bitcoin", "cid",  "data",   "ftp",    "ftps", "geo", "http",   "https", "im",
    "irc",     "ircs", "magnet", "mailto", "mms",  "mx",  "news",   "nntp",  "openpgp4fpr",
    "sip",     "sms",  "smsto",  "ssh",    "tel",  "url", "webcal", "wtai",  "xmpp",
};

struct TagAttributes {
  std::string_view tag;
  std::array<std::string_view, 7> attributes;
};

// tfoot is listed for completeness; it is not an allowed tag, so its row never applies.
constexpr std::array<TagAttributes, 18> kTagAttributes = {{
    {"a", {"href", "hreflang"}},
    {"bdo", {"dir"}},
    {"blockquote", {"cite", "type"}},
    {"col", {"align", "char", "charoff", "span"}},
    {"colgroup", {"align", "char", "charoff", "span"}},
    {"del", {"cite", "datetime"}},
    {"hr", {"align", "size", "width"}},
    {"img", {"align", "alt", "height", "src", "width"}},
    {"ins", {"cite", "datetime"}},
    {"ol", {"start"}},
    {"q", {"cite"}},
    {"table", {"align", "char", "charoff", "summary"}},
    {"tbody", {"align", "char", "charoff"}},
    {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
    {"tfoot", {"align", "char", "charoff"}},
    {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
    {"thead", {"align", "char", "charoff"}},
    {"tr", {"align", "char", "charoff"}},
}};

}  // namespace

std::string_view allowed_tag_name(std::string_view tag, bool compose_mode) {
  static const std::unordered_set<std::string_view> tags(kAllowedTags.begin(), kAllowedTags.end());
  if (tag == "style") return compose_mode ? std::string_view() : std::string_view("style");
  auto found = tags.find(tag);
  return found == tags.end() ? std::string_view() : *found;
}

bool is_removed_with_content(std::string_view tag, bool compose_mode) {
  return tag == "script" || (compose_mode && tag == "style");
}

bool is_allowed_attribute(std::string_view tag, std::string_view attribute) {
  static const std::unordered_set<std::string_view> generic(kGenericAttributes.begin(), kGenericAttributes.end());
  if (generic.contains(attribute)) return true;
  for (const TagAttributes& row : kTagAttributes) {
    if (row.tag != tag) continue;
    return std::find(row.attributes.begin(), row.attributes.end(), attribute) != row.attributes.end() &&
           !attribute.empty();
  }
  return false;
}

bool is_url_attribute(std::string_view attribute) { return attribute == "href" || attribute == "src"; }

bool is_allowed_scheme(std::string_view scheme) {
  static const std::unordered_set<std::string_view> schemes(kAllowedSchemes.begin(), kAllowedSchemes.end());
  return schemes.contains(scheme);
}

bool is_void_element(std::string_view tag) {
  static const std::unordered_set<std::string_view> voids = {"area",  "base",  "basefont", "bgsound", "br",    "col",
                                                             "embed", "frame", "hr",       "img",     "input", "keygen",
                                                             "link",  "meta",  "param",    "source",  "track", "wbr"};
  return voids.contains(tag);
}

}  // namespace qs
