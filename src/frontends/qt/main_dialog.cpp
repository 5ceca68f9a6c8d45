#include "qt/main_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

#include "ports/window_port.h"
#include "version.h"

namespace tavrix::qt {
namespace {

// The controls' places in dialog units; bottom-anchored ones are measured
// from the client height.
constexpr UnitRect kGroupRect{10, 3, 211, 58};
constexpr UnitRect kSnLabelRect{17, 18, 14, 11};
constexpr UnitRect kSnFieldRect{36, 18, 86, 12};
constexpr UnitRect kDiskLabelRect{130, 18, 22, 11};
constexpr UnitRect kDiskListRect{157, 18, 57, 12};
constexpr UnitRect kUpdateRect{58, 37, 96, 15};
constexpr UnitRect kStatusRect{10, kClientHeightUnits - 31, 208, 8};
constexpr UnitRect kProgressRect{11, kClientHeightUnits - 19, 203, 8};

QString FirstLine(const QString& text) {
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return end < 0 ? text : text.left(end);
}

// A read-only edit is filled with the window's face colour, as the system
// fills one, so that an empty serial field does not pass for a box to type in.
void ShowAsReadOnly(QLineEdit& field, const QPalette& window) {
    QPalette palette = field.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Base, window.brush(group, QPalette::Window));
    field.setPalette(palette);
}

}  // namespace

QFont DialogFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Cambria"), QStringLiteral("Caladea")});
    font.setStyleHint(QFont::Serif);
    font.setPointSize(14);
    font.setWeight(QFont::Normal);
    return font;
}

QIcon ProgramIcon() {
    // Same shapes as tavrix-update.svg (64x64): a handheld with a screen and
    // a downward arrow onto it.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x4c, 0x7e));
    p.drawRoundedRect(QRectF(14, 4, 36, 56), 6, 6);
    p.setBrush(QColor(0xe8, 0xf1, 0xfb));
    p.drawRect(QRectF(19, 10, 26, 30));
    p.setBrush(QColor(0xf2, 0x9e, 0x1f));
    QPainterPath arrow;
    arrow.addRect(QRectF(28, 13, 8, 12));
    arrow.moveTo(22, 25);
    arrow.lineTo(42, 25);
    arrow.lineTo(32, 36);
    arrow.closeSubpath();
    p.drawPath(arrow.simplified());
    p.setBrush(QColor(0xe8, 0xf1, 0xfb));
    p.drawEllipse(QPointF(32, 50), 4, 4);
    p.end();
    return QIcon(pixmap);
}

