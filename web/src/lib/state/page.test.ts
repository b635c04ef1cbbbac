import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/fake';
import { clipAt, freshHarness, settle, toastMessages } from '../testing/harness';
import { app } from './app.svelte';
import { startPage, type Page } from './page.svelte';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];
let page: Page | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  ({ fake, logs } = freshHarness());
});
afterEach(() => {
  page?.stop();
  page = null;
  document.documentElement.classList.remove('dark');
});

async function start(): Promise<Page> {
  page = startPage();
  flushSync();
  await settle();
  await page.hotkeys.idle();
  return page;
}

const hotkeyCalls = () =>
  fake.calls.filter((c) => c.cmd.startsWith('hotkey.')).map((c) => `${c.cmd} ${String(c.args.accelerator)}`);

describe('start and stop', () => {
  it('registers the default accelerator, loads settings, tells the shell it is ready, and undoes it all on stop', async () => {
    fake.settings = { ...fake.settings, theme: 'dark' };
    fake.copy('held back until ready', 'Firefox');
    await start();
    const order = fake.calls.map((c) => c.cmd);
    expect(order).toContain('app.ready');
    expect(order.indexOf('get_settings')).toBeLessThan(order.indexOf('app.ready'));
    expect(hotkeyCalls()).toEqual(['hotkey.panel Super+Shift+V']);
    expect(logs.info).toContain('[Vessly] Hotkey registered: Super+Shift+V');
    flushSync();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    // The copy stored before the page listened is delivered after ready and listed.
    await settle();
    expect(app.clips.map((c) => c.content)).toEqual(['held back until ready']);

    page!.stop();
    page = null;
    await settle();
    fake.emit('toggle-panel');
    expect(app.isVisible).toBe(false);
  });
});

describe('panel events', () => {
  it('toggle-panel flips visibility, hide-panel returns to the history, open-settings shows the settings', async () => {
    await start();
    fake.emit('toggle-panel');
    expect(app.isVisible).toBe(true);
    app.currentView = 'about';
    fake.emit('toggle-panel');
    expect([app.isVisible, app.currentView]).toEqual([false, 'about']);
    fake.emit('open-settings');
    expect([app.isVisible, app.currentView]).toEqual([true, 'settings']);
    fake.emit('hide-panel');
    expect([app.isVisible, app.currentView]).toEqual([false, 'clips']);
  });

  it('a panel opened again right after a paste stays shown', async () => {
    fake.clips = [clipAt('pasted', 1)];
    await start();
    fake.emit('toggle-panel');
    await settle();
    app.hoveredIndex = 0;
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await settle();
    expect(fake.callsOf('paste_clip')).toHaveLength(1);
    // The shell hides the window during the paste; the user brings it back within the after-paste delay.
    fake.emit('hide-panel');
    fake.emit('toggle-panel');
    await vi.advanceTimersByTimeAsync(1000);
    expect(app.isVisible).toBe(true);
  });
});

