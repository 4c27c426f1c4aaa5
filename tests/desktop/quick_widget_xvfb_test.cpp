#include <QFile>
#include <QImage>
#include <QQuickWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "test_support.h"

// The map view is a QQuickWidget: it renders through OpenGL, which needs a real X
// server (xvfb-run with Mesa). A scene of one colour must come out in that colour.
TEST(QuickWidgetOnX, RendersAQmlScene)
{
    testsupport::TempDir dir;
    const QString qml = QString::fromStdString(dir / "scene.qml");
    {
        QFile f(qml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("import QtQuick 2.0\nRectangle { color: \"#ff0000\" }\n");
    }
    QQuickWidget view;
    view.setResizeMode(QQuickWidget::SizeRootObjectToView);
    view.setSource(QUrl::fromLocalFile(qml));
    ASSERT_EQ(view.status(), QQuickWidget::Ready);
    view.resize(120, 80);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const QImage image = view.grabFramebuffer();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)), QColor(255, 0, 0));
}
