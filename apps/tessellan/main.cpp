#include <QApplication>
#include <memory>

#include "apps/tessellan/tessellan.h"
#include "desktop/startup.h"
#include "foundation/platform.h"

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    set_c_numeric_locale();
    set_default_surface_format();

    auto window = std::make_unique<Tessellan>();
    window->show();
    const int result = app.exec();
    // Unwrapper processes still running for the pool's tasks end with the program.
    end_child_processes();
    window.reset();
    return result;
}
