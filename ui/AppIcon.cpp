/*
 * Decodes the PNG images compiled into the program and gathers them in one icon bundle, leaving
 * out those that do not decode.
 */
#include "ui/AppIcon.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <cstddef>

// The theme icons' PNG bytes, compiled in by the build (ui/CMakeLists.txt).
struct AppIconPng
{
    const unsigned char* bytes;
    std::size_t size;
};
extern const AppIconPng APP_ICON_PNGS[];
extern const std::size_t APP_ICON_PNG_COUNT;

wxIconBundle AppIconBundle()
{
    // Decoding needs the PNG handler; the check keeps a second call from adding it again.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle bundle;
    for (std::size_t i = 0; i < APP_ICON_PNG_COUNT; ++i) {
        wxMemoryInputStream png(APP_ICON_PNGS[i].bytes, APP_ICON_PNGS[i].size);
        const wxImage image(png, wxBITMAP_TYPE_PNG);
        if (!image.IsOk())
            continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    return bundle;
}
