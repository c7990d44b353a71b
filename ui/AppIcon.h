// The application icon: a breath curve on a rounded tile, drawn at 16, 32, 48 and 256 pixels.
#pragma once

#include <wx/iconbndl.h>

wxIconBundle AppIconBundle();
