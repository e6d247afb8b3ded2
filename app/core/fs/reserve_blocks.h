#pragma once

// Setting aside a file's blocks before a long body is written into it.

#include <QtGlobal>

namespace parvolan {

// Bodies shorter than this are written as they come: setting blocks aside pays off over MiBs.
constexpr qint64 kReserveBlocksFrom = 1024 * 1024;

// Sets aside the blocks of [offset, offset + length) of the open file `fd` without changing its
// size, so that a body written there in pieces lands in blocks the file system already holds.
// Otherwise ext4 reserves blocks write by write, one at a time, and that reserving cost more of
// a landing's processor time than copying the bytes into the file. The size still only grows as
// bytes are written: what a resume reads from it stays what is on disk. Best effort and silent:
// a file system that cannot set blocks aside, a range shorter than kReserveBlocksFrom, or a disk
// that would be left with less than a quarter GiB free leaves the writes to take their blocks as
// they go (which is also how a full disk is still told: by the write that fails).
void reserveBlocks(int fd, qint64 offset, qint64 length);

} // namespace parvolan
