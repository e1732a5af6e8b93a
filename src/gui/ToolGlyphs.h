// The glyphs of the compose window's tool strip, drawn by the program itself. Looking the
// desktop's icon theme up and decoding its pictures cost the main window a third of its
// start-up; a few painted shapes cost nothing and look the same on every desktop.
#pragma once

#include <QIcon>

namespace gui
{

enum class ToolGlyph { Send, PhoneBook, Clear, Settings, Exit };

// The glyph at `size` device-independent pixels, sharp at the screen's pixel ratio.
QIcon toolGlyph(ToolGlyph glyph, int size = 24);

} // namespace gui
