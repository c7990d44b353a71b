// A session file that reaches into the window: the build must refuse it.
#include "session/Session.h"
#include "ui/MidiMainFrame.h"
