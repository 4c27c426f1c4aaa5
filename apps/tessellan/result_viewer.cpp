// Tessellan's result viewer: the Image plot and the three show buttons, which draw a
// result raster of the output-list folder in the plot and put its geocoded overlay on
// the map.
#include <qcustomplot.h>

#include "apps/tessellan/tessellan.h"
#include "desktop/app_settings.h"
#include "desktop/gui_thread.h"
#include "desktop/image_plot.h"
#include "desktop/prompter.h"
#include "desktop/result_view.h"
#include "foundation/param_store.h"
#include "ui_tessellan.h"

// Keeps the map that the free setupImagePlot returns in imageMap_, which showResultFiles later
// hands to show_result_raster; the :: prefix calls the free function rather than this member of
// the same name.
void Tessellan::setupImagePlot(QCustomPlot* plot) { imageMap_ = ::setupImagePlot(plot); }

QString Tessellan::chooseResultPair()
{
    // When the tab at index 2 is current, the first tab is brought forward before a pair is
    // chosen.
    if (ui_->tabWidget->currentIndex() == 2) ui_->tabWidget->setCurrentIndex(0);
    const std::optional<PairRow> pair = select_carousel_pair(*ui_->tableWidget_result, carouselRow_, *prompter_, this);
    // No pair chosen gives an empty text, which the show buttons take as nothing to do; otherwise
    // the folder is outputIntfList_dir/first-second, e.g. ".../20200101-20200113".
    if (!pair) return QString();
    return from_store_text(get_param("outputIntfList_dir")) + "/" + pair->first + "-" + pair->second;
}

bool Tessellan::showResultFiles(const QString& raster, const QString& overlay, const QString& missingMessage)
{
    // Whatever show_result_raster throws is shown as a message and counts as a failed show, so the
    // carousel does not move on.
    try {
        return show_result_raster(ui_->widget, imageMap_, *mapBridge_, raster, overlay, missingMessage, *prompter_,
                                  this);
    } catch (...) {
        prompter_->message(this, QMessageBox::Information, "Prompt",
                           failure_text(std::current_exception(), "showResultImage"));
        return false;
    }
}

void Tessellan::on_btn_Show_clicked()
{
    const QString pair = chooseResultPair();
    if (pair.isEmpty()) return;
    // With "geocode" checked the plot shows the geocoded raster; the map overlay is the geocoded
    // file either way.
    const QString raster =
        pair + (ui_->checkBox_ShowGeocode->isChecked() ? "/dint_geocode.tif" : "/dint_filter.tif");
    // carouselRow_ grows only after a successful show with Carousel checked, so a failed click
    // leaves the next click on the same row.
    if (showResultFiles(raster, pair + "/dint_geocode.tif", "Path does not exist!\n" + raster) &&
        ui_->checkBox_Carousel->isChecked())
        ++carouselRow_;
}

void Tessellan::on_btn_ShowUnwrap_clicked()
{
    const QString pair = chooseResultPair();
    if (pair.isEmpty()) return;
    const QString raster = pair + "/unwrap_pha.tif";
    if (showResultFiles(raster, pair + "/unwrap_pha_geocode.tif", "Path does not exist!\n" + raster) &&
        ui_->checkBox_Carousel->isChecked())
        ++carouselRow_;
}

void Tessellan::on_btn_ShowStacking_clicked()
{
    if (ui_->tabWidget->currentIndex() == 2) ui_->tabWidget->setCurrentIndex(0);
    const QString dir = from_store_text(get_param("outputIntfList_dir"));
    const QString raster = dir + "/Stacking.tif";
    // Stacking has one result for the whole output folder, so no pair is chosen and the carousel
    // row is left alone.
    showResultFiles(raster, dir + "/Stacking_geocode.tif",
                    "Path does not exist!" + raster + "\nPlease click the \"Stacking\" button first");
}
