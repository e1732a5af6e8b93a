// The compose window's side of the prefix table, the phone book, the destination
// builder and the text compaction.
#include "app/QuillpodApp.h"
#include "app/Unit1.h"
#include "platform/Failure.h"
#include "platform/ProgramHome.h"
#include "tools/PrefixTable.h"
#include "tools/Unit3.h"
#include "tools/Unit5.h"
#include "tools/Unit8.h"

#include <QDialog>

void TForm1::loadNumData()
{
    // An unreadable table is reported and left empty; the program runs without one.
    qp::guarded([this] { NumData = prefix::loadTable(home::dataFilePath(home::kPrefixTableName)); });
}

int TForm1::LookupRegion(const QByteArray& number)
{
    return prefix::LookupRegion(NumData, number);
}

void TForm1::SpeedButton1Click()
{
    if (!Form3 || Form3->exec() != QDialog::Accepted)
        return;
    setDestinationAddress(Form3->address());
    setPin(Form3->pin());
}

void TForm1::Edit2Click()
{
    if (!Form8)
        return;
    if (const auto address = Form8->RunDestinationBuilder(destinationAddress()))
        setDestinationAddress(*address);
}

void TForm1::D2Click()
{
    if (Form5 && Form5->exec() == QDialog::Accepted)
        setStatus(QStringLiteral("ダイエット完了"));
}
