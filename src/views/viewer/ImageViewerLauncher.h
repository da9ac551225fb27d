#pragma once

#include "models/ImageViewerRequest.h"

// Opens an image viewer window for the request; the local file table and the
// remote browser both open images through it.
void openImageViewer(const ImageViewerRequest &request);
