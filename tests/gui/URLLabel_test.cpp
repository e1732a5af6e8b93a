/*
 * Checks a clickable address label by driving it with simulated mouse events: which colour it
 * shows as the pointer enters, presses, releases and leaves, which captions it hands on as URLs,
 * and when its setters cause a repaint. The LinkLabel fixture shows the label in a real window and
 * replaces the class-wide URL opener with one that appends to a list, so a test reads the outcome
 * from that list and from the label's font colour. The parameterised suites derive from this
 * fixture and feed it tables of steps, buttons or captions. Since opener and mouse state outlive a
 * single test, TearDown puts both back.
 */
#include "gui/URLLabel.h"

#include <QGuiApplication>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// The three colours differ from one another, so a comparison with the font colour tells which
// state the label is in.
const QColor kBase(0, 0, 255);
const QColor kHot(0, 255, 255);  // the default HotColor, clAqua
const QColor kPushed(255, 0, 0); // the default PushedColor, clRed

// A label inside a window with room around it, so the pointer can be outside the label
// and still over the program.
class LinkLabel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The opener belongs to the class, not to one label, and this lambda captures the fixture.
        // TearDown must therefore clear it before the fixture goes away.
        gui::TURLLabel::setUrlOpener([this](const QUrl& url) { opened.push_back(url.toString()); });
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The margin is what makes the outside positions work: the label starts at (40, 40), so
        // its own (-20, -20) is window position (20, 20), and (5, 5) is in the margin too.
        layout->setContentsMargins(40, 40, 40, 40);
        label = new gui::TURLLabel(QStringLiteral("https://quillpod.example.org/"), window.get());
        // Off by default, and without it a press only changes colours.
        label->setExecutable(true);
        label->setFontColor(kBase);
        layout->addWidget(label);
        window->show();
        // Mouse and paint events need a window that is on screen. If this fails, the test body is
        // skipped but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Start with the pointer over the window but not over the label.
        QTest::mouseMove(window.get(), QPoint(5, 5));
        // Delivers the pending events now, so that the first move onto the label in a test counts
        // as a real entry.
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // Let go of any button a test kept pressed, so the next test starts clean.
        for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
            if (QGuiApplication::mouseButtons() & b)
                QTest::mouseRelease(window.get(), b, {}, QPoint(5, 5));
        QTest::mouseMove(window.get(), QPoint(5, 5));
        // Deletes the label as well, as a child of the window; the plain pointer to it must not be
        // used after this.
        window.reset();
        gui::TURLLabel::setUrlOpener(nullptr);
    }

    QPoint inside() const { return label->rect().center(); }
    QPoint outside() const { return QPoint(-20, -20); } // in the window's margin

    std::unique_ptr<QWidget> window;
    gui::TURLLabel* label = nullptr;
    // The URLs handed to the opener, in order; its size is the number of times something was
    // opened.
    std::vector<QString> opened;
};

// A failing step is reported as its number in this order, from 0 for Enter to 4 for Leave.
enum class Step { Enter, Press, ReleaseInside, ReleaseOutside, Leave };

struct ColourCase {
    const char* name;
    bool hotTrack;
    std::vector<std::pair<Step, QColor>> steps; // each step and the colour after it
};

// GoogleTest calls this to show a parameter in its messages; without it the struct would appear as
// raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkLabelColours : public LinkLabel, public ::testing::WithParamInterface<ColourCase>
{
};

