/*
 * Wraps an optional project QSettings file and falls back to an in-memory map when no project is
 * open; reads and writes go to whichever is present.
 */
#include "desktop/project_settings.h"

#include <QSettings>

#include "desktop/app_settings.h"

ProjectSettings::ProjectSettings() = default;
ProjectSettings::ProjectSettings(const QString& path) : file_(open_project_settings(path)) {}
// The destructor and moves are defaulted here, where QSettings is a complete type, as unique_ptr
// requires.
ProjectSettings::~ProjectSettings() = default;
ProjectSettings::ProjectSettings(ProjectSettings&&) noexcept = default;
ProjectSettings& ProjectSettings::operator=(ProjectSettings&&) noexcept = default;

QString ProjectSettings::path() const { return file_ ? file_->fileName() : QString(); }

bool ProjectSettings::isWritable() const { return file_ && file_->isWritable(); }

QString ProjectSettings::value(const QString& key) const
{
    return file_ ? file_->value(key).toString() : memory_.value(key).toString();
}

int ProjectSettings::intValue(const QString& key) const { return value(key).toInt(); }

void ProjectSettings::setValue(const QString& key, const QString& value)
{
    if (!file_) {
        memory_.insert(key, value);
        return;
    }
    file_->setValue(key, value);
    // Syncing after each write puts the value on disk at once rather than later.
    file_->sync();
}
