/*
 * Sets the process-wide default OpenGL surface format for surfaces created after the call.
 */
#include "desktop/startup.h"

#include <QSurfaceFormat>

void set_default_surface_format()
{
    QSurfaceFormat format;
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
}
