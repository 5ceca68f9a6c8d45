/*
 * Implements WindowPort on the Qt dialog, with every call wrapped in OnGui so that it runs through
 * gui_ and returns only once the work is done. Controls are looked up by WindowPort id through the
 * dialog; an unknown id or a control of the wrong kind makes a call do nothing, or return an empty
 * or -1 result. Timers are created per id on first start and kept, and their ticks go to the
 * handler set by SetTimerHandler. List rows keep the selection the core set, and each row's
 * tooltip comes from the drive table.
 */
#include "qt/qt_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <type_traits>

#include "qt/main_dialog.h"

namespace tavrix::qt {
namespace {

// The size is passed explicitly, so the view need not end in a null and only its own characters
// are read.
QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

QString MessageText(std::string_view text) {
    QString s = FromUtf8(text);
    // Only the CR LF pair becomes one LF; a lone CR or LF is left as it is.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

QtWindow::QtWindow(MainDialog& dialog, DriveTable& drives) : dialog_(dialog), drives_(drives) {
    // The list's own tooltip follows the selected row's.
    QComboBox* list = dialog_.diskList;
    // The list is the connection's context object, so the connection ends with the list; index -1
    // (an emptied list) clears the tooltip.
    QObject::connect(list, &QComboBox::currentIndexChanged, list, [list](int index) {
        list->setToolTip(index < 0 ? QString() : list->itemData(index, Qt::ToolTipRole).toString());
    });
}

QtWindow::~QtWindow() = default;

template <class F>
auto QtWindow::OnGui(F&& f) {
    using Result = std::invoke_result_t<F&>;
    // Void calls run as they are; other results go into an optional, so Result need not be
    // default-constructible, and are moved out once Run has returned.
    if constexpr (std::is_void_v<Result>) {
        gui_.Run(f);
    } else {
        std::optional<Result> result;
        gui_.Run([&] { result.emplace(f()); });
        return std::move(*result);
    }
}

void QtWindow::SetTimerHandler(std::function<void(int)> handler) { timerHandler_ = std::move(handler); }

void QtWindow::EnableControl(int id, bool enable) {
    OnGui([&] {
        if (QWidget* w = dialog_.Control(id)) w->setEnabled(enable);
    });
}

void QtWindow::EnableClose(bool enable) {
    OnGui([&] { dialog_.SetCloseEnabled(enable); });
}

void QtWindow::SetProgress(int percent) {
    OnGui([&] { dialog_.progressBar->setValue(percent); });
}

void QtWindow::StartTimer(int id, std::chrono::milliseconds period) {
    OnGui([&] {
        // operator[] inserts an empty pointer for a new id, so the timer is created and connected
        // only once; later starts reuse it without connecting the handler twice.
        std::unique_ptr<QTimer>& timer = timers_[id];
        if (!timer) {
            timer = std::make_unique<QTimer>();
            QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
                if (timerHandler_) timerHandler_(id);
            });
        }
        timer->start(period);  // a running timer starts its period anew
    });
}

void QtWindow::StopTimer(int id) {
    OnGui([&] {
        // An unknown id is ignored; a stopped timer stays in the map for a later StartTimer.
        if (auto it = timers_.find(id); it != timers_.end()) it->second->stop();
    });
}

bool QtWindow::TimerActive(int id) const {
    // Reads timers_ directly, without OnGui, which is why it is for the GUI thread only.
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

void QtWindow::SetControlText(int id, std::string_view text) {
    OnGui([&] {
        const QString s = FromUtf8(text);
        QWidget* w = dialog_.Control(id);
        // The status line is matched by id before its widget type, so SetStatusText keeps the
        // whole text while the label shows only the first line.
        if (id == kIdStatusLine) dialog_.SetStatusText(s);
        else if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(s);
        else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(s);
        else if (auto* label = qobject_cast<QLabel*>(w)) label->setText(s);
    });
}

std::string QtWindow::ControlText(int id) {
    return OnGui([&] {
        QWidget* w = dialog_.Control(id);
        QString s;
        // Any other widget, or an unknown id (a null w), gives an empty string.
        if (id == kIdStatusLine) s = dialog_.StatusText();
        else if (auto* edit = qobject_cast<QLineEdit*>(w)) s = edit->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w)) s = button->text();
        else if (auto* list = qobject_cast<QComboBox*>(w)) s = list->currentText();
        return s.toStdString();
    });
}

