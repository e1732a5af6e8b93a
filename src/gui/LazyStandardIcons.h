// The application style with the standard icons that widgets ask for when they are made but
// seldom show (the extension arrows of menu bars and tool bars, the dialog buttons of windows
// made hidden) read from their pictures only when first drawn: reading the first picture of a
// run loads every image plug-in, and a dialog button's picture is first searched for through
// the icon theme's folders, which would otherwise be part of start-up. Everything else is the
// platform's own style, unchanged.
#pragma once

#include <QProxyStyle>

#include <functional>

namespace gui
{

class LazyStandardIcons : public QProxyStyle
{
public:
    // Takes `base` (the style the application would use), or the desktop's style.
    explicit LazyStandardIcons(QStyle* base = nullptr);

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // The icon that `make` returns, made the first time it is drawn or measured.
    static QIcon deferred(std::function<QIcon()> make);
};

} // namespace gui
