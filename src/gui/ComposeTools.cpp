// The compose window's side of the prefix table, the phone book, the destination
// builder and the text compaction.
#include "address/PrefixTable.h"
#include "gui/CompactionDialog.h"
#include "gui/ComposeWindow.h"
#include "gui/DestinationDialog.h"
#include "gui/PhoneBookDialog.h"
#include "platform/Failure.h"
#include "platform/ProgramHome.h"

#include <QDialog>

namespace gui
{

void ComposeWindow::loadNumData()
{
    // An unreadable table is reported and left empty; the program runs without one.
    platform::guarded(
        [this] { NumData = address::loadTable(platform::dataFilePath(platform::kPrefixTableName)); });
}

int ComposeWindow::LookupRegion(const QByteArray& number)
{
    return address::LookupRegion(NumData, number);
}

void ComposeWindow::SpeedButton1Click()
{
    PhoneBookDialog* book = m_peers.phoneBook ? m_peers.phoneBook() : nullptr;
    if (!book || book->exec() != QDialog::Accepted)
        return;
    setDestinationAddress(book->address());
    setPin(book->pin());
}

void ComposeWindow::Edit2Click()
{
    DestinationDialog* builder = m_peers.destination ? m_peers.destination() : nullptr;
    if (!builder)
        return;
    if (const auto address = builder->RunDestinationBuilder(destinationAddress()))
        setDestinationAddress(*address);
}

void ComposeWindow::D2Click()
{
    CompactionDialog* compaction = m_peers.compaction ? m_peers.compaction() : nullptr;
    if (compaction && compaction->exec() == QDialog::Accepted)
        setStatus(QStringLiteral("ダイエット完了"));
}

} // namespace gui
