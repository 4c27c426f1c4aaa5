#pragma once
// ProjectSettings: the project file (INI, group [General], every value a text), or the
// explicit state "no project open". Without a project the values live in memory for
// the session only: they reach the widgets and the parameter store but no file, and
// the project is never writable.
#include <QString>
#include <QVariantMap>
#include <memory>

class QSettings;

class ProjectSettings {
public:
    // No project open.
    ProjectSettings();
    // The project file at `path`; the file need not exist (a write creates it).
    explicit ProjectSettings(const QString& path);
    ~ProjectSettings();
    ProjectSettings(ProjectSettings&&) noexcept;
    ProjectSettings& operator=(ProjectSettings&&) noexcept;

    bool isOpen() const { return static_cast<bool>(file_); }
    // The project file's path; empty without a project.
    QString path() const;
    // True when a project is open and its file can be written (created).
    bool isWritable() const;

    // The key's value as text; empty when absent.
    QString value(const QString& key) const;
    // The key's value read as an integer; 0 when absent or not an integer.
    int intValue(const QString& key) const;
    // Sets the key; with a project the file is written at once.
    void setValue(const QString& key, const QString& value);

private:
    std::unique_ptr<QSettings> file_;
    QVariantMap memory_;
};
