// The fuzz build's BlockingPool (inline_blocking_pool.cpp takes the place of src/http/blocking_pool.cpp):
// work is queued, not run on threads, and the fuzz target runs it on its own thread when the connection
// has nothing else to do, so that one input always runs the same way.
#pragma once

namespace ostrel::http {

// Runs the work queued on every pool, oldest first, until none is left; false when there was none.
bool run_queued_work();

}  // namespace ostrel::http
