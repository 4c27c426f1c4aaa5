/*
 * Builds the addresses that Wayfold's orbit and SRTM downloads ask, picks the orbit file link out
 * of a listing page, and judges whether a downloaded file is whole. A base address comes from the
 * application settings or a built-in public server, with trailing slashes removed, and every other
 * address is that base with a path appended. A listing link is followed only once it resolves to
 * an http or https address with a host and its last path component matches the orbit file name
 * pattern. download_fault checks the byte count first, and only then hands orbit text to
 * orbit_file_fault, which looks for the closing element before it parses.
 */
#include "apps/wayfold/download_rules.h"

#include <QDate>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <cstring>
#include <memory>
#include <pugixml.hpp>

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

// The scheme is compared lower-cased, so "HTTPS" passes; an address without a host is refused even
// when its scheme fits.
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

// A name without a date at characters 17..24 gives an invalid QDate and so an empty text; a valid
// "20210301" steps back across the month end to "2021-02-28".
QString orbit_query_date(const QString& productName)
{
    const QDate date = QDate::fromString(productName.mid(17, 8), "yyyyMMdd");
    return date.isValid() ? date.addDays(-1).toString("yyyy-MM-dd") : QString();
}

// pieces[0] is the text before the first anchor and is skipped; each later piece starts with an
// href value, cut at its first double quote or kept whole when no quote follows. The satellite
// test is made on the raw link, before resolving; the base gets a trailing "/" so a relative link
// is resolved below it rather than replacing its last segment.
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

// The path is decoded, so "%20" becomes a space; a path ending in "/" has an empty last component
// and gives "download". The name is not checked here against is_safe_file_name.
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

// Compiled once and anchored at both ends, so the whole name must match: one letter after "S1", a
// six-letter type, a four-letter site and three date-time stamps, the second one after "V".
bool looks_like_orbit_file(const QString& name)
{
    static const QRegularExpression pattern(
        "^S1[A-Z]_OPER_AUX_[A-Z]{6}_[A-Z]{4}_\\d{8}T\\d{6}_V\\d{8}T\\d{6}_\\d{8}T\\d{6}\\.EOF$");
    return pattern.match(name).hasMatch();
}

QString orbit_file_fault(const QByteArray& text)
{
    if (text.isEmpty()) return QStringLiteral("it is empty");
    // A transfer or a write cut short loses the end first: the closing element is looked
    // for before the whole text is parsed.
    static const QByteArray closing = "</Earth_Explorer_File>";
    // Trailing whitespace is stepped over from the end, so a text ending in
    // "</Earth_Explorer_File>\n" still counts as closed.
    int end = text.size();
    while (end > 0 && QChar::isSpace(static_cast<uchar>(text[end - 1]))) --end;
    // Without the closing element, the presence of the opening tag tells a cut-short orbit file
    // from a text that is not one at all.
    if (end < closing.size() || std::memcmp(text.constData() + end - closing.size(), closing.constData(),
                                            static_cast<size_t>(closing.size())) != 0)
        return text.contains("<Earth_Explorer_File")
                   ? "it is cut short (no closing " + QString::fromLatin1(closing) + ")"
                   : QStringLiteral("it is no orbit file");
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.constData(), static_cast<size_t>(text.size()));
    if (!parsed)
        return QString("it is no readable XML (%1 at byte %2)")
            .arg(QString::fromLatin1(parsed.description()))
            .arg(parsed.offset);
    const pugi::xml_node list = doc.child("Earth_Explorer_File").child("Data_Block").child("List_of_OSVs");
    if (!list) return QStringLiteral("it holds no state vectors (no Data_Block/List_of_OSVs)");
    int vectors = 0;
    for (pugi::xml_node osv = list.child("OSV"); osv; osv = osv.next_sibling("OSV")) ++vectors;
    if (vectors == 0) return QStringLiteral("it holds no state vectors");
    // The count attribute is optional; when present it must be an integer after trimming and equal
    // the number of OSV children, so count=" 3" with three OSVs passes.
    if (const pugi::xml_attribute count = list.attribute("count")) {
        bool number = false;
        const int declared = QString::fromUtf8(count.value()).trimmed().toInt(&number);
        if (!number) return "its count of state vectors \"" + QString::fromUtf8(count.value()) + "\" is no number";
        if (declared != vectors)
            return QString("it holds %1 state vectors, its list declares %2").arg(vectors).arg(declared);
    }
    return {};
}

// The length comes first: 900 bytes against an announced 1000 gives "900 bytes arrived of the 1000
// announced" and the orbit text is not examined. A download that is not an orbit file and has the
// right length, or no announced one, gives an empty text.
QString download_fault(const QByteArray& bytes, const QVariant& announcedLength, bool orbitFile)
{
    if (announcedLength.isValid() && announcedLength.toLongLong() != bytes.size())
        return QString("%1 bytes arrived of the %2 announced").arg(bytes.size()).arg(announcedLength.toLongLong());
    return orbitFile ? orbit_file_fault(bytes) : QString();
}
