/*
 * Checks where the shared application settings file is written, and that text for the parameter
 * store round-trips non-ASCII paths.
 */
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include "desktop/app_settings.h"
#include "test_support.h"

// The four programs share one application settings file: it must be
// MyCoreganSetting.ini in the user's configuration folder, with ProjectPath in it.
TEST(AppSettings, OneIniFileNamedAfterTheOrganisationInTheUserFolder)
{
    testsupport::TempDir dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir.path()));
    {
        auto settings = open_application_settings();
        settings->setValue(kProjectPathKey, "/data/project/project.path");
    }
    QFile file(QString::fromStdString(dir / "MyCoreganSetting.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(content.contains("ProjectPath=/data/project/project.path")) << content.toStdString();

    auto reopened = open_application_settings();
    EXPECT_EQ(reopened->value(kProjectPathKey).toString(), "/data/project/project.path");
}

TEST(AppSettings, StoreTextKeepsNonAsciiPaths)
{
    // Built from explicit UTF-8 bytes; to_store_text must give back those same bytes, and
    // from_store_text must restore the original QString.
    const QString path = QString::fromUtf8("/data/\xC3\xA9t\xC3\xA9/dem.tif");
    EXPECT_EQ(to_store_text(path), "/data/\xC3\xA9t\xC3\xA9/dem.tif");
    EXPECT_EQ(from_store_text(to_store_text(path)), path);
}
