#include "kxc/sync/thread_block.h"

namespace {

// Constant-initialised and trivially destructible, so each thread gets its copy from the
// TLS template without a guard or a registered destructor.
thread_local KXThreadBlock t_block;

}  // namespace

KXThreadBlock& KXGetThreadBlock() { return t_block; }
