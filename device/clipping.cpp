// Clipping and regions. The clip of the reference surface never reaches the page; only the
// rectangle of the last IntersectClipRect feeds the clip bracket of BeginRecord.
#include "pdf_render_device.h"

void PdfRenderDevice::IntersectClipRect(const RECTL* rect) { state_.lastIntersectClip = *rect; }
void PdfRenderDevice::ExcludeClipRect(const RECTL*) {}
void PdfRenderDevice::OffsetClipRgn(const POINTL*) {}
void PdfRenderDevice::ExtSelectClipRgn(const RegionData*, DWORD, int) {}
void PdfRenderDevice::SetMetaRgn() {}
void PdfRenderDevice::FillRgn(HBRUSH, const RegionData*, DWORD) {}
void PdfRenderDevice::FrameRgn(HBRUSH, LONG, LONG, const RegionData*, DWORD) {}
void PdfRenderDevice::InvertRgn(const RegionData*, DWORD) {}
void PdfRenderDevice::PaintRgn(const RegionData*, DWORD) {}
void PdfRenderDevice::ClipPathPoints(const POINTL*, const BYTE*, int, int) {}

int CombineModeFor(int regionMode) {
    switch (regionMode) {
        case RGN_AND: return 1;   // Intersect
        case RGN_OR: return 2;    // Union
        case RGN_XOR: return 3;   // Xor
        case RGN_DIFF: return 4;  // Exclude
        default: return 0;        // Replace, for RGN_COPY and anything else
    }
}
