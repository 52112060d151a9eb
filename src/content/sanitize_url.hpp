// How the sanitiser reads an href or src value: the scheme-and-host part of the WHATWG URL
// parser, enough to tell an absolute URL (and its scheme) from a relative reference and from a
// value that no browser would accept as a URL. Paths, queries and fragments never fail the parse,
// so they are not looked at. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qs {

enum class UrlShape {
  Relative,  // no scheme: parsing failed only for want of a base URL
  Absolute,  // parsed; `scheme` holds the lower-cased scheme
  Invalid,   // has a scheme but fails to parse (bad host, bad port, missing host, ...)
};

struct UrlParse {
  UrlShape shape = UrlShape::Relative;
  std::string scheme;
};

// Parses `value` as the URL parser would without a base URL: leading and trailing C0 controls
// and spaces are ignored and tabs and line breaks anywhere are taken out first.
UrlParse parse_url_shape(std::string_view value);

// The text the URL parser starts from: leading and trailing C0 controls and spaces gone, and tabs
// and line breaks taken out wherever they stand.
std::string url_parser_input(std::string_view value);

// Whether the browser would fetch `value` from a host of its own: an http or https URL, or a
// reference that starts with two slashes, either way round ("//h/x", "\\h\x", "/\h/x"), once the
// URL parser's clean-up is done.
bool names_remote_host(std::string_view value);

}  // namespace qs
