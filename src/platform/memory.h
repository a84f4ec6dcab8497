#pragma once

namespace tolvin::platform {

// Set once at start, before any thread: one allocator arena for all threads
// and fixed trim thresholds. Messages made on the bridge threads and freed on
// the state pump thread otherwise leave each bridge thread's arena holding
// its peak (tens of megabytes each after a flood), which no trim returns; the
// allocator would also raise its trim threshold after the first large block.
void limit_retained_memory();

// Gives the allocator's free pages back to the system. After a burst the
// freed memory otherwise stays with the process, spread over the arenas of
// the threads that allocated it.
void release_free_memory();

}  // namespace tolvin::platform
