import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { SettingsView } from './SettingsView';
import { TEXTS } from '../lib/texts';
import { appStore } from '../lib/store';
import type { Settings } from '../lib/types';
import { installIpc, resetStore } from '../test/ipc';
import { SAVED_SETTINGS } from '../test/fixtures';

const en = TEXTS.en;

// The view wired to the store the way the frame does it.
function Connected({ onSave }: { onSave: (s: Settings) => void }) {
  const settings = appStore((s) => s.settings);
  return (
    <SettingsView
      settings={settings}
      locale={en}
      onSave={(s) => {
        appStore.getState().setSettings(s);
        onSave(s);
      }}
    />
  );
}

function view(settings: Settings = SAVED_SETTINGS) {
  appStore.getState().setSettings(settings);
  const onSave = vi.fn();
  render(<Connected onSave={onSave} />);
  const save = screen.getByRole('button', { name: en.save });
  const id = screen.getByRole('textbox', { name: en.clientId });
  const interval = screen.getByRole('spinbutton', { name: en.minInterval }) as HTMLInputElement;
  return { onSave, save, id, interval };
}

describe('SettingsView', () => {
  let ipc: ReturnType<typeof installIpc>;
  beforeEach(() => {
    resetStore();
    ipc = installIpc({ list_browsers: () => [{ id: 'chrome', name: 'Google Chrome' }, { id: 'edge', name: 'Microsoft Edge' }] });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('enables Save only for a changed record with a valid ID', () => {
    const { save, id } = view();
    expect(save.hasAttribute('disabled')).toBe(true);
    fireEvent.change(id, { target: { value: '1234567890123456' } });
    expect(save.hasAttribute('disabled')).toBe(true);
    expect(id.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByText(en.clientIdInvalid)).toBeTruthy();
    fireEvent.change(id, { target: { value: ' 1234567890123456789 ' } });
    expect((id as HTMLInputElement).value).toBe('1234567890123456789');
    expect(save.hasAttribute('disabled')).toBe(false);
    fireEvent.change(id, { target: { value: SAVED_SETTINGS.discordClientId } });
    expect(save.hasAttribute('disabled')).toBe(true);
    fireEvent.change(id, { target: { value: '' } });
    expect(save.hasAttribute('disabled')).toBe(false);
    expect(screen.getByText(en.clientIdHint)).toBeTruthy();
  });

  it('saves the whole working copy and shows Saved until the next edit', () => {
    const { save, onSave } = view();
    fireEvent.click(screen.getByRole('switch', { name: en.diagnostics }));
    fireEvent.change(screen.getByRole('combobox', { name: en.theme }), { target: { value: 'milk' } });
    fireEvent.change(screen.getByRole('combobox', { name: en.language }), { target: { value: 'ru' } });
    expect(appStore.getState().settings.theme).toBe('tolvin');
    fireEvent.click(save);
    expect(onSave).toHaveBeenCalledWith({ ...SAVED_SETTINGS, diagnosticsEnabled: true, theme: 'milk', language: 'ru' });
    expect(screen.getByTestId('saved-mark')).toBeTruthy();
    expect(save.hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getByRole('switch', { name: en.uploadCovers }));
    expect(screen.queryByTestId('saved-mark')).toBeNull();
  });

  it.each([
    ['15.4', 15_000, '15'],
    ['16.6', 17_000, '17'],
    ['1000', 300_000, '300'],
    ['-3', 15_000, '15'],
    ['', 15_000, '15'],
  ])('stores the interval %j as %d ms and shows %s', (text, ms, shown) => {
    const { save, interval, onSave } = view({ ...SAVED_SETTINGS, minUpdateIntervalMs: 60_000 });
    fireEvent.change(interval, { target: { value: text } });
    expect(interval.value).toBe(shown);
    fireEvent.click(save);
    expect(onSave.mock.calls[0][0].minUpdateIntervalMs).toBe(ms);
  });

  it('shows the first option for unknown theme and language ids but keeps them', () => {
    const { save } = view({ ...SAVED_SETTINGS, theme: 'neon', language: 'de' });
    expect((screen.getByRole('combobox', { name: en.theme }) as HTMLSelectElement).value).toBe('tolvin');
    expect((screen.getByRole('combobox', { name: en.language }) as HTMLSelectElement).value).toBe('en');
    expect(save.hasAttribute('disabled')).toBe(true);
  });

  it('regenerates the token after confirmation, dropping unsaved edits, and not without it', async () => {
    ipc = installIpc({ list_browsers: () => [], regenerate_extension_token: () => 'tok-2' });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const { id } = view();
    fireEvent.change(id, { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: en.bridgeRegenerate }));
    expect(confirm).toHaveBeenCalledWith(en.bridgeRegenerateConfirm);
    expect(ipc.calls('regenerate_extension_token')).toHaveLength(0);
    expect((id as HTMLInputElement).value).toBe('');

    confirm.mockReturnValue(true);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: en.bridgeRegenerate })));
    expect((screen.getByRole('textbox', { name: en.extensionToken }) as HTMLInputElement).value).toBe('tok-2');
    expect((id as HTMLInputElement).value).toBe(SAVED_SETTINGS.discordClientId);
    expect(appStore.getState().settings).toEqual({ ...SAVED_SETTINGS, extensionToken: 'tok-2' });
    expect(ipc.calls('set_settings')).toHaveLength(0);
  });

  it('writes a failed regeneration to the console only', async () => {
    installIpc({ list_browsers: () => [], regenerate_extension_token: () => {
      throw 'disk full';
    } });
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    view();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: en.bridgeRegenerate })));
    expect(error).toHaveBeenCalledWith('Token regeneration failed', 'disk full');
    expect((screen.getByRole('textbox', { name: en.extensionToken }) as HTMLInputElement).value).toBe('tok-1');
  });

  it('copies the token and clears the mark 1500 ms after the first press', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    view({ ...SAVED_SETTINGS, extensionToken: '' });
    expect((screen.getByRole('textbox', { name: en.extensionToken }) as HTMLInputElement).value).toBe('—');
    fireEvent.click(screen.getByRole('button', { name: en.copy }));
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(screen.getByRole('button', { name: en.copied }));
    expect(writeText.mock.calls).toEqual([[''], ['']]);
    act(() => vi.advanceTimersByTime(500));
    expect(screen.getByRole('button', { name: en.copy })).toBeTruthy();
  });

  it('shows the port after the hint', () => {
    view({ ...SAVED_SETTINGS, extensionPort: 50000 });
    expect(screen.getByText(`${en.extensionHint} (port 50000)`)).toBeTruthy();
  });

  it('shows only the off note when the bridge is disabled', () => {
    view({ ...SAVED_SETTINGS, extensionEnabled: false });
    const box = screen.getByRole('group', { name: en.extensionTitle });
    expect(box.textContent).toBe(en.extensionOff);
    expect(ipc.calls('list_browsers')).toHaveLength(0);
  });
});

