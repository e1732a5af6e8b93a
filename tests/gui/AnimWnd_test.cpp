/*
 * Drives gui::TAnimateWindow on real Qt windows and checks when its events fire, which form counts
 * as the main one and what path the effect takes. A test shows a form, attaches an animator whose
 * callbacks write into a Recorded, changes the window state and lets the event loop run before it
 * reads the counts. The first form to get an animator becomes the main form, and minimising
 * another one minimises the application through it. The list of animated forms and the drawing
 * mode are static, so they are shared between tests: forms have to be gone, and the mode put back,
 * before the next test starts.
 */
#include "gui/AnimWnd.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// What one component's events saw.
struct Recorded {
    // The senders are stored and not just counted, so a test can check both how often an event
    // fired and which object it named.
    std::vector<QObject*> minimized;
    std::vector<QObject*> restored;
};

// The callbacks refer to the caller's record and do not copy it, which is how a test sees events
// raised long after attach has returned.
gui::TAnimateWindow* attach(QWidget* form, Recorded& record)
{
    auto* animator = new gui::TAnimateWindow(form); // the form owns it
    animator->OnMinimize = [&record](QObject* sender) { record.minimized.push_back(sender); };
    animator->OnRestore = [&record](QObject* sender) { record.restored.push_back(sender); };
    return animator;
}

// Qt::Window makes a form with a parent a top-level window too, so it can be minimised by itself.
// The parent still owns it as a QObject: declare the child after its parent, so that the child's
// pointer deletes it first and it is not deleted twice.
std::unique_ptr<QWidget> shownForm(QWidget* parent = nullptr)
{
    auto form = std::make_unique<QWidget>(parent, Qt::Window);
    form->resize(320, 200);
    form->show();
    // setMinimized needs the native window behind windowHandle(), so the form has to be really on
    // screen before it is returned.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
}

// How a minimise or restore reaches the form: from the window system (title bar,
// window menu, keyboard, task bar all arrive this way) or from the program itself.
enum class Origin { WindowSystem, Program };

