#include "content/message_summary.hpp"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(ImapFlags, SeenThenFlagged) {
  EXPECT_EQ(imap_flags_for(false, false), std::vector<std::string>{});
  EXPECT_EQ(imap_flags_for(true, false), std::vector<std::string>{"\\Seen"});
  EXPECT_EQ(imap_flags_for(false, true), std::vector<std::string>{"\\Flagged"});
  EXPECT_EQ(imap_flags_for(true, true), (std::vector<std::string>{"\\Seen", "\\Flagged"}));
}

}  // namespace
}  // namespace qs
