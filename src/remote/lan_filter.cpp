#include "remote/lan_filter.hpp"

namespace qs {

namespace {

bool is_lan_v4(const boost::asio::ip::address_v4& a) {
  auto b = a.to_bytes();
  return b[0] == 10 || b[0] == 127 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 169 && b[1] == 254) || (b[0] == 100 && b[1] >= 64 && b[1] <= 127);
}

}  // namespace

bool is_lan_address(const boost::asio::ip::address& addr) {
  if (addr.is_v4()) return is_lan_v4(addr.to_v4());
  const auto v6 = addr.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) return is_lan_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  auto b = v6.to_bytes();
  unsigned first = (unsigned{b[0]} << 8) | b[1];
  return (first & 0xFE00) == 0xFC00 || (first & 0xFFC0) == 0xFE80;
}

}  // namespace qs
