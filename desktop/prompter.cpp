/*
 * Implements the Prompter interface with the toolkit's standard modal dialogs. Each method passes
 * its arguments on to the matching QFileDialog or QMessageBox call and returns the user's answer
 * unchanged. dialog_prompter hands out one function-local static instance, built on its first
 * call, for windows that have no prompter of their own.
 */
#include "desktop/prompter.h"

#include <QFileDialog>

QString DialogPrompter::existingDirectory(QWidget* parent, const QString& title, const QString& start)
{
    // ShowDirsOnly keeps files out of the listing, so only a folder can be picked.
    return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
}

QString DialogPrompter::saveFileName(QWidget* parent, const QString& title, const QString& start,
                                     const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, start, filter);
}

QString DialogPrompter::openFileName(QWidget* parent, const QString& title, const QString& start,
                                     const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

void DialogPrompter::message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // A local box run with exec blocks until the user presses OK or closes it.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

QMessageBox::StandardButton DialogPrompter::question(QWidget* parent, const QString& title, const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

Prompter& dialog_prompter()
{
    static DialogPrompter prompter;
    return prompter;
}
