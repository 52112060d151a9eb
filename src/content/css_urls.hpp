// The addresses that a piece of CSS asks the browser to load, read the way the browser's CSS
// tokenizer reads them: comments skipped, escapes undone ("u\72l(" is url(), "\68ttp" is http),
// strings and unquoted url() arguments told apart. Used to tell whether a message's styles
// would fetch pictures. Pure; any thread.
#pragma once

#include <functional>
#include <string_view>

namespace qs {

// Calls `visit` with each address that `css` names, escapes undone: the argument of url() and
// src(), every string inside image-set(), -webkit-image-set(), image() or cross-fade(), and the
// string after @import; and, since var() may carry them into those places, every string with a
// scheme or two leading slashes in a custom property's value ("--u: ...", an @property block) or a
// var() or env() fallback. Stops at the first address for which `visit` answers true, and then
// answers true; false when none does.
bool any_css_url(std::string_view css, const std::function<bool(std::string_view)>& visit);

}  // namespace qs
