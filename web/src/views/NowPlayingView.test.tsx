import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { NowPlayingView } from './NowPlayingView';
import { TEXTS } from '../lib/texts';
import { installIpc } from '../test/ipc';
import { session } from '../test/fixtures';
import { deferred } from '../test/deferred';
import { restorePageVisibility, setPageVisibility } from '../test/visibility';

const en = TEXTS.en;
const NOW = 1_000_000;

describe('NowPlayingView', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it('shows the limitation panel first, then the waiting panel', () => {
    const { rerender } = render(<NowPlayingView active={session()} platformLimited locale={en} />);
    expect(screen.getByRole('status').textContent).toContain(en.platformLimitedTitle);
    rerender(<NowPlayingView active={null} platformLimited={false} locale={en} />);
    expect(screen.getByRole('status').textContent).toContain(`${en.waitingBody} ${en.waitingHint}`);
  });

  it('moves the bar each second while playing and holds it while paused', () => {
    const s = session({ positionMs: 30_000, positionUpdatedAt: NOW - 10_000 });
    const { rerender } = render(<NowPlayingView active={s} platformLimited={false} locale={en} />);
    const bar = screen.getByRole('progressbar', { name: en.nowPlaying });
    expect(bar.getAttribute('aria-valuenow')).toBe('20');
    expect(screen.getAllByText('0:40').length).toBe(2);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getAllByText('0:41').length).toBe(2);
    expect((bar.firstChild as HTMLElement).style.transform).toBe('scaleX(0.205)');

    rerender(<NowPlayingView active={{ ...s, playbackState: 'paused' }} platformLimited={false} locale={en} />);
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.getByText('0:30')).toBeTruthy();
    expect(screen.getByText(en.paused)).toBeTruthy();
    expect(screen.queryByTestId('preview-bar')).toBeNull();
  });

  it('stops ticking while the page is hidden and shows the current position when shown', () => {
    const s = session({ positionMs: 30_000, positionUpdatedAt: NOW });
    render(<NowPlayingView active={s} platformLimited={false} locale={en} />);
    try {
      act(() => setPageVisibility('hidden'));
      expect(vi.getTimerCount()).toBe(0);
      act(() => vi.advanceTimersByTime(7000));
      expect(screen.getAllByText('0:30').length).toBe(2);
      act(() => setPageVisibility('visible'));
      expect(screen.getAllByText('0:37').length).toBe(2);
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.getAllByText('0:38').length).toBe(2);
    } finally {
      restorePageVisibility();
    }
  });

  it('draws the bar at the shown second and glides only over jumps', () => {
    // A short track, where even the clock's steps are wide.
    const s = session({ positionMs: 15_000, positionUpdatedAt: NOW, durationMs: 100_000 });
    const { rerender } = render(<NowPlayingView active={s} platformLimited={false} locale={en} />);
    const fill = () => screen.getByRole('progressbar').firstChild as HTMLElement;
    const glides = () => fill().classList.contains('transition-transform');
    expect(fill().style.transform).toBe('scaleX(0.15)');
    // A state half a second later that agrees with the clock changes nothing.
    act(() => vi.advanceTimersByTime(500));
    const later = { ...s, positionMs: 15_500, positionUpdatedAt: NOW + 500 };
    rerender(<NowPlayingView active={later} platformLimited={false} locale={en} />);
    expect(fill().style.transform).toBe('scaleX(0.15)');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('15');
    act(() => vi.advanceTimersByTime(1000));
    expect(fill().style.transform).toBe('scaleX(0.16)');
    expect(glides()).toBe(false);
    // A seek glides, also through a redraw of the same state before it ends.
    const seeked = { ...s, positionMs: 50_000, positionUpdatedAt: NOW + 1500 };
    rerender(<NowPlayingView active={seeked} platformLimited={false} locale={en} />);
    expect(fill().style.transform).toBe('scaleX(0.5)');
    expect(glides()).toBe(true);
    rerender(<NowPlayingView active={seeked} platformLimited={false} locale={en} />);
    expect(glides()).toBe(true);
    act(() => vi.advanceTimersByTime(1000));
    expect(fill().style.transform).toBe('scaleX(0.51)');
    expect(glides()).toBe(false);
  });

  // 180.5 s reads 3:00 at its end; from the moment the time beside it reads
  // 3:00 the bars are full, in the card and in the preview.
  it.each([
    ['at 2:59 of a 180.5 s track', 179_999, 0, 179_000 / 180_500, '99', '2:59'],
    ['at the start of its last shown second', 180_000, 0, 1, '100', '3:00'],
    ['within its last shown second', 180_400, 0, 1, '100', '3:00'],
    ['when the clock runs into the end', 179_600, 1000, 1, '100', '3:00'],
    ['when the clock runs past the end', 170_000, 20_000, 1, '100', '3:00'],
  ])('draws the bars %s', (_name, positionMs, ticksMs, scale, valueNow, shown) => {
    const s = session({ positionMs, positionUpdatedAt: NOW, durationMs: 180_500 });
    render(<NowPlayingView active={s} platformLimited={false} locale={en} />);
    act(() => vi.advanceTimersByTime(ticksMs));
    const bar = screen.getByRole('progressbar');
    const preview = screen.getByTestId('preview-bar');
    expect([
      (bar.firstElementChild as HTMLElement).style.transform,
      (preview.children[1].firstElementChild as HTMLElement).style.transform,
      bar.getAttribute('aria-valuenow'),
      bar.nextElementSibling?.firstElementChild?.textContent,
      preview.firstElementChild?.textContent,
    ]).toEqual([`scaleX(${scale})`, `scaleX(${scale})`, valueNow, shown, shown]);
  });

  it.each([
    ['the duration capability is missing', { capabilities: { ...session().capabilities, duration: false } }, true],
    ['the reported position is at the end', { positionMs: 200_000 }, false],
    ['the duration is 0', { durationMs: 0 }, false],
  ])('shows that the position is unavailable when %s', (_name, overrides, previewBar) => {
    render(<NowPlayingView active={session(overrides)} platformLimited={false} locale={en} />);
    expect(screen.getByText(en.positionUnavailable)).toBeTruthy();
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(!!screen.queryByTestId('preview-bar')).toBe(previewBar);
  });

  it('shows the note instead of the preview for a session without details', () => {
    render(<NowPlayingView active={session({ title: '', artist: null })} platformLimited={false} locale={en} />);
    expect(screen.getByRole('heading', { name: en.unknownTrack })).toBeTruthy();
    expect(screen.getByText(en.unknownArtist)).toBeTruthy();
    expect(screen.getByText(en.noMetadataBody)).toBeTruthy();
    expect(screen.queryByRole('region', { name: en.previewTitle })).toBeNull();
  });

  it('prefers the local cover, links the track and falls back after a failed image', () => {
    const s = session({ localArtworkUrl: 'data:image/png;base64,AAAA', artworkUrl: 'https://x/a.jpg', trackUrl: 'https://t/1' });
    const { rerender } = render(<NowPlayingView active={s} platformLimited={false} locale={en} />);
    const cover = screen.getByTestId('cover-image') as HTMLImageElement;
    expect(cover.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(cover.getAttribute('referrerpolicy')).toBe('no-referrer');
    const link = screen.getByRole('link', { name: en.openTrack });
    expect([link.getAttribute('href'), link.getAttribute('target'), link.getAttribute('rel')]).toEqual([
      'https://t/1', '_blank', 'noopener noreferrer',
    ]);
    fireEvent.error(cover);
    const previewImage = () => screen.getByRole('region', { name: en.previewTitle }).querySelector('img');
    fireEvent.error(previewImage()!);
    expect(screen.getByTestId('cover-placeholder')).toBeTruthy();
    expect(previewImage()).toBeNull();
    rerender(<NowPlayingView active={{ ...s, localArtworkUrl: 'data:image/png;base64,BBBB' }} platformLimited={false} locale={en} />);
    expect(screen.getByTestId('cover-image').getAttribute('src')).toBe('data:image/png;base64,BBBB');
    // Back to the address that failed: it is tried again, in the card and in the preview.
    rerender(<NowPlayingView active={s} platformLimited={false} locale={en} />);
    expect(screen.getByTestId('cover-image').getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(previewImage()?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
  });

  it('sends the media actions and reports what the source answered', async () => {
    const answer = deferred<boolean>();
    const ipc = installIpc({ media_control: () => answer.promise });
    const { rerender } = render(<NowPlayingView active={session()} platformLimited={false} locale={en} />);
    fireEvent.click(screen.getByRole('button', { name: en.controlPause }));
    expect(screen.getByRole('button', { name: en.controlNext }).hasAttribute('disabled')).toBe(true);
    await act(async () => answer.resolve(false));
    expect(screen.getByText(en.controlUnsupported)).toBeTruthy();
    expect(screen.getByRole('button', { name: en.controlNext }).hasAttribute('disabled')).toBe(false);

    ipc.postMessage.mockImplementationOnce(() => Promise.reject('timed out'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: en.controlPrevious })));
    expect(screen.getByText(en.controlFailed)).toBeTruthy();

    ipc.postMessage.mockImplementationOnce(() => Promise.resolve(true));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: en.controlNext })));
    expect(screen.queryByRole('status')).toBeNull();
    expect(ipc.calls('media_control').map((c) => c.args)).toEqual([
      { action: 'playPause', sessionId: 'spotify' },
      { action: 'previous', sessionId: 'spotify' },
      { action: 'next', sessionId: 'spotify' },
    ]);

    // A message does not follow the controls to another session.
    ipc.postMessage.mockImplementationOnce(() => Promise.resolve(false));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: en.controlNext })));
    expect(screen.getByText(en.controlUnsupported)).toBeTruthy();
    rerender(<NowPlayingView active={session({ sessionId: 'vlc', playbackState: 'paused' })} platformLimited={false} locale={en} />);
    expect(screen.queryByText(en.controlUnsupported)).toBeNull();
    expect(screen.getByRole('button', { name: en.controlPlay })).toBeTruthy();
  });
});
