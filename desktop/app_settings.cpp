#include "desktop/app_settings.h"

#include <QSettings>

std::unique_ptr<QSettings> open_application_settings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QString::fromLatin1(kAppSettingsOrganisation), QString());
}

std::unique_ptr<QSettings> open_project_settings(const QString& path)
{
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

std::string to_store_text(const QString& text) { return text.toUtf8().toStdString(); }

QString from_store_text(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }
