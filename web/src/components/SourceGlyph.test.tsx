import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { brandOf, SourceGlyph } from './SourceGlyph';

describe('brandOf', () => {
  it.each([
    ['Spotify', 'spotify'],
    ['  SPOTIFY Premium ', 'spotify'],
    ['SoundCloud', 'soundcloud'],
    ['YouTube Music', 'youtube'],
    ['VK Музыка', 'vk'],
    ['my vkontakte tab', 'vk'],
    ['Spotify via VK', 'spotify'],
    ['Яндекс Музыка', 'yandex'],
    ['Yandex Music', 'yandex'],
    ['Apple Music', 'apple'],
    ['Yandex', null],
    ['Chrome', null],
    ['', null],
  ])('%j is %s', (name, brand) => {
    expect(brandOf(name)).toBe(brand);
  });

  it('draws a brand glyph or the generic one, hidden from assistive technology', () => {
    const { container, rerender } = render(<SourceGlyph sourceName="VK Музыка" size={28} />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('data-brand')).toBe('vk');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('width')).toBe('28');
    expect(svg.textContent).toBe('VK');
    rerender(<SourceGlyph sourceName="mpv" size={14} />);
    expect(container.querySelector('svg')!.getAttribute('data-brand')).toBeNull();
    expect(container.querySelector('svg')!.getAttribute('aria-hidden')).toBe('true');
  });
});
