// The record player the page writer uses: it owns its PDF drawing device.
#pragma once

#include "emf_record_player.h"
#include "pdf_render_device.h"

class PdfRecordPlayer : public EmfRecordPlayer {
public:
    PdfRecordPlayer() { SetDevice(&pdfDevice_); }
    PdfRenderDevice& pdfDevice() { return pdfDevice_; }

protected:
    bool StopRequested() override { return pdfDevice_.limitReached(); }

private:
    PdfRenderDevice pdfDevice_;
};
