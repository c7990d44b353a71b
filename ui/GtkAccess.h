// Names that screen readers read for a control, through the desktop's accessibility layer.
#pragma once

#include <wx/string.h>

class wxWindow;

// Gives `window` (and the widget inside it that takes the input) the accessible name `name`.
void SetAccessibleName(wxWindow* window, const wxString& name);
// The accessible name a screen reader reads for the widget that takes `window`'s input.
wxString GetAccessibleName(wxWindow* window);

// A read-only combo box keeps the text field GTK gives it, with a caret. This takes the field out
// of the keyboard focus, so that the box works as a plain drop-down list: focus lands on its
// button, and the arrow keys and Alt+Down choose from the list.
void MakePlainDropDown(wxWindow* comboBox);
// Whether the box's text field can take the keyboard focus (and show a caret).
bool HasTextFieldFocus(wxWindow* comboBox);
