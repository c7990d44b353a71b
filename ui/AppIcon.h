// The application icon: the theme icons installed with the program (a breath curve on a rounded
// tile at 16, 32, 48 and 256 pixels), as the build compiled them in.
#pragma once

#include <wx/iconbndl.h>

wxIconBundle AppIconBundle();
