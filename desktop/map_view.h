#pragma once
// The map view of the main windows: a QML scene (desktop/qml/) in a QQuickWidget.
// Each program compiles the scene into its resources with the CMake function
// insar_map_resources(<target> <Program>): Tessellan, Coregan and Vartrance load
// "qrc:/<Program>/main.qml", Wayfold "qrc:/main.qml".
#include <QString>
#include <QStringList>
#include <QUrl>

class QObject;
class QQuickWidget;

// The scene of a program ("Tessellan", "Coregan", "Vartrance" or "Wayfold").
QUrl map_scene_url(const QString& program);

// Loads the scene into the view (root item sized to the view, mouse tracking on, no
// drops) with the named geo-service plugin ("esri" in the programs; a plugin that needs
// no network in tests) and returns its root object, or null (the engine's errors
// logged) when the scene did not load.
QObject* load_map_view(QQuickWidget& view, const QUrl& scene, const QString& pluginName = QStringLiteral("esri"));

// The twelve map types of the "esri" plugin in its order; item i of the window's map
// type box selects the plugin's map type i.
QStringList esri_map_type_names();