describe('panel hotkey', () => {
  it('the shell toggles the panel on its hotkey with no call from the page', async () => {
    await start();
    fake.pressHotkey('Super+Shift+V');
    await settle();
    expect(app.isVisible).toBe(true);
    fake.pressHotkey('Super+Shift+V');
    await settle();
    expect(app.isVisible).toBe(false);
    expect(fake.callsOf('toggle_window')).toHaveLength(0);
  });

  it('a page starting with a saved hotkey hands over that one only, never the default in between', async () => {
    fake.settings = { ...fake.settings, hotkey: 'Ctrl+Alt+J' };
    fake.panelHotkey = 'Ctrl+Alt+J';
    await start();
    expect(hotkeyCalls()).toEqual(['hotkey.panel Ctrl+Alt+J']);
    expect(fake.panelHotkey).toBe('Ctrl+Alt+J');
  });

  it('a new hotkey is handed to the shell at once, and the shell keeps it when the page goes away', async () => {
    await start();
    app.settings = { ...app.settings, hotkey: 'Alt+Space' };
    flushSync();
    await page!.hotkeys.idle();
    expect(hotkeyCalls()).toEqual(['hotkey.panel Super+Shift+V', 'hotkey.panel Alt+Space']);
    expect(page!.hotkeys.registered).toBe('Alt+Space');
    expect(fake.panelHotkey).toBe('Alt+Space');
    page!.stop();
    page = null;
    await settle();
    expect(fake.panelHotkey).toBe('Alt+Space');
  });

  it.each([
    ['Key is already grabbed by another client', '"Ctrl+Alt+T" conflicts with a system shortcut. Try a different combination.'],
    // On X11 a key held by another program fails with BadAccess: a conflict, not a missing permission.
    ['Access denied', '"Ctrl+Alt+T" conflicts with a system shortcut. Try a different combination.'],
    ['Permission missing', '"Ctrl+Alt+T" conflicts with a system shortcut. Try a different combination.'],
  ])('a failed registration (%s) shows one notice', async (error, notice) => {
    await start();
    fake.fail('hotkey.panel', error);
    app.settings = { ...app.settings, hotkey: 'Ctrl+Alt+T' };
    flushSync();
    await page!.hotkeys.idle();
    expect(page!.hotkeys.registered).toBe('');
    expect(toastMessages()).toEqual([notice]);
    expect(logs.error).toEqual([`[Vessly] Failed to register hotkey ${error}`]);
  });

  it('jobs run one after another, each on the state it finds', async () => {
    await start();
    let release!: () => void;
    fake.override('hotkey.panel', () => new Promise<null>((ok) => (release = () => ok(null))));
    app.settings = { ...app.settings, hotkey: 'Alt+A' };
    flushSync();
    app.settings = { ...app.settings, hotkey: 'Alt+B' };
    flushSync();
    await settle();
    // Only the first job has started; the second waits for it.
    expect(hotkeyCalls().slice(1)).toEqual(['hotkey.panel Alt+A']);
    release();
    await settle();
    release();
    await page!.hotkeys.idle();
    expect(hotkeyCalls().slice(2)).toEqual(['hotkey.panel Alt+B']);
    expect(page!.hotkeys.registered).toBe('Alt+B');
  });

  it('the recorder lifts the hotkey while it listens and sets the one in force afterwards', async () => {
    await start();
    page!.setHotkeyPaused(true);
    await page!.hotkeys.idle();
    expect(fake.panelHotkey).toBe('');
    // A hotkey recorded while paused is not set until the recorder lets go.
    app.settings = { ...app.settings, hotkey: 'Super+V' };
    flushSync();
    await page!.hotkeys.idle();
    expect(fake.panelHotkey).toBe('');
    page!.setHotkeyPaused(false);
    await page!.hotkeys.idle();
    expect(fake.panelHotkey).toBe('Super+V');
    expect(logs.info.filter((l) => l.includes('Hotkey registered'))).toHaveLength(1);
  });

  it('a page that goes away while the recorder listens gives the hotkey back', async () => {
    await start();
    page!.setHotkeyPaused(true);
    await page!.hotkeys.idle();
    page!.stop();
    page = null;
    await settle();
    expect(fake.panelHotkey).toBe('Super+Shift+V');
  });

  it('a failed resume logs and shows nothing', async () => {
    await start();
    page!.setHotkeyPaused(true);
    await page!.hotkeys.idle();
    fake.fail('hotkey.panel', 'grabbed');
    page!.setHotkeyPaused(false);
    await page!.hotkeys.idle();
    expect(logs.error).toEqual(['[Vessly] Failed to toggle hotkey grabbed']);
    expect(toastMessages()).toEqual([]);
    expect(page!.hotkeys.registered).toBe('');
  });
});

