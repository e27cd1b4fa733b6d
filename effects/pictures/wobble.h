// S6: a picture that wobbles like jelly, then a raster stretch done by the CRTC alone.
#pragma once

void WobbleFrame();
void RasterStretch();
void PictureWobble();  // the whole scene
