// Names that screen readers read for a control, through the desktop's accessibility layer.
#pragma once

#include <wx/string.h>

class wxWindow;

// Gives `window` (and the widget inside it that takes the input) the accessible name `name`.
void SetAccessibleName(wxWindow* window, const wxString& name);
// The accessible name a screen reader reads for the widget that takes `window`'s input.
wxString GetAccessibleName(wxWindow* window);
