#include "gui/LazyStandardIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace gui
{

namespace
{

// Stands in for the icon `make` returns and asks it for everything once it has been made.
class DeferredIconEngine final : public QIconEngine
{
public:
    explicit DeferredIconEngine(std::function<QIcon()> make)
        : m_state(std::make_shared<State>(State{std::move(make), std::nullopt}))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    // What is asked for is never a null icon: saying so must not make it.
    bool isNull() override { return m_state->made ? m_state->made->isNull() : false; }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    // Copies share the one icon, made once.
    QIconEngine* clone() const override { return new DeferredIconEngine(m_state); }

private:
    struct State {
        std::function<QIcon()> make;
        std::optional<QIcon> made;
    };
    explicit DeferredIconEngine(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    const QIcon& icon()
    {
        if (!m_state->made) {
            m_state->made = m_state->make();
            m_state->make = nullptr;
        }
        return *m_state->made;
    }

    std::shared_ptr<State> m_state;
};

} // namespace

LazyStandardIcons::LazyStandardIcons(QStyle* base) : QProxyStyle(base) {}

QIcon LazyStandardIcons::deferred(std::function<QIcon()> make)
{
    return QIcon(new DeferredIconEngine(std::move(make)));
}

QIcon LazyStandardIcons::standardIcon(StandardPixmap which, const QStyleOption* option,
                                      const QWidget* widget) const
{
    switch (which) {
    case SP_ToolBarHorizontalExtensionButton:
    case SP_ToolBarVerticalExtensionButton:
    // The dialog buttons' pictures (OK and Cancel of the windows made at start-up, hidden until
    // asked for): each is first looked up in the desktop's icon theme, whose index files are
    // read and searched folder by folder, and that is most of what making such a window costs.
    // The common style draws a picture of its own for every one of them where the theme has
    // none, so none is ever null and a button sizes itself as it would with the real one.
    case SP_DialogOkButton:
    case SP_DialogCancelButton:
    case SP_DialogHelpButton:
    case SP_DialogOpenButton:
    case SP_DialogSaveButton:
    case SP_DialogCloseButton:
    case SP_DialogApplyButton:
    case SP_DialogResetButton:
    case SP_DialogDiscardButton:
    case SP_DialogYesButton:
    case SP_DialogNoButton: {
        // The base style, not this one, makes the real icon. The option is only borrowed, and
        // of it these icons read the direction alone; the widget may be gone by then.
        QPointer<const QWidget> asker(widget);
        QPointer<QStyle> base(baseStyle());
        std::optional<QStyleOption> copy;
        if (option)
            copy = *option;
        return deferred([which, asker, base, copy] {
            return base ? base->standardIcon(which, copy ? &*copy : nullptr, asker.data()) : QIcon();
        });
    }
    default:
        return QProxyStyle::standardIcon(which, option, widget);
    }
}

} // namespace gui