TEST_P(LinkLabelColours, FollowThePointer)
{
    label->setHotTrack(GetParam().hotTrack);
    // The steps act on one label in turn, so each expected colour depends on the steps before it.
    // A mismatch does not stop the run, and the later steps are still checked.
    for (const auto& [step, expected] : GetParam().steps) {
        switch (step) {
        case Step::Enter:
            QTest::mouseMove(label, inside());
            break;
        case Step::Press:
            QTest::mousePress(label, Qt::LeftButton, {}, inside());
            break;
        case Step::ReleaseInside:
            QTest::mouseRelease(label, Qt::LeftButton, {}, inside());
            break;
        case Step::ReleaseOutside:
            QTest::mouseRelease(label, Qt::LeftButton, {}, outside());
            break;
        case Step::Leave:
            QTest::mouseMove(window.get(), QPoint(5, 5));
            break;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(label->fontColor(), expected) << "after step " << static_cast<int>(step);
    }
}

// A release inside goes back to the hot colour because the pointer is still there, while a release
// outside goes straight to the base colour. In twoClicks the final Leave must still give blue: a
// label that took the hot colour as its saved one at the second press would end in aqua. With hot
// tracking off, the colour stays blue throughout.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkLabelColours,
    ::testing::Values(
        ColourCase{"hover", true, {{Step::Enter, kHot}, {Step::Leave, kBase}}},
        ColourCase{
            "clickInside",
            true,
            {{Step::Enter, kHot}, {Step::Press, kPushed}, {Step::ReleaseInside, kHot}, {Step::Leave, kBase}}},
        ColourCase{"releaseOutside",
                   true,
                   {{Step::Enter, kHot},
                    {Step::Press, kPushed},
                    {Step::ReleaseOutside, kBase},
                    {Step::Leave, kBase}}},
        ColourCase{"twoClicks",
                   true,
                   {{Step::Enter, kHot},
                    {Step::Press, kPushed},
                    {Step::ReleaseInside, kHot},
                    {Step::Press, kPushed},
                    {Step::ReleaseInside, kHot},
                    {Step::Leave, kBase}}},
        ColourCase{"hotTrackOff",
                   false,
                   {{Step::Enter, kBase},
                    {Step::Press, kBase},
                    {Step::ReleaseInside, kBase},
                    {Step::Press, kBase},
                    {Step::ReleaseOutside, kBase},
                    {Step::Leave, kBase}}}),
    support::caseName);

// The saved colour is taken anew at each entry. After blue is saved once, the font turns dark
// green while the pointer is away; a label that kept its first saved colour would go back to blue
// on the second leave.
TEST_F(LinkLabel, RemembersTheColourItFoundOnEntering)
{
    QTest::mouseMove(label, inside());
    EXPECT_EQ(label->SavedColor(), kBase);
    QTest::mouseMove(window.get(), QPoint(5, 5));
    label->setFontColor(Qt::darkGreen);
    QTest::mouseMove(label, inside());
    EXPECT_EQ(label->SavedColor(), QColor(Qt::darkGreen));
    QTest::mouseMove(window.get(), QPoint(5, 5));
    EXPECT_EQ(label->fontColor(), QColor(Qt::darkGreen));
}

TEST_F(LinkLabel, OwnColoursAreUsed)
{
    label->setHotColor(Qt::green);
    label->setPushedColor(Qt::magenta);
    QTest::mouseMove(label, inside());
    EXPECT_EQ(label->fontColor(), QColor(Qt::green));
    QTest::mousePress(label, Qt::LeftButton, {}, inside());
    EXPECT_EQ(label->fontColor(), QColor(Qt::magenta));
    QTest::mouseRelease(label, Qt::LeftButton, {}, inside());
    EXPECT_EQ(label->fontColor(), QColor(Qt::green));
}

// Uses a bare label without the fixture, since SetUp changes Executable and the font colour and
// would hide the defaults.
TEST(LinkLabelDefaults, AreThoseOfTheComponent)
{
    gui::TURLLabel label;
    EXPECT_FALSE(label.Executable());
    EXPECT_TRUE(label.HotTrack());
    EXPECT_EQ(label.HotColor(), kHot);
    EXPECT_EQ(label.PushedColor(), kPushed);
    EXPECT_EQ(label.SavedColor(), QColor(Qt::black));
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
}

// Any button opens the caption, on the press, once.
class LinkLabelButtons : public LinkLabel, public ::testing::WithParamInterface<Qt::MouseButton>
{
};

TEST_P(LinkLabelButtons, PressOpensTheCaption)
{
    QTest::mouseMove(label, inside());
    QTest::mousePress(label, GetParam(), {}, inside());
    // Must be fatal, because the next line reads the first element. Checking before the release
    // proves that the press alone opened it.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QStringLiteral("https://quillpod.example.org/"));
    QTest::mouseRelease(label, GetParam(), {}, inside());
    EXPECT_EQ(opened.size(), 1u) << "the release must not open it again";
}

INSTANTIATE_TEST_SUITE_P(AnyButton, LinkLabelButtons,
                         ::testing::Values(Qt::LeftButton, Qt::RightButton, Qt::MiddleButton));

