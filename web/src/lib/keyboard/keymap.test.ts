import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/fake';
import type { ClipEntry } from '../bridge/types';
import { clearState, UNDO_MS } from '../state/actions.svelte';
import { app } from '../state/app.svelte';
import { clipAt, freshHarness, settle, toastMessages } from '../testing/harness';
import { handleKeydown } from './keymap';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];
let field: HTMLInputElement;
let list: HTMLDivElement;
let pinned: ClipEntry, first: ClipEntry, second: ClipEntry;

beforeEach(async () => {
  vi.useFakeTimers();
  ({ fake, logs } = freshHarness());
  pinned = clipAt('pinned', 30, { isPinned: true });
  first = clipAt('first', 1);
  second = clipAt('second', 2);
  fake.clips = [pinned, first, second];
  app.isVisible = true;
  await settle();
  field = document.createElement('input');
  field.type = 'text';
  field.dataset.searchField = '';
  list = document.createElement('div');
  list.tabIndex = 0;
  document.body.append(field, list);
  window.addEventListener('keydown', handleKeydown);
});
afterEach(() => {
  window.removeEventListener('keydown', handleKeydown);
  field.remove();
  list.remove();
});

/** Presses a key where the focus is; answers whether the page suppressed its default action. */
function press(key: string, mods: KeyboardEventInit = {}): boolean {
  const target = document.activeElement ?? document.body;
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

const sent = () => fake.calls.filter((c) => c.cmd !== 'get_clips').map((c) => `${c.cmd} ${c.args.clipId ?? ''}`.trim());
const name = (id: unknown) => [pinned, first, second].find((c) => c.id === id)?.content ?? String(id);

type Where = 'empty field' | 'field with text' | 'list';

function focus(where: Where): void {
  if (where === 'list') {
    list.focus();
  } else {
    field.value = where === 'empty field' ? '' : 'fi';
    field.focus();
  }
}

/** What a key did, in words: commands sent, the highlight, the list, the view, the focus, the clear button. */
function effects(): string[] {
  const out = fake.calls.filter((c) => c.cmd !== 'get_clips').map((c) => `${c.cmd} ${name(c.args.clipId)}`.trim());
  if (app.hoveredIndex !== 1) out.push(`highlight ${app.hoveredIndex}`);
  for (const c of [pinned, first, second]) if (!app.clips.some((x) => x.id === c.id)) out.push(`removed ${c.content}`);
  if (app.currentView !== 'clips') out.push(`view ${app.currentView}`);
  if (clearState.armed) out.push('clear armed');
  return out;
}

// Keys by where the focus is. The highlight is on the first unpinned row ("first", index 1); "typed" means
// the key is left to the field (not suppressed, nothing else happens).
const T = 'typed';
const table: [string, KeyboardEventInit, Record<Where, string>][] = [
  ['p', {}, { 'empty field': T, 'field with text': T, list: 'toggle_pin first' }],
  ['c', {}, { 'empty field': T, 'field with text': T, list: 'copy_clip first' }],
  ['p', { altKey: true }, { 'empty field': 'toggle_pin first', 'field with text': 'toggle_pin first', list: 'toggle_pin first' }],
  ['c', { altKey: true }, { 'empty field': 'copy_clip first', 'field with text': 'copy_clip first', list: 'copy_clip first' }],
  ['Backspace', {}, { 'empty field': T, 'field with text': T, list: 'removed first' }],
  ['Delete', {}, { 'empty field': T, 'field with text': T, list: 'removed first' }],
  ['Backspace', { altKey: true }, { 'empty field': 'removed first', 'field with text': 'removed first', list: 'removed first' }],
  ['Delete', { shiftKey: true }, { 'empty field': 'removed first', 'field with text': 'removed first', list: 'removed first' }],
  ['2', {}, { 'empty field': 'copy_clip second', 'field with text': T, list: 'copy_clip second' }],
  ['2', { altKey: true }, { 'empty field': 'copy_clip second', 'field with text': 'copy_clip second', list: 'copy_clip second' }],
  ['2', { ctrlKey: true }, { 'empty field': 'copy_clip second', 'field with text': 'copy_clip second', list: 'copy_clip second' }],
  ['9', {}, { 'empty field': '', 'field with text': T, list: '' }],
  ['Enter', {}, { 'empty field': 'paste_clip first', 'field with text': 'paste_clip first', list: 'paste_clip first' }],
  ['ArrowDown', {}, { 'empty field': 'highlight 2', 'field with text': 'highlight 2', list: 'highlight 2' }],
  ['ArrowUp', {}, { 'empty field': 'highlight 0', 'field with text': 'highlight 0', list: 'highlight 0' }],
  ['Home', {}, { 'empty field': 'highlight 0', 'field with text': T, list: 'highlight 0' }],
  ['End', {}, { 'empty field': 'highlight 2', 'field with text': T, list: 'highlight 2' }],
  ['Home', { ctrlKey: true }, { 'empty field': 'highlight 0', 'field with text': 'highlight 0', list: 'highlight 0' }],
  ['PageDown', {}, { 'empty field': 'highlight 2', 'field with text': 'highlight 2', list: 'highlight 2' }],
  ['PageUp', {}, { 'empty field': 'highlight 0', 'field with text': 'highlight 0', list: 'highlight 0' }],
  ['F1', {}, { 'empty field': 'view about', 'field with text': 'view about', list: 'view about' }],
  [',', { ctrlKey: true }, { 'empty field': 'view settings', 'field with text': 'view settings', list: 'view settings' }],
  ['Delete', { ctrlKey: true, shiftKey: true }, { 'empty field': 'clear armed', 'field with text': 'clear armed', list: 'clear armed' }],
  ['/', {}, { 'empty field': T, 'field with text': T, list: 'focus field' }],
  ['x', {}, { 'empty field': T, 'field with text': T, list: 'focus field, typed' }],
];

describe('keyboard map in the history', () => {
  const cases = table.flatMap(([key, mods, byWhere]) =>
    (Object.keys(byWhere) as Where[]).map((where) => [key, mods, where, byWhere[where]] as const),
  );

  it.each(cases)('%s %o with the focus in the %s: %s', async (key, mods, where, expected) => {
    app.hoveredIndex = 1;
    focus(where);
    const suppressed = press(key, mods);
    await settle();
    const movedFocus = where === 'list' && document.activeElement === field;
    const seen = effects();
    if (expected === T) {
      expect(suppressed).toBe(false);
      expect(seen).toEqual([]);
    } else if (expected.startsWith('focus field')) {
      expect(movedFocus).toBe(true);
      // A character is left to the field that now has the focus, "/" only moves it there.
      expect(suppressed).toBe(!expected.endsWith('typed'));
      expect(seen).toEqual([]);
    } else {
      expect(suppressed).toBe(true);
      expect(seen).toEqual(expected === '' ? [] : [expected]);
    }
  });

  it('keys act on the highlighted row only, and on nothing without a highlight', async () => {
    app.hoveredIndex = -1;
    for (const [key, mods] of [['p', { altKey: true }], ['c', { altKey: true }], ['Delete', { shiftKey: true }], ['Enter', {}]] as const) {
      expect(press(key, mods)).toBe(true);
    }
    await settle();
    expect(sent()).toEqual([]);
    expect(app.clips).toHaveLength(3);
  });

  it('typing highlights the first match, so Enter pastes it', async () => {
    app.searchQuery = 'sec';
    expect(app.hoveredIndex).toBe(0);
    field.focus();
    press('Enter');
    await settle();
    expect(sent()).toEqual([`paste_clip ${second.id}`]);
    app.searchQuery = '';
    expect(app.hoveredIndex).toBe(-1);
  });

  it('Enter pastes the highlighted clip, moves it first and hides the panel 400 ms later', async () => {
    app.hoveredIndex = 2;
    press('Enter');
    await settle();
    expect(sent()).toEqual([`paste_clip ${second.id}`]);
    expect(app.clips[0].id).toBe(second.id);
    expect(logs.debug).toContain(`[Vessly] Pasted clip ${second.id}`);
    await vi.advanceTimersByTimeAsync(399);
    expect(app.isVisible).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(app.isVisible).toBe(false);
  });

  it('a digit copies the unpinned clip, flashes it and bumps it after 400 ms', async () => {
    press('2');
    await settle();
    expect(app.copiedClipId).toBe(second.id);
    expect(app.unpinnedClips[0].id).toBe(first.id);
    await vi.advanceTimersByTimeAsync(400);
    expect(app.copiedClipId).toBe(null);
    expect(app.unpinnedClips[0].id).toBe(second.id);
    expect(logs.debug).toContain(`[Vessly] Copied clip ${second.id}`);
  });

  it('a deleted clip comes back with Control+Z before its time, and is deleted for good after it', async () => {
    app.hoveredIndex = 2;
    press('Delete', { shiftKey: true });
    const shown = () => app.displayClips.map((c) => c.content);
    expect(shown()).toEqual(['pinned', 'first']);
    expect(toastMessages()).toEqual(['Clip deleted']);
    expect(press('z', { ctrlKey: true })).toBe(true);
    expect(shown()).toEqual(['pinned', 'first', 'second']);
    // With nothing to undo, Control+Z is left to the field.
    expect(press('z', { ctrlKey: true })).toBe(false);
    app.hoveredIndex = 2;
    press('Backspace', { altKey: true });
    await vi.advanceTimersByTimeAsync(UNDO_MS - 1);
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()).toEqual([`delete_clip ${second.id}`]);
    expect(fake.clips.map((c) => c.content).sort()).toEqual(['first', 'pinned']);
  });

  it('Control+Shift+Delete clears the history on its second press', async () => {
    press('Delete', { ctrlKey: true, shiftKey: true });
    press('Delete', { ctrlKey: true, shiftKey: true });
    await settle();
    expect(sent()).toEqual(['clear_history']);
    // The core clears pinned clips too.
    expect(app.clips).toEqual([]);
  });

  it('Escape clears the search first, then hides the panel', async () => {
    app.searchQuery = 'abc';
    expect(press('Escape')).toBe(true);
    expect(app.searchQuery).toBe('');
    await settle();
    expect(fake.callsOf('toggle_window')).toHaveLength(0);
    press('Escape');
    await settle();
    expect(fake.callsOf('toggle_window')).toHaveLength(1);
  });

  it('Escape hides the content itself when toggle_window fails', async () => {
    fake.fail('toggle_window', 'no window');
    press('Escape');
    await settle();
    expect(app.isVisible).toBe(false);
  });

  it('does nothing while the panel is hidden', async () => {
    app.isVisible = false;
    expect(press('ArrowDown')).toBe(false);
    expect(press('1')).toBe(false);
    await settle();
    expect(sent()).toEqual([]);
  });
});

describe('keyboard map in every view', () => {
  it.each(['clips', 'settings', 'about'] as const)('%s: Control+Q quits, sending waiting deletions first', async (view) => {
    app.hoveredIndex = 1;
    press('Delete', { shiftKey: true });
    app.currentView = view;
    expect(press('q', { ctrlKey: true })).toBe(true);
    await settle();
    expect(sent()).toEqual([`delete_clip ${first.id}`, 'quit_app']);
    expect(fake.quitRequested).toBe(true);
  });

  it.each(['settings', 'about'] as const)('%s: Escape goes back to the history, other keys pass', (view) => {
    app.currentView = view;
    expect(press('1')).toBe(false);
    expect(press('ArrowDown')).toBe(false);
    expect(app.hoveredIndex).toBe(-1);
    expect(press('Escape')).toBe(true);
    expect(app.currentView).toBe('clips');
  });
});
