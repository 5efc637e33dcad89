// Text output.
#include "pdf_render_device.h"

// The body is empty: a call changes neither page nor state_.
void PdfRenderDevice::ExtTextOut(LONG, LONG, UINT, const RECTL*, const WCHAR*, UINT, const INT*, FLOAT, FLOAT) {}
