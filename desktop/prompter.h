#pragma once
// Prompter: every modal question, message box and file dialog of the windows goes
// through this interface, so that a test can answer them without a user. The windows
// use DialogPrompter (the toolkit's standard boxes and dialogs); tests pass a scripted
// one.
#include <QMessageBox>
#include <QString>

class QWidget;

class Prompter {
public:
    virtual ~Prompter() = default;

    // Folder dialog showing folders only, starting at `start`; empty when cancelled.
    virtual QString existingDirectory(QWidget* parent, const QString& title, const QString& start) = 0;
    // Open-file dialog starting at `start` with the filter; empty when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& title, const QString& start,
                                 const QString& filter) = 0;
    // Save-file dialog starting at `start` with the filter; empty when cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& start,
                                 const QString& filter) = 0;
    // Modal message box with one OK button.
    virtual void message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) = 0;
    // Modal question; the button pressed (Cancel or the escape button when the box is
    // closed).
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton) = 0;
};

// The toolkit's dialogs and message boxes.
class DialogPrompter : public Prompter {
public:
    QString existingDirectory(QWidget* parent, const QString& title, const QString& start) override;
    QString openFileName(QWidget* parent, const QString& title, const QString& start,
                         const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& title, const QString& start,
                         const QString& filter) override;
    void message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) override;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override;
};

// The process-wide DialogPrompter, for windows built without a prompter of their own.
Prompter& dialog_prompter();
