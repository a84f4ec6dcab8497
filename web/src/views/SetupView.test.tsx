import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { SetupView } from './SetupView';
import { TEXTS, PORTAL_LINK } from '../lib/texts';
import { DEFAULT_SETTINGS } from '../lib/store';

const en = TEXTS.en;

function view() {
  const onSave = vi.fn();
  render(<SetupView settings={{ ...DEFAULT_SETTINGS, discordEnabled: false }} locale={en} onSave={onSave} />);
  const field = screen.getByRole('textbox', { name: en.clientId });
  const button = screen.getByRole('button', { name: en.setupSave });
  return { onSave, field, button };
}

describe('SetupView', () => {
  it.each([
    ['', false, false],
    ['1234567890123456', false, true],
    ['12345678901234567', true, false],
    ['123456789012345678', true, false],
    ['12345678901234567890', true, false],
  ])('with %j the button is enabled: %s, the error shows: %s', (id, enabled, error) => {
    const { field, button } = view();
    fireEvent.change(field, { target: { value: id } });
    expect(button.hasAttribute('disabled')).toBe(!enabled);
    expect(!!screen.queryByText(en.clientIdInvalid)).toBe(error);
    expect(field.getAttribute('aria-invalid')).toBe(String(error));
  });

  it('trims a pasted ID and saves it with presence turned on, by Enter', () => {
    const { onSave, field } = view();
    fireEvent.change(field, { target: { value: '  123456789012345678 ' } });
    expect((field as HTMLInputElement).value).toBe('123456789012345678');
    fireEvent.submit(field.closest('form')!);
    expect(onSave).toHaveBeenCalledWith({ ...DEFAULT_SETTINGS, discordClientId: '123456789012345678', discordEnabled: true });
  });

  it('does nothing on Enter with an invalid ID', () => {
    const { onSave, field } = view();
    fireEvent.change(field, { target: { value: '123' } });
    fireEvent.submit(field.closest('form')!);
    expect(onSave).not.toHaveBeenCalled();
  });

  it('shows and copies the portal address', () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    view();
    expect((screen.getByRole('textbox', { name: en.setupPortalLabel }) as HTMLInputElement).value).toBe(PORTAL_LINK);
    fireEvent.click(screen.getByRole('button', { name: en.setupCopyLink }));
    expect(writeText).toHaveBeenCalledWith('https://discord.com/developers/applications');
    expect(screen.getByRole('button', { name: en.copied })).toBeTruthy();
  });
});
