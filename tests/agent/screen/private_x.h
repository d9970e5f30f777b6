#pragma once
// A private X server for one test process (Xvfb picks a free display number itself), and
// small Xlib helpers to put known pictures on it and watch the pointer and the keyboard.

#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace noru::test {

class PrivateX {
  public:
    // Starts Xvfb with one screen of width x height x 24 and sets DISPLAY to it.
    PrivateX(int width, int height);
    ~PrivateX();
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    const std::string& name() const { return name_; }
    Display* dpy() const { return dpy_; }

    // An override-redirect window filled with 0xRRGGBB, mapped and drawn.
    Window fill(int x, int y, int w, int h, unsigned long rgb);
    // A window that takes the keyboard focus and reports key presses.
    Window focus_window(int x, int y, int w, int h);
    void destroy(Window w);
    void pointer(int* x, int* y);
    // The mouse buttons held now (Button1Mask, ...) and the keys held now, as key codes.
    unsigned buttons_down();
    std::vector<int> keys_down();
    int keycode(KeySym sym);
    // Whether another client could grab the pointer now (no client holds it, explicitly or
    // by a button pressed on its window); a grab it gets is let go at once.
    bool pointer_grabbable();
    // The text of the next key press on `w` within timeout_ms ("" when none came); named
    // keys come back as their keysym name ("Return").
    std::string next_key(Window w, int timeout_ms);
    // A window that reports button presses and releases, and the next of them on it as
    // "press 1 @150,150" / "release 3 @..." (window coordinates); "" when none came.
    Window button_window(int x, int y, int w, int h);
    std::string next_button(Window w, int timeout_ms);

  private:
    int pid_ = -1;
    std::string name_;
    Display* dpy_ = nullptr;
};

}  // namespace noru::test
