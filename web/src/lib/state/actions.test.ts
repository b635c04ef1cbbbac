import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/fake';
import { handleKeydown } from '../keyboard/keymap';
import { clipAt, freshHarness, settle, toastMessages } from '../testing/harness';
import HistoryView from '../views/HistoryView.svelte';
import { UNDO_MS } from './actions.svelte';
import { app } from './app.svelte';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];

beforeEach(async () => {
  vi.useFakeTimers();
  ({ fake, logs } = freshHarness());
  localStorage.setItem('vessly.onboardingDismissed', '1');
  vi.stubGlobal('fetch', async () => ({ status: 200, text: async () => '{"latest":"0.9.0-beta.22","versions":[]}' }));
  fake.clips = [clipAt('target', 1), clipAt('other', 2)];
  app.isVisible = true;
  await settle();
  render(HistoryView);
  window.addEventListener('keydown', handleKeydown);
});
afterEach(() => {
  window.removeEventListener('keydown', handleKeydown);
  vi.unstubAllGlobals();
});

type Action = 'paste' | 'copy' | 'pin' | 'delete';
const KEYS: Record<Action, [string, KeyboardEventInit]> = {
  paste: ['Enter', {}],
  copy: ['c', { altKey: true }],
  pin: ['p', { altKey: true }],
  delete: ['Backspace', { altKey: true }],
};
const COMMANDS: Record<Action, string> = { paste: 'paste_clip', copy: 'copy_clip', pin: 'toggle_pin', delete: 'delete_clip' };

function target(): HTMLElement {
  const option = screen.getAllByRole('option').find((r) => r.querySelector('.title')!.textContent!.includes('target'))!;
  return option.closest<HTMLElement>('.clip-row')!;
}

async function act(action: Action, by: 'keyboard' | 'mouse'): Promise<void> {
  if (by === 'keyboard') {
    app.hoveredIndex = app.displayClips.findIndex((c) => c.content === 'target');
    const [key, mods] = KEYS[action];
    screen.getByRole('combobox').focus();
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }));
  } else if (action === 'paste') {
    await fireEvent.click(target());
  } else if (action === 'copy') {
    // The mouse copies with the number badge's key; there is no copy button. Its path is the keyboard's.
    app.hoveredIndex = 0;
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: '1', bubbles: true, cancelable: true }));
  } else {
    await fireEvent.click(target().querySelector(`button[title="${action === 'pin' ? 'Pin' : 'Delete'}"]`)!);
  }
  await vi.advanceTimersByTimeAsync(action === 'delete' ? UNDO_MS : 0);
  flushSync();
}

/** What the user sees of the target afterwards, and what the core was asked. */
function outcome() {
  const clip = app.clips.find((c) => c.content === 'target');
  return {
    listed: clip !== undefined,
    pinned: clip?.isPinned ?? null,
    first: app.clips[0]?.content,
    sent: fake.calls.filter((c) => !['get_clips', 'app.version', 'app.config', 'os.arch'].includes(c.cmd)).map((c) => c.cmd),
    notices: toastMessages().filter((m) => m !== 'Clip deleted'),
  };
}

describe('one action for keyboard and mouse', () => {
  it.each([
    ['paste', true, { listed: true, pinned: false, first: 'target', notices: [] }],
    ['copy', true, { listed: true, pinned: false, first: 'target', notices: [] }],
    ['pin', true, { listed: true, pinned: true, first: 'target', notices: [] }],
    ['delete', true, { listed: false, pinned: null, first: 'other', notices: [] }],
    ['paste', false, { listed: true, pinned: false, first: 'target', notices: ['Failed to paste clip'] }],
    ['copy', false, { listed: true, pinned: false, first: 'target', notices: ['Failed to copy clip'] }],
    ['pin', false, { listed: true, pinned: false, first: 'target', notices: ['Failed to pin clip'] }],
    ['delete', false, { listed: true, pinned: false, first: 'target', notices: ['Failed to delete clip'] }],
  ] as const)('%s (core agrees: %s) ends the same from the keyboard and the mouse', async (action, agrees, expected) => {
    const results = [];
    for (const by of ['keyboard', 'mouse'] as const) {
      ({ fake, logs } = freshHarness());
      fake.clips = [clipAt('target', 1), clipAt('other', 2)];
      app.isVisible = true;
      await settle();
      flushSync();
      if (!agrees) fake.fail(COMMANDS[action], 'storage error: x');
      await act(action, by);
      await vi.advanceTimersByTimeAsync(1000);
      results.push({ ...outcome(), errors: logs.error.length });
    }
    expect(results[0]).toEqual(results[1]);
    expect(results[0]).toMatchObject({ ...expected, sent: expect.arrayContaining([COMMANDS[action]]) });
    expect(results[0].errors).toBe(agrees ? 0 : 1);
  });
});
