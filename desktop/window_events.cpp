/*
 * Handlers shared by the main windows. confirm_close asks through the Prompter and decides the
 * close event from the answer. overlay_drop_path looks only at the first dropped URL, and
 * accept_overlay_drag accepts a drag exactly when that same test yields a path.
 */
#include "desktop/window_events.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QMimeData>

#include "desktop/prompter.h"

void confirm_close(QCloseEvent* event, Prompter& prompter, QWidget* window)
{
    const auto answer = prompter.question(window, "Exit", "Are you sure to exit?",
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Any answer other than Yes, including a dismissed dialog, leaves the event rejected and the
    // window open.
    event->setAccepted(answer == QMessageBox::Yes);
}

QString overlay_drop_path(const QList<QUrl>& urls)
{
    if (urls.isEmpty() || !urls.first().isLocalFile()) return QString();
    const QString name = urls.first().fileName();
    if (name.size() < 4) return QString();
    // Only the last three characters are compared and the dot is not checked, so "abcpng" passes
    // as well as "a.png".
    const QString ext = name.right(3);
    return (ext == "kml" || ext == "png" || ext == "tif") ? urls.first().toLocalFile() : QString();
}

void accept_overlay_drag(QDragEnterEvent* event)
{
    if (!overlay_drop_path(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}
