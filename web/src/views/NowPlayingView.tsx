import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { ExternalLink, Music, Pause, Play, Radio, SkipBack, SkipForward, Square, TriangleAlert } from 'lucide-react';
import { api } from '../lib/api';
import { currentPositionMs, formatTime, progressPercent } from '../lib/playback';
import type { Texts } from '../lib/texts';
import type { MediaActionName, MediaSession, PlaybackState } from '../lib/types';
import { SourceGlyph } from '../components/SourceGlyph';
import { CoverBackdrop } from '../components/CoverBackdrop';
import { useTick, useTicker, type Ticker } from '../lib/ticker';

export interface NowPlayingViewProps {
  active: MediaSession | null;
  platformLimited: boolean;
  locale: Texts;
}

function coverAddress(session: MediaSession): string | null {
  return session.localArtworkUrl ?? session.artworkUrl ?? null;
}

function hasDetails(session: MediaSession): boolean {
  return !!session.title || !!session.artist;
}

// A failed image is forgotten as soon as the address changes, so an address
// shown again later (the same track coming back) is tried again.
function useImageFailure(src: string | null) {
  const [state, setState] = useState<{ src: string | null; failed: boolean }>({ src, failed: false });
  if (state.src !== src) setState({ src, failed: false });
  return {
    failed: state.src === src && state.failed,
    onError: () => setState({ src, failed: true }),
  };
}

function StatusPanel({
  glyph,
  title,
  body,
  tone,
}: {
  glyph: ReactNode;
  title: string;
  body: string;
  tone: 'warning' | 'neutral';
}) {
  return (
    <div
      role="status"
      className="flex animate-fade-in flex-col items-center gap-3 rounded-2xl border border-line bg-panel px-6 py-8 text-center"
    >
      <div
        className={`flex size-12 items-center justify-center rounded-full ring-1 ${
          tone === 'warning' ? 'text-accent ring-accent/60' : 'text-muted ring-line'
        }`}
      >
        {glyph}
      </div>
      <h2 className="text-[16px] font-semibold text-ink">{title}</h2>
      <p className="max-w-[320px] text-sm text-muted">{body}</p>
    </div>
  );
}

// A cover image, or a music-note placeholder when there is none or it failed
// to load; the failure is forgotten when the address changes.
function CoverImage({
  src,
  imageClass,
  placeholderClass,
  noteSize,
  noteClass,
  testIds,
}: {
  src: string | null;
  imageClass: string;
  placeholderClass: string;
  noteSize: number;
  noteClass: string;
  testIds?: { image: string; placeholder: string };
}) {
  const { failed, onError } = useImageFailure(src);
  return src && !failed ? (
    <img src={src} alt="" referrerPolicy="no-referrer" onError={onError} className={imageClass} data-testid={testIds?.image} />
  ) : (
    <div className={placeholderClass} data-testid={testIds?.placeholder}>
      <Music size={noteSize} className={noteClass} aria-hidden="true" />
    </div>
  );
}

export function CoverArt({ src }: { src: string | null }) {
  return (
    <div className="size-44 shrink-0 overflow-hidden rounded-2xl border border-line shadow-2xl shadow-black/50">
      <CoverImage
        src={src}
        imageClass="size-full object-cover"
        placeholderClass="flex size-full items-center justify-center bg-surface"
        noteSize={40}
        noteClass="text-muted"
        testIds={{ image: 'cover-image', placeholder: 'cover-placeholder' }}
      />
    </div>
  );
}

const PILL = 'inline-flex min-w-0 items-center gap-1.5 rounded-full border border-line bg-panel/60 px-2.5 py-1 text-xs';

export function StatePill({ state, locale }: { state: PlaybackState; locale: Texts }) {
  if (state === 'playing') {
    return (
      <span className={`${PILL} text-accent`}>
        <Play size={12} aria-hidden="true" />
        {locale.playing}
      </span>
    );
  }
  const paused = state === 'paused';
  return (
    <span className={`${PILL} text-muted`}>
      {paused ? <Pause size={12} aria-hidden="true" /> : <Square size={12} aria-hidden="true" />}
      {paused ? locale.paused : locale.stopped}
    </span>
  );
}

