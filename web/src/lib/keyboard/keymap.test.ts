import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/fake';
import type { ClipEntry } from '../bridge/types';
import { app } from '../state/app.svelte';
import { relayFlags } from '../state/relay';
import { clipAt, freshHarness, settle, toastMessages } from '../testing/harness';
import { handleKeydown } from './keymap';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];
let input: HTMLInputElement;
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
  input = document.createElement('input');
  input.type = 'text';
  document.body.append(input);
  window.addEventListener('keydown', handleKeydown);
});
afterEach(() => {
  window.removeEventListener('keydown', handleKeydown);
  input.remove();
});

/** Presses a key where the focus is; answers whether the page suppressed its default action. */
function press(key: string, mods: KeyboardEventInit = {}): boolean {
  const target = document.activeElement ?? document.body;
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

const sent = () => fake.calls.filter((c) => !['get_clips'].includes(c.cmd)).map((c) => `${c.cmd} ${c.args.clipId ?? ''}`.trim());

describe('keyboard map in the history', () => {
  it.each([
    // key, focus in search, suppressed, command sent (highlight on the first unpinned row, index 1)
    ['p', false, true, `toggle_pin ${'first'}`],
    ['P', false, true, `toggle_pin ${'first'}`],
    ['p', true, false, ''],
    ['c', false, true, `copy_clip ${'first'}`],
    ['c', true, false, ''],
    ['Backspace', false, true, `delete_clip ${'first'}`],
    ['Backspace', true, false, ''],
    ['/', true, false, ''],
    ['2', true, true, `copy_clip ${'second'}`],
    ['1', false, true, `copy_clip ${'first'}`],
    ['9', false, true, ''],
    ['Enter', true, true, `paste_clip ${'first'}`],
    ['x', false, false, ''],
  ])('%s with focus in the search field: %s → suppressed %s, sends %j', async (key, inField, suppressed, command) => {
    app.hoveredIndex = 1;
    if (inField) input.focus();
    else input.blur();
    expect(press(key)).toBe(suppressed);
    await settle();
    const byName: Record<string, string> = { pinned: pinned.id, first: first.id, second: second.id };
    const expected = command ? [command.replace(/\w+$/, (w) => byName[w])] : [];
    expect(sent()).toEqual(expected);
  });

  it('"/" outside the field focuses the first text input', () => {
    document.body.focus();
    expect(press('/')).toBe(true);
    expect(document.activeElement).toBe(input);
  });

  it('arrows move the highlight within the list and stop at its ends', () => {
    const moves: [string, number][] = [
      ['ArrowUp', 0],
      ['ArrowDown', 1],
      ['ArrowDown', 2],
      ['ArrowDown', 2],
      ['ArrowUp', 1],
    ];
    for (const [key, expected] of moves) {
      expect(press(key)).toBe(true);
      expect(app.hoveredIndex).toBe(expected);
    }
  });

  it('ArrowDown on an empty list highlights index 0, which is no row', () => {
    app.clips = [];
    press('ArrowDown');
    expect(app.hoveredIndex).toBe(0);
    press('Enter');
    expect(sent()).toEqual([]);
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

  it('a failed paste keeps the panel and shows a notice', async () => {
    fake.fail('paste_clip', 'XTest is not available');
    app.hoveredIndex = 1;
    press('Enter');
    await vi.advanceTimersByTimeAsync(1000);
    expect(app.isVisible).toBe(true);
    expect(toastMessages()).toEqual(['Failed to paste clip']);
    expect(logs.error).toEqual(['[Vessly] Failed to paste XTest is not available']);
  });

  it('a digit copies the unpinned clip, flashes it, skips its own clipboard change and bumps it after 400 ms', async () => {
    press('2');
    await settle();
    expect(relayFlags.skipNextCopyEvent).toBe(true);
    expect(app.copiedClipId).toBe(second.id);
    expect(app.clips[0].id).toBe(first.id);
    await vi.advanceTimersByTimeAsync(400);
    expect(app.copiedClipId).toBe(null);
    expect(app.clips[0].id).toBe(second.id);
    expect(logs.debug).toContain(`[Vessly] Copied clip ${second.id}`);
  });

  it('a failed copy shows a notice and does not leave the skip flag set', async () => {
    fake.fail('copy_clip', 'Clip not found: x');
    press('1');
    await settle();
    expect(toastMessages()).toEqual(['Failed to copy clip']);
    expect(logs.error).toEqual(['[Vessly] Failed to copy Clip not found: x']);
    expect(relayFlags.skipNextCopyEvent).toBe(false);
    expect(app.copiedClipId).toBe(null);
  });

  it.each([
    ['toggle_pin', 'p', (c: ClipEntry[]) => c.find((x) => x.content === 'first')?.isPinned],
    ['delete_clip', 'Backspace', (c: ClipEntry[]) => c.some((x) => x.content === 'first')],
  ])('a failed %s from the keyboard undoes the local change silently', async (cmd, key, probe) => {
    const before = probe(app.clips);
    fake.fail(cmd, 'storage error: x');
    app.hoveredIndex = 1;
    press(key);
    expect(probe(app.clips)).not.toBe(before);
    await settle();
    expect(probe(app.clips)).toBe(before);
    expect(toastMessages()).toEqual([]);
    expect(logs.error).toEqual([]);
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

  it.each([
    [{ ctrlKey: true }],
    [{ metaKey: true }],
  ])('Command or Control with "," opens the settings and with "q" quits (%o)', async (mods) => {
    expect(press(',', mods)).toBe(true);
    expect(app.currentView).toBe('settings');
    app.currentView = 'clips';
    expect(press('Q', mods)).toBe(true);
    await settle();
    expect(fake.quitRequested).toBe(true);
  });

  it('does nothing while the panel is hidden', async () => {
    app.isVisible = false;
    expect(press('ArrowDown')).toBe(false);
    expect(press('1')).toBe(false);
    await settle();
    expect(sent()).toEqual([]);
  });
});

describe('keyboard map in the settings and about views', () => {
  it.each(['settings', 'about'] as const)('%s: Escape goes back to the history, other keys pass', (view) => {
    app.currentView = view;
    expect(press('1')).toBe(false);
    expect(press('ArrowDown')).toBe(false);
    expect(app.hoveredIndex).toBe(-1);
    expect(press('Escape')).toBe(true);
    expect(app.currentView).toBe('clips');
  });
});
