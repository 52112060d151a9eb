// What the message tests share: the fixture files and a list of addresses as one line.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/mime.hpp"

namespace qs::test {

// A file of tests/content/fixtures/, whole.
inline std::string fixture(const std::string& name) {
  std::ifstream f(std::string(QS_SOURCE_DIR) + "/tests/content/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// "name<addr>;name<addr>".
inline std::string mailboxes(const std::vector<Mailbox>& list) {
  std::string out;
  for (const Mailbox& mb : list) {
    if (!out.empty()) out += ';';
    out += mb.name + "<" + mb.addr + ">";
  }
  return out;
}

}  // namespace qs::test
