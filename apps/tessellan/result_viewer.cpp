// Tessellan's result viewer: the Image plot and the three show buttons, which draw a
// result raster of the output-list folder in the plot and put its geocoded overlay on
// the map.
#include "apps/tessellan/result_viewer.h"

#include <QDate>
#include <QFileInfo>
#include <QLinearGradient>
#include <qcustomplot.h>

#include "apps/tessellan/stacking.h"
#include "apps/tessellan/tessellan.h"
#include "desktop/app_settings.h"
#include "desktop/gui_thread.h"
#include "desktop/image_plot.h"
#include "desktop/map_bridge.h"
#include "desktop/prompter.h"
#include "foundation/param_store.h"
#include "ui_tessellan.h"

CarouselChoice choose_carousel_row(int carouselRow, int currentRow, int rowCount)
{
    CarouselChoice c;
    c.carouselRow = carouselRow == currentRow + 1 ? carouselRow : currentRow;
    c.row = (c.carouselRow == -1 || c.carouselRow >= rowCount) ? 0 : c.carouselRow;
    return c;
}

bool is_date_cell(const QString& text)
{
    if (text.size() != 8) return false;
    for (const QChar c : text)
        if (c < '0' || c > '9') return false;
    return QDate::fromString(text, "yyyyMMdd").isValid();
}

void Tessellan::setupImagePlot(QCustomPlot* plot) { imageMap_ = ::setupImagePlot(plot); }

void Tessellan::showResultImage(QCustomPlot* plot, matrix<real4> raster)
{
    // Cells of exactly 0 hold no data (outside the scene, masked) and are transparent.
    showImage(plot, imageMap_, raster, QCPColorGradient::gpJet, true);
}

QString Tessellan::chooseResultPair()
{
    if (ui_->tabWidget->currentIndex() == 2) ui_->tabWidget->setCurrentIndex(0);
    QTableWidget* table = ui_->tableWidget_result;
    const CarouselChoice choice = choose_carousel_row(carouselRow_, table->currentRow(), table->rowCount());
    carouselRow_ = choice.carouselRow;
    table->setCurrentCell(choice.row, 0);
    table->selectRow(choice.row);
    const QTableWidgetItem* first = table->item(choice.row, 0);
    const QTableWidgetItem* second = table->item(choice.row, 1);
    // The cells become part of a path: only dates are taken.
    if (!first || !second || !is_date_cell(first->text()) || !is_date_cell(second->text())) {
        prompter_->message(this, QMessageBox::Information, "Prompt", "Check the status of the selected form!");
        return QString();
    }
    return from_store_text(get_param("outputIntfList_dir")) + "/" + first->text() + "-" + second->text();
}

bool Tessellan::showResultFiles(const QString& raster, const QString& overlay, const QString& missingMessage)
{
    if (!QFileInfo::exists(raster)) {
        prompter_->message(this, QMessageBox::Information, "Prompt", missingMessage);
        return false;
    }
    try {
        showResultImage(ui_->widget, read_float_band(to_store_text(raster)));
    } catch (...) {
        prompter_->message(this, QMessageBox::Information, "Prompt",
                           failure_text(std::current_exception(), "showResultImage"));
        return false;
    }
    mapBridge_->addOverlayFromFile(to_store_text(overlay));
    return true;
}

void Tessellan::on_btn_Show_clicked()
{
    const QString pair = chooseResultPair();
    if (pair.isEmpty()) return;
    const QString raster =
        pair + (ui_->checkBox_ShowGeocode->isChecked() ? "/dint_geocode.tif" : "/dint_filter.tif");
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
    showResultFiles(raster, dir + "/Stacking_geocode.tif",
                    "Path does not exist!" + raster + "\nPlease click the \"Stacking\" button first");
}
