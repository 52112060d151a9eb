// A list of row ids as a JSON array of numbers, in order (the "accounts" member of change events).
// Pure; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace qs {

nlohmann::json json_id_array(const std::vector<std::int64_t>& ids);

}  // namespace qs
