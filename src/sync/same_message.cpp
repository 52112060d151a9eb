#include "sync/same_message.hpp"

namespace qs {

namespace {

std::string_view without_brackets(std::string_view id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') return id.substr(1, id.size() - 2);
  return id;
}

// `message` up to and with the blank line that ends its header section.
std::string_view header_section(std::string_view message) {
  const size_t end = message.find("\r\n\r\n");
  return end == std::string_view::npos ? message : message.substr(0, end + 4);
}

}  // namespace

UploadShape upload_shape(std::string_view message) {
  return UploadShape{message.size(), std::string(header_section(message))};
}

bool is_users_message(const UserCopy& own, const ServerCopy& server) {
  const bool has_id = own.message_id && !own.message_id->empty();
  if (has_id && server.message_id != without_brackets(*own.message_id)) return false;
  auto bytes = [&]() -> std::optional<UploadShape> { return own.bytes ? own.bytes() : std::nullopt; };
  auto same_header = [&](const UploadShape& shape) { return server.header && shape.header == *server.header; };
  if (own.server_size) {
    if (server.size != own.server_size) return false;
    if (has_id || !server.header) return true;
    const std::optional<UploadShape> shape = bytes();
    return shape && same_header(*shape);
  }
  const std::optional<UploadShape> shape = bytes();
  return shape && server.size && *server.size == shape->size && same_header(*shape);
}

}  // namespace qs
