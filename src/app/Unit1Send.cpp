// Send sequence of the compose window (placeholder until it is built).
#include "app/Unit1.h"

void TForm1::createSendMail() {}
void TForm1::BitBtn1Click() {}
void TForm1::CancelSendClick() {}
