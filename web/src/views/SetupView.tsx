import { useState, type FormEvent, type ReactNode } from 'react';
import { Check, Copy } from 'lucide-react';
import { CLIENT_ID_PATTERN } from '../lib/playback';
import { PORTAL_LINK, type Texts } from '../lib/texts';
import type { Settings } from '../lib/types';
import { Logo } from '../components/Logo';
import { COPY_FEEDBACK_MS, ID_PLACEHOLDER, useTimers, writeClipboard } from './SettingsView';

export interface SetupViewProps {
  settings: Settings;
  locale: Texts;
  onSave: (settings: Settings) => void;
}

function Step({ number, title, body, children }: { number: number; title: string; body: string; children?: ReactNode }) {
  return (
    <li className="flex gap-3 rounded-xl border border-line bg-panel p-4">
      <span className="flex size-6 shrink-0 items-center justify-center rounded-full border border-accent text-xs text-accent">
        {number}
      </span>
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <h3 className="text-sm font-semibold text-ink">{title}</h3>
        <p className="text-xs text-muted">{body}</p>
        {children}
      </div>
    </li>
  );
}

export function SetupView({ settings, locale, onSave }: SetupViewProps) {
  const [typed, setTyped] = useState(settings.discordClientId);
  const [copied, setCopied] = useState(false);
  const later = useTimers();

  const valid = CLIENT_ID_PATTERN.test(typed);
  const showError = typed !== '' && !valid;

  const copyLink = () => {
    writeClipboard(PORTAL_LINK);
    setCopied(true);
    later(() => setCopied(false), COPY_FEEDBACK_MS);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!valid) return;
    onSave({ ...settings, discordClientId: typed, discordEnabled: true });
  };

  return (
    <section className="flex animate-fade-in flex-col gap-5">
      <div className="flex flex-col items-center gap-3 rounded-2xl border border-line bg-panel p-5 text-center">
        <Logo size={64} />
        <h2 className="font-display text-xl tracking-wider text-ink">{locale.setupWelcome}</h2>
        <p className="text-sm text-muted">{locale.setupIntro}</p>
      </div>

      <p className="text-xs uppercase tracking-[0.14em] text-muted">{locale.setupStepsLabel}</p>

      <ol className="flex flex-col gap-3">
        <Step number={1} title={locale.setupStep1Title} body={locale.setupStep1Body}>
          <div className="flex flex-wrap items-center gap-2">
            <input
              readOnly
              value={PORTAL_LINK}
              aria-label={locale.setupPortalLabel}
              className="min-w-40 flex-1 truncate rounded-lg border border-line bg-surface px-2 py-1.5 font-mono text-xs text-ink outline-none"
            />
            <button
              type="button"
              onClick={copyLink}
              className="inline-flex shrink-0 items-center gap-1.5 rounded-lg border border-line bg-panel px-3 py-1.5 text-xs text-muted transition hover:text-ink"
            >
              {copied ? <Check size={12} aria-hidden="true" /> : <Copy size={12} aria-hidden="true" />}
              {copied ? locale.copied : locale.setupCopyLink}
            </button>
          </div>
        </Step>
        <Step number={2} title={locale.setupStep2Title} body={locale.setupStep2Body}>
          <form onSubmit={submit} className="flex flex-col gap-2">
            <input
              type="text"
              inputMode="numeric"
              spellCheck={false}
              autoComplete="off"
              placeholder={ID_PLACEHOLDER}
              aria-label={locale.clientId}
              aria-invalid={showError}
              value={typed}
              onChange={(e) => setTyped(e.target.value.trim())}
              className={`w-full rounded-xl border bg-surface px-3 py-2 text-sm text-ink outline-none transition focus:border-accent ${
                showError ? 'border-invalid focus:border-invalid' : 'border-line'
              }`}
            />
            {showError && <p className="text-xs text-invalid">{locale.clientIdInvalid}</p>}
            <div className="flex justify-end">
              <button
                type="submit"
                disabled={!valid}
                className="rounded-xl border border-accent bg-accent/15 px-4 py-2 text-sm text-ink transition disabled:cursor-not-allowed disabled:border-line disabled:bg-surface disabled:text-muted"
              >
                {locale.setupSave}
              </button>
            </div>
          </form>
        </Step>
        <Step number={3} title={locale.setupStep3Title} body={locale.setupStep3Body} />
      </ol>

      <p className="text-center text-xs text-muted">{locale.privacyNote}</p>
    </section>
  );
}
