// libFuzzer harness for the display-safety code. The first byte picks the target:
//   0: sanitize_html in display mode, 1: in compose mode (with one inline picture), and the
//   output must pass the independent safety check (no script, no foreign element, ...); in display
//   mode, every picture that compose mode disarms must count as remote (the banner offers it);
//   2: sanitize_file_name, whose result must be a single, non-empty, valid UTF-8 Linux name.
// Any violation aborts, so the fuzzer reports it like a crash.
//   ./sanitize_fuzz -dict=tests/fuzz/sanitize.dict -max_len=65536 -timeout=5 corpus/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "content/file_safety.hpp"
#include "content/html_fragment.hpp"
#include "content/reader/in_reader.hpp"
#include "content/render.hpp"
#include "content/sanitize.hpp"
#include "html_safety_check.hpp"
#include "util/text.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view output) {
  std::fprintf(stderr, "%s\ninput:  %.*s\noutput: %.*s\n", what, static_cast<int>(input.size()), input.data(),
               static_cast<int>(output.size()), output.data());
  std::abort();
}

// Whether compose-mode output holds a src that the sanitiser disarmed (read from the parsed tree:
// text may spell the same characters).
bool has_disarmed_src(const std::string& html) {
  const qs::HtmlFragment fragment(html);
  std::vector<const GumboNode*> stack;
  if (fragment.root()) stack.push_back(fragment.root());
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboAttribute* src = gumbo_get_attribute(&node->v.element.attributes, "src");
    if (src && std::string_view(src->value).starts_with("qs-remote:")) return true;
    for (unsigned k = 0; k < node->v.element.children.length; ++k) {
      stack.push_back(static_cast<const GumboNode*>(node->v.element.children.data[k]));
    }
  }
  return false;
}

void check_html(std::string_view input, bool compose) {
  const qs::InlineImages images = {{"a@b", "data:image/png;base64,AAAA"}};
  const std::string out = qs::in_reader::sanitize_html(input, images, compose);
  if (!qs::is_valid_utf8(out)) fail("output is not UTF-8", input, out);
  const std::vector<std::string> problems = qs::test::html_safety_problems(out, compose);
  if (!problems.empty()) fail(problems.front().c_str(), input, out);
  if (!compose && !qs::in_reader::refers_to_remote_pictures(out) &&
      has_disarmed_src(qs::in_reader::sanitize_html(input, images, true))) {
    fail("a picture that compose mode disarms is not reported as remote", input, out);
  }
}

void check_file_name(std::string_view input) {
  const std::string name = qs::sanitize_file_name(input);
  if (name.empty() || name.size() > 255) fail("file name length", input, name);
  if (name == "." || name == "..") fail("file name is a directory link", input, name);
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    fail("file name separator", input, name);
  if (!qs::is_valid_utf8(name)) fail("file name is not UTF-8", input, name);
  if (name.back() == '.' || name.back() == ' ') fail("file name ends in a dot or space", input, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: check_html(input, false); break;
    case 1: check_html(input, true); break;
    default: check_file_name(input); break;
  }
  return 0;
}
