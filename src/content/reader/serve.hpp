// A reader process's side of its calls (pool.hpp has the program's): one request payload
// in, one answer frame out, by the parsers of in_reader.hpp. Only the reader program calls it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qs {

// The answer frame to one request payload; none for a request this reader does not know (the
// program then counts its answer as malformed). std::bad_alloc passes through.
std::optional<std::string> serve_reader_call(std::string_view request);

}  // namespace qs
