/*
 * Opens the per-user application settings and a project file, both as INI files, converts
 * parameter-store texts to and from UTF-8, and lets the user pick a project file, which is then
 * saved as ProjectPath.
 */
#include "desktop/app_settings.h"

#include <QSettings>

#include "desktop/prompter.h"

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

QString choose_project_file(Prompter& prompter, QWidget* parent, QSettings& appSettings)
{
    const QString current = appSettings.value(kProjectPathKey).toString();
    const QString chosen = prompter.openFileName(parent, "Select ProjectPath", current, "path(*.path)");
    // A cancelled dialog returns empty text and leaves ProjectPath unchanged.
    if (chosen.isEmpty()) return chosen;
    appSettings.setValue(kProjectPathKey, chosen);
    // sync writes the new path to disk now rather than later.
    appSettings.sync();
    return chosen;
}
