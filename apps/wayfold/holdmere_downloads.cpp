// Holdmere's downloads: the orbit files of the products and the SRTM tiles around the
// primary products, with the stitching of the DEM. Everything runs on the GUI thread;
// the file downloads end in downloadFinished.
#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTabWidget>
#include <memory>

#include "apps/wayfold/download_rules.h"
#include "apps/wayfold/holdmere.h"
#include "apps/wayfold/params_dialog.h"
#include "desktop/app_settings.h"
#include "foundation/external_ui.h"
#include "foundation/pending_files.h"
#include "foundation/platform.h"
#include "foundation/proc_error.h"
#include "foundation/zip_extract.h"

namespace {

// A plain GET: no extra headers, redirects not followed.
QNetworkRequest plain_request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// Why the orbit file at `path` is not whole (orbit_file_fault); empty when it is.
QString present_orbit_fault(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "it cannot be read: " + file.errorString();
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) return "it cannot be read: " + file.errorString();
    return orbit_file_fault(text);
}

} // namespace

void Holdmere::on_btn_download_clicked()
{
    tabs_->setCurrentIndex(1);
    finishedCount_ = 0;
    extractTimeAndDown();
}

void Holdmere::on_btn_DEMDownload_clicked()
{
    tabs_->setCurrentIndex(1);
    finishedCount_ = 0;
    succeededCount_ = 0;
    extractDEMURLAndDown();
}

void Holdmere::extractTimeAndDown()
{
    bool disabled = false;
    try {
        collectProducts();
        // The batch works on the products as they are now, whatever later actions list.
        const std::vector<std::string> products = products_.productNames;
        pathDownload_ = from_store_text(paths_.orbit);
        downloadIsDem_ = false;
        replacing_.clear();
        expectedCount_ = static_cast<int>(products.size());
        if (expectedCount_ < 1) {
            setProgressBar(100, "Files not found! ", 0, 100);
            emit hub_->setMessageBoxInfo("Prompt", "Files not found! ");
            return;
        }
        setButtonEnable(2, false);
        setButtonEnable(4, false);
        disabled = true;
        setProgressBar(0, "Start processing... ", 0, 100);
        batchOpen_ = true;
        const QString base = orbit_archive_address();
        QSet<QUrl> requested;
        bool manualPageOpened = false;
        for (const std::string& product : products) {
            const QString name = QString::fromStdString(product);
            const QUrl link = findOrbitUrl(name.left(3), orbit_query_date(name));
            const QString path = link.isValid() ? saveFileName(link) : QString();
            const bool present = link.isValid() && QFileInfo::exists(path);
            // A file present is taken only when whole; one that is not (emptied or cut
            // short by a crash or a power cut) is downloaded again and replaced.
            const QString fault = present && !replacing_.contains(path) ? present_orbit_fault(path) : QString();
            if (!fault.isEmpty()) {
                emit hub_->appendShowText("EOF incomplete, downloading again: " + path + " (" + fault + ")");
                replacing_.insert(path);
            }
            if (present && !replacing_.contains(path)) {
                emit hub_->appendShowText("EOF already exists: " + path);
                countFinished(false);
            } else if (link.isValid() && requested.contains(link)) {
                emit hub_->appendShowText("EOF downloaded url: " + name);
                countFinished(false);
            } else if (link.isValid()) {
                emit hub_->appendShowText("EOF downloading: " + name);
                doDownload(link);
                requested.insert(link);
            } else {
                emit hub_->appendShowText("EOF not found: " + name);
                emit hub_->appendShowText("Please download EOF from:\n" + orbit_manual_page(base) + "\n");
                countFinished(false);
                if (!manualPageOpened) {
                    manualPageOpened = true;
                    openUrl_(QUrl(orbit_manual_page(base)));
                }
            }
        }
        endBatchIfDone();
    } catch (...) {
        batchOpen_ = false;
        reportFailure("extractTimeAndDown", std::current_exception(), false);
        if (disabled) {
            emit hub_->setButtonEnable(2, true);
            emit hub_->setButtonEnable(4, true);
        }
    }
}