void QtWindow::ShowMessageBox(MessageBoxKind kind, std::string_view text) {
    OnGui([&] {
        // Both kinds sit on the dialog, so that they stay above it (it stays
        // on top); they differ in the icon.
        QMessageBox box(kind == MessageBoxKind::kApplication ? QMessageBox::Warning : QMessageBox::NoIcon,
                        QStringLiteral("Dravolin"), MessageText(text), QMessageBox::Ok, &dialog_);
        box.setTextFormat(Qt::PlainText);
        box.setFont(QApplication::font());  // the system's font, not the dialog's
        box.exec();
    });
}

QString QtWindow::MountFolderTip(const QString& rowText) {
    // For a row such as "e:" the letter is 'E'; a row like "1:" or one shorter than two characters
    // gets no tooltip.
    if (rowText.size() < 2 || rowText[1] != QLatin1Char(':')) return {};
    const char letter = static_cast<char>(rowText[0].toUpper().toLatin1());
    if (letter < 'A' || letter > 'Z') return {};
    const std::optional<std::filesystem::path> root = drives_.RootFolder(letter);
    // A letter with no root folder gets an empty tooltip.
    return root ? QString::fromStdString(root->string()) : QString();
}

void QtWindow::ResetRows(int id) {
    OnGui([&] {
        if (auto* list = qobject_cast<QComboBox*>(dialog_.Control(id))) list->clear();
    });
}

void QtWindow::AppendRow(int id, std::string_view text) {
    OnGui([&] {
        auto* list = qobject_cast<QComboBox*>(dialog_.Control(id));
        if (!list) return;
        // A row appended to the list leaves its selection alone (Qt would
        // select the first row added to an empty list).
        const int selected = list->currentIndex();
        const QString row = FromUtf8(text);
        list->addItem(row);
        list->setItemData(list->count() - 1, MountFolderTip(row), Qt::ToolTipRole);
        if (list->currentIndex() != selected) list->setCurrentIndex(selected);
    });
}

void QtWindow::DeleteRow(int id, int index) {
    OnGui([&] {
        auto* list = qobject_cast<QComboBox*>(dialog_.Control(id));
        if (!list || index < 0 || index >= list->count()) return;
        // A deleted row takes the selection with it; rows after it move up
        // with theirs (Qt would select a neighbour instead).
        const int selected = list->currentIndex();
        list->removeItem(index);
        // With row 3 selected: deleting row 1 leaves row 2 selected, deleting row 3 leaves nothing
        // selected, and deleting row 5 keeps row 3.
        const int now = selected == index ? -1 : selected > index ? selected - 1 : selected;
        if (list->currentIndex() != now) list->setCurrentIndex(now);
    });
}

int QtWindow::RowCount(int id) {
    return OnGui([&] {
        auto* list = qobject_cast<QComboBox*>(dialog_.Control(id));
        return list ? list->count() : 0;
    });
}

std::string QtWindow::RowText(int id, int index) {
    return OnGui([&] {
        auto* list = qobject_cast<QComboBox*>(dialog_.Control(id));
        // An out-of-range index gives an empty string instead of failing.
        return list && index >= 0 && index < list->count() ? list->itemText(index).toStdString() : std::string();
    });
}

int QtWindow::SelectedRow(int id) {
    return OnGui([&] {
        auto* list = qobject_cast<QComboBox*>(dialog_.Control(id));
        return list ? list->currentIndex() : -1;
    });
}

void QtWindow::SelectRow(int id, int index) {
    OnGui([&] {
        auto* list = qobject_cast<QComboBox*>(dialog_.Control(id));
        if (!list) return;
        // An out-of-range index, negative ones included, clears the selection.
        list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
    });
}

}  // namespace tavrix::qt