MainDialog::MainDialog(QWidget* parent)
    : QDialog(parent),
      group(new QGroupBox(QStringLiteral("UPDATE FUNCTION"), this)),
      snLabel(new QLabel(QStringLiteral("SN:"), this)),
      snField(new QLineEdit(this)),
      diskLabel(new QLabel(QStringLiteral("DISK:"), this)),
      diskList(new QComboBox(this)),
      updateButton(new QPushButton(QStringLiteral("Update"), this)),
      statusLine(new QLabel(this)),
      progressBar(new QProgressBar(this)) {
    setWindowTitle(QStringLiteral("Dravolin Update Tool V") + QString::fromLatin1(kVersion));
    setWindowIcon(ProgramIcon());
    // A fixed dialog that stays above other windows: title, system menu,
    // minimise and close boxes, no maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setSizeGripEnabled(false);
    setFont(DialogFont());

    // Fusion and the desktop styles put a group box's caption above its
    // frame; the Windows style draws it on the frame's top edge, breaking the
    // line there, as a Windows group box does.
    // Parented after the group box, the style is destroyed after it.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        style->setParent(this);
        group->setStyle(style);
    }
    snField->setReadOnly(true);
    ShowAsReadOnly(*snField, palette());
    snField->setObjectName(QStringLiteral("snField"));
    diskList->setEditable(false);
    diskList->setInsertPolicy(QComboBox::InsertAtBottom);
    diskList->setObjectName(QStringLiteral("diskList"));
    updateButton->setDefault(false);
    updateButton->setAutoDefault(false);
    updateButton->setObjectName(QStringLiteral("updateButton"));
    statusLine->setAlignment(Qt::AlignCenter);
    statusLine->setTextFormat(Qt::PlainText);
    statusLine->setWordWrap(false);
    statusLine->setObjectName(QStringLiteral("statusLine"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressBar->setObjectName(QStringLiteral("progressBar"));

    // Only the three input controls take focus, in this order.
    for (QWidget* w : std::initializer_list<QWidget*>{group, snLabel, diskLabel, statusLine, progressBar})
        w->setFocusPolicy(Qt::NoFocus);
    QWidget::setTabOrder(snField, updateButton);
    QWidget::setTabOrder(updateButton, diskList);

    beep = [] { QApplication::beep(); };

    LayOut();
    snField->setFocus();
}

void MainDialog::LayOut() {
    group->setGeometry(UnitsToPixels(kGroupRect));
    snLabel->setGeometry(UnitsToPixels(kSnLabelRect));
    snField->setGeometry(UnitsToPixels(kSnFieldRect));
    diskLabel->setGeometry(UnitsToPixels(kDiskLabelRect));
    diskList->setGeometry(UnitsToPixels(kDiskListRect));
    updateButton->setGeometry(UnitsToPixels(kUpdateRect));
    statusLine->setGeometry(UnitsToPixels(kStatusRect));
    progressBar->setGeometry(UnitsToPixels(kProgressRect));
    // The group box is created first, so the controls drawn on it lie above it.
    const QRect client = UnitsToPixels({0, 0, kClientWidthUnits, kClientHeightUnits});
    setFixedSize(client.size());
}

DialogBaseUnits MainDialog::BaseUnits() const {
    const QFontMetrics metrics(font());
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {AverageCharWidth(alphabet), metrics.height()};
}

QRect MainDialog::UnitsToPixels(const UnitRect& units) const {
    const UnitRect r = MapDialogRect(units, BaseUnits());
    return {r.x, r.y, r.width, r.height};
}

QWidget* MainDialog::Control(int id) const {
    switch (id) {
        case kIdDiskList: return diskList;
        case kIdSnField: return snField;
        case kIdUpdateButton: return updateButton;
        case kIdProgressBar: return progressBar;
        case kIdStatusLine: return statusLine;
        default: return nullptr;
    }
}

void MainDialog::SetStatusText(const QString& text) {
    statusText_ = text;
    statusLine->setText(FirstLine(text));
}

void MainDialog::SetCloseEnabled(bool enable) {
    closeEnabled_ = enable;
    // QWidget::setWindowFlag would hide the window and show it again; the
    // platform window takes the changed hint in place, and the widget's own
    // flags follow without a word to the window system.
    overrideWindowFlags(windowFlags().setFlag(Qt::WindowCloseButtonHint, enable));
    if (QWindow* handle = windowHandle()) handle->setFlag(Qt::WindowCloseButtonHint, enable);
}

bool MainDialog::MayCloseNow() {
    if (closeEnabled_ && (!mayClose || mayClose())) return true;
    if (beep) beep();
    return false;
}

void MainDialog::changeEvent(QEvent* event) {
    // The serial field's fill follows a new palette (a desktop theme change).
    if (event->type() == QEvent::PaletteChange) ShowAsReadOnly(*snField, palette());
    QDialog::changeEvent(event);
}

// Every way out (close button, Escape, Enter, accept/reject) ends here.
void MainDialog::done(int result) {
    if (!MayCloseNow()) return;
    QDialog::done(result);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    if (!MayCloseNow()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Enter on the focused Update button presses it; anywhere else it is the
// dialog's OK and closes the window, as Escape does.
void MainDialog::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (focusWidget() == updateButton) updateButton->click();
            else accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}  // namespace tavrix::qt
