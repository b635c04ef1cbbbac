import { describe, expect, it } from 'vitest';
import {
  defaultHotkey,
  displayAccelerator,
  formatShortcut,
  modifierOfKey,
  normalizeKey,
  parseAccelerator,
  toAccelerator,
  type Modifier,
} from './accelerator';

describe('toAccelerator', () => {
  it.each<[Modifier[], string, string]>([
    [['Meta', 'Shift'], 'c', 'Cmd+Shift+C'],
    [['Shift', 'Meta'], 'C', 'Cmd+Shift+C'],
    [['Shift', 'Alt', 'Control', 'Meta'], 'k', 'Cmd+Ctrl+Alt+Shift+K'],
    [['Control'], 'ArrowUp', 'Ctrl+Arrowup'],
    [['Alt'], 'F12', 'Alt+F12'],
    [['Control'], ' ', 'Ctrl+Space'],
    [['Alt'], 'å', 'Alt+Å'],
    [['Control', 'Control'], 'PageDown', 'Ctrl+Pagedown'],
  ])('%j + %j gives %s', (mods, key, expected) => {
    expect(toAccelerator(mods, key)).toBe(expected);
  });
});

describe('formatShortcut and parseAccelerator', () => {
  it.each<[string, string]>([
    ['Cmd+Shift+C', '⌘⇧C'],
    ['Shift+Cmd+c', '⌘⇧C'],
    ['CmdOrCtrl+Shift+C', '⌃⇧C'],
    ['Ctrl+Alt+Arrowup', '⌃⌥Arrowup'],
    ['Control+Option+Super+Shift+F5', '⌘⌃⌥⇧F5'],
    ['Meta+K', '⌘K'],
    ['Ctrl+Shift', '⌃⇧'],
    ['Ctrl+A+B', '⌃A'],
  ])('%s shows as %s', (acc, expected) => {
    const { modifiers, key } = parseAccelerator(acc);
    expect(formatShortcut(modifiers, key)).toBe(expected);
  });

  it('reads CmdOrCtrl as Command where the shell binds it so', () => {
    const { modifiers, key } = parseAccelerator('CmdOrCtrl+Shift+C', 'Meta');
    expect(formatShortcut(modifiers, key)).toBe('⌘⇧C');
  });

  it('finds no key when every part is a modifier', () => {
    expect(parseAccelerator('Cmd+Shift')).toEqual({ modifiers: ['Meta', 'Shift'], key: null });
  });

  it('round-trips what the recorder builds', () => {
    const acc = toAccelerator(['Alt', 'Control'], 'arrowleft');
    expect(parseAccelerator(acc)).toEqual({ modifiers: ['Control', 'Alt'], key: 'Arrowleft' });
  });
});

describe('key values', () => {
  it.each([
    ['Meta', 'Meta'],
    ['Super', 'Meta'],
    ['OS', 'Meta'],
    ['Control', 'Control'],
    ['Alt', 'Alt'],
    ['Shift', 'Shift'],
    ['AltGraph', null],
    ['a', null],
  ])('%s is modifier %s', (key, mod) => {
    expect(modifierOfKey(key)).toBe(mod);
  });

  it('keeps a composed character apart from the case rule', () => {
    expect(normalizeKey('ø')).toBe('Ø');
    expect(normalizeKey('∂')).toBe('∂');
  });
});

describe('the platform form of an accelerator', () => {
  it.each<[string, string, string]>([
    // accelerator, Linux, macOS
    ['Super+Shift+V', 'Super+Shift+V', '⌘⇧V'],
    ['CmdOrCtrl+Shift+C', 'Ctrl+Shift+C', '⌘⇧C'],
    ['Shift+Cmd+c', 'Super+Shift+C', '⌘⇧C'],
    ['Control+Option+F5', 'Ctrl+Alt+F5', '⌃⌥F5'],
    ['Ctrl+Shift', 'Ctrl+Shift+', '⌃⇧'],
  ])('%s is %s on Linux and %s on macOS', (acc, linux, mac) => {
    expect(displayAccelerator(acc, 'linux')).toBe(linux);
    expect(displayAccelerator(acc, 'macos')).toBe(mac);
  });

  it('the default hotkey is Super+Shift+V on Linux and keeps Command+Shift+C on macOS', () => {
    expect(defaultHotkey('linux')).toBe('Super+Shift+V');
    expect(defaultHotkey('macos')).toBe('CmdOrCtrl+Shift+C');
    expect(defaultHotkey()).toBe('Super+Shift+V');
  });
});
