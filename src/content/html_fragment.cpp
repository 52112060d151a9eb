#include "content/html_fragment.hpp"

#include <optional>

#include "content/sanitize_nesting.hpp"
#include "util/text.hpp"

namespace qs {

HtmlFragment::HtmlFragment(std::string_view html) {
  if (!is_valid_utf8(html)) {
    repaired_ = to_valid_utf8(html);
    html = repaired_;
  }
  if (std::optional<std::string> limited = limit_html_nesting(html)) {
    repaired_ = std::move(*limited);
    html = repaired_;
  }
  GumboOptions options = arena_.options();
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // the error list copies the open-element stack for every error
  const GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output && output->root && output->root->type == GUMBO_NODE_ELEMENT) root_ = output->root;
}

}  // namespace qs
