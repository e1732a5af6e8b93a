#include "gui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

namespace gui
{

namespace
{

// Texts that Qt 6.4 asks for under a context its Japanese catalogue does not have yet: the
// file dialog's type column ("Folder") would otherwise stay English.
class MissingTexts final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        struct Text {
            const char* context;
            const char* source;
            const char* japanese;
        };
        static constexpr Text kTexts[] = {
            {"QAbstractFileIconProvider", "Folder", "フォルダ"},
            {"QAbstractFileIconProvider", "Drive", "ドライブ"},
            {"QAbstractFileIconProvider", "Unknown", "不明"},
        };
        if (!context || !sourceText)
            return {};
        for (const Text& t : kTexts)
            if (std::strcmp(context, t.context) == 0 && std::strcmp(sourceText, t.source) == 0)
                return QString::fromUtf8(t.japanese);
        return {};
    }
};

} // namespace

QString qtTranslationsDirectory()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QTranslator* installQtJapanese(const QString& directory)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Loaded by file name, not by QLocale(): under LANG=C or an English locale a
    // locale-driven lookup would find no Japanese catalogue at all.
    if (!translator->load(QStringLiteral("qtbase_ja"), directory)) {
        delete translator;
        return nullptr;
    }
    // Installed first, so that it is asked last: a later catalogue that has these texts wins.
    // A child of the catalogue's translator, so that both go together.
    QCoreApplication::installTranslator(new MissingTexts(translator));
    QCoreApplication::installTranslator(translator);
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    return translator;
}

} // namespace gui
