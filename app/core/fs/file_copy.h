#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace parvolan::filecopy {

// The kernel calls a copy is made of, each answering as the system call does (-1 and errno on
// failure). Tests put stand-ins in to play what a real disk does now and then and no test can
// arrange: a copy that moves fewer bytes than asked, a file system that refuses the in-kernel
// copy part-way, or a file that reports no size while it has contents.
struct Calls {
    std::function<int(int in, int out)> share;                          // FICLONE: the same blocks under both files
    std::function<ssize_t(int in, int out, size_t count)> copyRange;    // copy_file_range at both files' offsets
    std::function<ssize_t(int fd, void* buffer, size_t count)> read;
    std::function<ssize_t(int fd, const void* buffer, size_t count)> write;
};

// The real system calls.
const Calls& systemCalls();

// Copies every byte of the open file `in` into the empty open file `out`, both at offset 0,
// the way the fastest path the two files allow: the same blocks shared (reflink), else a copy
// inside the kernel, else reads and writes through one buffer. Answers 0 or the errno of the
// failure; `out` then holds some of the bytes, which the caller removes. Blocks until done:
// call it from a worker.
int copyContents(int in, int out, const Calls& calls = systemCalls());

} // namespace parvolan::filecopy
