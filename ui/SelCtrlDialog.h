// The controller selection dialog: a list of the MIDI devices, by default only the maker's
// breath controllers, with a check box that offers every device.
#pragma once

#include <wx/dialog.h>

#include <vector>

class wxCheckBox;
class wxListBox;

class SelCtrlDialog : public wxDialog
{
public:
    // `details`, when given, says for each name what tells the devices apart (firmware, bite
    // sensor, place); each row shows it after the name.
    SelCtrlDialog(wxWindow* parent, const wxString& title, const wxArrayString& names,
                  const wxArrayString& details = wxArrayString());

    // Index into the names given to the constructor, or -1 when nothing was chosen.
    int GetSelectedIndex() const { return selectedIndex; }

    void OnIncludeAllDevices(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    wxListBox* GetListBox() const { return listBox; }
    wxCheckBox* GetCheckBox() const { return checkBox; }

private:
    wxString RowText(size_t k) const;

    wxArrayString allNames;
    wxArrayString allDetails;
    std::vector<int> shownIndices;
    int selectedIndex = -1;
    wxListBox* listBox = nullptr;
    wxCheckBox* checkBox = nullptr;

    wxDECLARE_EVENT_TABLE();
};
