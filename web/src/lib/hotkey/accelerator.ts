// Accelerator strings ("Ctrl+Shift+C") to and from the recorder's held modifiers and key, and their
// compact symbol form for display.

export type Modifier = 'Meta' | 'Control' | 'Alt' | 'Shift';

/** Canonical order of modifiers, both in accelerators and in symbols, whatever the order of pressing. */
export const MODIFIER_ORDER: readonly Modifier[] = ['Meta', 'Control', 'Alt', 'Shift'];

const WORD: Record<Modifier, string> = { Meta: 'Cmd', Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift' };
const SYMBOL: Record<Modifier, string> = { Meta: '⌘', Control: '⌃', Alt: '⌥', Shift: '⇧' };

export const DEFAULT_HOTKEY = 'CmdOrCtrl+Shift+C';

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
