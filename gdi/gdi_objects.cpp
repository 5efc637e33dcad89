/*
 * Builds the fixed set of stock objects and hands out pointers into it. The small makers fill in
 * one object each, StockObjects keeps the results in index order, and GetStockObject checks an
 * index before giving out an address. The set is built once, on first use, and is not changed
 * afterwards, so two requests for one index give the same pointer.
 */
#include "gdi_objects.h"

#include "emf_records.h"

#include <array>

namespace vantrel {

namespace {

GdiObject Brush(UINT style, COLORREF color) {
    GdiObject o;
    o.type = OBJ_BRUSH;
    o.stock = true;
    o.brush.lbStyle = style;
    o.brush.lbColor = color;
    return o;
}

GdiObject Pen(UINT style, COLORREF color) {
    GdiObject o;
    o.type = OBJ_PEN;
    o.stock = true;
    o.pen.lopnStyle = style;
    o.pen.lopnColor = color;
    return o;
}

GdiObject Font(const char16_t* face, LONG height, BYTE pitchAndFamily) {
    GdiObject o;
    o.type = OBJ_FONT;
    o.stock = true;
    o.font.lfHeight = height;
    o.font.lfWeight = 400;
    o.font.lfPitchAndFamily = pitchAndFamily;
    // Stops one short of LF_FACESIZE, so a long name is cut and the last element is left untouched
    // for the terminator.
    for (int i = 0; face[i] != 0 && i < LF_FACESIZE - 1; ++i) o.font.lfFaceName[i] = face[i];
    return o;
}

GdiObject Palette() {
    GdiObject o;
    o.type = OBJ_PAL;
    o.stock = true;
    // The 20 static colours of the default palette.
    static const COLORREF colors[20] = {
        RGB(0, 0, 0),       RGB(128, 0, 0),     RGB(0, 128, 0),     RGB(128, 128, 0),
        RGB(0, 0, 128),     RGB(128, 0, 128),   RGB(0, 128, 128),   RGB(192, 192, 192),
        RGB(192, 220, 192), RGB(166, 202, 240), RGB(255, 251, 240), RGB(160, 160, 164),
        RGB(128, 128, 128), RGB(255, 0, 0),     RGB(0, 255, 0),     RGB(255, 255, 0),
        RGB(0, 0, 255),     RGB(255, 0, 255),   RGB(0, 255, 255),   RGB(255, 255, 255)};
    // A COLORREF holds red in its low byte: RGB(166, 202, 240) is 0xF0CAA6 and becomes the entry
    // 166, 202, 240.
    for (COLORREF c : colors)
        o.palette.push_back(PALETTEENTRY{BYTE(c & 0xFF), BYTE((c >> 8) & 0xFF), BYTE((c >> 16) & 0xFF), 0});
    return o;
}

// The position in the array is the stock index, so the order must match the constants in the
// header.
const std::array<GdiObject, 20>& StockObjects() {
    static const std::array<GdiObject, 20> objects = {
        Brush(BS_SOLID, RGB(255, 255, 255)),
        Brush(BS_SOLID, RGB(192, 192, 192)),
        Brush(BS_SOLID, RGB(128, 128, 128)),
        Brush(BS_SOLID, RGB(64, 64, 64)),
        Brush(BS_SOLID, RGB(0, 0, 0)),
        Brush(BS_NULL, 0),
        Pen(PS_SOLID, RGB(255, 255, 255)),
        Pen(PS_SOLID, RGB(0, 0, 0)),
        Pen(PS_NULL, 0),
        GdiObject{},  // 9 names no object
        Font(u"Terminal", 12, 0x31),
        Font(u"Courier", 13, 0x31),
        Font(u"MS Sans Serif", 13, 0x22),
        Font(u"System", 16, 0x22),
        Font(u"System", 16, 0x22),
        Palette(),
        Font(u"Fixedsys", 15, 0x31),
        Font(u"MS Shell Dlg", -11, 0x22),
        Brush(BS_SOLID, RGB(255, 255, 255)),
        Pen(PS_SOLID, RGB(0, 0, 0)),
    };
    return objects;
}

}  // namespace

HGDIOBJ GetStockObject(int index) {
    const auto& objects = StockObjects();
    // Index 9 is within range but has type 0, so it gives null just as -1 or 20 does.
    if (index < 0 || index >= static_cast<int>(objects.size()) || objects[index].type == 0) return nullptr;
    return &objects[index];
}

int GetObjectType(HGDIOBJ object) { return object == nullptr ? 0 : object->type; }

}  // namespace vantrel