export const MediaControls = memo(function MediaControls({
  sessionId,
  playing,
  locale,
}: {
  sessionId: string;
  playing: boolean;
  locale: Texts;
}) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const press = (action: MediaActionName) => {
    setBusy(true);
    setMessage(null);
    api
      .mediaControl(action, sessionId)
      .then((accepted) => {
        if (accepted === false) setMessage(locale.controlUnsupported);
      })
      .catch(() => setMessage(locale.controlFailed))
      .finally(() => setBusy(false));
  };

  const side =
    'flex size-11 items-center justify-center rounded-full border border-line bg-surface/80 text-muted transition hover:text-ink';
  const state = busy ? 'disabled:cursor-wait disabled:opacity-60' : '';
  const playLabel = playing ? locale.controlPause : locale.controlPlay;

  return (
    <div className="flex flex-col items-center gap-2">
      <div className="flex items-center gap-4">
        <button
          type="button"
          disabled={busy}
          aria-label={locale.controlPrevious}
          title={locale.controlPrevious}
          onClick={() => press('previous')}
          className={`${side} ${state}`}
        >
          <SkipBack size={18} aria-hidden="true" />
        </button>
        <button
          type="button"
          disabled={busy}
          aria-label={playLabel}
          title={playLabel}
          onClick={() => press('playPause')}
          className={`flex size-14 items-center justify-center rounded-full bg-accent text-base transition hover:scale-105 ${state}`}
        >
          {playing ? <Pause size={22} aria-hidden="true" /> : <Play size={22} aria-hidden="true" />}
        </button>
        <button
          type="button"
          disabled={busy}
          aria-label={locale.controlNext}
          title={locale.controlNext}
          onClick={() => press('next')}
          className={`${side} ${state}`}
        >
          <SkipForward size={18} aria-hidden="true" />
        </button>
      </div>
      {message !== null && (
        <p role="status" className="text-center text-xs text-muted">
          {message}
        </p>
      )}
    </div>
  );
});

// The preview's moving row; only this redraws on a tick.
function PreviewProgress({ session, ticker }: { session: MediaSession; ticker: Ticker | null }) {
  useTick(ticker);
  const now = Date.now();
  const percent = progressPercent(session, now);
  const position = currentPositionMs(session, now);
  if (percent === null || position === null || session.durationMs === null) return null;
  return (
    <div className="flex items-center gap-2 text-[11px] tabular-nums text-[#b5bac1]" data-testid="preview-bar">
      <span>{formatTime(position)}</span>
      <div className="h-1 flex-1 overflow-hidden rounded-full bg-[#4e5058]">
        <div className="h-full origin-left bg-white" style={{ transform: `scaleX(${shownScale(position, session.durationMs)})` }} />
      </div>
      <span>{formatTime(session.durationMs)}</span>
    </div>
  );
}

// The preview's still part: what it shows changes with the track, not with
// the position.
const PreviewTrack = memo(function PreviewTrack({
  cover,
  title,
  artist,
  locale,
}: {
  cover: string | null;
  title: string | null;
  artist: string | null;
  locale: Texts;
}) {
  return (
    <>
      <div className="text-[11px] font-semibold uppercase text-[#b5bac1]">
        {locale.previewListening} Tolvin Player
      </div>
      <div className="flex items-center gap-3 text-[13px]">
        <CoverImage
          src={cover}
          imageClass="size-[60px] shrink-0 rounded-md object-cover"
          placeholderClass="flex size-[60px] shrink-0 items-center justify-center rounded-md bg-[#2b2d31]"
          noteSize={22}
          noteClass="text-[#80848e]"
        />
        <div className="min-w-0">
          <div className="truncate font-semibold text-white">{title || locale.unknownTrack}</div>
          <div className="truncate">{artist || locale.unknownArtist}</div>
        </div>
      </div>
    </>
  );
});

