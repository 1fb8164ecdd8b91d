/*
 * Lowers the core size limit to zero and clears the dumpable flag, unless the test variable is
 * set.
 */
#include "common/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>

namespace ferrolanth {

void forbid_core_dumps() noexcept {
  if (std::getenv(kKeepDebuggableVariable) != nullptr) return;
  const rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace ferrolanth
