// Whether the kernel lets a user have namespaces of its own, for tests of the reader's private
// root that must tell a refusal by the kernel (older kernels, namespaces switched off for users)
// from a fault of the reader's.
#pragma once

#include <sys/types.h>

namespace qs::test {

// True when a process of `uid` (and the group of the same number) may create a user namespace and
// a mount namespace: a forked child becomes that user and tries. Any thread of a root process, or
// `uid` the caller's own.
bool user_namespaces_allowed(uid_t uid);

}  // namespace qs::test
