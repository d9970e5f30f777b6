#include "x_client.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace noru::test {
namespace {
Display* dpy(void* d) {
    return static_cast<Display*>(d);
}
}  // namespace

XClient::XClient() : d_(XOpenDisplay(nullptr)) {}

XClient::~XClient() {
    if (!d_) return;
    if (w_) XDestroyWindow(dpy(d_), w_);
    XCloseDisplay(dpy(d_));
}

XWindow XClient::make_window(int x, int y, int w, int h) {
    Display* d = dpy(d_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | StructureNotifyMask;
    a.background_pixel = 0x00ff00;
    w_ = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
    XMapRaised(d, w_);
    XSync(d, False);
    return w_;
}

void XClient::raise(XWindow w) {
    XRaiseWindow(dpy(d_), w);
    XSync(dpy(d_), False);
}

int XClient::button_presses() {
    Display* d = dpy(d_);
    int n = 0;
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == ButtonPress) ++n;
    }
    return n;
}

void XClient::click(int x, int y) {
    Display* d = dpy(d_);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

QImage XClient::screenshot() {
    Display* d = dpy(d_);
    Window root = DefaultRootWindow(d);
    XWindowAttributes wa;
    XGetWindowAttributes(d, root, &wa);
    XImage* xi = XGetImage(d, root, 0, 0, static_cast<unsigned>(wa.width),
                           static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
    QImage img(wa.width, wa.height, QImage::Format_RGB32);
    if (!xi) return QImage();
    for (int y = 0; y < wa.height; ++y)
        for (int x = 0; x < wa.width; ++x)
            img.setPixel(x, y, static_cast<QRgb>(XGetPixel(xi, x, y) & 0xffffff));
    XDestroyImage(xi);
    return img;
}

std::vector<XWindow> XClient::stacking() {
    Display* d = dpy(d_);
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n);
    std::vector<XWindow> v(kids, kids + n);
    if (kids) XFree(kids);
    return v;
}

bool XClient::above(XWindow a, XWindow b) {
    auto v = stacking();
    int ia = -1, ib = -1;
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
        if (v[i] == a) ia = i;
        if (v[i] == b) ib = i;
    }
    return ia >= 0 && ib >= 0 && ia > ib;
}

void XClient::request_close(XWindow w) {
    Display* d = dpy(d_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XSync(d, False);
}

}  // namespace noru::test
