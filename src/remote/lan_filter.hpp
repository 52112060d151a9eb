// The network filter: the addresses of local networks and VPNs (private, loopback, link-local and
// carrier-grade NAT ranges, and their IPv6 counterparts). Pure; any thread.
#pragma once

#include <boost/asio/ip/address.hpp>

namespace qs {

bool is_lan_address(const boost::asio::ip::address& addr);

}  // namespace qs