void setMinimized(QWidget* form, bool minimized, Origin origin)
{
    const Qt::WindowStates state = minimized ? Qt::WindowMinimized : Qt::WindowNoState;
    if (origin == Origin::WindowSystem)
        form->windowHandle()->setWindowStates(state); // reported back by the platform
    else
        form->setWindowState(state);
    // Two passes, so that events posted while the first one runs also get their turn before the
    // test looks at the result.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class AnimateWindow : public ::testing::TestWithParam<Origin>
{
protected:
    // The drawing mode is static and would otherwise carry over into the next test.
    void TearDown() override { gui::TAnimateWindow::setDrawing(gui::TAnimateWindow::Drawing::Auto); }
};

TEST_P(AnimateWindow, RaisesEachEventOnceWithTheApplicationAsSender)
{
    auto main = shownForm();
    Recorded record;
    attach(main.get(), record);

    setMinimized(main.get(), true, GetParam());
    EXPECT_TRUE(main->isMinimized());
    ASSERT_EQ(record.minimized.size(), 1u);
    // The sender is the application object, neither the form nor the animator.
    EXPECT_EQ(record.minimized[0], QCoreApplication::instance());
    EXPECT_TRUE(record.restored.empty());

    // Being told again that it is minimised changes nothing.
    main->setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_EQ(record.minimized.size(), 1u);

    setMinimized(main.get(), false, GetParam());
    EXPECT_FALSE(main->isMinimized());
    ASSERT_EQ(record.restored.size(), 1u);
    EXPECT_EQ(record.restored[0], QCoreApplication::instance());
    EXPECT_EQ(record.minimized.size(), 1u);
}

TEST_P(AnimateWindow, AFormThatIsNotTheMainFormMinimisesTheWholeApplication)
{
    auto main = shownForm();
    Recorded mainRecord, otherRecord;
    attach(main.get(), mainRecord);
    // Attached second, so main remains the main form. That follows from the order of the attach
    // calls, and swapping them would change the meaning of the test.
    auto other = shownForm(main.get());
    attach(other.get(), otherRecord);
    EXPECT_EQ(gui::TAnimateWindow::mainForm(), main.get());

    setMinimized(other.get(), true, GetParam());
    // One more pass, as the minimise has to travel from the other form to the main one.
    QCoreApplication::processEvents();
    EXPECT_TRUE(main->isMinimized());
    EXPECT_EQ(mainRecord.minimized.size(), 1u);
    EXPECT_TRUE(otherRecord.minimized.empty()) << "the effect belongs to the main form";

    // Restoring the application brings the other form back with it.
    setMinimized(main.get(), false, GetParam());
    EXPECT_FALSE(other->isMinimized());
    EXPECT_EQ(mainRecord.restored.size(), 1u);
    EXPECT_TRUE(otherRecord.restored.empty());
}

INSTANTIATE_TEST_SUITE_P(Origins, AnimateWindow, ::testing::Values(Origin::WindowSystem, Origin::Program),
                         [](const auto& test) {
                             return std::string(test.param == Origin::WindowSystem ? "windowSystem"
                                                                                   : "program");
                         });

TEST(AnimateWindowOnePerForm, SecondComponentFailsAndTheFirstStaysInPlace)
{
    auto main = shownForm();
    Recorded record;
    gui::TAnimateWindow* first = attach(main.get(), record);
    try {
        // Nothing needs to delete this object: the constructor throws, and C++ then frees the
        // memory of the new expression itself.
        new gui::TAnimateWindow(main.get());
        FAIL() << "a second component was accepted";
    } catch (const gui::AnimateWindowError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("AnimateWindowはフォームに一つしか置けません"));
    }
    // The failed attempt must leave no trace, neither a second entry in the list nor a second
    // child of the form. The minimise below then shows that the first component still works.
    EXPECT_EQ(gui::TAnimateWindow::AnimatedForms().count(main.get()), 1);
    EXPECT_EQ(main->findChildren<gui::TAnimateWindow*>(), QList<gui::TAnimateWindow*>{first});
    setMinimized(main.get(), true, Origin::WindowSystem);
    EXPECT_EQ(record.minimized.size(), 1u);
}

TEST(AnimateWindowLifetime, TheListFollowsTheForms)
{
    auto main = shownForm();
    Recorded record;
    attach(main.get(), record);
    auto other = shownForm(main.get());
    attach(other.get(), record);
    // The list keeps the order in which the forms were attached.
    EXPECT_EQ(gui::TAnimateWindow::AnimatedForms(), (QList<QWidget*>{main.get(), other.get()}));

    // Destroying a form is enough to take it off the list; no call to detach it is needed. Once
    // the last one is gone there is no main form either.
    other.reset();
    EXPECT_EQ(gui::TAnimateWindow::AnimatedForms(), QList<QWidget*>{main.get()});
    main.reset();
    EXPECT_TRUE(gui::TAnimateWindow::AnimatedForms().isEmpty());
    EXPECT_EQ(gui::TAnimateWindow::mainForm(), nullptr);

    // The next form to get one is the main form again, and may carry one anew.
    auto next = shownForm();
    attach(next.get(), record);
    EXPECT_EQ(gui::TAnimateWindow::mainForm(), next.get());
}

TEST(AnimateWindowFront, BringingTheFormForwardWhileMinimisedRestores)
{
    auto main = shownForm();
    Recorded record;
    attach(main.get(), record);

    main->raise(); // not minimised: nothing extra
    QCoreApplication::processEvents();
    EXPECT_TRUE(record.restored.empty());

    setMinimized(main.get(), true, Origin::WindowSystem);
    main->raise();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(main->isMinimized());
    EXPECT_EQ(record.restored.size(), 1u);
}

