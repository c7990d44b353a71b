// Program entry: the toolkit checks its build, creates MidiApp and runs it.
#include "app/MidiApp.h"

wxIMPLEMENT_APP(MidiApp);
