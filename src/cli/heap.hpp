#pragma once
// Memory settings for a command that builds a few large strings once and
// then exits (capture: the texts of a long session, the note they make).
//
// On a virtual machine the first touch of each fresh 4 KiB page costs a trap
// of several microseconds, and a capture of a large log touches tens of
// megabytes of fresh memory: the decoded texts, the fields joined from them,
// the note. Backed by 2 MiB pages the same memory costs a few hundred traps
// instead of tens of thousands. So the heap grows in large steps, keeps
// what it has (the process is about to exit anyway), serves large strings
// itself instead of mapping each one anew, and asks the kernel for huge
// pages for its whole range.
namespace vorl::cli {

// The first call sets up the allocator; every call asks for huge pages for
// the heap as it stands (call again after it has grown). Only a hint: the
// command works the same when the kernel does not follow it.
void preferHugeHeap();

}  // namespace vorl::cli
