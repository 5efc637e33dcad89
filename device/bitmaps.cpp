// Raster operations. Solid rectangles of the brush (PATCOPY) reach the page here.
#include "pdf_render_device.h"

#include "pdf_page_writer.h"

// box must not be null once the checks are passed. The transform argument is not used; the corners
// go through the page's mapping alone.
void PdfRenderDevice::PatBlt(const RECT* box, DWORD rop, const XFORM*) {
    if (rop != PATCOPY || !HasBrush() || !Painting()) return;
    // The corners run round the box: left-top, right-top, right-bottom, left-bottom. In another
    // order the outline could cross itself.
    const double cx[4] = {double(box->left), double(box->right), double(box->right), double(box->left)};
    const double cy[4] = {double(box->top), double(box->top), double(box->bottom), double(box->bottom)};
    double xs[4], ys[4];
    // All four corners are mapped, not just two opposite ones, so the shape can follow a mapping
    // that does not keep the box upright.
    for (int i = 0; i < 4; ++i) mapping().MapExact(cx[i], cy[i], xs[i], ys[i]);
    state_.pageWriter->FillPolygon(xs, ys, 4);
}

void PdfRenderDevice::StretchDIBits(const RECT*, const RECT*, const DibSource&, UINT, DWORD, const XFORM*) {}
void PdfRenderDevice::PlgBlt(const POINTL*, const RECT*, const DibSource&, UINT, const XFORM*, COLORREF, LONG, LONG,
                             const DibSource*, UINT) {}
void PdfRenderDevice::MaskBlt(const RECT*, const RECT*, const DibSource&, UINT, DWORD, const XFORM*, COLORREF, LONG,
                              LONG, const DibSource*, UINT) {}
void PdfRenderDevice::TransparentBlt(const RECT*, const RECT*, const DibSource&, UINT, COLORREF, const XFORM*,
                                     COLORREF) {}
void PdfRenderDevice::AlphaBlend(const RECT*, const RECT*, const DibSource&, UINT, DWORD, const XFORM*, COLORREF) {}
void PdfRenderDevice::SetPixelV(LONG, LONG, COLORREF) {}