QUrl Holdmere::findOrbitUrl(const QString& satellite, const QString& date)
{
    if (date.isEmpty()) return QUrl();
    const QString base = orbit_archive_address();
    // A manager of its own, so that the listing does not reach downloadFinished.
    QNetworkAccessManager manager;
    QEventLoop loop;
    connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    std::unique_ptr<QNetworkReply> reply(manager.get(plain_request(orbit_listing_url(base, date))));
    // Finished downloads of earlier products are delivered while the listing is awaited.
    if (!reply->isFinished()) loop.exec();
    // A failed request gives no text and so no link.
    return first_orbit_link(QString::fromUtf8(reply->readAll()), satellite, base);
}

void Holdmere::doDownload(const QUrl& url) { currentDownloads_.append(downloadManager_->get(plain_request(url))); }

QString Holdmere::saveFileName(const QUrl& url) const { return pathDownload_ + "/" + download_file_name(url); }

void Holdmere::countFinished(bool succeeded)
{
    {
        std::lock_guard<std::mutex> lock(counterMutex_);
        ++finishedCount_;
        if (succeeded) ++succeededCount_;
    }
    if (expectedCount_ > 0) setProgressBar(finishedCount_ * 100 / expectedCount_, "Processing...", 0, 100);
}

bool Holdmere::saveDownload(const QUrl& url, const QByteArray& bytes, const QVariant& announcedLength)
{
    const QString name = download_file_name(url);
    const QString path = saveFileName(url);
    // A name from the server decides only the file's name within the download folder.
    if (!is_safe_file_name(name) || (!downloadIsDem_ && !looks_like_orbit_file(name))) {
        emit hub_->appendShowText("Download of " + url.toString() + " failed: refused file name " + name);
        return false;
    }
    const QString fault = download_fault(bytes, announcedLength, !downloadIsDem_);
    if (!fault.isEmpty()) {
        emit hub_->appendShowText("Download of " + url.toString() + " failed: " + fault);
        return false;
    }
    // On the disk, under its own name, before anything reports it saved.
    try {
        replace_file_contents(to_store_text(path), bytes.toStdString());
        return true;
    } catch (const std::exception& e) {
        emit hub_->appendShowText("Could not open " + path + " for writing: " + QString::fromUtf8(e.what()).trimmed());
    }
    emit hub_->appendShowText("SaveToDisk default: " + path);
    return false;
}

void Holdmere::downloadFinished(QNetworkReply* reply)
{
    const QUrl url = reply->url();
    const QString path = saveFileName(url);
    bool succeeded = false;
    if (reply->error() != QNetworkReply::NoError) {
        // A tile the server does not have lies in the sea: nothing to stitch there. An
        // orbit file the archive does not have is missing.
        if (downloadIsDem_ && reply->error() == QNetworkReply::ContentNotFoundError) {
            succeeded = true;
            emit hub_->appendShowText("Succeeded: " + path);
        } else {
            emit hub_->appendShowText("Download of " + url.toString() + " failed: " + reply->errorString());
        }
    } else {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308) {
            emit hub_->appendShowText("Request was redirected.");
        } else {
            // A file that arrived meanwhile stays when whole (an orbit file is looked at);
            // one the batch found broken is replaced.
            const bool present = QFileInfo::exists(path) && !replacing_.contains(path);
            const QString fault = present && !downloadIsDem_ ? present_orbit_fault(path) : QString();
            if (present && fault.isEmpty()) {
                emit hub_->appendShowText("already exists: " + path);
            } else {
                if (present) emit hub_->appendShowText("already exists but incomplete: " + path + " (" + fault + ")");
                if (saveDownload(url, reply->readAll(), reply->header(QNetworkRequest::ContentLengthHeader))) {
                    emit hub_->appendShowText("Succeeded: " + path);
                    succeeded = !downloadIsDem_ || unpackTile(path);
                }
            }
        }
    }
    currentDownloads_.removeAll(reply);
    reply->deleteLater();
    countFinished(succeeded);
    endBatchIfDone();
}

void Holdmere::endBatchIfDone()
{
    if (!batchOpen_ || finishedCount_ != expectedCount_) return;
    batchOpen_ = false;
    if (downloadIsDem_) {
        if (succeededCount_ == expectedCount_) {
            try {
                stitchDem();
            } catch (...) {
                reportFailure("extractDEMURLAndDown", std::current_exception(), false);
            }
        } else {
            emit hub_->appendShowText("The DEM download is unfinished and can't be stitched!");
            emit hub_->setMessageBoxInfo("Prompt", "The download is unfinished and can't be stitched!");
        }
    }
    emit hub_->setButtonEnable(2, true);
    emit hub_->setButtonEnable(4, true);
}

