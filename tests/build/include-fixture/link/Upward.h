// A link header that includes the session above it.
#pragma once
#include "link/MidiSystem.h"
#include "session/Monitor.h"
