import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, Folder, Globe } from 'lucide-react';
import { api } from '../lib/api';
import { appStore } from '../lib/store';
import { CLIENT_ID_PATTERN, MAX_INTERVAL_SECONDS, MIN_INTERVAL_SECONDS, intervalMsFromInput } from '../lib/playback';
import type { Texts } from '../lib/texts';
import type { BrowserInfo, Settings } from '../lib/types';
import { Toggle } from '../components/Toggle';

export const COPY_FEEDBACK_MS = 1500;
export const ID_PLACEHOLDER = '123456789012345678';

const THEMES = [
  { id: 'tolvin', label: 'themeTolvin' },
  { id: 'silver', label: 'themeSilver' },
  { id: 'indigo', label: 'themeIndigo' },
  { id: 'milk', label: 'themeMilk' },
] as const;

export const FIELD =
  'w-full rounded-xl border bg-surface px-3 py-2 text-sm text-ink outline-none transition focus:border-accent';
const SMALL_BUTTON =
  'shrink-0 rounded-lg border border-line bg-panel px-3 py-1.5 text-xs text-muted transition hover:text-ink';

export interface SettingsViewProps {
  settings: Settings;
  locale: Texts;
  onSave: (settings: Settings) => void;
}

// Timers that a view starts and clears when it goes away.
export function useTimers() {
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);
  return (fn: () => void, ms: number) => {
    timers.current.push(window.setTimeout(fn, ms));
  };
}

export function writeClipboard(text: string): void {
  try {
    navigator.clipboard?.writeText(text).catch(() => {});
  } catch {
    // No clipboard in this web view: nothing to do.
  }
}

function SectionHeading({ children }: { children: ReactNode }) {
  return (
    <h3 className="border-b border-line pb-2 text-xs uppercase tracking-[0.14em] text-muted">{children}</h3>
  );
}

function SwitchRow({
  label,
  checked,
  onChange,
  hint,
}: {
  label: string;
  checked: boolean;
  onChange: (v: boolean) => void;
  hint?: string;
}) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between gap-3">
        <span className="text-sm text-ink">{label}</span>
        <Toggle checked={checked} onChange={onChange} label={label} />
      </div>
      {hint && <p className="text-xs text-muted">{hint}</p>}
    </div>
  );
}

export function ExtensionSetup({ locale }: { locale: Texts }) {
  const [browsers, setBrowsers] = useState<BrowserInfo[] | null>(null);
  const [selected, setSelected] = useState('');
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    api
      .listBrowsers()
      .then((list) => {
        if (!live) return;
        const rows = Array.isArray(list) ? list : [];
        setBrowsers(rows);
        setSelected((current) => current || rows[0]?.id || '');
      })
      .catch(() => {
        if (live) setBrowsers([]);
      });
    return () => {
      live = false;
    };
  }, []);

  const openPage = () => {
    setMessage(null);
    api.openBrowserExtensions(selected).catch(() => setMessage(locale.extOpenFailed));
  };
  const openFolder = () => {
    setMessage(null);
    api
      .openExtensionFolder()
      .then((path) => setMessage(`${locale.extFolderOpened} ${path}`))
      .catch(() => setMessage(locale.extFolderMissing));
  };

  const stepButton =
    'inline-flex items-center gap-1.5 rounded-lg border border-line bg-panel px-3 py-1.5 text-xs text-ink transition hover:border-accent disabled:cursor-not-allowed disabled:opacity-50';

  return (
    <div className="flex flex-col gap-3">
      <ol className="flex flex-col gap-3 text-xs text-muted">
        <li className="flex flex-col gap-2">
          <span className="text-ink">1. {locale.extStepChoose}</span>
          {browsers !== null && browsers.length === 0 ? (
            <p>{locale.extNoBrowsers}</p>
          ) : (
            <select
              aria-label={locale.extStepChoose}
              value={selected}
              onChange={(e) => setSelected(e.target.value)}
              className={`${FIELD} border-line`}
            >
              {(browsers ?? []).map((b) => (
                <option key={b.id} value={b.id}>
                  {b.name}
                </option>
              ))}
            </select>
          )}
        </li>
        <li className="flex flex-col gap-2">
          <span>2. {locale.extStepOpen}</span>
          <div className="flex flex-wrap gap-2">
            <button type="button" disabled={selected === ''} onClick={openPage} className={stepButton}>
              <Globe size={12} aria-hidden="true" />
              {locale.extOpenPage}
            </button>
            <button type="button" onClick={openFolder} className={stepButton}>
              <Folder size={12} aria-hidden="true" />
              {locale.extOpenFolder}
            </button>
          </div>
        </li>
        <li>3. {locale.extStepLoad}</li>
        <li>4. {locale.extStepToken}</li>
      </ol>
      {message !== null && (
        <p role="status" className="break-all text-xs text-muted">
          {message}
        </p>
      )}
      <p className="text-xs text-muted">{locale.extFirefoxNote}</p>
    </div>
  );
}