export function DiscordPreview({ session, locale, ticker }: { session: MediaSession; locale: Texts; ticker: Ticker | null }) {
  return (
    <section aria-label={locale.previewTitle} className="flex flex-col gap-2">
      <h3 className="text-xs uppercase tracking-[0.14em] text-muted">{locale.previewTitle}</h3>
      <div className="flex flex-col gap-2 rounded-xl border border-line bg-[#111214] p-3 text-[#dbdee1]">
        <PreviewTrack cover={coverAddress(session)} title={session.title} artist={session.artist} locale={locale} />
        {session.playbackState === 'playing' && <PreviewProgress session={session} ticker={ticker} />}
      </div>
    </section>
  );
}

// Half the bar's 6 px height: the radius of its rounded ends.
const BAR_END_PX = 3;

// Bars (and the value told to assistive technology) follow the whole second
// that the time beside them shows, so a state that arrives between two ticks
// changes nothing and the window draws once a second, not twice. The last
// second that the duration shows is a full bar, also when the duration is not
// a whole number of seconds.
function shownSecondMs(positionMs: number): number {
  return Math.floor(positionMs / 1000) * 1000;
}

function shownScale(positionMs: number, durationMs: number): number {
  const shownMs = shownSecondMs(positionMs);
  return shownMs >= shownSecondMs(durationMs) ? 1 : shownMs / durationMs;
}

// The bar glides over 150 ms when the position jumps (a seek, another track);
// the clock's steady one-second steps are drawn at once, since each glide
// costs the window some ten extra frames.
const GLIDE_ABOVE_MS = 2000;

function useGlide(shownMs: number | null): boolean {
  const last = useRef<{ shownMs: number | null; glide: boolean }>({ shownMs: null, glide: false });
  const previous = last.current;
  let glide = previous.glide;
  if (shownMs !== previous.shownMs) {
    glide = previous.shownMs !== null && shownMs !== null && Math.abs(shownMs - previous.shownMs) > GLIDE_ABOVE_MS;
  }
  useEffect(() => {
    last.current = { shownMs, glide };
  });
  return glide;
}

// The card's bar and times; only this redraws on a tick. The fill is scaled
// rather than resized, so a tick lays out nothing; its right end keeps its
// round shape by a radius that the scale undoes.
function CardProgress({
  session,
  locale,
  ticker,
  barAllowed,
}: {
  session: MediaSession;
  locale: Texts;
  ticker: Ticker | null;
  barAllowed: boolean;
}) {
  useTick(ticker);
  const now = Date.now();
  const percent = progressPercent(session, now);
  const position = currentPositionMs(session, now);
  const glide = useGlide(position === null ? null : shownSecondMs(position));
  if (!barAllowed || percent === null || position === null || !session.durationMs) {
    return <p className="text-xs text-muted">{locale.positionUnavailable}</p>;
  }
  const scale = shownScale(position, session.durationMs);
  const end = scale > 0 ? `${BAR_END_PX / scale}px` : '0px';
  return (
    <div className="flex w-full flex-col gap-1">
      <div
        role="progressbar"
        aria-label={locale.nowPlaying}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(scale * 100)}
        className="h-1.5 w-full overflow-hidden rounded-full bg-line"
      >
        <div
          className={`h-full w-full origin-left bg-linear-to-r from-muted to-accent ${
            glide ? 'transition-transform duration-fast ease-linear' : ''
          }`}
          style={{ transform: `scaleX(${scale})`, borderRadius: `0 ${end} ${end} 0 / 0 ${BAR_END_PX}px ${BAR_END_PX}px 0` }}
        />
      </div>
      <div className="flex justify-between text-xs tabular-nums text-muted">
        <span>{formatTime(position)}</span>
        <span>{formatTime(session.durationMs)}</span>
      </div>
    </div>
  );
}

