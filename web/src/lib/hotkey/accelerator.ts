// Accelerator strings ("Ctrl+Shift+C") to and from the recorder's held modifiers and key, and their
// display form: words on Linux ("Super+Shift+V"), the compact symbols on macOS ("⌘⇧C").
import { TARGET_OS, type TargetOs } from '../update/manifest';

export type Modifier = 'Meta' | 'Control' | 'Alt' | 'Shift';

/** Canonical order of modifiers, both in accelerators and in symbols, whatever the order of pressing. */
export const MODIFIER_ORDER: readonly Modifier[] = ['Meta', 'Control', 'Alt', 'Shift'];

const WORD: Record<Modifier, string> = { Meta: 'Cmd', Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift' };
const SYMBOL: Record<Modifier, string> = { Meta: '⌘', Control: '⌃', Alt: '⌥', Shift: '⇧' };
// The names Linux desktops print on their shortcuts; the Meta modifier is the Super (Windows) key there.
const LINUX_WORD: Record<Modifier, string> = { Meta: 'Super', Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift' };

/**
 * The accelerator of a fresh install. On Linux Control+Shift+C is every terminal's copy key, and Super+V is
 * taken by the desktops' own notification list or clipboard popup; Super+Shift+V is bound by none of the
 * common desktops or terminals. The core's default settings name the same accelerators.
 */
export function defaultHotkey(os: TargetOs = TARGET_OS): string {
  return os === 'macos' ? 'CmdOrCtrl+Shift+C' : 'Super+Shift+V';
}

export const DEFAULT_HOTKEY = defaultHotkey();

/** The recorder's complaint about a key pressed without any modifier. */
export const MODIFIER_REQUIRED = 'Must include a modifier key (Cmd, Ctrl, Option, Shift)';

/**
 * The modifier a key value stands for, or null. WebKitGTK reports the Super (Windows) key as "Super"
 * and other engines as "OS" or "Meta"; all of them are the key that the shell binds as Cmd/Super.
 */
export function modifierOfKey(key: string): Modifier | null {
  switch (key) {
    case 'Meta':
    case 'Super':
    case 'OS':
      return 'Meta';
    case 'Control':
    case 'Alt':
    case 'Shift':
      return key;
    default:
      return null;
  }
}

/**
 * A key value written as the key part of an accelerator: first character upper-cased, the rest
 * lower-cased ("ArrowUp" gives "Arrowup", "k" gives "K"). The space bar's key value is a blank, which
 * no accelerator parser can read back, so it is written as its name.
 */
export function normalizeKey(key: string): string {
  if (key === ' ') return 'Space';
  const chars = Array.from(key);
  if (chars.length === 0) return '';
  return chars[0].toUpperCase() + chars.slice(1).join('').toLowerCase();
}

function ordered(modifiers: Iterable<Modifier>): Modifier[] {
  const held = new Set(modifiers);
  return MODIFIER_ORDER.filter((m) => held.has(m));
}

/** The accelerator for held modifiers and a key: "Cmd", "Ctrl", "Alt", "Shift" in that order, then the key. */
export function toAccelerator(modifiers: Iterable<Modifier>, key: string): string {
  return [...ordered(modifiers).map((m) => WORD[m]), normalizeKey(key)].join('+');
}

/** Modifiers in symbols (⌘⌃⌥⇧, in that order) followed by the key as in an accelerator, nothing between. */
export function formatShortcut(modifiers: Iterable<Modifier>, key?: string | null): string {
  const symbols = ordered(modifiers)
    .map((m) => SYMBOL[m])
    .join('');
  return key ? symbols + normalizeKey(key) : symbols;
}

/**
 * A shortcut as the platform writes it: "Super+Shift+V" on Linux, "⌘⇧V" on macOS. A missing key shows as
 * the modifiers alone ("Ctrl+Shift+" while a recorder waits for the key on Linux).
 */
export function displayShortcut(modifiers: Iterable<Modifier>, key?: string | null, os: TargetOs = TARGET_OS): string {
  if (os === 'macos') return formatShortcut(modifiers, key);
  const words = ordered(modifiers).map((m) => LINUX_WORD[m]);
  return key ? [...words, normalizeKey(key)].join('+') : words.map((w) => `${w}+`).join('');
}

/** An accelerator text in the platform's form; "CmdOrCtrl" is Control except on macOS. */
export function displayAccelerator(accelerator: string, os: TargetOs = TARGET_OS): string {
  const { modifiers, key } = parseAccelerator(accelerator, os === 'macos' ? 'Meta' : 'Control');
  return displayShortcut(modifiers, key, os);
}

export interface ParsedAccelerator {
  modifiers: Modifier[];
  key: string | null;
}

/**
 * Splits an accelerator for display. "CmdOrCtrl" is whatever the shell binds it to: Control on Linux
 * (the default here), Command on macOS. "Super" and "Option" are the shell's other names for Cmd and Alt.
 * The key is the first part that is not a modifier word (null when every part is one).
 */
export function parseAccelerator(
  accelerator: string,
  cmdOrCtrl: Modifier = 'Control',
): ParsedAccelerator {
  const modifiers: Modifier[] = [];
  let key: string | null = null;
  for (const part of accelerator.split('+')) {
    let modifier: Modifier | null;
    switch (part) {
      case 'Cmd':
      case 'Meta':
      case 'Super':
        modifier = 'Meta';
        break;
      case 'CmdOrCtrl':
        modifier = cmdOrCtrl;
        break;
      case 'Ctrl':
      case 'Control':
        modifier = 'Control';
        break;
      case 'Alt':
      case 'Option':
        modifier = 'Alt';
        break;
      case 'Shift':
        modifier = 'Shift';
        break;
      default:
        modifier = null;
    }
    if (modifier) {
      if (!modifiers.includes(modifier)) modifiers.push(modifier);
    } else if (key === null) {
      key = part;
    }
  }
  return { modifiers, key };
}
