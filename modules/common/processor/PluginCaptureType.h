// The image kinds a capture run renders.
#pragma once

enum CaptureType : int
{
    CAPTURE_TYPE_NORMAL = 0,
    CAPTURE_TYPE_720P = 1,
    CAPTURE_TYPE_RDA_LANDSCAPE = 2,
    CAPTURE_TYPE_RDA_SQUARE = 3,
    CAPTURE_TYPE_RDA_VERTICAL = 4,
    CAPTURE_TYPE_COUNT = 5
};
