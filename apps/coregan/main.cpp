/*
 * Starts the Coregan window with high-DPI scaling, the C numeric locale and the default surface
 * format, then runs the event loop.
 */
#include <QApplication>
#include <memory>

#include "apps/coregan/coregan.h"
#include "desktop/startup.h"
#include "foundation/platform.h"

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    set_c_numeric_locale();
    set_default_surface_format();

    auto window = std::make_unique<Coregan>();
    window->show();
    const int result = app.exec();
    // The window goes before the QApplication, while the application still exists.
    window.reset();
    return result;
}
