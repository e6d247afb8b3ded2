// Starts a program and tells how long after its start the X screen first changed: the moment
// its window's first pixels show. Used by first_pixels_bench.sh on a screen of the bench's own,
// where nothing else draws. Prints "first-pixels <ms>" when the screen changes (or
// "first-pixels none" after LIMIT_MS), lets the program run on for HOLD_MS (so a first start
// finishes what it makes), then ends it (SIGTERM, SIGKILL after 15 s).
//   first_pixels LIMIT_MS HOLD_MS PROGRAM [ARG...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The whole root window's pixels: no window manager runs, so the program's window may be
// anywhere on it.
std::vector<char> screen(Display* display) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::vector<char> pixels(image->data, image->data + std::size_t(image->bytes_per_line) * std::size_t(image->height));
    XDestroyImage(image);
    return pixels;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: first_pixels LIMIT_MS HOLD_MS PROGRAM [ARG...]\n");
        return 2;
    }
    const auto limit = std::chrono::milliseconds(std::atoi(argv[1]));
    const auto hold = std::chrono::milliseconds(std::atoi(argv[2]));
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first_pixels: no X display\n");
        return 1;
    }
    const std::vector<char> before = screen(display);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        std::perror("first_pixels: exec");
        _exit(127);
    }
    int result = 1;
    for (;;) {
        if (std::chrono::steady_clock::now() - start > limit) {
            std::printf("first-pixels none\n");
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "first_pixels: the program ended before it drew\n");
            return 1;
        }
        if (screen(display) != before) {
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::printf("first-pixels %.1f\n", ms);
            result = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(hold);
    kill(child, SIGTERM);
    for (int i = 0; i < 150; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return result;
}
