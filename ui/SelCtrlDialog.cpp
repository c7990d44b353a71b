#include "ui/SelCtrlDialog.h"

#include "model/FirmwareVersion.h"
#include "ui/Identifiers.h"

#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

#include <algorithm>

// clang-format off
wxBEGIN_EVENT_TABLE(SelCtrlDialog, wxDialog)
    EVT_CHECKBOX(ID_INCLUDE_ALL_DEVICES, SelCtrlDialog::OnIncludeAllDevices)
    EVT_BUTTON(wxID_OK, SelCtrlDialog::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

SelCtrlDialog::SelCtrlDialog(wxWindow* parent, const wxString& title, const wxArrayString& names,
                             const wxArrayString& details)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      allNames(names), allDetails(details)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(CreateTextSizer("Please select your breath controller from the list"), 0,
               wxEXPAND | wxALL, 15);
    // Room for a few rows and a long device name; GTK also cannot lay out the always-shown
    // scroll bar of a list box that is only a row or two high.
    listBox = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(300, 120), 0, nullptr,
                            wxLB_SINGLE | wxLB_ALWAYS_SB);
    // As wide as the longest row, so that what tells two controllers apart is not cut off.
    int widest = 300;
    for (size_t k = 0; k < allNames.size(); ++k)
        widest = std::max(widest, listBox->GetTextExtent(RowText(k)).x + 40);
    listBox->SetMinSize(wxSize(std::min(widest, 900), 120));
    sizer->Add(listBox, 1, wxEXPAND | wxLEFT | wxRIGHT, 15);
    checkBox = new wxCheckBox(this, ID_INCLUDE_ALL_DEVICES,
                              "Include all MIDI devices in this computer");
    sizer->Add(checkBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 15);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    Centre();

    wxCommandEvent fill;
    OnIncludeAllDevices(fill);
    listBox->SetFocus();
}

wxString SelCtrlDialog::RowText(size_t k) const
{
    if (k < allDetails.size() && !allDetails[k].empty())
        return allNames[k] + wxString::FromUTF8(" \u2014 ") + allDetails[k];
    return allNames[k];
}

void SelCtrlDialog::OnIncludeAllDevices(wxCommandEvent&)
{
    const int selected = listBox->GetSelection();
    const wxString remembered = selected == wxNOT_FOUND ? wxString() : listBox->GetString(selected);
    listBox->Clear();
    shownIndices.clear();
    for (size_t k = 0; k < allNames.size(); ++k) {
        if (checkBox->IsChecked() || HasControllerPrefix(allNames[k].ToStdString(wxConvUTF8))) {
            listBox->Append(RowText(k));
            shownIndices.push_back(static_cast<int>(k));
        }
    }
    if (remembered.empty()) {
        if (!listBox->IsEmpty())
            listBox->SetSelection(0);
    } else {
        const int row = listBox->FindString(remembered, true);
        if (row != wxNOT_FOUND)
            listBox->SetSelection(row);
    }
}

void SelCtrlDialog::OnOK(wxCommandEvent&)
{
    const int row = listBox->GetSelection();
    selectedIndex = row;
    if (row >= 0 && row < static_cast<int>(shownIndices.size()))
        selectedIndex = shownIndices[row];
    // Ends a modal run with OK; a dialog shown without one (as tests drive it) just hides.
    SetReturnCode(wxID_OK);
    EndDialog(wxID_OK);
}
