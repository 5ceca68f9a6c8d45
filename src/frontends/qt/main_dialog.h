#pragma once
// The update tool's window: its controls, laid out in dialog units of its
// font, and its refusal to close while the core says it may not: the Close
// command grays while a job runs, and a refused close beeps.

#include <QDialog>
#include <QString>
#include <functional>

#include "qt/dialog_units.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tavrix::qt {

inline constexpr int kClientWidthUnits = 231;
inline constexpr int kClientHeightUnits = 100;

class MainDialog final : public QDialog {
public:
    explicit MainDialog(QWidget* parent = nullptr);

    // The control with a WindowPort id; nullptr for an unknown id.
    QWidget* Control(int id) const;

    // The status line keeps the whole text and shows its first line.
    void SetStatusText(const QString& text);
    QString StatusText() const { return statusText_; }

    // The window's Close command; while off, closing is refused and the
    // window manager is told the window has no Close (its button, menu item
    // and Alt+F4 gray or go, as that manager shows it).
    void SetCloseEnabled(bool enable);
    bool CloseEnabled() const { return closeEnabled_; }
    // Asked before every close; the window stays open when it says no.
    std::function<bool()> mayClose;
    // The feedback for a refused close: the system bell.
    std::function<void()> beep;

    DialogBaseUnits BaseUnits() const;
    QRect UnitsToPixels(const UnitRect& units) const;

    QGroupBox* const group;
    QLabel* const snLabel;
    QLineEdit* const snField;
    QLabel* const diskLabel;
    QComboBox* const diskList;
    QPushButton* const updateButton;
    QLabel* const statusLine;
    QProgressBar* const progressBar;

    void done(int result) override;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Whether the window may close now; beeps when it may not.
    bool MayCloseNow();
    void LayOut();

    QString statusText_;
    bool closeEnabled_ = true;
};

// The dialog font: Cambria 14 pt, else the metric-compatible Caladea, else a serif.
QFont DialogFont();
// The program's icon, drawn as the installed SVG is.
QIcon ProgramIcon();

}  // namespace tavrix::qt
