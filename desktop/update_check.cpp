/*
 * Checks a published document for a newer release and reports the outcome. update_address picks
 * the URL, and UpdateCheck::send issues the GET. When the manager's finished signal reaches
 * replyFinishedUpdate, the body goes to parseUpdateInfo, which uses parse_update_document and
 * nth_link to get the version, the links and the log. It then either fills and shows the update
 * notice with update_notice's HTML, or writes lines to the log pane through the hub.
 */
#include "desktop/update_check.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

#include "desktop/app_settings.h"
#include "desktop/updatedetect.h"
#include "foundation/external_ui.h"

namespace {

// The address of the n-th (0-based) `<a href="..."` of text; empty when absent.
QString nth_link(const QString& text, int n)
{
    const QString start = QStringLiteral("<a href=\"");
    int from = 0;
    // Each pass finds the next opening and its closing quote, then searches on after that quote; a
    // missing opening or quote returns empty.
    for (int i = 0;; ++i) {
        const int at = text.indexOf(start, from);
        if (at < 0) return QString();
        const int begin = at + start.size();
        const int end = text.indexOf('"', begin);
        if (end < 0) return QString();
        if (i == n) return text.mid(begin, end - begin);
        from = end + 1;
    }
}

} // namespace

QString update_address()
{
    const QString configured = open_application_settings()->value(kUpdateAddressKey).toString();
    // An empty or unset setting falls back to the built-in default address.
    return configured.isEmpty() ? QString::fromLatin1(kDefaultUpdateAddress) : configured;
}

UpdateDocument parse_update_document(const QString& text)
{
    UpdateDocument doc;
    const QStringList sections = text.split("<br split>", Qt::SkipEmptyParts);
    // With fewer than three non-empty sections, complete stays false; section 1 is never read.
    if (sections.size() < 3) return doc;
    // Only the text after the first "Version>" is used: "Version>20211101.1</b><a href=\"x\">"
    // gives version 20211101.1 and first link x.
    const QStringList pieces = sections[0].split("Version>");
    if (pieces.size() < 2) return doc;
    const int versionEnd = pieces[1].indexOf('<');
    doc.latestVersion = versionEnd < 0 ? QString() : pieces[1].left(versionEnd);
    doc.downloadLink = nth_link(pieces[1], 0);
    doc.exeLink = nth_link(pieces[1], 1);
    doc.updateLog = sections[2];
    // Complete needs all three of version, download link and program link; the log may be empty.
    doc.complete = !doc.latestVersion.isEmpty() && !doc.downloadLink.isEmpty() && !doc.exeLink.isEmpty();
    return doc;
}

QString update_notice(const QString& own, const QString& latest, const QString& updateLog)
{
    return "<h2>New version detected! Latest Version:</h2><p><font color='red' size='6' "
           "style=\"font-weight:bold;\" aVersion>" +
           latest + "</font>" + "<p>currently: " + own +
           "</p><p>    If there is a reminder to update all files between version " + own + " - " + latest +
           " in the update log, please click Full Download.</p>" + "\n\n" + updateLog;
}

UpdateCheck::UpdateCheck(ExternalUI* hub, updatedetect* notice, QString address, QObject* parent)
    : QObject(parent), hub_(hub), notice_(notice), address_(std::move(address))
{
}

void UpdateCheck::send(QNetworkAccessManager& manager) const
{
    QNetworkRequest request{QUrl(address_)};
    // Redirects are followed, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("User-Agent", "RT-Thread ART");
    manager.get(request);
}

void UpdateCheck::replyFinishedUpdate(QNetworkReply* reply)
{
    // A reply with no body takes parseUpdateInfo's empty-text branch, the no-network message.
    const QString body = QString::fromUtf8(reply->readAll());
    parseUpdateInfo(body);
    // deleteLater frees the reply once control is back in the event loop, not inside the handler
    // of its own finished signal.
    reply->deleteLater();
}

int UpdateCheck::parseUpdateInfo(const QString& text)
{
    if (text.isEmpty()) {
        emit hub_->appendShowText(
            "No network or server is unreachable, Unable to check for updates!\n\nYou can visit this link to "
            "check for updates manually:\n" +
            address_ + "\n\n");
        return -1;
    }
    const UpdateDocument doc = parse_update_document(text);
    if (!doc.complete) {
        emit hub_->appendShowText("The update information could not be read, Unable to check for updates!\n\nYou can "
                                  "visit this link to check for updates manually:\n" +
                                  address_ + "\n\n");
        return -1;
    }
    const QString own = QString::fromLatin1(kOwnVersion);
    // Versions compare as text, character by character: "20211020.1" sorts before "20211101.1"
    // because the sixth characters are '0' and '1'.
    if (own < doc.latestVersion) {
        // The links are set before show, so the notice has them as soon as it opens.
        notice_->exeLink = doc.exeLink;
        notice_->downloadLink = doc.downloadLink;
        notice_->setUpdateLog(update_notice(own, doc.latestVersion, doc.updateLog));
        notice_->show();
    } else {
        emit hub_->appendShowText("Currently the latest version!\n\n");
    }
    // This line follows every readable document, whether or not the notice opened.
    emit hub_->appendShowText("You can check the update status manually:\n" + address_ + "\n\n");
    return 0;
}
