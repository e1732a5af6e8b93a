// The compose window's side of the phone book, destination builder and compaction
// (placeholder until they are built).
#include "app/Unit1.h"

void TForm1::loadNumData() {}
int TForm1::LookupRegion(const QByteArray& number)
{
    Q_UNUSED(number);
    return -1;
}
void TForm1::SpeedButton1Click() {}
void TForm1::Edit2Click() {}
void TForm1::D2Click() {}
