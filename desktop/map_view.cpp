/*
 * Finds a program's map scene in its resources, loads it into a Quick widget with the geo-service
 * plugin name set beforehand, and lists the map type names that the window's box shows, in plugin
 * order.
 */
#include "desktop/map_view.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWidget>
#include <QtDebug>

QUrl map_scene_url(const QString& program)
{
    // Wayfold's scene sits at the resource root. Other programs use their name as a prefix:
    // "Coregan" gives qrc:/Coregan/main.qml.
    if (program == QLatin1String("Wayfold"))
        return QUrl(QStringLiteral("qrc:/main.qml"));
    return QUrl(QStringLiteral("qrc:/%1/main.qml").arg(program));
}

QObject* load_map_view(QQuickWidget& view, const QUrl& scene, const QString& pluginName)
{
    view.setResizeMode(QQuickWidget::SizeRootObjectToView);
    view.setMouseTracking(true);
    view.setAcceptDrops(false);
    // Read by the scene when it creates its plugin, so it must be set before loading.
    view.engine()->rootContext()->setContextProperty(QStringLiteral("mapPluginName"), pluginName);
    view.setSource(scene);
    // Any status other than Ready, a scene still loading included, counts as a failure and returns
    // null.
    if (view.status() != QQuickWidget::Ready) {
        for (const QQmlError& e : view.errors())
            qWarning().noquote() << "map view:" << e.toString();
        return nullptr;
    }
    return view.rootObject();
}

QStringList esri_map_type_names()
{
    return {QStringLiteral("World Street Map"),
            QStringLiteral("World Imagery"),
            QStringLiteral("World Terrain Base"),
            QStringLiteral("World Topography"),
            QStringLiteral("USA Topo Maps"),
            QStringLiteral("National Geographic World Map"),
            QStringLiteral("Light Gray Canvas"),
            QStringLiteral("World Physical Map"),
            QStringLiteral("World Shaded Relief"),
            QStringLiteral("World Ocean Base"),
            QStringLiteral("Dark Gray Canvas"),
            QStringLiteral("DeLorme World Basemap")};
}
