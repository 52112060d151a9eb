#include "store/json_ids.hpp"

namespace qs {

nlohmann::json json_id_array(const std::vector<std::int64_t>& ids) {
  nlohmann::json out = nlohmann::json::array();
  for (std::int64_t id : ids) out.push_back(id);
  return out;
}

}  // namespace qs