// Hot tracking governs only the colours: a press still opens the URL while the label stays blue.
TEST_F(LinkLabel, WithHotTrackOffPressStillOpens)
{
    label->setHotTrack(false);
    QTest::mouseMove(label, inside());
    QTest::mousePress(label, Qt::RightButton, {}, inside());
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(label->fontColor(), kBase);
    QTest::mouseRelease(label, Qt::RightButton, {}, inside());
    EXPECT_EQ(label->fontColor(), kBase);
}

// The reverse of the case above: the pushed colour appears, yet nothing reaches the opener, even
// after the release.
TEST_F(LinkLabel, NotExecutableOnlyChangesColours)
{
    label->setExecutable(false);
    QTest::mouseMove(label, inside());
    QTest::mousePress(label, Qt::LeftButton, {}, inside());
    EXPECT_EQ(label->fontColor(), kPushed);
    QTest::mouseRelease(label, Qt::LeftButton, {}, inside());
    EXPECT_TRUE(opened.empty());
}

struct CaptionCase {
    const char* name;
    const char* caption;
    bool opens;
};

void PrintTo(const CaptionCase& c, std::ostream* os)
{
    *os << c.caption;
}

class LinkLabelCaptions : public LinkLabel, public ::testing::WithParamInterface<CaptionCase>
{
};

TEST_P(LinkLabelCaptions, OnlyWebAndMailAddressesAreHandedOn)
{
    label->setText(QString::fromUtf8(GetParam().caption));
    QTest::mousePress(label, Qt::LeftButton, {}, inside());
    QTest::mouseRelease(label, Qt::LeftButton, {}, inside());
    EXPECT_EQ(opened.size(), GetParam().opens ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, LinkLabelCaptions,
                         ::testing::Values(CaptionCase{"https", "https://quillpod.example.org/", true},
                                           CaptionCase{"httpWithQuery", "http://example.org/a?b=c", true},
                                           CaptionCase{"upperCaseScheme", "HTTPS://EXAMPLE.ORG/", true},
                                           CaptionCase{"mailto", "mailto:quillpod@example.org", true},
                                           CaptionCase{"file", "file:///etc/passwd", false},
                                           CaptionCase{"script", "javascript:alert(1)", false},
                                           CaptionCase{"program", "/usr/bin/xterm", false},
                                           CaptionCase{"customHandler", "x-scheme-handler:run", false},
                                           CaptionCase{"bareHost", "quillpod.example.org", false},
                                           CaptionCase{"httpWithoutHost", "http://", false},
                                           CaptionCase{"emptyMailto", "mailto:", false},
                                           CaptionCase{"empty", "", false}),
                         support::caseName);

// Counts the label's paint events.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Lets the event go on to the label; returning true would swallow the paint.
        return false;
    }
};

TEST_F(LinkLabel, SettersRepaintOnlyOnChange)
{
    PaintCounter counter;
    label->installEventFilter(&counter);
    // Runs the event loop first so that paints still pending from earlier work are not counted,
    // then sets the count to zero, makes the change and runs the loop again. Qt may merge several
    // update requests into one paint, so the callers test for none or some, not for an exact
    // number.
    auto paintsAfter = [&](auto&& change) {
        QCoreApplication::processEvents();
        counter.paints = 0;
        change();
        QCoreApplication::processEvents();
        return counter.paints;
    };
    // The first three calls set the values a new label already has, so they must come before the
    // real changes below. The pointer is outside the label here, so a new hot or pushed colour is
    // expected to repaint even though it is not the one on show.
    EXPECT_EQ(paintsAfter([&] { label->setHotColor(kHot); }), 0);
    EXPECT_EQ(paintsAfter([&] { label->setPushedColor(kPushed); }), 0);
    EXPECT_EQ(paintsAfter([&] { label->setHotTrack(true); }), 0);
    EXPECT_GT(paintsAfter([&] { label->setHotColor(Qt::green); }), 0);
    EXPECT_GT(paintsAfter([&] { label->setPushedColor(Qt::magenta); }), 0);
    EXPECT_GT(paintsAfter([&] { label->setHotTrack(false); }), 0);
    // The counter is local and ends with this test body, while the label lives on until TearDown.
    label->removeEventFilter(&counter);
}

} // namespace
