import { describe, expect, it } from 'vitest';
import { blurRgba, boxWidth, coverRect } from './backdrop';

// A width x height picture of one straight RGBA colour, with an optional
// different pixel.
function picture(width: number, height: number, rgba: number[], spot?: { x: number; y: number; rgba: number[] }) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let p = 0; p < width * height; p++) data.set(rgba, p * 4);
  if (spot) data.set(spot.rgba, (spot.y * width + spot.x) * 4);
  return data;
}

const at = (data: Uint8ClampedArray, width: number, x: number, y: number) =>
  Array.from(data.slice((y * width + x) * 4, (y * width + x) * 4 + 4));

describe('coverRect', () => {
  it.each([
    ['a square image in a tall box', [600, 600, 100, 130], { x: -15, y: 0, width: 130, height: 130 }],
    ['a wide image in a tall box', [200, 100, 50, 100], { x: -75, y: 0, width: 200, height: 100 }],
    ['a tall image in a wide box', [100, 400, 80, 40], { x: 0, y: -140, width: 80, height: 320 }],
    ['an image of the box shape', [40, 20, 80, 40], { x: 0, y: 0, width: 80, height: 40 }],
  ])('covers the box with %s, centred', (_name, [iw, ih, bw, bh], expected) => {
    expect(coverRect(iw, ih, bw, bh)).toEqual(expected);
  });
});

describe('blurRgba', () => {
  it('matches the Gaussian spread with three odd boxes', () => {
    for (const sigma of [2, 8, 16]) {
      const d = boxWidth(sigma);
      expect(d % 2).toBe(1);
      expect(Math.abs(Math.sqrt((d * d - 1) / 4) - sigma)).toBeLessThan(1);
    }
  });

  it('spreads a point evenly around it and keeps its light away from the edges', () => {
    const w = 61;
    const src = picture(w, w, [0, 0, 0, 255], { x: 30, y: 30, rgba: [255, 255, 255, 255] });
    const out = blurRgba(src, w, w, 4);
    const red = (x: number, y: number) => at(out, w, x, y)[0];
    expect(red(30, 30)).toBeLessThan(255);
    expect(red(30, 30)).toBeGreaterThan(red(34, 30));
    expect([red(26, 30), red(30, 26), red(30, 34)]).toEqual([red(34, 30), red(34, 30), red(34, 30)]);
    expect(red(30, 50)).toBe(0);
    let light = 0;
    for (let p = 0; p < w * w; p++) light += out[p * 4];
    expect(Math.abs(light - 255)).toBeLessThan(w);
  });

  it('fades towards transparent at the borders but keeps the colour there', () => {
    const w = 40;
    const out = blurRgba(picture(w, w, [200, 40, 10, 255]), w, w, 3);
    expect(at(out, w, 20, 20)).toEqual([200, 40, 10, 255]);
    const corner = at(out, w, 0, 0);
    const edge = at(out, w, 0, 20);
    expect(corner[3]).toBeLessThan(edge[3]);
    expect(edge[3]).toBeGreaterThan(100);
    expect(edge[3]).toBeLessThan(200);
    for (const pixel of [corner, edge]) {
      expect(Math.abs(pixel[0] - 200)).toBeLessThanOrEqual(2);
      expect(Math.abs(pixel[1] - 40)).toBeLessThanOrEqual(2);
    }
  });

  it('does not bleed the colour of transparent pixels into the picture', () => {
    const w = 21;
    const src = picture(w, 1, [0, 0, 255, 0]);
    for (let x = 0; x < 10; x++) src.set([255, 0, 0, 255], x * 4);
    const out = blurRgba(src, w, 1, 2);
    for (let x = 0; x < w; x++) {
      const [r, , b, a] = at(out, w, x, 0);
      if (a > 0) expect([r, b]).toEqual([255, 0]);
    }
  });
});
