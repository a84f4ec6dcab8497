import { memo, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { BACKDROP_STEP_PX, makeBackdrop } from '../lib/backdrop';

interface BoxSize {
  width: number;
  height: number;
}

// The element's size in whole raster steps, so that a change of a pixel or
// less does not make a new raster.
function useStepSize(ref: RefObject<HTMLElement | null>): BoxSize | null {
  const [size, setSize] = useState<BoxSize | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const step = (v: number) => Math.ceil(v / BACKDROP_STEP_PX) * BACKDROP_STEP_PX;
    const update = (width: number, height: number) => {
      const next = { width: step(width), height: step(height) };
      setSize((old) => (old && old.width === next.width && old.height === next.height ? old : next));
    };
    const rect = element.getBoundingClientRect();
    update(rect.width, rect.height);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1].contentRect;
      update(box.width, box.height);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

type Drawn =
  | { src: string; kind: 'raster'; url: string }
  | { src: string; kind: 'live' }
  | { src: string; kind: 'none' };

// The cover laid over the whole card, enlarged to 150 %, at 30 % opacity and
// blurred by 64 px. The blurred picture is made once per cover and card size;
// until the new one is ready the previous one stays. Where the page cannot
// draw the raster, the browser blurs the image itself. Drawn again only for
// another cover.
export const CoverBackdrop = memo(function CoverBackdrop({ src }: { src: string }) {
  const box = useRef<HTMLDivElement>(null);
  const size = useStepSize(box);
  const [drawn, setDrawn] = useState<Drawn | null>(null);
  const width = size?.width ?? 0;
  const height = size?.height ?? 0;

  useEffect(() => {
    if (width === 0 || height === 0) return;
    let current = true;
    const image = new Image();
    image.referrerPolicy = 'no-referrer';
    image.onload = () => {
      if (!current) return;
      const url = makeBackdrop(image, width, height);
      setDrawn(url ? { src, kind: 'raster', url } : { src, kind: 'live' });
    };
    // A cover that does not load has no backdrop, as with any failed image.
    image.onerror = () => {
      if (current) setDrawn({ src, kind: 'none' });
    };
    image.src = src;
    return () => {
      current = false;
      image.onload = null;
      image.onerror = null;
    };
  }, [src, width, height]);

  return (
    <div ref={box} aria-hidden="true" className="pointer-events-none absolute inset-0" data-testid="cover-backdrop">
      {drawn?.kind === 'raster' && <img src={drawn.url} alt="" className="size-full scale-150 opacity-30" />}
      {drawn?.kind === 'live' && (
        <img
          src={drawn.src}
          alt=""
          referrerPolicy="no-referrer"
          className="size-full scale-150 object-cover opacity-30 blur-[64px]"
        />
      )}
    </div>
  );
});
