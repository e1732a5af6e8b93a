// Qt's own texts (standard buttons, file dialogs, context menus) in Japanese whatever the
// user's locale, to match the program's own texts, which are Japanese everywhere.
#pragma once

#include <QString>

class QTranslator;

namespace gui
{

// Where Qt's translation catalogues are installed (Debian: qt6-translations-l10n).
QString qtTranslationsDirectory();

// Installs Qt's Japanese catalogue (qtbase_ja.qm from `directory`) into the application,
// with the few texts of the file dialog that the catalogue lacks, and makes Japanese the
// default locale, so the file dialog's dates and file types read as on a Japanese desktop.
// Returns the installed translator, owned by the application (deleting it uninstalls the
// texts; the default locale stays), or nullptr when the catalogue is missing or
// unreadable: then nothing changes and Qt's texts stay English. Needs a QCoreApplication.
QTranslator* installQtJapanese(const QString& directory = qtTranslationsDirectory());

} // namespace gui
