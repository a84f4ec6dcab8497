import { useCallback, useEffect, useState } from 'react';
import { Disc3, Languages, Radio, Settings as SettingsGlyph, type LucideIcon } from 'lucide-react';
import { api } from './lib/api';
import { appStore } from './lib/store';
import { MAKER_DOMAIN, isLanguage, textsFor, type Texts } from './lib/texts';
import type { DiscordConnection, MediaSnapshot, Settings, TabId } from './lib/types';
import type { UnlistenFn } from './lib/bridge';
import { onPageVisibility, pageHidden, visibleInterval } from './lib/visibility';
import { Logo } from './components/Logo';
import { StatusBar } from './components/StatusBar';
import { NowPlayingView } from './views/NowPlayingView';
import { SourcesView } from './views/SourcesView';
import { SettingsView } from './views/SettingsView';
import { SetupView } from './views/SetupView';

export const TABS: { id: TabId; label: keyof Texts; glyph: LucideIcon }[] = [
  { id: 'now', label: 'nowPlaying', glyph: Disc3 },
  { id: 'sources', label: 'sources', glyph: Radio },
  { id: 'settings', label: 'settings', glyph: SettingsGlyph },
];

const CREDIT = `by ${MAKER_DOMAIN} project`;

export function onPin(sessionId: string | null): void {
  appStore.getState().setPinnedId(sessionId);
  api.pinSession(sessionId).catch((e) => console.error(e));
}

export function onSave(settings: Settings): void {
  appStore.getState().setSettings(settings);
  api.setSettings(settings).catch((e) => console.error(e));
}

function useDataFlow(onSettingsSettled: () => void, onSettingsRead: () => void): void {
  useEffect(() => {
    const store = appStore.getState;
    const refreshSessions = () => {
      api
        .listSessions()
        .then((sessions) => store().setSessions(sessions))
        .catch((e) => console.error(e));
    };

    // While the page is hidden the newest state waits here and nothing is
    // drawn; when it is shown it takes that state and lists the sessions again
    // (the refresh timer below does that at once).
    let waiting: MediaSnapshot | null = null;
    const takeSnapshot = (snapshot: MediaSnapshot) => {
      if (pageHidden()) waiting = snapshot;
      else store().setSnapshot(snapshot);
    };
    const takeDiscord = (discord: DiscordConnection) => {
      if (pageHidden()) waiting = { ...(waiting ?? store().snapshot), discord };
      else store().setDiscordStatus(discord);
    };
    const stopWaiting = onPageVisibility((hidden) => {
      if (hidden || waiting === null) return;
      const snapshot = waiting;
      waiting = null;
      store().setSnapshot(snapshot);
    });

    api
      .getMediaState()
      .then(takeSnapshot)
      .catch((e) => console.error(e));
    api
      .getSettings()
      .then((settings) => {
        store().setSettings(settings);
        onSettingsRead();
      })
      .catch((e) => console.error(e))
      .finally(onSettingsSettled);
    refreshSessions();

    // A refused listen goes to the console at once; there is nothing to undo then.
    const listening = (p: Promise<UnlistenFn>) =>
      p.catch((e) => {
        console.error(e);
        return null;
      });
    const unlistenMedia = listening(
      api.onMediaChanged((snapshot) => {
        takeSnapshot(snapshot);
        if (!pageHidden()) refreshSessions();
      }),
    );
    const unlistenDiscord = listening(
      api.onDiscordStatus((status) => {
        if (status?.status === 'connected') takeDiscord('connected');
        else if (status?.status === 'error') takeDiscord('disconnected');
      }),
    );
    const stopRefreshing = visibleInterval(refreshSessions, 5000);

    const release = (p: Promise<UnlistenFn | null>) =>
      p.then((unlisten) => unlisten?.()).catch((e) => console.error(e));
    return () => {
      stopRefreshing();
      stopWaiting();
      release(unlistenMedia);
      release(unlistenDiscord);
    };
    // The data flow starts once, when the page mounts.
  }, []);
}

// The session list is refreshed after every state change; only this tab reads
// it, so an answer redraws the list and not the whole window.
function SourcesTab({ activeId, locale }: { activeId: string | null; locale: Texts }) {
  const sessions = appStore((s) => s.sessions);
  const pinnedId = appStore((s) => s.pinnedId);
  return <SourcesView sessions={sessions} activeId={activeId} pinnedId={pinnedId} locale={locale} onPin={onPin} />;
}

// While a track plays the active session changes with every state (its
// position), about once a second; only this tab reads the session itself, so a
// new state redraws the now-playing view and not the frame around it.
function NowPlayingTab({ platformLimited, locale }: { platformLimited: boolean; locale: Texts }) {
  const active = appStore((s) => s.snapshot.decision?.active ?? null);
  return <NowPlayingView active={active} platformLimited={platformLimited} locale={locale} />;
}

