import { describe, expect, it } from 'vitest';
import { isLanguage, TEXTS, textsFor } from './texts';

describe('texts', () => {
  it('has the same keys in the same order in both languages, none empty', () => {
    expect(Object.keys(TEXTS.ru)).toEqual(Object.keys(TEXTS.en));
    for (const record of [TEXTS.en, TEXTS.ru]) {
      for (const [key, text] of Object.entries(record)) {
        expect(text.trim(), key).not.toBe('');
      }
    }
  });

  it('accepts only en and ru, and falls back to English', () => {
    expect([isLanguage('en'), isLanguage('ru'), isLanguage('de'), isLanguage('EN'), isLanguage(null)]).toEqual([
      true, true, false, false, false,
    ]);
    expect(textsFor('ru')).toBe(TEXTS.ru);
    expect(textsFor('de')).toBe(TEXTS.en);
    expect(textsFor('')).toBe(TEXTS.en);
  });
});