describe('painted signal', () => {
  it('tells the shell once the history of this show has arrived, and not for a hide', async () => {
    await start();
    let answer!: () => void;
    fake.override('get_clips', () => new Promise((ok) => (answer = () => ok([clipAt('fresh', 1)]))));
    fake.emit('toggle-panel');
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.paintedCount).toBe(0);
    answer();
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.paintedCount).toBe(1);
    expect(app.clips.map((c) => c.content)).toEqual(['fresh']);
    fake.emit('hide-panel');
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.paintedCount).toBe(1);
  });
});

describe('hiding on focus loss', () => {
  async function shown(): Promise<void> {
    await start();
    fake.windowShown = true;
    fake.emit('toggle-panel');
    await vi.advanceTimersByTimeAsync(300);
    fake.calls.length = 0;
  }

  it('hides 100 ms after the window loses the focus', async () => {
    await shown();
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(99);
    expect(fake.callsOf('toggle_window')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('toggle_window')).toHaveLength(1);
    expect(app.isVisible).toBe(false);
  });

  it('does not hide when the focus returns within 100 ms', async () => {
    await shown();
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(50);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.callsOf('toggle_window')).toHaveLength(0);
    expect(app.isVisible).toBe(true);
  });

  it('ignores a focus loss within 300 ms after toggle-panel', async () => {
    await start();
    fake.emit('toggle-panel');
    await vi.advanceTimersByTimeAsync(299);
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.callsOf('toggle_window')).toHaveLength(0);
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.callsOf('toggle_window')).toHaveLength(1);
  });

  it('ignores a focus loss while hidden, and hides the content itself when toggle_window fails', async () => {
    await start();
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.callsOf('toggle_window')).toHaveLength(0);
    fake.emit('toggle-panel');
    await vi.advanceTimersByTimeAsync(300);
    fake.fail('toggle_window', 'Failed to hide window main');
    window.dispatchEvent(new Event('blur'));
    await vi.advanceTimersByTimeAsync(100);
    expect(app.isVisible).toBe(false);
  });

  it('a focus loss followed by the panel being hidden does not show it again', async () => {
    await shown();
    // A global key grab takes the focus from the panel a moment before the hotkey hides it.
    window.dispatchEvent(new Event('blur'));
    fake.windowShown = false;
    fake.emit('hide-panel');
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.callsOf('toggle_window')).toHaveLength(0);
    expect(app.isVisible).toBe(false);
  });

  it('the hotkey pressed while shown hides the panel once, although its key grab blurred the window', async () => {
    await shown();
    // The grab blurs the page; the shell hides the window on the press and says so.
    window.dispatchEvent(new Event('blur'));
    fake.pressHotkey('Super+Shift+V');
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.callsOf('toggle_window')).toHaveLength(0);
    expect(fake.windowShown).toBe(false);
    expect(app.isVisible).toBe(false);
  });

  it('stop cancels a pending focus-loss timer', async () => {
    await shown();
    window.dispatchEvent(new Event('blur'));
    page!.stop();
    page = null;
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.callsOf('toggle_window')).toHaveLength(0);
  });
});

describe('theme', () => {
  it('follows the system preference only while the theme is "system"', async () => {
    let dark = false;
    const listeners = new Set<() => void>();
    const query = {
      get matches() {
        return dark;
      },
      addEventListener: (_: string, f: () => void) => listeners.add(f),
      removeEventListener: (_: string, f: () => void) => listeners.delete(f),
    };
    vi.stubGlobal('matchMedia', () => query);
    const root = document.documentElement;
    await start();
    expect(root.classList.contains('dark')).toBe(false);
    dark = true;
    listeners.forEach((f) => f());
    expect(root.classList.contains('dark')).toBe(true);

    app.settings = { ...app.settings, theme: 'light' };
    flushSync();
    expect(root.classList.contains('dark')).toBe(false);
    expect(listeners.size).toBe(0);
    app.settings = { ...app.settings, theme: 'solarized' };
    flushSync();
    expect(root.classList.contains('dark')).toBe(false);
    app.settings = { ...app.settings, theme: 'dark' };
    flushSync();
    expect(root.classList.contains('dark')).toBe(true);
    vi.unstubAllGlobals();
  });
});