// ---- SRTM tiles ------------------------------------------------------------------------

bool Holdmere::unpackTile(const QString& zip)
{
    // The archive must yield its tile under the name the stitching looks for, and only
    // that: another tile's file in it would replace, or stand in for, that tile's own.
    const QString tile = QFileInfo(zip).fileName().replace("zip", "tif");
    if (unzip_product(to_store_text(zip), demDir_ + "/unzip/", hub_.get(), "", false, 0, to_store_text(tile)) == 0)
        return true;
    // The archive stays: the failure may pass (a full disk), and it may be the user's own copy.
    emit hub_->appendShowText("Decompressed failed! " + zip);
    return false;
}

void Holdmere::extractDEMURLAndDown()
{
    bool disabled = false;
    try {
        collectProducts();
        downloadIsDem_ = true;
        replacing_.clear();
        demDir_ = paths_.dem;
        const QString dem = from_store_text(demDir_);
        pathDownload_ = dem + "/zip";
        // Single levels: the DEM folder itself must exist.
        QDir().mkdir(pathDownload_);
        QDir().mkdir(dem + "/unzip");
        const std::vector<std::string> primaries = products_.primarySafeFolders;
        if (primaries.empty()) {
            setProgressBar(100,
                           "Please click \"Decompress Put Data\" first to get the DEM range based on the Master image.",
                           0, 100);
            emit hub_->setMessageBoxInfo("Prompt", QString("Please click \"Decompress Put Data\" first to get the DEM "
                                                           "range based on the Master image") +
                                                       QChar(0xFF01));
            return;
        }
        setButtonEnable(2, false);
        setButtonEnable(4, false);
        disabled = true;
        setProgressBar(0, "Start processing... ", 0, 100);
        demBox_ = srtm_box(paths_.master, primaries);
        const std::vector<std::string> tiles =
            srtm_tile_names(demBox_.minLat, demBox_.maxLat, demBox_.minLon, demBox_.maxLon);
        expectedCount_ = static_cast<int>(tiles.size());
        batchOpen_ = true;
        const QString base = srtm_server_address();
        QSet<QUrl> requested;
        for (const std::string& tileName : tiles) {
            const QString name = QString::fromStdString(tileName);
            const QUrl link = srtm_tile_url(base, name);
            const QString zip = pathDownload_ + "/" + name;
            // A tile that cannot be read (left empty or damaged) is unpacked again, and an
            // archive it cannot be unpacked from (emptied or cut short by a power cut) is
            // downloaded again and replaced.
            const QString tile = dem + "/unzip/" + QString(name).replace("zip", "tif");
            if (QFileInfo::exists(zip) && !srtm_tile_readable(to_store_text(tile), srtmTileSamples_) &&
                !unpackTile(zip)) {
                emit hub_->appendShowText("DEM archive cannot be unpacked, downloading again: " + zip);
                replacing_.insert(zip);
            }
            if (QFileInfo::exists(zip) && !replacing_.contains(zip)) {
                emit hub_->appendShowText("DEM already exists: " + zip);
                countFinished(true);
            } else if (requested.contains(link)) {
                emit hub_->appendShowText("DEM downloaded url: " + name);
                countFinished(true);
            } else {
                emit hub_->appendShowText("DEM downloading: " + name);
                doDownload(link);
                requested.insert(link);
            }
        }
        endBatchIfDone();
    } catch (...) {
        batchOpen_ = false;
        reportFailure("extractDEMURLAndDown", std::current_exception(), false);
        if (disabled) {
            emit hub_->setButtonEnable(2, true);
            emit hub_->setButtonEnable(4, true);
        }
    }
}

void Holdmere::stitchDem()
{
    emit hub_->appendShowText("Stitching DEM...");
    const std::string output = demDir_ + "/StitchedDEM.tif";
    stitch_srtm_tiles(demDir_ + "/unzip/", output, demBox_.minLat, demBox_.maxLat, demBox_.minLon, demBox_.maxLon,
                      srtmTileSamples_, demDir_ + "/zip/");
    emit hub_->appendShowText("Stitching DEM over!");
    // The project open now, which may not be the one open when Wayfold started.
    dialog_->project().setValue("dempath", from_store_text(output));
}
