// One QApplication for every widget test of a binary.
#include <QApplication>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Listing the tests (test discovery at build time) needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    }
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!listing) {
        app = std::make_unique<QApplication>(argc, argv);
        app->setQuitOnLastWindowClosed(false);
    }
    return RUN_ALL_TESTS();
}
