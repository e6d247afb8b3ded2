// A stand-in for another desktop application that takes file drops: a plain X11 window that
// speaks the XDND protocol as a drop target, written without Qt so that it shares nothing with
// the program that drags to it. It accepts drags that offer text/uri-list, asks the source for
// the list when the drop comes, copies every local file or folder it names into a folder of its
// own and writes what happened to a report file, so a test can compare the copies with the
// originals.
//
// usage: xdnd_drop_target --into FOLDER --report FILE [--geometry X,Y,W,H] [--wait SECONDS]
//
// Prints "ready <window id>" once the window is on screen. While a drag it takes moves over it,
// FILE.over grows by a line at each move. After each drop the report is
// replaced (written whole, then renamed) by lines of
//   offered <type>      each type the source offered
//   uri <uri>           each entry of the list it answered
//   copied <path>       the copy of a local entry
//   failed <reason>     the drop's data did not come, or an entry could not be copied
// and one last line "done".

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kXdndVersion = 5;

struct Options {
    fs::path into;
    fs::path report;
    int x = 0, y = 0, width = 240, height = 240;
    // A source that fetches its files before it answers may take a while.
    int waitSeconds = 120;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--into") {
            options.into = value;
        } else if (name == "--report") {
            options.report = value;
        } else if (name == "--wait") {
            options.waitSeconds = std::stoi(value);
        } else if (name == "--geometry") {
            if (std::sscanf(value.c_str(), "%d,%d,%d,%d", &options.x, &options.y, &options.width, &options.height) != 4)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 != 1 || options.into.empty() || options.report.empty() || options.width <= 0 || options.height <= 0)
        return std::nullopt;
    return options;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local path a file URI names, or nothing for any other URI or a malformed escape.
std::optional<std::string> localPath(const std::string& uri) {
    std::string rest;
    if (uri.rfind("file:///", 0) == 0)
        rest = uri.substr(7);
    else if (uri.rfind("file://localhost/", 0) == 0)
        rest = uri.substr(16);
    else
        return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size() || hexValue(rest[i + 1]) < 0 || hexValue(rest[i + 2]) < 0)
            return std::nullopt;
        path += char(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
        i += 2;
    }
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

// The entries of a text/uri-list: one URI a line, lines ended by CRLF, '#' lines are comments.
std::vector<std::string> uriLines(const std::string& list) {
    std::vector<std::string> uris;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == '\0'))
            line.pop_back();
        if (!line.empty() && line.front() != '#')
            uris.push_back(line);
    }
    return uris;
}

class DropTarget {
public:
    DropTarget(Display* display, Options options)
        : m_display(display)
        , m_options(std::move(options)) {
        const char* names[] = {"XdndAware",      "XdndEnter",     "XdndPosition", "XdndStatus",
                               "XdndLeave",      "XdndDrop",      "XdndFinished", "XdndSelection",
                               "XdndTypeList",   "XdndActionCopy", "text/uri-list", "INCR",
                               "PARVOLAN_DROP"};
        Atom atoms[std::size(names)];
        XInternAtoms(m_display, const_cast<char**>(names), int(std::size(names)), False, atoms);
        Atom* const fields[] = {&m_aware,     &m_enter,    &m_position,   &m_status,  &m_leave,
                                &m_drop,      &m_finished, &m_selection,  &m_typeList, &m_actionCopy,
                                &m_uriList,   &m_incr,     &m_property};
        static_assert(sizeof(fields) / sizeof(fields[0]) == sizeof(names) / sizeof(names[0]));
        for (size_t i = 0; i < std::size(names); ++i)
            *fields[i] = atoms[i];
    }

    Window open() {
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), m_options.x, m_options.y,
                                       unsigned(m_options.width), unsigned(m_options.height), 0,
                                       BlackPixel(m_display, screen), WhitePixel(m_display, screen));
        XStoreName(m_display, m_window, "Drop target");
        // Without a window manager the window goes where it is asked; with one, this asks too.
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = m_options.x;
        hints.y = m_options.y;
        hints.width = m_options.width;
        hints.height = m_options.height;
        XSetWMNormalHints(m_display, m_window, &hints);
        const long version = kXdndVersion;
        XChangeProperty(m_display, m_window, m_aware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XSelectInput(m_display, m_window, StructureNotifyMask | PropertyChangeMask);
        XMapRaised(m_display, m_window);
        XEvent event;
        do
            XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        return m_window;
    }

    void run() {
        pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
        for (;;) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                handle(event);
            }
            if (m_waitingSince && Clock::now() - *m_waitingSince > std::chrono::seconds(m_options.waitSeconds))
                finishDrop(std::nullopt, "no answer from the source");
            poll(&connection, 1, 200);
        }
    }

