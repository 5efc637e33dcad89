// Playing a captured metafile into its region of the page.
#include "pdf_page_writer.h"

#include "metafile_document.h"
#include "metafile_resolution.h"
#include "pdf_record_player.h"

#include <new>

BOOL PdfPageWriter::PlayRegion(MetafileDocument& metafiles, double x, double y, double width, double height) {
    metafileDocument = &metafiles;
    regionOriginX = ClampToLong(x);
    regionOriginY = ClampToLong(y);
    currentMetafile = metafiles.GetPageMetafile(0);
    regionWidth = width;
    regionHeight = height;
    int dpiX = 0, dpiY = 0, deviceWidth = 0, deviceHeight = 0;
    GetMetafileResolution(currentMetafile, dpiX, dpiY, deviceWidth, deviceHeight);
    double playbackHeight = height;
    if (pictureHeight > 10.0 && pictureWidth > 10.0) {
        pictureWidth = dpiX * pictureWidth / 2540.0;
        pictureHeight = dpiY * pictureHeight / 2540.0;
        if (pictureWidth != 0) playbackHeight = width * pictureHeight / pictureWidth;
    }
    regionX = x;
    regionY = y;
    regionOriginX = ClampToLong(x);
    regionOriginY = ClampToLong(y);
    regionScale = 1.0;
    glyphScale = 1.0;
    const RECT rect{0, 0, ClampToLong(width), ClampToLong(playbackHeight)};
    return PlayMetafile(referenceDC.get(), currentMetafile, rect);
}

BOOL PdfPageWriter::PlayMetafile(HDC dc, const EnhMetaFile* metafile, const RECT& rect) {
    if (metafile == nullptr) return 1;  // nothing that can be played: the region stays empty
    PdfRecordPlayer player;
    PdfRenderDevice& device = player.pdfDevice();
    renderOptions.pageUnitFlag = 0;
    device.Attach(this, regionScale, renderOptions);
    if (pictureMapping) {
        const ENHMETAHEADER& h = metafile->header();
        device.SetMapping(std::make_unique<PictureMapping>(*this, device, h.rclFrame, h.rclBounds, h.szlDevice, h.szlMillimeters));
    } else {
        device.SetMapping(std::make_unique<RegionPageMapping>(*this, device));
    }
    player.SetWarnings(warnings, sourcePath);
    // Whatever the records do to the graphics state, the page gets back the one it had.
    const int depth = painter.depth();
    const std::uint64_t painted = paintCount_;
    int result = kPlayDone;
    try {
        result = player.Play(dc, metafile, &rect);
    } catch (const std::bad_alloc&) {
        // Out of memory on this picture: it is cut here, the document goes on.
        result = kPlayStopped;
        Warn(WarningKind::LimitReached);
    }
    // The picture's clip ends with it: decorations and the next picture are not clipped.
    clip_.reset();
    CloseClipScope();
    painter.RestoreTo(depth);
    if (result != kPlayDone && !player.stoppedAtLimit()) Warn(WarningKind::DamagedPicture);
    if (reportBlankPictures && player.drawingRecords() > 0 && paintCount_ == painted) Warn(WarningKind::BlankPage);
    return 1;
}
