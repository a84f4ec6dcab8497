import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { SourcesView } from './SourcesView';
import { TEXTS } from '../lib/texts';
import { session } from '../test/fixtures';

const en = TEXTS.en;
const sessions = [
  session({ sessionId: 'a', sourceName: 'Spotify', title: 'One' }),
  session({ sessionId: 'b', sourceName: 'VLC', title: null, playbackState: 'stopped' }),
];

function view(props: Partial<Parameters<typeof SourcesView>[0]> = {}) {
  const onPin = vi.fn();
  render(<SourcesView sessions={sessions} activeId="a" pinnedId={null} locale={en} onPin={onPin} {...props} />);
  return onPin;
}

describe('SourcesView', () => {
  it('shows Auto pressed and the empty text without sessions', () => {
    view({ sessions: [] });
    expect(screen.getByRole('button', { name: en.sourceAuto }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText(en.sourcesEmpty)).toBeTruthy();
  });

  it('pins a row, moves the pin and unpins the pinned row', () => {
    const onPin = view({ pinnedId: 'a' });
    const pinned = screen.getByRole('button', { name: /One/ });
    expect(pinned.getAttribute('aria-pressed')).toBe('true');
    expect(pinned.textContent).toContain(en.sourcePinned);
    expect(screen.getByRole('button', { name: en.sourceAuto }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(pinned);
    fireEvent.click(screen.getByRole('button', { name: new RegExp(en.sourceUntitled) }));
    fireEvent.click(screen.getByRole('button', { name: en.sourceAuto }));
    expect(onPin.mock.calls).toEqual([[null], ['b'], [null]]);
  });

  it('keeps a pin whose session is gone without marking any row', () => {
    view({ pinnedId: 'gone' });
    expect(screen.getByRole('button', { name: en.sourceAuto }).getAttribute('aria-pressed')).toBe('false');
    expect(screen.queryAllByRole('button', { pressed: true })).toHaveLength(0);
  });

  it('marks the active row only by its state glyph', () => {
    view({ activeId: 'b' });
    const glyphs = [...document.querySelectorAll('[data-state]')];
    expect(glyphs.map((g) => [g.getAttribute('data-state'), g.getAttribute('class')?.includes('text-accent')])).toEqual([
      ['playing', false],
      ['stopped', true],
    ]);
    expect(screen.getByText('VLC')).toBeTruthy();
  });
});