// The card's still part: cover, title, artist and pills change with the
// track or its state, not with the position.
const SessionSummary = memo(function SessionSummary({
  cover,
  title,
  artist,
  playbackState,
  sourceName,
  trackUrl,
  locale,
}: {
  cover: string | null;
  title: string | null;
  artist: string | null;
  playbackState: PlaybackState;
  sourceName: string;
  trackUrl: string | null;
  locale: Texts;
}) {
  return (
    <>
      <CoverArt src={cover} />
      <div className="flex w-full min-w-0 flex-col items-center gap-1 text-center">
        <h2 className="w-full truncate font-display text-2xl text-ink" title={title ?? undefined}>
          {title || locale.unknownTrack}
        </h2>
        <p className="w-full truncate text-sm text-muted" title={artist ?? undefined}>
          {artist || locale.unknownArtist}
        </p>
      </div>
      <div className="flex max-w-full flex-wrap items-center justify-center gap-2">
        <StatePill state={playbackState} locale={locale} />
        <span className={`${PILL} text-muted`}>
          <SourceGlyph sourceName={sourceName} size={14} />
          <span className="truncate">{sourceName}</span>
        </span>
        {trackUrl ? (
          <a
            href={trackUrl}
            target="_blank"
            rel="noopener noreferrer"
            title={locale.openTrack}
            className={`${PILL} text-accent hover:underline`}
          >
            <ExternalLink size={12} aria-hidden="true" />
            {locale.openTrack}
          </a>
        ) : null}
      </div>
    </>
  );
});

// Drawn again for every state of the session, which while it plays arrives
// about once a second with only the position changed: the parts that do not
// show the position take only what they show, so they stay as they are.
function SessionView({ session, locale }: { session: MediaSession; locale: Texts }) {
  // Every new state starts a new period; nothing ticks unless it plays.
  const ticker = useTicker(session.playbackState === 'playing', session);
  const cover = coverAddress(session);
  const barAllowed = session.capabilities?.duration === true && session.capabilities?.position === true;
  const details = hasDetails(session);

  return (
    <div className="flex animate-fade-in flex-col gap-4">
      <div className="relative overflow-hidden rounded-3xl border border-line bg-panel">
        {cover && <CoverBackdrop src={cover} />}
        <div className="pointer-events-none absolute inset-0 bg-linear-to-b from-transparent via-panel/60 to-panel" />
        <div className="relative flex flex-col items-center gap-5 px-6 pt-7 pb-6">
          <SessionSummary
            cover={cover}
            title={session.title}
            artist={session.artist}
            playbackState={session.playbackState}
            sourceName={session.sourceName}
            trackUrl={session.trackUrl}
            locale={locale}
          />
          <CardProgress session={session} locale={locale} ticker={ticker} barAllowed={barAllowed} />
          <MediaControls
            key={session.sessionId}
            sessionId={session.sessionId}
            playing={session.playbackState === 'playing'}
            locale={locale}
          />
        </div>
      </div>
      {details ? (
        <DiscordPreview session={session} locale={locale} ticker={ticker} />
      ) : (
        <p className="rounded-xl bg-surface p-3 text-xs text-muted">{locale.noMetadataBody}</p>
      )}
    </div>
  );
}

export function NowPlayingView({ active, platformLimited, locale }: NowPlayingViewProps) {
  if (platformLimited) {
    return (
      <StatusPanel
        glyph={<TriangleAlert size={20} aria-hidden="true" />}
        title={locale.platformLimitedTitle}
        body={locale.platformLimitedBody}
        tone="warning"
      />
    );
  }
  if (!active) {
    return (
      <StatusPanel
        glyph={<Radio size={20} aria-hidden="true" />}
        title={locale.waitingTitle}
        body={`${locale.waitingBody} ${locale.waitingHint}`}
        tone="neutral"
      />
    );
  }
  return <SessionView session={active} locale={locale} />;
}
