#pragma once
// updatedetect: the update notice, a top-level window showing the release notes of a
// newer version with two download links (the full package and the program alone).
// The links open in the system browser, and only when they are http or https
// addresses: they come from a document fetched over the network.
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class updatedetect;
}

class updatedetect : public QWidget {
    Q_OBJECT
public:
    // openUrl: opens a link in the browser (null: the desktop's browser).
    explicit updatedetect(QWidget* parent = nullptr, std::function<bool(const QUrl&)> openUrl = {});
    ~updatedetect() override;

    void setUpdateLog(const QString& html);

    QString downloadLink;  // the full download
    QString exeLink;       // the program alone

    // True when the link is an http or https address.
    static bool isWebLink(const QString& link);

private slots:
    void on_btn_Exe_clicked();
    void on_btn_Download_clicked();
    void on_btn_Ignore_clicked();

private:
    void open(const QString& link);

    std::unique_ptr<Ui::updatedetect> ui_;
    std::function<bool(const QUrl&)> openUrl_;
};
