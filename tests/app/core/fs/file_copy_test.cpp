// A file's bytes copied whole whichever way the kernel answers: copies shorter than asked,
// the in-kernel copy refused part-way, a file that reports nothing, shared blocks, interrupted calls.
#include "app/core/fs/file_copy.h"
#include "tests/support/test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace parvolan {
namespace {

using test::pattern;
using test::readFile;
using test::writeFile;

// Well above the caps used below, so a capped copy cannot finish in one call: at 7'000 bytes a
// time, 42 full calls move 294'000 and a 43rd moves the last 6'000.
constexpr qint64 kSize = 300'000;

// The real calls, each replaceable, with how often each was made.
struct Recorded {
    filecopy::Calls calls = filecopy::systemCalls();
    int copyRanges = 0;
    int reads = 0;
    // The wrappers capture this and look up the arranged function at call time, so the Recorded
    // must outlive the returned Calls. Counting comes before forwarding, so refused and
    // interrupted calls count too.
    filecopy::Calls counted() {
        filecopy::Calls c = calls;
        c.copyRange = [this](int in, int out, size_t count) {
            ++copyRanges;
            return calls.copyRange(in, out, count);
        };
        c.read = [this](int fd, void* buffer, size_t count) {
            ++reads;
            return calls.read(fd, buffer, count);
        };
        return c;
    }
};

// Imitates a failed system call: the reason goes into errno and the result is -1.
ssize_t failWith(int error) {
    errno = error;
    return -1;
}

TEST(FileCopyTest, EveryByteArrivesWhateverTheKernelAnswers) {
    struct Case {
        const char* name;
        std::function<void(Recorded&)> arrange;
        bool kernelCopies; // the in-kernel copy is asked at all
        bool reads;        // the plain loop is needed
    };
    const Case cases[] = {
        {"copies shorter than asked", [](Recorded& r) {
             // The real function is copied out before it is replaced; calling through r.calls
             // inside the lambda would make it call itself.
             const auto real = r.calls.copyRange;
             r.calls.copyRange = [real](int in, int out, size_t count) { return real(in, out, std::min<size_t>(count, 7'000)); };
         }, true, false},
        {"the in-kernel copy refused after some bytes", [](Recorded& r) {
             const auto real = r.calls.copyRange;
             // Three calls move 30'000 bytes and the fourth is refused, so the read loop must
             // carry on with the remaining 270'000 instead of starting again. The counter lives in
             // the lambda, hence mutable.
             r.calls.copyRange = [real, calls = 0](int in, int out, size_t count) mutable {
                 return ++calls <= 3 ? real(in, out, std::min<size_t>(count, 10'000)) : failWith(EXDEV);
             };
         }, true, true},
        {"a file that reports nothing to the in-kernel copy", [](Recorded& r) {
             // Zero usually means the end of the input, but here it comes before a single byte has
             // moved, so only the read loop can deliver the content.
             r.calls.copyRange = [](int, int, size_t) -> ssize_t { return 0; };
         }, true, true},
        {"interrupted calls", [](Recorded& r) {
             const auto real = r.calls.copyRange;
             r.calls.copyRange = [real, calls = 0](int in, int out, size_t count) mutable {
                 // Odd calls are interrupted, calls 2 and 4 copy 10'000 bytes each, and call 6 is
                 // refused. An interruption must lead to a retry, and the last 280'000 bytes must
                 // go through read and write.
                 if (++calls % 2 == 1)
                     return failWith(EINTR);
                 return calls < 6 ? real(in, out, std::min<size_t>(count, 10'000)) : failWith(EOPNOTSUPP);
             };
             const auto read = r.calls.read;
             r.calls.read = [read, calls = 0](int fd, void* buffer, size_t count) mutable {
                 return ++calls == 1 ? failWith(EINTR) : read(fd, buffer, count);
             };
             const auto write = r.calls.write;
             r.calls.write = [write, calls = 0](int fd, const void* buffer, size_t count) mutable {
                 // After one interruption each write takes at most 5'000 bytes, so the unwritten
                 // rest of a buffer has to be offered again.
                 return ++calls == 1 ? failWith(EINTR) : write(fd, buffer, std::min<size_t>(count, 5'000));
             };
         }, true, true},
        {"blocks shared at once", [](Recorded& r) {
             // Stands in for a copy-on-write file system: the whole file appears in one call.
             r.calls.share = [](int in, int out) {
                 // Positioned reads and writes leave both file offsets untouched. The answer
                 // follows the same 0 or -1 convention, and after a 0 neither of the other ways of
                 // copying may be tried.
                 QByteArray bytes(kSize, Qt::Uninitialized);
                 return ::pread(in, bytes.data(), kSize, 0) == kSize && ::pwrite(out, bytes.data(), kSize, 0) == kSize ? 0 : -1;
             };
         }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("from.bin"));
        const QString to = dir.filePath(QStringLiteral("to.bin"));
        ASSERT_TRUE(writeFile(from, pattern(kSize)));
        const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        Recorded recorded;
        // Must run before counted(), which copies the calls: a share or write replaced later would
        // not reach the copy.
        c.arrange(recorded);

        EXPECT_EQ(filecopy::copyContents(in, out, recorded.counted()), 0);
        ::close(out);
        ::close(in);

        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 300'000 bytes.
        EXPECT_TRUE(readFile(to) == pattern(kSize)) << "arrived: " << readFile(to).size() << " bytes";
        EXPECT_EQ(recorded.copyRanges > 0, c.kernelCopies);
        EXPECT_EQ(recorded.reads > 0, c.reads);
    }
}

TEST(FileCopyTest, AFailedWriteIsAnswered) {
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("from.bin"));
    ASSERT_TRUE(writeFile(from, pattern(kSize)));
    for (const bool inKernel : {true, false}) {
        SCOPED_TRACE(inKernel ? "in-kernel copy" : "reads and writes");
        // Each pass needs its own target, because O_EXCL refuses a name that already exists.
        const QString to = dir.filePath(inKernel ? QStringLiteral("a.bin") : QStringLiteral("b.bin"));
        const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        filecopy::Calls calls = filecopy::systemCalls();
        const auto copyRange = calls.copyRange;
        // In the first pass one in-kernel copy of 10'000 bytes succeeds before the disk is
        // reported full. In the second every in-kernel copy is refused, so the failure comes from
        // the second write. Either way it strikes after some bytes have arrived.
        calls.copyRange = [copyRange, inKernel, done = 0](int a, int b, size_t count) mutable {
            if (!inKernel)
                return failWith(EXDEV);
            return done++ == 0 ? copyRange(a, b, std::min<size_t>(count, 10'000)) : failWith(ENOSPC);
        };
        const auto write = calls.write;
        calls.write = [write, done = 0](int fd, const void* buffer, size_t count) mutable {
            return done++ == 0 ? write(fd, buffer, std::min<size_t>(count, 10'000)) : failWith(ENOSPC);
        };

        // The error number itself is the answer, not -1 with errno left for the caller to read.
        EXPECT_EQ(filecopy::copyContents(in, out, calls), ENOSPC);
        ::close(out);
        ::close(in);
    }
}

} // namespace
} // namespace parvolan
