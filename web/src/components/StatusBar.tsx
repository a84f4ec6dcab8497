import { Wifi, WifiOff } from 'lucide-react';
import type { Texts } from '../lib/texts';

export interface StatusBarProps {
  discord: string;
  discordEnabled: boolean;
  discordClientId: string;
  suspended: boolean;
  locale: Texts;
}

export function StatusBar({ discord, discordEnabled, discordClientId, suspended, locale }: StatusBarProps) {
  const connected = discord === 'connected';
  let publishing: { text: string; accent: boolean };
  if (!discordEnabled) publishing = { text: locale.publishingOff, accent: false };
  else if (suspended) publishing = { text: locale.publishingSuspended, accent: false };
  else publishing = { text: locale.publishingOn, accent: true };
  const showHelp = !connected && discordEnabled && discordClientId !== '';

  return (
    <div className="flex flex-col gap-1">
      <div className="flex flex-wrap items-center gap-2 text-xs">
        <span
          data-testid="discord-pill"
          className={`inline-flex items-center gap-1.5 rounded-full border border-line bg-panel px-2.5 py-1 ${
            connected ? 'text-accent' : 'text-muted'
          }`}
        >
          {connected ? <Wifi size={12} aria-hidden="true" /> : <WifiOff size={12} aria-hidden="true" />}
          {connected ? locale.discordConnected : locale.discordDisconnected}
        </span>
        <span
          data-testid="publishing-pill"
          className={`inline-flex items-center rounded-full border border-line bg-panel px-2.5 py-1 ${
            publishing.accent ? 'text-accent' : 'text-muted'
          }`}
        >
          {publishing.text}
        </span>
      </div>
      {showHelp && <p className="text-[11px] text-muted">{locale.discordHelpOffline}</p>}
    </div>
  );
}
