// The dialog on its own: its window hints, where its controls sit in dialog
// units, how its group box and read-only serial field look, and how it
// refuses to close while its Close command is off.
#include "qt/main_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <string>

namespace tavrix::qt {
namespace {

// Counts the hide events a widget gets.
class HideCounter final : public QObject {
public:
    int hides = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hides;
        return false;
    }
};

// The colour a widget paints at its centre, as #rrggbb.
std::string CentreColour(QWidget& w) {
    return w.grab().toImage().pixelColor(w.width() / 2, w.height() / 2).name().toStdString();
}

// The first row from the top of `image` whose pixel in column `x` differs
// from the one in row 0 (the box's background above its frame); -1 when the
// column is all one colour.
int FirstLineInColumn(const QImage& image, int x) {
    const QRgb background = image.pixel(x, 0);
    for (int y = 1; y < image.height(); ++y)
        if (image.pixel(x, y) != background) return y;
    return -1;
}

TEST(MainDialog, AsksForAFixedOnTopWindowWithMinimiseAndCloseBoxes) {
    MainDialog d;
    d.show();
    ASSERT_NE(d.windowHandle(), nullptr);
    const struct {
        Qt::WindowType hint;
        bool wanted;
    } hints[] = {
        {Qt::CustomizeWindowHint, true},      {Qt::WindowTitleHint, true},
        {Qt::WindowSystemMenuHint, true},     {Qt::WindowMinimizeButtonHint, true},
        {Qt::WindowCloseButtonHint, true},    {Qt::WindowStaysOnTopHint, true},
        {Qt::MSWindowsFixedSizeDialogHint, true}, {Qt::WindowMaximizeButtonHint, false},
        {Qt::WindowContextHelpButtonHint, false},
    };
    for (const auto& h : hints) {
        // What the widget asks for and what its platform window tells the
        // window manager.
        EXPECT_EQ(d.windowFlags().testFlag(h.hint), h.wanted) << std::hex << h.hint;
        EXPECT_EQ(d.windowHandle()->flags().testFlag(h.hint), h.wanted) << std::hex << h.hint;
    }
    EXPECT_EQ(d.windowType(), Qt::Dialog);
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
}

TEST(MainDialog, PlacesEveryControlAtItsDialogUnits) {
    MainDialog d;
    constexpr int kBottom = kClientHeightUnits;
    const struct {
        const char* what;
        QWidget* control;
        UnitRect units;
    } cases[] = {
        {"group box", d.group, {.x = 10, .y = 3, .width = 211, .height = 58}},
        {"SN:", d.snLabel, {.x = 17, .y = 18, .width = 14, .height = 11}},
        {"SN field", d.snField, {.x = 36, .y = 18, .width = 86, .height = 12}},
        {"DISK:", d.diskLabel, {.x = 130, .y = 18, .width = 22, .height = 11}},
        // 54 units high with its list open; closed, as high as the SN field.
        {"DISK list", d.diskList, {.x = 157, .y = 18, .width = 57, .height = 12}},
        {"Update", d.updateButton, {.x = 58, .y = 37, .width = 96, .height = 15}},
        {"status line", d.statusLine, {.x = 10, .y = kBottom - 31, .width = 208, .height = 8}},
        {"progress bar", d.progressBar, {.x = 11, .y = kBottom - 19, .width = 203, .height = 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.control->geometry(), d.UnitsToPixels(c.units)) << c.what;
    EXPECT_EQ(d.size(), d.UnitsToPixels({.width = kClientWidthUnits, .height = kClientHeightUnits}).size());
}

TEST(MainDialog, GroupCaptionSitsOnTheFrameTopEdge) {
    MainDialog d;
    d.show();
    const QRect box = d.group->geometry();
    const QImage image = d.grab(box).toImage();
    const QFontMetrics metrics(d.group->font());
    const int captionWidth = metrics.horizontalAdvance(d.group->title());
    ASSERT_LT(captionWidth + 60, box.width());

    // The caption's ink: its dark pixels in the box's top rows, left of
    // where any control starts.
    int inkTop = image.height(), inkBottom = -1, inkLeft = image.width(), inkRight = -1;
    for (int y = 0; y < 2 * metrics.height() && y < image.height(); ++y)
        for (int x = 0; x < captionWidth + 40; ++x)
            if (qGray(image.pixel(x, y)) < 96) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
            }
    ASSERT_GE(inkBottom, 0) << "no caption drawn";
    const int captionMiddle = (inkTop + inkBottom) / 2;

    // Right of the caption the first thing down from the box's top is the
    // frame's top edge: at the caption's middle, not below the caption.
    const int right = box.width() - 20;
    const int frameTop = FirstLineInColumn(image, right);
    EXPECT_GE(frameTop, captionMiddle - 2) << "caption ink rows " << inkTop << "-" << inkBottom;
    EXPECT_LE(frameTop, captionMiddle + 2) << "caption ink rows " << inkTop << "-" << inkBottom;
    // The frame's left side reaches up to the same edge.
    EXPECT_EQ(FirstLineInColumn(image, 0), frameTop);

    // The caption breaks the edge: it runs from the left corner up to the
    // caption and on again after it, and nowhere across it.
    const QRgb line = image.pixel(right, frameTop);
    int leftRunEnd = 0;
    while (leftRunEnd < right && image.pixel(leftRunEnd, frameTop) == line) ++leftRunEnd;
    int rightRunStart = right;
    while (rightRunStart > 0 && image.pixel(rightRunStart - 1, frameTop) == line) --rightRunStart;
    EXPECT_GT(leftRunEnd, 1) << "no edge left of the caption";
    EXPECT_LE(leftRunEnd, inkLeft);
    EXPECT_GT(rightRunStart, inkRight);
    EXPECT_LT(rightRunStart, inkRight + 20) << "the edge starts far from the caption";
}

TEST(MainDialog, SerialFieldLooksReadOnly) {
    // No colours: the palette the dialog starts with.
    const struct {
        const char* what;
        QColor window, base;
    } palettes[] = {
        {"the style's own palette", {}, {}},
        {"light theme", QColor(0xef, 0xef, 0xef), QColor(0xff, 0xff, 0xff)},
        {"classic grey", QColor(0xd4, 0xd0, 0xc8), QColor(0xff, 0xff, 0xff)},
        {"dark theme", QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a)},
    };
    for (const auto& p : palettes) {
        SCOPED_TRACE(p.what);
        MainDialog d;
        if (p.window.isValid()) {
            QPalette palette = d.palette();
            palette.setColor(QPalette::Window, p.window);
            palette.setColor(QPalette::Base, p.base);
            d.setPalette(palette);  // as a desktop theme change would
        }
        const QColor window = d.palette().color(QPalette::Window);
        const QColor base = d.palette().color(QPalette::Base);
        ASSERT_NE(window, base);
        QLineEdit editable(&d);
        editable.setGeometry(d.snField->geometry().translated(0, d.snField->height() * 2));
        d.show();

        // The empty serial field shows the window's face; an edit box to
        // type in shows the base colour.
        EXPECT_EQ(CentreColour(*d.snField), window.name().toStdString());
        EXPECT_EQ(CentreColour(editable), base.name().toStdString());
        d.snField->setEnabled(false);  // during a job
        EXPECT_EQ(CentreColour(*d.snField), d.palette().color(QPalette::Disabled, QPalette::Window).name().toStdString());
    }
}

TEST(MainDialog, SerialFieldTakesNoTyping) {
    const struct {
        const char* what;
        std::function<void(QLineEdit&)> edit;
    } edits[] = {
        {"typing", [](QLineEdit& f) { QTest::keyClicks(&f, QStringLiteral("X9")); }},
        {"Backspace", [](QLineEdit& f) { QTest::keyClick(&f, Qt::Key_Backspace); }},
        {"Delete at the start",
         [](QLineEdit& f) {
             QTest::keyClick(&f, Qt::Key_Home);
             QTest::keyClick(&f, Qt::Key_Delete);
         }},
        {"typing over a selection",
         [](QLineEdit& f) {
             QTest::keyClick(&f, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(&f, QStringLiteral("Y"));
         }},
        {"cutting a selection",
         [](QLineEdit& f) {
             QTest::keyClick(&f, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(&f, Qt::Key_X, Qt::ControlModifier);
         }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        MainDialog d;
        d.show();
        d.snField->setText(QStringLiteral("KQM524ABCD1234"));
        d.snField->setFocus();
        e.edit(*d.snField);
        EXPECT_EQ(d.snField->text(), "KQM524ABCD1234");
    }
}

// Each way out of the window, tried with Close off and then on.
TEST(MainDialog, EveryWayOutIsRefusedWithABeepWhileCloseIsOff) {
    const struct {
        const char* what;
        std::function<void(MainDialog&)> tryToClose;
    } ways[] = {
        // The title bar's button, the system menu and Alt+F4 all come as the
        // window manager's close request.
        {"window manager's close", [](MainDialog& w) { w.windowHandle()->close(); }},
        {"close()", [](MainDialog& w) { w.close(); }},
        {"Escape", [](MainDialog& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"Enter", [](MainDialog& w) { QTest::keyClick(&w, Qt::Key_Return); }},
        {"reject", [](MainDialog& w) { w.reject(); }},
        {"accept", [](MainDialog& w) { w.accept(); }},
        {"done", [](MainDialog& w) { w.done(7); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        MainDialog d;
        int beeps = 0;
        d.beep = [&beeps] { ++beeps; };
        HideCounter counter;
        d.installEventFilter(&counter);
        d.show();
        QWindow* const handle = d.windowHandle();
        ASSERT_NE(handle, nullptr);
        const WId id = d.winId();

        // Graying Close changes the window manager's hints in place: the
        // window is neither hidden nor made anew.
        d.SetCloseEnabled(false);
        EXPECT_FALSE(d.CloseEnabled());
        EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(handle->flags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(handle->flags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_TRUE(handle->flags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(d.windowHandle(), handle);
        EXPECT_EQ(d.winId(), id);

        way.tryToClose(d);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(beeps, 1);
        EXPECT_EQ(counter.hides, 0);

        // Close on again: the hint is back and the window closes, silently.
        d.SetCloseEnabled(true);
        EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(handle->flags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_EQ(counter.hides, 0);
        EXPECT_TRUE(d.isVisible());
        d.snField->setFocus();  // Enter on the Update button would press it
        way.tryToClose(d);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(beeps, 1);
    }
}

TEST(MainDialog, ACloseTheOwnerRefusesBeepsThoughCloseIsOn) {
    MainDialog d;
    int beeps = 0;
    bool jobRunning = true;
    d.beep = [&beeps] { ++beeps; };
    d.mayClose = [&jobRunning] { return !jobRunning; };
    d.show();
    EXPECT_FALSE(d.close());
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(beeps, 1);
    jobRunning = false;
    EXPECT_TRUE(d.close());
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(beeps, 1);
}

}  // namespace
}  // namespace tavrix::qt
