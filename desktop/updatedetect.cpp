/*
 * Shows the update notice and opens its download links. The constructor builds the form, applies
 * the dark style sheet and, when no opener is given, falls back to the desktop's browser. Each
 * download button passes its link through open(), which hands it to the opener only when isWebLink
 * accepts it; Ignore closes the window.
 */
#include "desktop/updatedetect.h"

#include <QDesktopServices>

#include "desktop/dark_style.h"
#include "ui_updatedetect.h"

updatedetect::updatedetect(QWidget* parent, std::function<bool(const QUrl&)> openUrl)
    : QWidget(parent), ui_(std::make_unique<Ui::updatedetect>()), openUrl_(std::move(openUrl))
{
    ui_->setupUi(this);
    setStyleSheet(dark_style_sheet());
    // An empty std::function tests false, so this fallback runs only when the caller gave no
    // opener; a caller's opener is kept as given.
    if (!openUrl_) openUrl_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

updatedetect::~updatedetect() = default;

void updatedetect::setUpdateLog(const QString& html) { ui_->textEditLog->setHtml(html); }

bool updatedetect::isWebLink(const QString& link)
{
    const QUrl url(link, QUrl::TolerantMode);
    // A text that parses but has no host, such as a file URL, is refused along with every scheme
    // other than http and https.
    return url.isValid() && !url.host().isEmpty() && (url.scheme() == "http" || url.scheme() == "https");
}

void updatedetect::open(const QString& link)
{
    // The link is parsed again in the same tolerant mode, so the URL opened is the one just
    // checked; a refused link does nothing and shows nothing.
    if (isWebLink(link)) openUrl_(QUrl(link, QUrl::TolerantMode));
}

void updatedetect::on_btn_Exe_clicked() { open(exeLink); }
void updatedetect::on_btn_Download_clicked() { open(downloadLink); }
void updatedetect::on_btn_Ignore_clicked() { close(); }
