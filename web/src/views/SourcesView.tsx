import { Pause, Pin, Play, Square } from 'lucide-react';
import type { Texts } from '../lib/texts';
import type { MediaSession } from '../lib/types';
import { SourceGlyph } from '../components/SourceGlyph';

export interface SourcesViewProps {
  sessions: MediaSession[];
  activeId: string | null;
  pinnedId: string | null;
  locale: Texts;
  onPin: (sessionId: string | null) => void;
}

function StateGlyph({ state, active }: { state: string; active: boolean }) {
  const className = `shrink-0 ${active ? 'text-accent' : 'text-muted'}`;
  const props = { size: 11, className, 'aria-hidden': true as const };
  if (state === 'playing') return <Play {...props} data-state="playing" />;
  if (state === 'paused') return <Pause {...props} data-state="paused" />;
  return <Square {...props} data-state="stopped" />;
}

export function SourcesView({ sessions, activeId, pinnedId, locale, onPin }: SourcesViewProps) {
  const auto = pinnedId === null;
  return (
    <section aria-label={locale.sources} className="flex animate-fade-in flex-col gap-3">
      <p className="text-xs text-muted">{locale.sourcesIntro}</p>
      <p className="text-xs text-muted">{locale.sourcesHint}</p>
      <button
        type="button"
        aria-pressed={auto}
        onClick={() => onPin(null)}
        className={`w-full rounded-xl border px-4 py-2.5 text-left text-sm transition ${
          auto ? 'border-accent bg-accent/10 text-ink' : 'border-line bg-panel text-muted hover:text-ink'
        }`}
      >
        {locale.sourceAuto}
      </button>
      {sessions.length === 0 ? (
        <p className="text-center text-sm text-muted">{locale.sourcesEmpty}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {sessions.map((session) => {
            const pinned = pinnedId === session.sessionId;
            const active = activeId === session.sessionId;
            return (
              <li key={session.sessionId}>
                <button
                  type="button"
                  aria-pressed={pinned}
                  data-active={active || undefined}
                  onClick={() => onPin(pinned ? null : session.sessionId)}
                  className={`flex w-full items-center gap-3 rounded-xl border bg-panel px-3 py-2.5 text-left transition ${
                    pinned ? 'border-accent' : 'border-line hover:border-muted'
                  }`}
                >
                  <SourceGlyph sourceName={session.sourceName} size={28} />
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate text-sm text-ink">{session.title || locale.sourceUntitled}</span>
                    <span className="flex min-w-0 items-center gap-1.5">
                      <StateGlyph state={session.playbackState} active={active} />
                      <span className="truncate text-xs text-muted">{session.sourceName}</span>
                    </span>
                  </span>
                  {pinned && (
                    <span className="flex shrink-0 items-center gap-1 text-xs text-accent">
                      <Pin size={12} aria-hidden="true" />
                      {locale.sourcePinned}
                    </span>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <p className="rounded-xl bg-surface p-3 text-xs text-muted">{locale.sourcesExtensionTip}</p>
    </section>
  );
}