TEST(AnimateWindowRestore, ShowsAHiddenMainForm)
{
    auto main = shownForm();
    Recorded record;
    attach(main.get(), record);
    // The form is now both minimised and hidden. restoreApplication has to undo both and still
    // raise only one event.
    setMinimized(main.get(), true, Origin::Program);
    main->hide();

    gui::TAnimateWindow::restoreApplication();
    QCoreApplication::processEvents();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->isMinimized());
    EXPECT_EQ(record.restored.size(), 1u);
}

TEST(AnimateWindowDrawing, TheEventFollowsTheEffect)
{
    // Forces the effect to be drawn, because this test watches its windows and its timing.
    gui::TAnimateWindow::setDrawing(gui::TAnimateWindow::Drawing::Always);
    auto main = shownForm();
    Recorded record;
    gui::TAnimateWindow* animator = attach(main.get(), record);
    // Counts the visible effect windows by their object name, since they are not reachable through
    // the animator here.
    auto effectWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->objectName() == QLatin1String("AnimateWindowEffect") && w->isVisible();
        return n;
    };

    setMinimized(main.get(), true, Origin::WindowSystem);
    EXPECT_TRUE(animator->isAnimating());
    EXPECT_EQ(effectWindows(), 1);
    EXPECT_TRUE(record.minimized.empty()) << "raised before the effect ended";
    // Runs the event loop until the event arrives, for at most two seconds. size_t(1) is spelled
    // out because the comparison needs the same type on both sides.
    QTRY_COMPARE_WITH_TIMEOUT(record.minimized.size(), size_t(1), 2000);
    EXPECT_FALSE(animator->isAnimating());
    EXPECT_EQ(effectWindows(), 0);

    // A restore arriving mid-effect ends the running one first: each event still once.
    setMinimized(main.get(), false, Origin::WindowSystem);
    // Arrives while the effect of the restore is still running. That restore is brought to its end
    // and raises its event, which is why restored holds one entry and minimized reaches two.
    setMinimized(main.get(), true, Origin::WindowSystem);
    QTRY_COMPARE_WITH_TIMEOUT(record.minimized.size(), size_t(2), 2000);
    EXPECT_EQ(record.restored.size(), 1u);
    gui::TAnimateWindow::setDrawing(gui::TAnimateWindow::Drawing::Auto);
}

// Needs no window, as the path is computed from rectangles alone. Up to kCollapseShare the frame
// shrinks to a 24-pixel strip at its own top edge, 120; after that the strip moves down to the
// task bar.
TEST(AnimateWindowPath, RunsFromTheWindowOverItsTopEdgeToTheTaskBar)
{
    const QRect screen(0, 0, 1280, 800);
    const QRect frame(100, 120, 400, 300);
    const int strip = 24;
    EXPECT_EQ(gui::minimizePath(frame, strip, screen, 0.0), frame);
    EXPECT_EQ(gui::minimizePath(frame, strip, screen, gui::kCollapseShare), QRect(100, 120, 400, strip));
    const QRect end = gui::minimizePath(frame, strip, screen, 1.0);
    EXPECT_EQ(end, gui::taskBarSlot(frame, strip, screen));
    // QRect::bottom() is top + height - 1, so the screen's bottom is 799 and a slot 24 pixels high
    // starts at 776.
    EXPECT_EQ(end.bottom(), screen.bottom());
    // A tolerance of one pixel, because centres are rounded to whole numbers.
    EXPECT_NEAR(end.center().x(), frame.center().x(), 1);
    EXPECT_EQ(end.height(), strip);
    // A window at the screen's edge still lands on the screen.
    const QRect corner = gui::taskBarSlot(QRect(1250, 10, 400, 300), strip, screen);
    EXPECT_TRUE(screen.contains(corner));
    // Half-way through the second stage the strip is between the two.
    const QRect mid = gui::minimizePath(frame, strip, screen, (1.0 + gui::kCollapseShare) / 2);
    EXPECT_GT(mid.top(), frame.top());
    EXPECT_LT(mid.top(), end.top());
}

} // namespace
