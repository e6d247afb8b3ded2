#include "app/core/fs/file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace parvolan::filecopy {

namespace {

// The most the kernel moves in one read, write or in-kernel copy; asking for more changes
// nothing, asking for less only adds calls.
constexpr size_t kMostPerCall = 0x7ffff000;

// The buffer of the plain loop, for pairs of files the kernel cannot copy between by itself
// (another file system, a sandbox that filters the call).
constexpr size_t kBufferBytes = size_t(1) << 20;

// The in-kernel copy is not offered for this pair of files; reads and writes still work, and
// report any real fault of the files themselves.
bool refusedInKernel(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == EPERM || error == ETXTBSY;
}

int readAndWrite(int in, int out, const Calls& calls) {
    std::vector<char> buffer(kBufferBytes);
    for (;;) {
        const ssize_t got = calls.read(in, buffer.data(), buffer.size());
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = calls.write(out, buffer.data() + written, size_t(got - written));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return EIO; // a regular file that takes nothing would otherwise hold the loop forever
            written += n;
        }
    }
}

} // namespace

const Calls& systemCalls() {
    static const Calls calls{
        .share = [](int in, int out) { return ::ioctl(out, FICLONE, in); },
        .copyRange = [](int in, int out, size_t count) { return ::copy_file_range(in, nullptr, out, nullptr, count, 0); },
        .read = [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); },
        .write = [](int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); },
    };
    return calls;
}

int copyContents(int in, int out, const Calls& calls) {
    // Copy-on-write file systems (btrfs, XFS) make a copy of any size at once this way; the
    // others refuse it, whatever the reason, and the bytes are copied below.
    if (calls.share(in, out) == 0)
        return 0;
    // Doubles the read-ahead of a source that is not in memory yet.
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);

    off_t moved = 0;
    for (;;) {
        const ssize_t n = calls.copyRange(in, out, kMostPerCall);
        if (n > 0) {
            moved += n; // fewer bytes than asked is no end: only 0 is
            continue;
        }
        if (n == 0) {
            if (moved > 0)
                return 0;
            // Nothing at all: either an empty file, or one that reports no size while it has
            // contents (the kernel's own information files). Reading tells the two apart.
            break;
        }
        if (errno == EINTR)
            continue;
        if (!refusedInKernel(errno))
            return errno;
        break;
    }
    // Both offsets stand after the bytes the kernel did copy; the loop goes on from there.
    return readAndWrite(in, out, calls);
}

} // namespace parvolan::filecopy
