// The picture on the page's canvas: the program's raster, prescaled by integers (nearest) into
// the canvas, which the browser scales linearly to the 4:3 area's exact size (sharp-bilinear).
// It runs in the page (loaded before page.js) or in a worker of its own that the page hands the
// canvas to (page.js says where and why).
'use strict';

// Draws into canvas (an element, or an OffscreenCanvas in the worker).
function nlPicture(canvas) {
  const ctx = canvas.getContext('2d', { alpha: false });
  const raster = typeof document === 'object' ? document.createElement('canvas') : new OffscreenCanvas(1, 1);
  const rasterCtx = raster.getContext('2d', { alpha: false });
  let drawn = false;  // the raster holds a picture

  // The raster's pixels x, y, w, h onto the canvas. The prescale is by integers: the changed
  // pixels land on whole canvas pixels.
  function scale(x, y, w, h) {
    const kx = canvas.width / raster.width, ky = canvas.height / raster.height;
    ctx.drawImage(raster, x, y, w, h, x * kx, y * ky, w * kx, h * ky);
  }
  function resize(size) {
    canvas.width = size[0];
    canvas.height = size[1];
    ctx.imageSmoothingEnabled = false;
  }

  return {
    // The canvas's size in pixels, [width, height]: the raster's times the prescale.
    place(size) {
      resize(size);
      if (drawn) scale(0, 0, raster.width, raster.height);
    },
    // A picture of w x h pixels, of which x, y, dw, dh changed since the one before; image holds
    // the changed pixels at (left, top) of the picture (all of it when the picture's size
    // changed). size: the canvas placed anew for it, or null.
    present(image, left, top, w, h, x, y, dw, dh, size) {
      let whole = false;
      if (raster.width !== w || raster.height !== h) {
        raster.width = w;
        raster.height = h;
        whole = true;
      }
      rasterCtx.putImageData(image, left, top, x - left, y - top, dw, dh);
      drawn = true;
      if (size) {
        resize(size);
        whole = true;
      }
      if (whole) scale(0, 0, w, h);
      else scale(x, y, dw, dh);
    },
    // Reads back the raster and the canvas (by a copy on a canvas of its own) and compares them
    // with want, the whole picture's RGBA, scaled by the canvas's integers; returns how many of
    // the two differ.
    check(want) {
      const w = raster.width, h = raster.height;
      const copy = typeof document === 'object' ? document.createElement('canvas') : new OffscreenCanvas(1, 1);
      const copyCtx = copy.getContext('2d', { alpha: false, willReadFrequently: true });
      let bad = 0;
      for (const from of [raster, canvas]) {
        copy.width = from.width;
        copy.height = from.height;
        copyCtx.drawImage(from, 0, 0);
        const got = copyCtx.getImageData(0, 0, from.width, from.height).data;
        const sx = from.width / w, sy = from.height / h;
        let same = true;
        for (let Y = 0; Y < from.height && same; Y++) {
          const row = Math.floor(Y / sy) * w;
          for (let X = 0; X < from.width; X++) {
            const i = 4 * (row + Math.floor(X / sx)), j = 4 * (Y * from.width + X);
            if (got[j] !== want[i] || got[j + 1] !== want[i + 1] || got[j + 2] !== want[i + 2]) {
              same = false;
              break;
            }
          }
        }
        if (!same) bad++;
      }
      return bad;
    },
  };
}

// In the worker: the page's messages, in order. Each picture's pixels go back to the page to be
// filled again; a check and a sync are answered.
if (typeof WorkerGlobalScope === 'function' && self instanceof WorkerGlobalScope) {
  let picture = null;
  self.onmessage = ({ data: m }) => {
    if (m.canvas) picture = nlPicture(m.canvas);
    else if (m.place) picture.place(m.place);
    else if (m.present) {
      // (With the time it took, for the page's figures.)
      const t0 = performance.now();
      const [left, top, w, h, x, y, dw, dh, size] = m.present;
      picture.present(new ImageData(new Uint8ClampedArray(m.pixels, 0, dw * dh * 4), dw, dh), left, top, w, h, x, y, dw, dh, size);
      self.postMessage({ pixels: m.pixels, ms: performance.now() - t0 }, [m.pixels]);
    } else if (m.check) self.postMessage({ answer: picture.check(new Uint8ClampedArray(m.check)) });
    else if (m.sync) self.postMessage({ answer: true });
  };
}
