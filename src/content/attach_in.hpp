// One file to attach to a message being written: what a compose window, a remote computer's upload
// or a prepared reply names. A plain record; commands/ reads it from JSON.
#pragma once

#include <cstdint>
#include <string>

namespace qs {

// One file to attach: a file the user picked, or a staged upload of a remote computer.
struct AttachIn {
  std::string path;
  std::string name;
  std::uint64_t size = 0;  // as the page knows it; 0 when not given

  bool operator==(const AttachIn&) const = default;
};

}  // namespace qs