describe('ExtensionSetup', () => {
  beforeEach(resetStore);

  it('opens the selected browser and reports a failure', async () => {
    const ipc = installIpc({
      list_browsers: () => [{ id: 'chrome', name: 'Google Chrome' }, { id: 'edge', name: 'Microsoft Edge' }],
      open_browser_extensions: () => {
        throw 'cannot start msedge: not found';
      },
    });
    view();
    const select = (await screen.findByRole('combobox', { name: en.extStepChoose })) as HTMLSelectElement;
    await screen.findByRole('option', { name: 'Google Chrome' });
    expect(select.value).toBe('chrome');
    fireEvent.change(select, { target: { value: 'edge' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: en.extOpenPage })));
    expect(ipc.calls('open_browser_extensions').map((c) => c.args)).toEqual([{ browser: 'edge' }]);
    expect(screen.getByRole('status').textContent).toBe(en.extOpenFailed);
  });

  it('without browsers still opens the folder and shows its path, or the missing note', async () => {
    const ipc = installIpc({ list_browsers: () => [], open_extension_folder: () => '/opt/tolvin/extension' });
    view();
    await screen.findByText(en.extNoBrowsers);
    expect(screen.getByRole('button', { name: en.extOpenPage }).hasAttribute('disabled')).toBe(true);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: en.extOpenFolder })));
    expect(screen.getByRole('status').textContent).toBe('Folder: /opt/tolvin/extension');
    ipc.postMessage.mockImplementationOnce(() => Promise.reject('extension folder not found'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: en.extOpenFolder })));
    expect(screen.getByRole('status').textContent).toBe(en.extFolderMissing);
  });

  it('shows the no-browser text when the list fails', async () => {
    installIpc({ list_browsers: () => {
      throw 'boom';
    } });
    view();
    await screen.findByText(en.extNoBrowsers);
  });
});
