// The program holds the store's key and the user's mail in its memory: no other process of the
// same user (a reader that was taken over among them) may read its memory, descriptors or
// environment through /proc or attach to it, and it leaves no core file. Call first thing in main,
// before any thread starts; threads started later share the setting.
#pragma once

namespace qs {

// Makes this process non-dumpable: from then on only a privileged process looks into it. False when
// the kernel refused, which it does not on Linux.
bool make_non_dumpable();

}  // namespace qs
