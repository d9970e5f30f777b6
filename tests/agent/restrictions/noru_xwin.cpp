// A managed test window: noru_xwin TITLE REPORT_FILE. It tells the window manager its process
// id, appends "mapped" to the report once shown and "close-request" when the window manager
// asks it to close (WM_DELETE_WINDOW), and then exits.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
void report(const char* path, const char* what) {
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xffffff);
    XStoreName(d, w, argv[1]);
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &del, 1);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) report(argv[2], "mapped");
        if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == del) {
            report(argv[2], "close-request");
            break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
