#pragma once
// The start-up check for a newer release. The main window sends one GET for the
// update-information document (redirects followed, user agent "RT-Thread ART"); the
// reply is parsed, the outcome written to the log pane through the report hub, and
// when the published version sorts after the program's own, the update notice opens
// with the release notes and the two download links.
//
// The document is split at "<br split>" (empty sections dropped): section 0 holds
// "Version>" followed by the latest version (up to the next "<") and then two links
// `<a href="...">` (full download, program only); section 2 is the update log (HTML).
#include <QObject>
#include <QString>
#include <QUrl>

class ExternalUI;
class QNetworkAccessManager;
class QNetworkReply;
class updatedetect;

inline constexpr const char* kOwnVersion = "20211020.1";
// The address asked when the application settings name none under kUpdateAddressKey.
inline constexpr const char* kDefaultUpdateAddress = "https://insar-suite.example.org/update/info.html";
inline constexpr const char* kUpdateAddressKey = "UpdateAddress";

// The update address: the application settings' UpdateAddress, else the default.
QString update_address();

struct UpdateDocument {
    bool complete = false;  // false: a part the parse needs is missing
    QString latestVersion;
    QString downloadLink;
    QString exeLink;
    QString updateLog;
};
UpdateDocument parse_update_document(const QString& text);

// The notice's HTML for a newer version.
QString update_notice(const QString& own, const QString& latest, const QString& updateLog);

// Sends the request and handles the reply: one per main window, created at the end of
// its construction. Lines go to the hub's appendShowText, the notice to `notice`.
class UpdateCheck : public QObject {
    Q_OBJECT
public:
    UpdateCheck(ExternalUI* hub, updatedetect* notice, QString address, QObject* parent = nullptr);

    // Sends the GET; `manager`'s finished signal must reach replyFinishedUpdate.
    void send(QNetworkAccessManager& manager) const;
    // Reads the reply's body and parses it; the reply is deleted later.
    void replyFinishedUpdate(QNetworkReply* reply);
    // -1 for an empty text (no network) or an unreadable document, 0 otherwise.
    int parseUpdateInfo(const QString& text);

    const QString& address() const { return address_; }

private:
    ExternalUI* hub_;
    updatedetect* notice_;
    QString address_;
};
