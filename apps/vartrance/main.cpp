/*
 * Starts Vartrance: the high-DPI attribute must be set before QApplication exists, then the locale
 * and surface format, then the event loop.
 */
#include <QApplication>
#include <memory>

#include "apps/vartrance/vartrance.h"
#include "desktop/startup.h"
#include "foundation/platform.h"

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    set_c_numeric_locale();
    set_default_surface_format();

    auto window = std::make_unique<Vartrance>();
    window->show();
    return app.exec();
}
