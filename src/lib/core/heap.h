// The process heap as the system sees it.
#pragma once

namespace tavrin {

// Hands the heap's free pages back to the system. The allocator keeps what
// a thread freed in that thread's arena, so memory a library let go (the
// picture buffers of a media connection's encoders, tens of MiB) otherwise
// still counts against the process.
void release_free_heap();

}  // namespace tavrin