private:
    void handle(const XEvent& event) {
        if (event.type == ClientMessage) {
            const XClientMessageEvent& message = event.xclient;
            if (message.message_type == m_enter)
                enter(message);
            else if (message.message_type == m_position)
                position(message);
            else if (message.message_type == m_leave)
                m_source = None;
            else if (message.message_type == m_drop)
                drop(message);
        } else if (event.type == SelectionNotify && m_waitingSince) {
            selectionAnswered(event.xselection);
        } else if (event.type == PropertyNotify && m_incremental && event.xproperty.atom == m_property &&
                   event.xproperty.state == PropertyNewValue) {
            nextChunk();
        }
    }

    void enter(const XClientMessageEvent& message) {
        if (m_waitingSince)
            return; // still taking the last drop
        m_source = Window(message.data.l[0]);
        m_offered.clear();
        if (message.data.l[1] & 1) {
            // More than three types: the source lists them on its window.
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, m_source, m_typeList, 0, 1024, False, XA_ATOM, &type, &format, &count,
                                   &after, &data) == Success &&
                data) {
                const Atom* atoms = reinterpret_cast<const Atom*>(data);
                m_offered.assign(atoms, atoms + count);
            }
            if (data)
                XFree(data);
        } else {
            for (int i = 2; i <= 4; ++i) {
                if (message.data.l[i])
                    m_offered.push_back(Atom(message.data.l[i]));
            }
        }
    }

    bool takesThisDrag() const {
        return std::find(m_offered.begin(), m_offered.end(), m_uriList) != m_offered.end();
    }

    void position(const XClientMessageEvent& message) {
        if (Window(message.data.l[0]) != m_source)
            return;
        // An empty rectangle: the source tells every move, and the answer stays the same.
        send(m_source, m_status, {long(m_window), takesThisDrag() ? 1L : 0L, 0, 0,
                                  takesThisDrag() ? long(m_actionCopy) : long(None)});
        // A hand lets go once the target shows it takes the drag; a test waits for this mark.
        if (takesThisDrag())
            std::ofstream(m_options.report.string() + ".over", std::ios::app) << "over\n";
    }

    void drop(const XClientMessageEvent& message) {
        if (Window(message.data.l[0]) != m_source)
            return;
        m_report.str({});
        for (Atom type : m_offered) {
            char* name = XGetAtomName(m_display, type);
            m_report << "offered " << (name ? name : "?") << '\n';
            if (name)
                XFree(name);
        }
        if (!takesThisDrag()) {
            finishDrop(std::nullopt, "no text/uri-list offered");
            return;
        }
        // The drop's own time picks out this drop on the source's side.
        XDeleteProperty(m_display, m_window, m_property);
        XConvertSelection(m_display, m_selection, m_uriList, m_property, m_window, Time(message.data.l[2]));
        XFlush(m_display);
        m_waitingSince = Clock::now();
    }

    void selectionAnswered(const XSelectionEvent& answer) {
        if (answer.property == None) {
            finishDrop(std::nullopt, "the source refused to hand over text/uri-list");
            return;
        }
        const auto [type, bytes] = takeProperty();
        if (type == m_incr) {
            // Large answers come in pieces, each announced by a new value of the property.
            m_incremental = true;
            m_received.clear();
            return;
        }
        finishDrop(bytes, {});
    }

    void nextChunk() {
        const std::string bytes = takeProperty().second;
        m_received += bytes;
        if (bytes.empty()) {
            m_incremental = false;
            finishDrop(m_received, {});
        }
    }

    // The type and bytes of the answer left on this window, which reading deletes. A list of
    // URIs comes as 8-bit data.
    std::pair<Atom, std::string> takeProperty() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_display, m_window, m_property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        std::string bytes;
        if (data && format == 8)
            bytes.assign(reinterpret_cast<const char*>(data), count);
        if (data)
            XFree(data);
        return {type, bytes};
    }

    void finishDrop(const std::optional<std::string>& list, const std::string& failure) {
        const bool taken = list.has_value() && !list->empty();
        // Told before the files are copied: the source may go on while this side works.
        send(m_source, m_finished, {long(m_window), taken ? 1L : 0L, taken ? long(m_actionCopy) : long(None), 0, 0});
        m_waitingSince.reset();
        m_incremental = false;
        m_source = None;
        if (!failure.empty())
            m_report << "failed " << failure << '\n';
        else if (!taken)
            m_report << "failed an empty list\n";
        if (list)
            copyAll(*list);
        m_report << "done\n";
        writeReport();
    }

    void copyAll(const std::string& list) {
        for (const std::string& uri : uriLines(list)) {
            m_report << "uri " << uri << '\n';
            const std::optional<std::string> path = localPath(uri);
            if (!path)
                continue;
            const fs::path source(*path);
            const fs::path name = source.filename();
            if (name.empty() || name == "." || name == "..") {
                m_report << "failed no name in " << uri << '\n';
                continue;
            }
            const fs::path target = m_options.into / name;
            const fs::path part = m_options.into / (".part-" + name.string());
            std::error_code error;
            fs::remove_all(part, error);
            fs::copy(source, part, fs::copy_options::recursive, error);
            if (!error)
                fs::rename(part, target, error);
            if (error)
                m_report << "failed " << *path << ": " << error.message() << '\n';
            else
                m_report << "copied " << target.string() << '\n';
        }
    }

    void writeReport() {
        const fs::path part = m_options.report.string() + ".part";
        {
            std::ofstream out(part, std::ios::trunc);
            out << m_report.str();
        }
        std::error_code error;
        fs::rename(part, m_options.report, error);
        std::cout << m_report.str() << std::flush;
    }

    void send(Window to, Atom type, std::initializer_list<long> values) {
        if (to == None)
            return;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = m_display;
        event.xclient.window = to;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        int i = 0;
        for (long value : values)
            event.xclient.data.l[i++] = value;
        XSendEvent(m_display, to, False, NoEventMask, &event);
        XFlush(m_display);
    }

    Display* m_display;
    Options m_options;
    // In the order of the names above.
    Atom m_aware, m_enter, m_position, m_status, m_leave, m_drop, m_finished, m_selection, m_typeList, m_actionCopy,
        m_uriList, m_incr, m_property;
    Window m_window = None;
    Window m_source = None;
    std::vector<Atom> m_offered;
    std::optional<Clock::time_point> m_waitingSince;
    bool m_incremental = false;
    std::string m_received;
    std::ostringstream m_report;
};

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: " << argv[0] << " --into FOLDER --report FILE [--geometry X,Y,W,H] [--wait SECONDS]\n";
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::cerr << "no X display\n";
        return 1;
    }
    DropTarget target(display, *options);
    std::cout << "ready " << target.open() << std::endl;
    target.run();
}