export function App() {
  const discord = appStore((s) => s.snapshot.discord);
  const suspended = appStore((s) => s.snapshot.suspended);
  const platformLimited = appStore((s) => s.snapshot.platformLimited);
  const activeId = appStore((s) => s.snapshot.decision?.active?.sessionId ?? null);
  const settings = appStore((s) => s.settings);
  const tab = appStore((s) => s.tab);
  const setTab = appStore((s) => s.setTab);
  const [settingsLoaded, setSettingsLoaded] = useState(false);

  // Until the stored settings have been read, the page holds only defaults:
  // saving those would overwrite what the user stored (the Application ID).
  const [settingsRead, setSettingsRead] = useState(false);

  useDataFlow(
    useCallback(() => setSettingsLoaded(true), []),
    useCallback(() => setSettingsRead(true), []),
  );

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', settings.theme);
  }, [settings.theme]);

  const language = isLanguage(settings.language) ? settings.language : 'en';
  const locale = textsFor(language);
  const showSetup = settingsLoaded && !platformLimited && settings.discordClientId === '';

  const switchLanguage = () => {
    const flipped = { ...settings, language: language === 'ru' ? 'en' : 'ru' };
    if (settingsRead) onSave(flipped);
    else appStore.getState().setSettings(flipped);
  };

  let view;
  if (tab === 'sources') {
    view = <SourcesTab activeId={activeId} locale={locale} />;
  } else if (tab === 'settings') {
    view = <SettingsView settings={settings} locale={locale} onSave={onSave} />;
  } else if (showSetup) {
    view = <SetupView settings={settings} locale={locale} onSave={onSave} />;
  } else {
    view = <NowPlayingTab platformLimited={platformLimited} locale={locale} />;
  }

  return (
    <div className="flex h-full flex-col">
      {/* The header lies over the plain page background, which an 8 px backdrop
          blur leaves as it is; a live backdrop filter would be computed again
          on every frame the window draws, so it is not set. */}
      <header className="flex items-center gap-3 border-b border-line bg-panel/60 px-4 py-3">
        <Logo size={40} />
        <div className="min-w-0 flex-1">
          <div className="font-display text-[16px] leading-tight tracking-[0.18em]">
            <span className="text-ink">TOLVIN </span>
            <span className="text-muted">PLAYER</span>
          </div>
          <div className="text-[11px] text-muted">{CREDIT}</div>
        </div>
        <button
          type="button"
          onClick={switchLanguage}
          aria-label={locale.switchLanguage}
          title={locale.switchLanguage}
          className="flex size-8 shrink-0 items-center justify-center rounded-lg border border-line bg-panel text-muted transition hover:text-ink focus-visible:outline-2 focus-visible:outline-accent"
        >
          <Languages size={16} aria-hidden="true" />
        </button>
      </header>

      <nav aria-label={locale.nowPlaying} className="px-4 pt-3">
        {/* Three equal columns; a column whose label needs more than a third
            (the longer language at the window's minimum width) takes what the
            label needs, and the other two share the rest equally. */}
        <div className="grid grid-cols-[repeat(3,minmax(max-content,1fr))] gap-1 rounded-xl border border-line bg-panel p-1">
          {TABS.map(({ id, label, glyph: Glyph }) => {
            const selected = tab === id;
            return (
              <button
                key={id}
                type="button"
                aria-current={selected ? 'page' : undefined}
                onClick={() => setTab(id)}
                className={`flex items-center justify-center gap-1 rounded-lg px-1 py-1.5 text-xs transition focus-visible:outline-2 focus-visible:outline-accent ${
                  selected ? 'bg-surface text-ink ring-1 ring-inset ring-line' : 'text-muted hover:text-ink'
                }`}
              >
                <Glyph size={14} aria-hidden="true" className="shrink-0" />
                <span className="truncate">{locale[label]}</span>
              </button>
            );
          })}
        </div>
      </nav>

      <main className="min-h-0 flex-1 overflow-y-auto p-4">{view}</main>

      <footer className="flex flex-col gap-2 border-t border-line px-4 py-2">
        <StatusBar
          discord={discord}
          discordEnabled={settings.discordEnabled}
          discordClientId={settings.discordClientId}
          suspended={suspended}
          locale={locale}
        />
        <div className="flex items-center justify-between gap-2 text-[11px] text-muted">
          <span className="truncate">{locale.appTagline}</span>
          <span className="shrink-0">{CREDIT}</span>
        </div>
      </footer>
    </div>
  );
}
