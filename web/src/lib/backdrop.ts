// The card's backdrop is the cover laid over the card, enlarged and blurred by
// 64 px. A live CSS blur of that size is recomputed by the web view whenever
// anything inside the card is drawn again, which is every second while a
// track plays. Instead the blurred picture is made once per cover (and card
// size) as a small raster; the browser then only enlarges a static image.

export const BACKDROP_BLUR_PX = 64;

// CSS pixels per raster pixel. The blur removes every detail finer than a few
// dozen pixels, so a raster this coarse, enlarged smoothly, looks the same.
export const BACKDROP_STEP_PX = 4;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Where an image of the given size lands in a box when it is scaled to cover
// the box and centred (object-fit: cover).
export function coverRect(imageWidth: number, imageHeight: number, boxWidth: number, boxHeight: number): Rect {
  const scale = Math.max(boxWidth / imageWidth, boxHeight / imageHeight);
  const width = imageWidth * scale;
  const height = imageHeight * scale;
  return { x: (boxWidth - width) / 2, y: (boxHeight - height) / 2, width, height };
}

// Width of each of three box blurs that together approximate a Gaussian of
// standard deviation sigma: three boxes of width d have variance (d*d - 1)/4.
export function boxWidth(sigma: number): number {
  const d = Math.round(Math.sqrt(4 * sigma * sigma + 1));
  return Math.max(1, d % 2 === 1 ? d : d + 1);
}

// One box blur along rows (step 1) or columns (step width) of premultiplied
// RGBA values; what lies beyond the edges counts as transparent, as it does
// for a CSS blur, so the picture fades out towards its borders.
function boxPass(src: Float32Array, dst: Float32Array, width: number, height: number, box: number, rows: boolean) {
  const half = (box - 1) / 2;
  const lines = rows ? height : width;
  const length = rows ? width : height;
  const stride = rows ? 4 : width * 4;
  const lineStride = rows ? width * 4 : 4;
  for (let line = 0; line < lines; line++) {
    const base = line * lineStride;
    for (let c = 0; c < 4; c++) {
      let sum = 0;
      for (let i = 0; i <= half && i < length; i++) sum += src[base + i * stride + c];
      for (let i = 0; i < length; i++) {
        dst[base + i * stride + c] = sum / box;
        const enter = i + half + 1;
        const leave = i - half;
        if (enter < length) sum += src[base + enter * stride + c];
        if (leave >= 0) sum -= src[base + leave * stride + c];
      }
    }
  }
}

// A Gaussian blur of straight (not premultiplied) RGBA pixels, as canvas image
// data holds them; returns new pixels of the same size. The work area has a
// transparent margin as wide as the blur reaches, so light that the first
// passes spread past the borders still comes back in the later ones.
export function blurRgba(pixels: Uint8ClampedArray, width: number, height: number, sigma: number): Uint8ClampedArray {
  const box = boxWidth(sigma);
  const margin = (3 * (box - 1)) / 2;
  const w = width + 2 * margin;
  const h = height + 2 * margin;
  let a = new Float32Array(w * h * 4);
  let b = new Float32Array(w * h * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const from = (y * width + x) * 4;
      const to = ((y + margin) * w + x + margin) * 4;
      const alpha = pixels[from + 3] / 255;
      a[to] = pixels[from] * alpha;
      a[to + 1] = pixels[from + 1] * alpha;
      a[to + 2] = pixels[from + 2] * alpha;
      a[to + 3] = pixels[from + 3];
    }
  }
  for (let pass = 0; pass < 3; pass++) {
    boxPass(a, b, w, h, box, true);
    [a, b] = [b, a];
    boxPass(a, b, w, h, box, false);
    [a, b] = [b, a];
  }
  const out = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const from = ((y + margin) * w + x + margin) * 4;
      const to = (y * width + x) * 4;
      const alpha = a[from + 3];
      out[to + 3] = alpha;
      if (alpha > 0) {
        const unmultiply = 255 / alpha;
        out[to] = a[from] * unmultiply;
        out[to + 1] = a[from + 1] * unmultiply;
        out[to + 2] = a[from + 2] * unmultiply;
      }
    }
  }
  return out;
}

// The blurred backdrop of a loaded image for a box of the given CSS size, as
// a data: address (the window's policy admits data: images). Null when the
// page cannot draw into a canvas or may not read the image back.
export function makeBackdrop(image: HTMLImageElement, boxWidthPx: number, boxHeightPx: number): string | null {
  const width = Math.max(1, Math.ceil(boxWidthPx / BACKDROP_STEP_PX));
  const height = Math.max(1, Math.ceil(boxHeightPx / BACKDROP_STEP_PX));
  if (!image.naturalWidth || !image.naturalHeight) return null;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    const at = coverRect(image.naturalWidth, image.naturalHeight, width, height);
    context.drawImage(image, at.x, at.y, at.width, at.height);
    const data = context.getImageData(0, 0, width, height);
    data.data.set(blurRgba(data.data, width, height, BACKDROP_BLUR_PX / BACKDROP_STEP_PX));
    context.putImageData(data, 0, 0);
    return canvas.toDataURL('image/png');
  } catch {
    // A cover from another origin taints the canvas.
    return null;
  }
}
