#include "gui/LazyStandardIcons.h"

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace
{

QImage drawn(const QIcon& icon, int size)
{
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

QIcon plainIcon(const QColor& colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

TEST(DeferredIcon, IsMadeOnceWhenFirstDrawnAndDrawsWhatItStandsFor)
{
    int made = 0;
    const QIcon icon = gui::LazyStandardIcons::deferred([&made] {
        ++made;
        return plainIcon(Qt::red);
    });
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is drawn
    const QIcon copy = icon; // shares the one engine
    QIcon clone = icon;
    clone.detach(); // its own engine, still sharing what is made
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(made, 0);

    EXPECT_EQ(drawn(copy, 16), drawn(plainIcon(Qt::red), 16));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(icon.actualSize(QSize(32, 32)), QSize(16, 16));
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(16, 16)});
    QImage painted(16, 16, QImage::Format_ARGB32);
    painted.fill(Qt::transparent);
    {
        QPainter painter(&painted);
        clone.paint(&painter, painted.rect());
    }
    EXPECT_EQ(painted, drawn(plainIcon(Qt::red), 16));
    EXPECT_EQ(made, 1);
}

TEST(DeferredIcon, OfANullIconIsNullOnceMade)
{
    const QIcon icon = gui::LazyStandardIcons::deferred([] { return QIcon(); });
    EXPECT_TRUE(icon.pixmap(16).isNull());
    EXPECT_TRUE(icon.isNull());
}

// The arrows that menu and tool bars show when their items do not fit and the dialog buttons'
// pictures: the same pictures as the base style's; every other standard icon comes straight
// from the base style.
TEST(LazyStandardIcons, DeferredIconsAreTheBaseStylesAndTheRestPassesThrough)
{
    const QString fusion = QStringLiteral("Fusion");
    std::unique_ptr<QStyle> base(QStyleFactory::create(fusion));
    gui::LazyStandardIcons style(QStyleFactory::create(fusion));
    for (const auto which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
          QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton, QStyle::SP_DialogNoButton,
          QStyle::SP_ArrowBack, QStyle::SP_MessageBoxWarning}) {
        for (const int size : {8, 16, 32})
            EXPECT_EQ(drawn(style.standardIcon(which), size), drawn(base->standardIcon(which), size))
                << int(which) << " at " << size;
    }
}

// A deferred icon says it is not null before it is made, so a button sizes itself for a
// picture: that holds only where the base style has a picture for it whatever the icon theme
// holds. Every style this program may run under, with an icon theme that has nothing.
TEST(LazyStandardIcons, TheDialogButtonsHaveAPictureInEveryStyleWithoutATheme)
{
    const QString themeBefore = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("quillpod-no-such-theme"));
    for (const QString& name : QStyleFactory::keys()) {
        std::unique_ptr<QStyle> base(QStyleFactory::create(name));
        ASSERT_NE(base, nullptr) << name.toStdString();
        for (int which = int(QStyle::SP_DialogOkButton); which <= int(QStyle::SP_DialogNoButton); ++which) {
            const auto pixmap = QStyle::StandardPixmap(which);
            EXPECT_FALSE(base->standardIcon(pixmap).isNull()) << name.toStdString() << " " << which;
            gui::LazyStandardIcons lazy(QStyleFactory::create(name));
            EXPECT_EQ(drawn(lazy.standardIcon(pixmap), 16), drawn(base->standardIcon(pixmap), 16))
                << name.toStdString() << " " << which;
        }
    }
    QIcon::setThemeName(themeBefore);
}

// The application's style while one test runs, the one before it afterwards.
class AsApplicationStyle
{
public:
    AsApplicationStyle() : m_before(QApplication::style()->name())
    {
        QApplication::setStyle(new gui::LazyStandardIcons(QStyleFactory::create(m_before)));
    }
    ~AsApplicationStyle() { QApplication::setStyle(QStyleFactory::create(m_before)); }
    const QString& baseName() const { return m_before; }

private:
    QString m_before;
};

TEST(LazyStandardIcons, AMenuBarTooNarrowForItsMenusShowsTheArrow)
{
    const AsApplicationStyle lazy;
    std::unique_ptr<QStyle> base(QStyleFactory::create(lazy.baseName()));
    ASSERT_NE(base, nullptr);
    QWidget window;
    auto* bar = new QMenuBar(&window); // its arrow button is made here, hidden
    for (const char* title : {"First menu", "Second menu", "Third menu", "Fourth menu"})
        bar->addMenu(QString::fromLatin1(title));
    bar->setGeometry(0, 0, 600, bar->sizeHint().height());
    window.resize(600, 100);
    window.show();
    QApplication::processEvents();
    auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(extension, nullptr);
    EXPECT_FALSE(extension->isVisible());

    bar->setGeometry(0, 0, 90, bar->sizeHint().height());
    QApplication::processEvents();
    EXPECT_TRUE(extension->isVisible());
    EXPECT_EQ(drawn(extension->icon(), 16),
              drawn(base->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton), 16));
}

} // namespace
