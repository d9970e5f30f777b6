// Watches the screens of many X displays at once and says when each turns dark or light.
// The classroom run needs the moment each of 40 agents' screens changes; a screenshot program
// per display is far too slow for that, so this reads a few pixels per display in a loop.
//
//   screen_probe wait dark|light TIMEOUT_MS DISPLAY...   one line "DISPLAY MS" per display as
//                                                        it reaches the state, "TIMEOUT DISPLAY"
//                                                        for those that did not; exit 1 if any
//   screen_probe state DISPLAY...                        "DISPLAY dark|light|mixed LUMA"
//   screen_probe changing MS DISPLAY...                  "DISPLAY CHANGES": how many times
//                                                        the picture changed in MS (all
//                                                        displays watched at once): frames shown
//   screen_probe held DISPLAY...                         "DISPLAY KEYCODE" for every key the
//                                                        server holds down
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { GRID = 6 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

// The share of a GRID x GRID lattice (away from the edges) that is dark, and the mean luma.
static double dark_share(Display* d, double* luma_out, uint32_t* hash_out) {
    const int s = DefaultScreen(d);
    const int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
    const Window root = RootWindow(d, s);
    int dark = 0, n = 0;
    double luma = 0;
    uint32_t hash = 2166136261u;
    for (int i = 0; i < GRID; ++i) {
        for (int j = 0; j < GRID; ++j) {
            const int x = w * (2 * i + 1) / (2 * GRID), y = h * (2 * j + 1) / (2 * GRID);
            XImage* img = XGetImage(d, root, x, y, 4, 4, AllPlanes, ZPixmap);
            if (!img) continue;
            for (int k = 0; k < 16; ++k) {
                const unsigned long p = XGetPixel(img, k % 4, k / 4);
                hash = (hash ^ (uint32_t)p) * 16777619u;
            }
            const unsigned long p = XGetPixel(img, 1, 1);
            XDestroyImage(img);
            const double r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            const double l = 0.299 * r + 0.587 * g + 0.114 * b;
            luma += l;
            dark += l < 60;
            ++n;
        }
    }
    if (luma_out) *luma_out = n ? luma / n : 0;
    if (hash_out) *hash_out = hash;
    return n ? (double)dark / n : 0;
}

// A hash of a narrow column through the middle of the lower half: the broadcast's test picture
// (ffmpeg's testsrc) has a band there that changes with every frame, wherever the viewer draws
// it, full screen (mpv) or at its own size in the middle (ffplay).
static uint32_t column_hash(Display* d) {
    const int s = DefaultScreen(d);
    const int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
    const int top = h * 55 / 100, rows = h * 40 / 100;
    XImage* img = XGetImage(d, RootWindow(d, s), w / 2 - 2, top, 4, (unsigned)rows, AllPlanes,
                            ZPixmap);
    uint32_t hash = 2166136261u;
    if (!img) return hash;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 4; ++x) hash = (hash ^ (uint32_t)XGetPixel(img, x, y)) * 16777619u;
    XDestroyImage(img);
    return hash;
}

int main(int argc, char** argv) {
    XSetErrorHandler(ignore_errors);
    if (argc >= 3 && strcmp(argv[1], "state") == 0) {
        for (int i = 2; i < argc; ++i) {
            Display* d = XOpenDisplay(argv[i]);
            if (!d) {
                printf("%s none 0\n", argv[i]);
                continue;
            }
            double luma = 0;
            const double share = dark_share(d, &luma, NULL);
            printf("%s %s %.0f\n", argv[i], share >= 0.9 ? "dark" : share <= 0.5 ? "light" : "mixed",
                   luma);
            XCloseDisplay(d);
        }
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "changing") == 0) {
        // One process per display, so that forty screens are watched over the same span, each
        // often enough (every 10 ms, a quarter of a frame) to see every frame of a 25 frames/s
        // picture without loading forty X servers with its own requests.
        const double span = atof(argv[2]);
        for (int i = 3; i < argc; ++i) {
            if (fork() != 0) continue;
            Display* d = XOpenDisplay(argv[i]);
            if (!d) {
                printf("%s -1\n", argv[i]);
                _exit(0);
            }
            uint32_t last = column_hash(d), h = 0;
            int changes = 0;
            const double end = now_ms() + span;
            while (now_ms() < end) {
                struct timespec pause = {0, 10 * 1000000};
                nanosleep(&pause, NULL);
                h = column_hash(d);
                changes += h != last;
                last = h;
            }
            printf("%s %d\n", argv[i], changes);
            fflush(stdout);
            _exit(0);
        }
        while (wait(NULL) > 0) {
        }
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "held") == 0) {
        for (int i = 2; i < argc; ++i) {
            Display* d = XOpenDisplay(argv[i]);
            if (!d) continue;
            char keys[32];
            XQueryKeymap(d, keys);
            for (int k = 0; k < 256; ++k)
                if (keys[k / 8] & (1 << (k % 8))) printf("%s %d\n", argv[i], k);
            XCloseDisplay(d);
        }
        return 0;
    }
    if (argc < 5 || strcmp(argv[1], "wait") != 0) {
        fprintf(stderr, "usage: screen_probe wait dark|light TIMEOUT_MS DISPLAY... | state DISPLAY..."
                        " | changing MS DISPLAY... | held DISPLAY...\n");
        return 2;
    }
    const int want_dark = strcmp(argv[2], "dark") == 0;
    const double timeout = atof(argv[3]);
    const int n = argc - 4;
    Display** ds = calloc((size_t)n, sizeof *ds);
    int* done = calloc((size_t)n, sizeof *done);
    for (int i = 0; i < n; ++i) ds[i] = XOpenDisplay(argv[4 + i]);
    const double start = now_ms();
    int left = n;
    while (left > 0 && now_ms() - start < timeout) {
        for (int i = 0; i < n; ++i) {
            if (done[i] || !ds[i]) continue;
            const double share = dark_share(ds[i], NULL, NULL);
            if ((want_dark && share >= 0.9) || (!want_dark && share <= 0.5)) {
                done[i] = 1;
                --left;
                printf("%s %.1f\n", argv[4 + i], now_ms() - start);
                fflush(stdout);
            }
        }
    }
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        if (!done[i]) {
            printf("TIMEOUT %s\n", argv[4 + i]);
            failed = 1;
        }
        if (ds[i]) XCloseDisplay(ds[i]);
    }
    return failed;
}