const LANGUAGE_OPTIONS = [
  { value: 'en', label: 'English' },
  { value: 'ru', label: 'Русский' },
];

function SelectField(props: {
  id: string;
  label: string;
  value: string;
  options: { value: string; label: string }[];
  onChange: (value: string) => void;
}) {
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={props.id} className="text-sm text-ink">
        {props.label}
      </label>
      <select
        id={props.id}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        className={`${FIELD} border-line`}
      >
        {props.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function SettingsView({ settings, locale, onSave }: SettingsViewProps) {
  const [draft, setDraft] = useState<Settings>(settings);
  const [base, setBase] = useState<Settings>(settings);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [copied, setCopied] = useState(false);
  const later = useTimers();

  // A new settings record from the store replaces the working copy.
  if (settings !== base) {
    setBase(settings);
    setDraft(settings);
  }

  const edit = (patch: Partial<Settings>) => {
    setSavedAt(null);
    setDraft((d) => ({ ...d, ...patch }));
  };

  const idValid = draft.discordClientId === '' || CLIENT_ID_PATTERN.test(draft.discordClientId);
  const intervalSeconds = Math.round(draft.minUpdateIntervalMs / 1000);
  const changed = JSON.stringify(draft) !== JSON.stringify(settings);
  const canSave = changed && idValid;
  const themeShown = THEMES.some((t) => t.id === draft.theme) ? draft.theme : 'tolvin';
  const languageShown = draft.language === 'ru' ? 'ru' : 'en';

  const copyToken = () => {
    writeClipboard(draft.extensionToken);
    setCopied(true);
    later(() => setCopied(false), COPY_FEEDBACK_MS);
  };

  const regenerate = () => {
    if (!window.confirm(locale.bridgeRegenerateConfirm)) return;
    api
      .regenerateExtensionToken()
      .then((token) => {
        setDraft((d) => ({ ...d, extensionToken: token }));
        const store = appStore.getState();
        store.setSettings({ ...store.settings, extensionToken: token });
        setCopied(false);
      })
      .catch((e) => console.error('Token regeneration failed', e));
  };

  const save = () => {
    onSave(draft);
    setSavedAt(Date.now());
  };

  return (
    <section aria-label={locale.settings} className="flex animate-fade-in flex-col gap-5">
      <div className="flex flex-col gap-3">
        <SectionHeading>{locale.sectionDiscord}</SectionHeading>
        <SwitchRow
          label={locale.discordEnabled}
          checked={draft.discordEnabled}
          onChange={(v) => edit({ discordEnabled: v })}
        />
        <div className="flex flex-col gap-1">
          <label htmlFor="settings-client-id" className="text-sm text-ink">
            {locale.clientId}
          </label>
          <input
            id="settings-client-id"
            type="text"
            inputMode="numeric"
            spellCheck={false}
            autoComplete="off"
            placeholder={ID_PLACEHOLDER}
            value={draft.discordClientId}
            aria-invalid={!idValid}
            aria-describedby="settings-client-id-hint"
            onChange={(e) => edit({ discordClientId: e.target.value.trim() })}
            className={`${FIELD} ${idValid ? 'border-line' : 'border-invalid focus:border-invalid'}`}
          />
          <p id="settings-client-id-hint" className={`text-xs ${idValid ? 'text-muted' : 'text-invalid'}`}>
            {idValid ? locale.clientIdHint : locale.clientIdInvalid}
          </p>
        </div>
      </div>

      <div className="flex flex-col gap-3">
        <SectionHeading>{locale.sectionAppearance}</SectionHeading>
        <SelectField
          id="settings-theme"
          label={locale.theme}
          value={themeShown}
          options={THEMES.map((t) => ({ value: t.id, label: locale[t.label] }))}
          onChange={(theme) => edit({ theme })}
        />
        <SelectField
          id="settings-language"
          label={locale.language}
          value={languageShown}
          options={LANGUAGE_OPTIONS}
          onChange={(language) => edit({ language: language === 'ru' ? 'ru' : 'en' })}
        />
      </div>

      <div className="flex flex-col gap-3">
        <SectionHeading>{locale.sectionAdvanced}</SectionHeading>
        <div className="flex flex-col gap-1">
          <label htmlFor="settings-interval" className="text-sm text-ink">
            {locale.minInterval}
          </label>
          <input
            id="settings-interval"
            type="number"
            min={MIN_INTERVAL_SECONDS}
            max={MAX_INTERVAL_SECONDS}
            step={1}
            value={intervalSeconds}
            onChange={(e) => edit({ minUpdateIntervalMs: intervalMsFromInput(e.target.value) })}
            className={`${FIELD} border-line`}
          />
          <p className="text-xs text-muted">{locale.minIntervalHint}</p>
        </div>
        <SwitchRow
          label={locale.uploadCovers}
          checked={draft.uploadCovers}
          onChange={(v) => edit({ uploadCovers: v })}
          hint={locale.uploadCoversHint}
        />
        <SwitchRow
          label={locale.diagnostics}
          checked={draft.diagnosticsEnabled}
          onChange={(v) => edit({ diagnosticsEnabled: v })}
        />
      </div>

      <div
        role="group"
        aria-label={locale.extensionTitle}
        title={locale.extensionTitle}
        className="flex flex-col gap-3 rounded-xl border border-line bg-surface p-3"
      >
        {!draft.extensionEnabled ? (
          <p className="text-xs text-muted">{locale.extensionOff}</p>
        ) : (
          <>
            <ExtensionSetup locale={locale} />
            <div className="flex flex-col gap-1">
              <label htmlFor="settings-token" className="text-sm text-ink">
                {locale.extensionToken}
              </label>
              <div className="flex items-center gap-2">
                <input
                  id="settings-token"
                  readOnly
                  value={draft.extensionToken === '' ? '—' : draft.extensionToken}
                  className="min-w-0 flex-1 truncate rounded-lg border border-line bg-panel px-2 py-1.5 font-mono text-xs text-ink outline-none"
                />
                <button type="button" onClick={copyToken} className={SMALL_BUTTON}>
                  {copied ? locale.copied : locale.copy}
                </button>
              </div>
            </div>
            <p className="text-xs text-muted">
              {locale.extensionHint} (port {draft.extensionPort})
            </p>
            <p className="text-xs text-muted">{locale.bridgeRestart}</p>
            <div>
              <button type="button" onClick={regenerate} className={SMALL_BUTTON}>
                {locale.bridgeRegenerate}
              </button>
            </div>
          </>
        )}
      </div>

      <p className="text-xs text-muted">{locale.privacyNote}</p>

      <div className="flex items-center justify-end gap-3">
        {savedAt !== null && !changed && (
          <span className="inline-flex items-center gap-1 text-xs text-accent" data-testid="saved-mark">
            <Check size={14} aria-hidden="true" />
            {locale.saved}
          </span>
        )}
        <button
          type="button"
          disabled={!canSave}
          onClick={save}
          className="rounded-xl border border-accent bg-accent/15 px-5 py-2 text-sm text-ink transition disabled:cursor-not-allowed disabled:border-line disabled:bg-surface disabled:text-muted"
        >
          {locale.save}
        </button>
      </div>
    </section>
  );
}
