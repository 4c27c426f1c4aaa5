#include "apps/wayfold/download_rules.h"

#include <QDate>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <memory>

#include "desktop/app_settings.h"

namespace {

// Public servers asked when the application settings name none.
const char* const kDefaultOrbitArchive = "https://qc.sentinel1.eo.esa.int";
const char* const kDefaultSrtmServer = "https://srtm.csi.cgiar.org";

QString configured(const char* key, const char* fallback)
{
    QString value = open_application_settings()->value(key).toString().trimmed();
    if (value.isEmpty()) value = QString::fromLatin1(fallback);
    while (value.endsWith('/')) value.chop(1);
    return value;
}

bool is_web_address(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

} // namespace

QString orbit_archive_address() { return configured(kOrbitArchiveAddressKey, kDefaultOrbitArchive); }

QString srtm_server_address() { return configured(kSrtmServerAddressKey, kDefaultSrtmServer); }

QUrl orbit_listing_url(const QString& base, const QString& date)
{
    return QUrl(base + "/RESORB/?&validity_start=" + date);
}

QString orbit_manual_page(const QString& base) { return base + "/PREORB/"; }

QUrl srtm_tile_url(const QString& base, const QString& archiveName)
{
    return QUrl(base + "/wp-content/uploads/files/srtm_5x5/TIFF/" + archiveName);
}

QString orbit_query_date(const QString& productName)
{
    const QDate date = QDate::fromString(productName.mid(17, 8), "yyyyMMdd");
    return date.isValid() ? date.addDays(-1).toString("yyyy-MM-dd") : QString();
}

QUrl first_orbit_link(const QString& listing, const QString& satellite, const QString& base)
{
    const QStringList pieces = listing.split("<td><a href=\"");
    const QUrl baseUrl(base + "/");
    for (int i = 1; i < pieces.size(); ++i) {
        const int quote = pieces[i].indexOf('"');
        const QString link = quote < 0 ? pieces[i] : pieces[i].left(quote);
        if (!link.contains(satellite)) continue;
        const QUrl url = baseUrl.resolved(QUrl(link));
        if (is_web_address(url) && looks_like_orbit_file(download_file_name(url))) return url;
    }
    return QUrl();
}

QString download_file_name(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    return name.isEmpty() ? QStringLiteral("download") : name;
}

bool is_safe_file_name(const QString& name)
{
    return !name.isEmpty() && !name.contains('/') && !name.contains('\\') && name != ".." && !name.startsWith('.');
}

bool looks_like_orbit_file(const QString& name)
{
    static const QRegularExpression pattern(
        "^S1[A-Z]_OPER_AUX_[A-Z]{6}_[A-Z]{4}_\\d{8}T\\d{6}_V\\d{8}T\\d{6}_\\d{8}T\\d{6}\\.EOF$");
    return pattern.match(name).hasMatch();
}
