#pragma once
// What Wayfold's downloads ask the orbit archive and the SRTM server, and what it accepts
// from them: the addresses, the link taken from the orbit listing and the local file name.
//
// Both base addresses are settings of the application settings file (the keys below);
// without them the public servers are asked. A link of a server listing is resolved
// against the base address and followed only when it is http or https; a local file name
// comes from the last component of the link's path and is refused when it could reach
// another folder or hide itself ("/", "\\", "..", a leading ".").
//
// A download is accepted only when whole: the bytes the server announced (when it
// announced a length), and for an orbit file the text of a whole orbit file. An orbit
// file already in the folder is trusted on the same terms.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

inline constexpr const char* kOrbitArchiveAddressKey = "OrbitArchiveAddress";
inline constexpr const char* kSrtmServerAddressKey = "SrtmServerAddress";

// The base addresses, without a trailing "/".
QString orbit_archive_address();
QString srtm_server_address();

// The listing query of the orbit files valid from `date` ("yyyy-MM-dd"), and the page
// for a manual download.
QUrl orbit_listing_url(const QString& base, const QString& date);
QString orbit_manual_page(const QString& base);
// The address of an SRTM tile archive.
QUrl srtm_tile_url(const QString& base, const QString& archiveName);

// The day before a product's sensing date (characters 17..24 of its name, yyyyMMdd) as
// "yyyy-MM-dd"; empty when the name holds no valid date there.
QString orbit_query_date(const QString& productName);

// The first link of an orbit listing (the href of each "<td><a href=\"" in document order)
// that contains `satellite`, leads to an http or https address once resolved against
// `base`, and names a file that looks like an orbit file; an invalid URL when none does.
QUrl first_orbit_link(const QString& listing, const QString& satellite, const QString& base);

// The file name a download is saved under: the last component of the URL's decoded path,
// or "download" when that is empty.
QString download_file_name(const QUrl& url);
// False for a name that is empty, holds "/" or "\\", is "..", or starts with ".".
bool is_safe_file_name(const QString& name);
// True for the name of a Sentinel-1 orbit file (S1x_OPER_AUX_<type>_<site>_<made>_V<start>_<stop>.EOF).
bool looks_like_orbit_file(const QString& name);

// Why the text of an orbit file is not whole; empty when it is. Whole: it ends with its
// closing element </Earth_Explorer_File>, parses, and its Data_Block/List_of_OSVs holds
// at least one state vector (OSV), as many as its count attribute declares when it has
// one.
QString orbit_file_fault(const QByteArray& text);
// Why a finished download is not whole; empty when it is: the number of bytes differs
// from `announcedLength` (the reply's Content-Length; invalid when none was sent), or,
// for an orbit file, what orbit_file_fault finds.
QString download_fault(const QByteArray& bytes, const QVariant& announcedLength, bool orbitFile);
