// A user name and password that a test server accepts.
#pragma once

#include <string>

namespace qs::test {

struct MailUser {
  std::string name;  // letters, digits, ".", "_", "-", "@"
  std::string password;
};

}  // namespace qs::test
