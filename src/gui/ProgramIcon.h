// The program's own icon (resources/quillpod.svg, rendered to PNG at build-independent
// sizes and compiled into the program).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace gui
{

// Every size the program carries, for window and task-bar use.
QIcon programIcon();

// The icon at 32 x 32, as the about window shows it.
QPixmap programPixmap32();

} // namespace gui
