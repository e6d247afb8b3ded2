#include "app/core/fs/reserve_blocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace parvolan {

namespace {

// Left free beside the reservation: other programs on the disk should not run out of room
// before this body's bytes even arrive.
constexpr qint64 kLeftFree = qint64(256) * 1024 * 1024;

} // namespace

void reserveBlocks(int fd, qint64 offset, qint64 length) {
    if (fd < 0 || offset < 0 || length < kReserveBlocksFrom)
        return;
    struct stat info {};
    struct statvfs room {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fstatvfs(fd, &room) != 0)
        return;
    const qint64 free = qint64(room.f_bavail) * qint64(room.f_frsize);
    if (free - length < kLeftFree)
        return;
    // The system's own call and not posix_fallocate(), which on a file system without it writes
    // zeros over the whole range; KEEP_SIZE leaves the size to the writes.
    [[maybe_unused]] const int reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length));
}

} // namespace parvolan
