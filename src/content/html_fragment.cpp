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
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // the error list copies the open-element stack for every error
  output_.reset(gumbo_parse_with_options(&options, html.data(), html.size()));
  if (output_ && output_->root && output_->root->type == GUMBO_NODE_ELEMENT) root_ = output_->root;
}

}  // namespace qs
