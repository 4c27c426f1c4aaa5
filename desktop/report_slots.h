#pragma once
// ReportSlots: what the report slots of a main window do with the report hub's
// signals (progress, log lines, pair-table rows and colours, button states, the
// date/baseline columns, message boxes with the message log) and the status-bar
// clock. Tessellan, Coregan and Vartrance forward their slots of the same names here;
// only the widgets and the log prefix differ. Everything runs on the GUI thread.
//
// Message log: every text shown by setMessageBoxInfo is first appended to
// MessageBoxInfo.log in the output folder (parameter-store key output_dir): the local
// time "yyyy-mm-dd hh:mm:ss  : ", the prefix, the text, and an empty line after it,
// with CR LF line ends. Without an output folder nothing is written.
#include <QDateTime>
#include <QProgressBar>
#include <QString>
#include <exception>
#include <string>
#include <vector>

class Prompter;
class QColor;
class QLabel;
class QMainWindow;
class QPlainTextEdit;
class QTableWidget;
class QTimer;
class QWidget;

// A progress bar that shows its caption literally (QProgressBar's format would
// replace %p, %v and %m inside a caller's text). In the status bar it takes the width
// its caption needs, up to a third of the window, and leaves the rest to the status
// messages; its tool tip holds the whole caption.
class CaptionProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit CaptionProgressBar(QWidget* parent = nullptr);
    void setCaption(const QString& caption);
    QString text() const override { return caption_; }
    QSize sizeHint() const override;

private:
    QString caption_;
};

// The two permanent widgets of a main window's status bar: the progress bar (text at
// the right) and the clock (rich text whose link opens in the browser). The clock
// shows the time at once and `clockTimer` is started with one tick a second; the
// window connects the timer to its own timeUpdate slot.
struct StatusWidgets {
    CaptionProgressBar* progress = nullptr;
    QLabel* clock = nullptr;
};
StatusWidgets add_status_widgets(QMainWindow* window, QTimer* clockTimer);

struct ReportWidgets {
    QWidget* window = nullptr;  // parent of the message boxes
    QPlainTextEdit* log = nullptr;
    QTableWidget* table = nullptr;
    CaptionProgressBar* progress = nullptr;
    QLabel* clock = nullptr;
    std::vector<QWidget*> actionButtons;
    // True: addTableWidget shows every cell as the text sent (Coregan's date and
    // baseline columns); false: the pair table's numeric columns.
    bool textCells = false;
};

class ReportSlots {
public:
    // logPrefix: the program's prefix in the message log ("Tessellan::  ").
    ReportSlots(ReportWidgets widgets, QString logPrefix, Prompter* prompter);

    void setProgressBar(int value, const QString& text, int min = 0, int max = 100);
    void appendShowText(const QString& text);
    void addTableWidget(int row, const std::vector<std::string>& cells);
    void clearTableWidget();
    void setTableWidgetRowColor(int row, const QColor& color);
    void setButtonEnable(bool enabled);
    void setBaseline(const std::vector<std::string>& dates, const std::vector<std::string>& baselines);
    void setMessageBoxInfo(const QString& title, const QString& text);
    void timeUpdate();

    // Path of the message log in the output folder; empty without an output folder.
    static QString messageLogPath();
    // The clock's rich text for a time.
    static QString clockText(const QDateTime& time);

private:
    ReportWidgets w_;
    QString prefix_;
    Prompter* prompter_;
};

// The makers' home page behind the clock.
inline constexpr const char* kHomePageUrl = "https://insar-suite.example.org";

// The text a window shows for what a task or slot threw: a ProcError's text alone, any
// other std::exception's text + "\n\nPlease check if the input parameters are
// incorrect.", and `otherText` for anything else.
QString report_failure_text(std::exception_ptr error, const QString& otherText);
