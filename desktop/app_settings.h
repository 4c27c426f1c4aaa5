#pragma once
// The settings files shared by the four programs, and the text encoding of the
// parameter store.
//
// Application settings: one per-user INI file of the organisation "./MyCoreganSetting"
// with an empty application name, so Qt keeps it as MyCoreganSetting.ini in the user's
// configuration folder (XDG_CONFIG_HOME, or the folder a test sets with
// QSettings::setPath for the INI format and the user scope). Its key `ProjectPath`
// names the current project file.
//
// Project file: an INI file with the extension ".path", keys in [General], every
// value a text.
#include <QString>
#include <memory>
#include <string>

class Prompter;
class QSettings;
class QWidget;

inline constexpr const char* kAppSettingsOrganisation = "./MyCoreganSetting";
inline constexpr const char* kProjectPathKey = "ProjectPath";

// The application settings file.
std::unique_ptr<QSettings> open_application_settings();
// The project file at `path` (which need not exist yet).
std::unique_ptr<QSettings> open_project_settings(const QString& path);

// The project button of the parameter dialogs: asks for a project file ("Select
// ProjectPath", filter "path(*.path)") starting at the current ProjectPath; a chosen
// file becomes ProjectPath (written at once) and is returned, else the text is empty.
QString choose_project_file(Prompter& prompter, QWidget* parent, QSettings& appSettings);

// Texts in the parameter store are 8-bit: paths and options go in as UTF-8, the
// encoding of file names on Linux.
std::string to_store_text(const QString& text);
QString from_store_text(const std::string& text);
