// The compose window's side of the about window and the minimise/restore effect
// (placeholder until they are built).
#include "app/Unit1.h"

void TForm1::createWindowEffects() {}
void TForm1::BitBtn3Click() {}
