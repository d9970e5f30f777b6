#pragma once
// A second X client for the lock screen tests: a window of its own, screenshots of the root
// window, synthetic clicks (XTest), stacking order and close requests. Kept apart from the
// Qt code because Xlib's macros clash with Qt's names.

#include <QImage>

#include <vector>

namespace noru::test {

using XWindow = unsigned long;

class XClient {
  public:
    XClient();
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return d_ != nullptr; }
    // An unmanaged window that records button presses.
    XWindow make_window(int x, int y, int w, int h);
    void raise(XWindow w);
    // Button presses our window got since the last call.
    int button_presses();
    void click(int x, int y);
    QImage screenshot();
    // Whether `a` is stacked above `b` among the root window's children.
    bool above(XWindow a, XWindow b);
    // What a window manager sends when the user closes a window (Alt+F4, the close button).
    void request_close(XWindow w);

  private:
    std::vector<XWindow> stacking();
    void* d_;
    XWindow w_ = 0;
};

}  // namespace noru::test
