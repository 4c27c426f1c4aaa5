#include <QApplication>
#include <clocale>
#include <gtest/gtest.h>

#include "desktop/startup.h"

// Main of the tests that build windows: a QApplication (on the offscreen platform, or
// on the X server of xvfb-run for the tests that need OpenGL), the programs' OpenGL
// surface format and the C numeric locale.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery, run without the tests' environment) needs
    // no window system.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    set_default_surface_format();

    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
